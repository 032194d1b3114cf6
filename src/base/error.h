// Errors with a chain of causes, and the Result type every fallible operation returns.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kavrin::base {

// What kind of failure an error is, for the few callers that act on it: nobody classifies one
// of Kavrin's own failures by its message text. The one text that is matched is another
// program's: the browser answers a dialog that closed meanwhile only with its words "No dialog
// is showing" (desktop/cdp_page.cpp), a DevTools error having no code of its own for that.
// Wrapping an error with context keeps its kind.
enum class ErrorKind {
  Other,
  TurnFailed,   // a turn task ended without a result: the front end stops
  TimedOut,     // an outside party did not answer within its limit
  Cancelled,    // the user (or the run's interrupt) stopped the operation
  NotFound,     // what was looked for is not there (no browser answers on a port)
  OutsideRoot,  // a file opened by way of a link or a swapped folder lies outside its folder
  OtherUsers,   // a file of another account, where only this user's are read
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : message_(std::move(message)), kind_(kind) {}
  Error(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }

  const std::string& message() const { return message_; }
  // Nearest cause first.
  const std::vector<std::string>& causes() const { return causes_; }

  // Wraps this error: `outer` becomes the message, the old message the first cause.
  Error context(std::string outer) const&;
  Error context(std::string outer) &&;

  // The message followed by each cause, each after ": ".
  std::string full_text() const;

  // The report printed when an error ends the process: "Error: ...", then "Caused by:".
  std::string report() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
  ErrorKind kind_ = ErrorKind::Other;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
      Result(U&& u)
      : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const {}
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool ok_ = true;
};

inline Result<void> ok() {
  return {};
}

}  // namespace kavrin::base

// Evaluates a Result; on error returns it from the enclosing function, else yields the value.
#define KV_TRY(expr)                                          \
  ({                                                          \
    auto kv_try_r_ = (expr);                                  \
    if (!kv_try_r_.ok()) return std::move(kv_try_r_).error(); \
    std::move(kv_try_r_).value();                             \
  })

#define KV_TRY_VOID(expr)                                     \
  do {                                                        \
    auto kv_try_r_ = (expr);                                  \
    if (!kv_try_r_.ok()) return std::move(kv_try_r_).error(); \
  } while (0)
