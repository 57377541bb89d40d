#pragma once
// The error of the installers and of `init`: what kind of step failed, and its message.
#include <string>
#include <utility>
#include <variant>

#include "util/result.hpp"

namespace murkwall::install {

/// A failed setup step. `Io` is a file-system failure, `Parse` unreadable input (a settings or
/// legacy configuration file), `Tool` an external program that could not run or refused.
struct SetupError {
  enum class Kind { Io, Parse, Tool };

  Kind kind = Kind::Io;
  std::string message;

  static SetupError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static SetupError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
  static SetupError tool(std::string text) { return {Kind::Tool, std::move(text)}; }

  /// "io: {}", "parse: {}" or "tool: {}" with the message: the text the command line prints.
  std::string display() const {
    switch (kind) {
      case Kind::Io: return "io: " + message;
      case Kind::Parse: return "parse: " + message;
      case Kind::Tool: return "tool: " + message;
    }
    return message;
  }
};

/// Holds either a T or a SetupError; the installers' counterpart of `util::Result`.
template <typename T>
class SetupResult {
 public:
  SetupResult(T value) : state_(std::move(value)) {}          // NOLINT: implicit by design
  SetupResult(SetupError error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const SetupError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, SetupError> state_;
};

using SetupStatus = SetupResult<util::Unit>;

}  // namespace murkwall::install
