#include "fakes/fake_clipboard.h"

#include "clipboard/copied_items.h"

namespace quorel::testing {

base::Result<protocol::Content> FakeClipboard::Read(const base::Context&) {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (readError_) return base::fail(*readError_);
  return current_;
}

base::Status FakeClipboard::Write(const base::Context&, const protocol::Content& content) {
  if (!protocol::contentKind(content.Kind)) {
    return base::fail(clipboard::unsupportedKind(content.Kind));
  }
  std::lock_guard lock(mutex_);
  if (writeError_) return base::fail(*writeError_);
  writes_.push_back(content);
  current_ = transform_ ? transform_(content) : content;
  return {};
}

void FakeClipboard::set(protocol::Content content) {
  std::lock_guard lock(mutex_);
  current_ = std::move(content);
}

void FakeClipboard::failReads(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  readError_ = std::move(message);
}

void FakeClipboard::failWrites(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  writeError_ = std::move(message);
}

void FakeClipboard::transformWrites(std::function<protocol::Content(protocol::Content)> transform) {
  std::lock_guard lock(mutex_);
  transform_ = std::move(transform);
}

std::vector<protocol::Content> FakeClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::size_t FakeClipboard::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

protocol::Content textContent(std::string text) {
  return {.Kind = std::string(protocol::kindName(protocol::ContentKind::text)), .Text = std::move(text)};
}

protocol::Content binaryContent(std::string kind, std::string name, std::string mime, std::string data) {
  return {.Kind = std::move(kind),
          .Data = base::Bytes(std::move(data)),
          .MIME = std::move(mime),
          .Name = std::move(name)};
}

}  // namespace quorel::testing
