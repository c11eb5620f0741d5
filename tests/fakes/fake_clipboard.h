// An in-memory clipboard for agent tests. Reads return the current content (or a scripted
// read error); a successful write becomes the current content, as on a real clipboard, after
// passing through an optional transformation (a clipboard that hands an image back under
// another name). Like the real ones, it refuses kinds other than text, image and file.
// Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "clipboard/clipboard.h"

namespace quorel::testing {

class FakeClipboard : public clipboard::Clipboard {
 public:
  base::Result<protocol::Content> Read(const base::Context& ctx) override;
  base::Status Write(const base::Context& ctx, const protocol::Content& content) override;

  // What the user "copies".
  void Set(protocol::Content content);
  // Every read fails with `message` until cleared with nullopt.
  void FailReads(std::optional<std::string> message);
  // Every write fails with `message` until cleared with nullopt.
  void FailWrites(std::optional<std::string> message);
  // Applied to written content before it becomes the current content.
  void TransformWrites(std::function<protocol::Content(protocol::Content)> transform);

  [[nodiscard]] std::vector<protocol::Content> Writes() const;
  [[nodiscard]] std::size_t Reads() const;

 private:
  mutable std::mutex mutex_;
  protocol::Content current_{.kind = std::string(protocol::KindName(protocol::ContentKind::kText))};
  std::optional<std::string> read_error_;
  std::optional<std::string> write_error_;
  std::function<protocol::Content(protocol::Content)> transform_;
  std::vector<protocol::Content> writes_;
  std::size_t reads_ = 0;
};

[[nodiscard]] protocol::Content TextContent(std::string text);
[[nodiscard]] protocol::Content BinaryContent(std::string kind, std::string name, std::string mime,
                                              std::string data);

}  // namespace quorel::testing
