#include "base/core/error.h"

namespace quorel::base {

Error::Error(std::string message, Kind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::wrap(std::string_view phrase, Error cause) {
  Error wrapped(std::string(phrase) + ": " + cause.message_, Kind::failure);
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

Error Error::cancelled() { return Error("context canceled", Kind::cancelled); }

Error Error::deadline_exceeded() { return Error("context deadline exceeded", Kind::deadline_exceeded); }

bool Error::is(Kind kind) const noexcept {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

bool Error::is_cancellation() const noexcept { return is(Kind::cancelled); }

}  // namespace quorel::base
