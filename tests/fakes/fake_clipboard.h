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
  void set(protocol::Content content);
  // Every read fails with `message` until cleared with nullopt.
  void failReads(std::optional<std::string> message);
  // Every write fails with `message` until cleared with nullopt.
  void failWrites(std::optional<std::string> message);
  // Applied to written content before it becomes the current content.
  void transformWrites(std::function<protocol::Content(protocol::Content)> transform);

  [[nodiscard]] std::vector<protocol::Content> writes() const;
  [[nodiscard]] std::size_t reads() const;

 private:
  mutable std::mutex mutex_;
  protocol::Content current_{.Kind = std::string(protocol::kindName(protocol::ContentKind::text))};
  std::optional<std::string> readError_;
  std::optional<std::string> writeError_;
  std::function<protocol::Content(protocol::Content)> transform_;
  std::vector<protocol::Content> writes_;
  std::size_t reads_ = 0;
};

[[nodiscard]] protocol::Content textContent(std::string text);
[[nodiscard]] protocol::Content binaryContent(std::string kind, std::string name, std::string mime,
                                              std::string data);

}  // namespace quorel::testing
