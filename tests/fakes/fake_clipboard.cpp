#include "fakes/fake_clipboard.h"

#include <string_view>

#include "clipboard/copied_items.h"

namespace quorel::testing {
namespace {

using protocol::Content;
using protocol::ContentKind;

// The name a platform clipboard reads an image of this media type under; "" for a type it has
// no image form for.
std::string_view ImageName(std::string_view mime) {
  if (mime == "image/png") return "clipboard.png";
  if (mime == "image/tiff") return "clipboard.tiff";
  return {};
}

Content AsPlaced(const Content& written) {
  if (written.Is(ContentKind::kText)) return TextContent(written.text);
  const std::string_view image_name = written.Is(ContentKind::kImage) ? ImageName(written.mime) : "";
  const ContentKind kind = image_name.empty() ? ContentKind::kFile : ContentKind::kImage;
  auto placed = image_name.empty() ? clipboard::Binary(kind, written.name, "", written.data)
                                   : clipboard::Binary(kind, image_name, written.mime, written.data);
  if (placed) return std::move(*placed);
  // Above the limit: kept as it came, for a read to refuse.
  return {.kind = std::string(protocol::KindName(kind)), .data = written.data};
}

base::Result<Content> AsRead(Content content) {
  if (content.Is(ContentKind::kText)) {
    if (content.text.size() > protocol::kMaxBinaryBytes) content.text.resize(protocol::kMaxBinaryBytes + 1);
    return content;
  }
  if (content.Is(ContentKind::kImage) && content.data.empty()) return TextContent("");
  const auto kind = protocol::ParseContentKind(content.kind);
  if (kind && content.data.size() > protocol::kMaxBinaryBytes) return base::Fail(clipboard::TooLarge(*kind));
  return content;
}

}  // namespace

base::Result<Content> FakeClipboard::Read(const base::Context& ctx) {
  Content current;
  {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (read_error_) return base::Fail(*read_error_);
    current = current_;
  }
  if (ctx.Done()) return base::Fail(base::Error::Cancelled());
  return AsRead(std::move(current));
}

base::Status FakeClipboard::Write(const base::Context& ctx, const Content& content) {
  if (!protocol::ParseContentKind(content.kind)) {
    std::lock_guard lock(mutex_);
    failed_writes_.push_back(std::chrono::steady_clock::now());
    return base::Fail(clipboard::UnsupportedKind(content.kind));
  }
  if (ctx.Done()) return base::Fail(base::Error::Cancelled());
  Content placed = AsPlaced(content);
  std::lock_guard lock(mutex_);
  if (write_error_) {
    failed_writes_.push_back(std::chrono::steady_clock::now());
    return base::Fail(*write_error_);
  }
  writes_.push_back(content);
  current_ = std::move(placed);
  return {};
}

void FakeClipboard::Set(Content content) {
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

std::vector<Content> FakeClipboard::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<std::chrono::steady_clock::time_point> FakeClipboard::FailedWriteTimes() const {
  std::lock_guard lock(mutex_);
  return failed_writes_;
}

std::size_t FakeClipboard::Reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

Content TextContent(std::string text) {
  return {.kind = std::string(protocol::KindName(ContentKind::kText)), .text = std::move(text)};
}

Content BinaryContent(std::string kind, std::string name, std::string mime, std::string data) {
  return {.kind = std::move(kind),
          .data = base::Bytes(std::move(data)),
          .mime = std::move(mime),
          .name = std::move(name)};
}

}  // namespace quorel::testing
