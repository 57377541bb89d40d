#pragma once
// A value or an error text: how fallible operations report inside the program.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace murkwall::util {

/// Error payload of a Result: a human-readable message.
struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

/// Holds either a T or an Error. Errors are values; nothing is thrown across subsystems.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).message; }

  /// The value passed through `f` (T -> U), or this error as a Result<U>.
  template <typename F>
  auto map(F&& f) const& -> Result<std::invoke_result_t<F, const T&>> {
    if (!ok()) return Error{error()};
    return std::forward<F>(f)(value());
  }
  template <typename F>
  auto map(F&& f) && -> Result<std::invoke_result_t<F, T&&>> {
    if (!ok()) return Error{error()};
    return std::forward<F>(f)(std::move(*this).value());
  }

  /// The Result of `f` (T -> Result<U>) on the value, or this error as a Result<U>.
  template <typename F>
  auto and_then(F&& f) const& -> std::invoke_result_t<F, const T&> {
    if (!ok()) return Error{error()};
    return std::forward<F>(f)(value());
  }
  template <typename F>
  auto and_then(F&& f) && -> std::invoke_result_t<F, T&&> {
    if (!ok()) return Error{error()};
    return std::forward<F>(f)(std::move(*this).value());
  }

 private:
  std::variant<T, Error> state_;
};

/// Result of an operation that yields nothing on success.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace murkwall::util

// Early return on failure, for functions that return a Result of any type:
//   MURKWALL_TRY(write_file(path, text));              // a Status or a Result whose value is unused
//   MURKWALL_TRY_ASSIGN(auto doc, read_json(path));    // declares `doc` from the value
#define MURKWALL_TRY(expr)                                                       \
  do {                                                                           \
    if (auto murkwall_try_result_ = (expr); !murkwall_try_result_) {             \
      return ::murkwall::util::Error{murkwall_try_result_.error()};              \
    }                                                                            \
  } while (0)
#define MURKWALL_TRY_CONCAT_INNER_(a, b) a##b
#define MURKWALL_TRY_CONCAT_(a, b) MURKWALL_TRY_CONCAT_INNER_(a, b)
#define MURKWALL_TRY_ASSIGN(decl, expr) \
  MURKWALL_TRY_ASSIGN_IMPL_(MURKWALL_TRY_CONCAT_(murkwall_try_value_, __LINE__), decl, expr)
#define MURKWALL_TRY_ASSIGN_IMPL_(tmp, decl, expr)                      \
  auto tmp = (expr);                                                    \
  if (!tmp) return ::murkwall::util::Error{tmp.error()};                \
  decl = std::move(tmp).value()
