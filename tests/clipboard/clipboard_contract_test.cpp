// The clipboard contract (clipboard_contract.h) over the clipboards every build can run: the
// agent tests' fake and the macOS layer over the pbpaste, pbcopy and osascript shims.
#include "clipboard/clipboard_contract.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/copied_items.h"
#include "clipboard/mac_clipboard.h"
#include "fakes/fake_clipboard.h"
#include "fakes/mac_shims.h"

namespace quorel::clipboard::contract {
namespace {

class FakeBackend {
 public:
  static constexpr std::string_view kName = "Fake";
  static std::unique_ptr<FakeBackend> NothingCopied() { return std::make_unique<FakeBackend>(); }
  static void EndSuite() {}

  Clipboard& Tested() { return fake_; }

  base::Status Copy(Form form, const std::string& data) {
    switch (form) {
      case Form::kText:
        fake_.Set(TextContent(data));
        return {};
      case Form::kPng:
        fake_.Set(BinaryContent("image", "clipboard.png", "image/png", data));
        return {};
      case Form::kTiff:
        fake_.Set(BinaryContent("image", "clipboard.tiff", "image/tiff", data));
        return {};
      case Form::kFile: {
        auto file = FileContent(data);
        if (!file) return base::Fail(file.error());
        fake_.Set(std::move(*file));
        return {};
      }
    }
    return base::Fail("unknown form");
  }

  // The fake shows its item one way only: as a read gives it.
  std::optional<std::string> Paste(Form form) {
    const auto held = fake_.Read(base::Context::Background());
    if (!held) return std::nullopt;
    const auto image = [&](std::string_view mime) -> std::optional<std::string> {
      if (!held->Is(ContentKind::kImage) || held->mime != mime) return std::nullopt;
      return std::string(held->data.View());
    };
    switch (form) {
      case Form::kText:
        return held->Is(ContentKind::kText) ? std::optional(held->text) : std::nullopt;
      case Form::kPng:
        return image("image/png");
      case Form::kTiff:
        return image("image/tiff");
      case Form::kFile:
        return held->Is(ContentKind::kFile) ? std::optional(held->name) : std::nullopt;
    }
    return std::nullopt;
  }

  // The fake runs no tools: the writes it takes stand for them.
  std::size_t ToolRuns() const { return fake_.Writes().size(); }
  // It keeps no files.
  std::vector<std::string> StoredFiles() const { return {}; }

 private:
  testing::FakeClipboard fake_;
};

class MacShimBackend {
 public:
  static constexpr std::string_view kName = "MacShims";
  static std::unique_ptr<MacShimBackend> NothingCopied() { return std::make_unique<MacShimBackend>(); }
  static void EndSuite() {}

  Clipboard& Tested() { return clipboard_; }

  // A copy replaces every form the clipboard held, as on a real pasteboard.
  base::Status Copy(Form form, const std::string& data) {
    shims_.Clear();
    shims_.Set(FormFile(form), data);
    return {};
  }
  std::optional<std::string> Paste(Form form) { return shims_.Get(FormFile(form)); }
  std::size_t ToolRuns() const { return counter_.Runs(); }
  std::vector<std::string> StoredFiles() const { return ReceivedFiles(environment_); }
  // osascript places every image and file.
  void FailPlacements() { shims_.Set("fail-osascript", "1"); }

 private:
  // The shims' file of a form; a file is held as its POSIX path, as osascript gives it.
  static std::string FormFile(Form form) {
    switch (form) {
      case Form::kText:
        return "text";
      case Form::kPng:
        return "PNGf";
      case Form::kTiff:
        return "TIFF";
      case Form::kFile:
        return "furl";
    }
    return "";
  }

  testing::MacShims shims_;
  testing::TempDir home_;
  // The image probes' temporary directory and the home of the store.
  base::Environment environment_{{"HOME", home_.Path()}, {"TMPDIR", home_.Path()}};
  ToolRunCounter counter_;
  MacClipboard clipboard_{shims_.Tools(), environment_,
                          counter_.Wrap(shims_.Runner(base::DefaultToolRunner()))};
};

using PortableBackends = ::testing::Types<FakeBackend, MacShimBackend>;

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Portable, ClipboardContractTest, PortableBackends, BackendNames);
INSTANTIATE_TYPED_TEST_SUITE_P(Portable, PlatformClipboardContractTest, MacShimBackend, BackendNames);

}  // namespace quorel::clipboard::contract
