// Errors are values. An Error carries a message, a kind and an optional cause; wrapping puts a
// lower-case phrase and ": " in front of the cause's text and keeps the cause reachable, so
// "was this a cancellation?" can be answered through any number of wrappers. Callers branch
// on kinds, never on message texts.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quorel::base {

class Error {
 public:
  // failure: anything callers need not tell apart; exited: a tool ran and ended with a non-zero
  // status (base::RunProcess); not permitted: the system refused an operation on a path with
  // EPERM (base::PathError), which on macOS is the privacy protection of folders such as
  // Desktop or Documents.
  enum class Kind { kFailure, kCancelled, kDeadlineExceeded, kExited, kNotPermitted };

  explicit Error(std::string message, Kind kind = Kind::kFailure);

  // "phrase: <cause text>", with the cause kept for IsCancellation().
  [[nodiscard]] static Error Wrap(std::string_view phrase, Error cause);
  // The error of a context that was cancelled: "context canceled".
  [[nodiscard]] static Error Cancelled();
  // The error of a context whose deadline passed: "context deadline exceeded".
  [[nodiscard]] static Error DeadlineExceeded();

  // The full text, wrappers included.
  [[nodiscard]] const std::string& Message() const noexcept { return message_; }
  [[nodiscard]] Kind GetKind() const noexcept { return kind_; }
  // The wrapped error, or nullptr.
  [[nodiscard]] const Error* Cause() const noexcept { return cause_.get(); }
  // True when this error or any error it wraps is of `kind`.
  [[nodiscard]] bool Is(Kind kind) const noexcept;
  // is(Kind::cancelled).
  [[nodiscard]] bool IsCancellation() const noexcept;

 private:
  std::string message_;
  Kind kind_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning an error from a function that returns Result<T> or Status.
[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace quorel::base
