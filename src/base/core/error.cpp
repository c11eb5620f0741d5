#include "base/core/error.h"

namespace quorel::base {

Error::Error(std::string message, Kind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::Wrap(std::string_view phrase, Error cause) {
  Error wrapped(std::string(phrase) + ": " + cause.message_, Kind::kFailure);
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

Error Error::Cancelled() { return Error("context canceled", Kind::kCancelled); }

Error Error::DeadlineExceeded() { return Error("context deadline exceeded", Kind::kDeadlineExceeded); }

bool Error::Is(Kind kind) const noexcept {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

bool Error::IsCancellation() const noexcept { return Is(Kind::kCancelled); }

}  // namespace quorel::base
