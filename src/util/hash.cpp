#include "util/hash.hpp"

// The one-call digest functions below run the algorithm directly. The generic digest interface
// would first initialise the library (its configuration file and providers): some millions of
// instructions, more than the rest of a single-file gate run costs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace murkwall::util {

std::string hex_text(std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(hex[byte >> 4]);
    text.push_back(hex[byte & 0xF]);
  }
  return text;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::string sha256_hex(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data.data(), data.size());
  SHA256_Final(out, &ctx);
  return hex_text(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

std::string sha1_hex(std::string_view data) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, data.data(), data.size());
  SHA1_Final(out, &ctx);
  return hex_text(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

}  // namespace murkwall::util
