#include "fakes/fake_clipboard.h"

#include "clipboard/copied_items.h"

namespace quorel::testing {

base::Result<protocol::Content> FakeClipboard::Read(const base::Context&) {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (read_error_) return base::Fail(*read_error_);
  return current_;
}

base::Status FakeClipboard::Write(const base::Context&, const protocol::Content& content) {
  if (!protocol::ParseContentKind(content.kind)) {
    return base::Fail(clipboard::UnsupportedKind(content.kind));
  }
  std::lock_guard lock(mutex_);
  if (write_error_) return base::Fail(*write_error_);
  writes_.push_back(content);
  current_ = transform_ ? transform_(content) : content;
  return {};
}

void FakeClipboard::Set(protocol::Content content) {
  std::lock_guard lock(mutex_);
  current_ = std::move(content);
}

void FakeClipboard::FailReads(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(message);
}

void FakeClipboard::FailWrites(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(message);
}

void FakeClipboard::TransformWrites(std::function<protocol::Content(protocol::Content)> transform) {
  std::lock_guard lock(mutex_);
  transform_ = std::move(transform);
}

std::vector<protocol::Content> FakeClipboard::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::size_t FakeClipboard::Reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

protocol::Content TextContent(std::string text) {
  return {.kind = std::string(protocol::KindName(protocol::ContentKind::kText)), .text = std::move(text)};
}

protocol::Content BinaryContent(std::string kind, std::string name, std::string mime, std::string data) {
  return {.kind = std::move(kind),
          .data = base::Bytes(std::move(data)),
          .mime = std::move(mime),
          .name = std::move(name)};
}

}  // namespace quorel::testing
