#include "util/hash.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace murkwall::util {
namespace {

std::string digest_hex(std::string_view data, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  static const char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    text += hex[out[i] >> 4];
    text += hex[out[i] & 0xF];
  }
  return text;
}

}  // namespace

std::string sha256_hex(std::string_view data) { return digest_hex(data, EVP_sha256()); }
std::string sha1_hex(std::string_view data) { return digest_hex(data, EVP_sha1()); }

}  // namespace murkwall::util
