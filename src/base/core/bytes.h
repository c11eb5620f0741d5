// An immutable byte string with value semantics whose storage is shared between copies, so
// that a 10 MB clipboard item can be passed around and stored without being copied.
//
// Threading: a Bytes value may be read from several threads at once (it never changes).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quorel::base {

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string data)
      : data_(data.empty() ? nullptr : std::make_shared<const std::string>(std::move(data))) {}

  [[nodiscard]] std::string_view View() const noexcept {
    return data_ ? std::string_view(*data_) : std::string_view();
  }
  [[nodiscard]] std::size_t size() const noexcept { return data_ ? data_->size() : 0; }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept {
    return a.data_ == b.data_ || a.View() == b.View();
  }

 private:
  std::shared_ptr<const std::string> data_;
};

}  // namespace quorel::base
