// Owns one Core Foundation reference (a CFTypeRef from a Create or Copy call) and releases it
// with CFRelease. Movable, not copyable; a null reference is allowed and owns nothing.
// Threading: like any value, one owner thread at a time.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <utility>

namespace quorel::base {

template <typename Ref>
class CfRef {
 public:
  CfRef() = default;
  explicit CfRef(Ref ref) noexcept : ref_(ref) {}
  CfRef(CfRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CfRef& operator=(CfRef&& other) noexcept {
    if (this != &other) {
      Reset();
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;
  ~CfRef() { Reset(); }

  [[nodiscard]] Ref Get() const noexcept { return ref_; }
  explicit operator bool() const noexcept { return ref_ != nullptr; }

 private:
  void Reset() noexcept {
    if (ref_ != nullptr) CFRelease(ref_);
    ref_ = nullptr;
  }
  Ref ref_ = nullptr;
};

}  // namespace quorel::base
