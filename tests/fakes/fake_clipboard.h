// An in-memory clipboard for agent tests. It keeps its item as a platform clipboard does: a
// write becomes the item the platform clipboards give back (text as it is; PNG and TIFF images
// under the clipboard's own image names; files, and images of other types, as files under their
// safe name with the media type that name gives), and a read makes of the item what they make
// of a copy: text above kMaxBinaryBytes as its first kMaxBinaryBytes + 1 bytes, an image without
// data as nothing copied, larger images and files an error. Like the real ones, it refuses kinds
// other than text, image and file, and a call whose context has ended fails as cancelled. Reads
// and writes may also be made to fail with a scripted error. Thread-safe.
#pragma once

#include <chrono>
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

  // The items written successfully, as they were given.
  [[nodiscard]] std::vector<protocol::Content> Writes() const;
  // When each write that failed was made, oldest first.
  [[nodiscard]] std::vector<std::chrono::steady_clock::time_point> FailedWriteTimes() const;
  [[nodiscard]] std::size_t Reads() const;

 private:
  mutable std::mutex mutex_;
  protocol::Content current_{.kind = std::string(protocol::KindName(protocol::ContentKind::kText))};
  std::optional<std::string> read_error_;
  std::optional<std::string> write_error_;
  std::vector<protocol::Content> writes_;
  std::vector<std::chrono::steady_clock::time_point> failed_writes_;
  std::size_t reads_ = 0;
};

[[nodiscard]] protocol::Content TextContent(std::string text);
[[nodiscard]] protocol::Content BinaryContent(std::string kind, std::string name, std::string mime,
                                              std::string data);

}  // namespace quorel::testing
