// The portable clipboard contract, written once and run over every clipboard: the fake of the
// agent tests and the macOS layer over its shim tools (clipboard_contract_test.cpp), the X11 and
// Wayland layers on servers of the test's own (clipboard_contract_test_linux.cpp). What one
// clipboard alone does (its probes, its tools' arguments, the targets it offers, its locale) is
// tested in that clipboard's own test file.
//
// A backend is a class the suite makes once per test. It owns the clipboard under test and all
// that the clipboard needs (home, store, display), and plays "another program" on the same
// clipboard:
//   static std::unique_ptr<B> NothingCopied();   a backend whose clipboard nobody has copied to
//   static void EndSuite();                      ends what the suite's backends share
//   static constexpr std::string_view kName;     the backend's name in the tests' names
//   clipboard::Clipboard& Tested();
//   base::Status Copy(Form form, const std::string& data);
//       another program copies `data` in `form` (for kFile, `data` is the file's path); returns
//       once the clipboard serves it
//   std::optional<std::string> Paste(Form form);
//       what another program pastes in `form`; nullopt when the clipboard does not offer it
//   std::size_t ToolRuns() const;                tools the clipboard has run
//   std::vector<std::string> StoredFiles() const;  the files of its store of received items
// The backends of PlatformClipboardContractTest, the clipboards that keep the images and files
// they place in the received store, also have:
//   void FailPlacements();   every later tool run that places an item fails with exit status 1
//
// Threading: the suite's thread only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/environment.h"
#include "base/core/fs.h"
#include "base/core/tool_runner.h"
#include "clipboard/clipboard.h"
#include "fakes/fake_clipboard.h"
#include "support/read_checks.h"
#include "support/test_support.h"

namespace quorel::clipboard::contract {

using testing::BinaryContent;
using testing::ExpectSameRead;
using testing::TextContent;

// The forms in which programs copy and paste an item.
enum class Form { kText, kPng, kTiff, kFile };

// Bytes that compress badly, so that no tool along the way can shorten them.
inline std::string BinaryData(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return data;
}

inline constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// The files of the received store of the user whom `environment` describes.
inline std::vector<std::string> ReceivedFiles(const base::Environment& environment) {
  std::vector<std::string> files;
  const auto cache = base::UserCacheDir(environment);
  if (!cache) return files;
  const std::string root = base::JoinPath({*cache, "quorel", "received"});
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  return files;
}

// Counts the tools a clipboard runs and, once told to, fails those that place an item, as a tool
// that ran and failed does. The runners it makes must not outlive it.
class ToolRunCounter {
 public:
  // `inner`, counted; `places` tells which commands place an item.
  [[nodiscard]] base::ToolRunner Wrap(base::ToolRunner inner,
                                      std::function<bool(const base::ProcessSpec&)> places = {}) {
    return [this, inner = std::move(inner), places = std::move(places)](const base::Context& ctx,
                                                                        base::ProcessSpec command) {
      ++runs_;
      if (fail_placements_ && places && places(command)) {
        return base::Result<std::string>(
            base::Fail(base::Error("exit status 1", base::Error::Kind::kExited)));
      }
      return inner(ctx, std::move(command));
    };
  }
  [[nodiscard]] std::size_t Runs() const { return runs_; }
  void FailPlacements() { fail_placements_ = true; }

 private:
  std::atomic<std::size_t> runs_ = 0;
  std::atomic<bool> fail_placements_ = false;
};

template <class Backend>
class ClipboardContractTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { Backend::EndSuite(); }

  // What another program copies, and what Read must make of it.
  struct CopyCase {
    std::string name;
    Form form;
    std::string data;
    base::Result<Content> want;
  };
  // A list, not a vector, so that the large cases are not copied once more.
  void ExpectReadsOfCopies(std::initializer_list<CopyCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto copied = backend_.Copy(c.form, c.data);
      ASSERT_TRUE(copied) << copied.error().Message();
      ExpectSameRead(backend_.Tested().Read(base::Context::Background()), c.want);
    }
  }

  Backend backend_;
};

TYPED_TEST_SUITE_P(ClipboardContractTest);

TYPED_TEST_P(ClipboardContractTest, NothingCopiedReadsAsEmptyText) {
  const auto fresh = TypeParam::NothingCopied();
  ExpectSameRead(fresh->Tested().Read(base::Context::Background()), TextContent(""));
}

// A written item reads back as the platform clipboards give items back: text as it is, PNG and
// TIFF under the clipboard's own image names, files (and images of other types, as files) under
// their own name with the media type that name gives. Other programs can paste it meanwhile.
TYPED_TEST_P(ClipboardContractTest, WrittenItemsReadBack) {
  struct Case {
    std::string name;
    Content written;
    Form pasted;   // the form other programs are offered
    Content read;  // empty kind: read back as written
  };
  const std::string png =
      std::string(kPngSignature) + BinaryData(3'000'000);  // large enough for incremental transfer
  const std::string tiff = std::string("II*\0", 4) + BinaryData(4096);
  // Each row offers another form than the row before it, or other data in it, so that what
  // other programs are seen pasting is this row's item and not the one it replaces.
  const std::vector<Case> cases = {
      {"text", TextContent("h\xc3\xa9llo w\xc3\xb6rld\n\ttab\r\n"), Form::kText, {}},
      {"file",
       BinaryContent("file", "notes #2 (final).pdf", "application/pdf", BinaryData(70'000)),
       Form::kFile,
       {}},
      {"text ending in a line feed", TextContent("copied\n"), Form::kText, {}},
      {"file under a path, of a type its name does not give",
       {.kind = "file",
        .text = "ignored text",
        .data = base::Bytes(std::string("report body")),
        .mime = "application/x-sent",
        .name = "../My Report.pdf"},
       Form::kFile,
       BinaryContent("file", "My Report.pdf", "application/pdf", "report body")},
      {"text of bytes that are no UTF-8, NUL among them",
       TextContent(std::string("\xff\xfe nul \0 inside", 15)),
       Form::kText,
       {}},
      {"JPEG as a file", BinaryContent("image", "photo.jpg", "image/jpeg", "\xff\xd8\xff"), Form::kFile,
       BinaryContent("file", "photo.jpg", "image/jpeg", "\xff\xd8\xff")},
      {"empty text", TextContent(""), Form::kText, {}},
      {"PNG",
       {.kind = "image", .text = "unused", .data = base::Bytes(png), .mime = "image/png", .name = "shot.img"},
       Form::kPng,
       BinaryContent("image", "clipboard.png", "image/png", png)},
      {"TIFF",
       {.kind = "image",
        .text = "unused",
        .data = base::Bytes(tiff),
        .mime = "image/tiff",
        .name = "shot.img"},
       Form::kTiff,
       BinaryContent("image", "clipboard.tiff", "image/tiff", tiff)},
  };
  auto& clipboard = this->backend_.Tested();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = clipboard.Write(base::Context::Background(), c.written);
    ASSERT_TRUE(written) << written.error().Message();
    const std::string offered =
        c.written.Is(ContentKind::kText) ? c.written.text : std::string(c.written.data.View());
    // A tool may serve the item from the background and take the clipboard a moment after the
    // write returned (xclip does), so other programs are given a moment to see it; the checks
    // below tell what they saw last.
    std::optional<std::string> pasted;
    testing::WaitUntil([&] {
      pasted = this->backend_.Paste(c.pasted);
      return pasted && (c.pasted == Form::kFile || *pasted == offered);
    });
    EXPECT_TRUE(pasted.has_value()) << "the item is offered to other programs";
    if (c.pasted != Form::kFile) {
      EXPECT_EQ(pasted.value_or("?"), offered);
    }
    ExpectSameRead(clipboard.Read(base::Context::Background()), c.read.kind.empty() ? c.written : c.read);
  }
}

TYPED_TEST_P(ClipboardContractTest, ReadsWhatAnotherProgramCopied) {
  testing::TempDir dir;
  const std::string file = dir.File("report 100%.txt");
  ASSERT_TRUE(base::WriteFile(file, "quarterly\n", 0600));
  const std::string png = std::string(kPngSignature) + BinaryData(1000);
  const std::string tiff = std::string("MM\0*", 4) + BinaryData(1000);
  this->ExpectReadsOfCopies({
      {"text", Form::kText, "copied \xe2\x9c\x93\n", TextContent("copied \xe2\x9c\x93\n")},
      {"PNG", Form::kPng, png, BinaryContent("image", "clipboard.png", "image/png", png)},
      {"TIFF", Form::kTiff, tiff, BinaryContent("image", "clipboard.tiff", "image/tiff", tiff)},
      {"file", Form::kFile, file,
       BinaryContent("file", "report 100%.txt", "text/plain; charset=utf-8", "quarterly\n")},
      {"empty image", Form::kPng, "", TextContent("")},
  });
}

// The tools are stopped one byte past the limit, so a huge clipboard costs no more than that: a
// text above it reads as its first kMaxBinaryBytes + 1 bytes, which stand for it; an image
// above it ends the read.
TYPED_TEST_P(ClipboardContractTest, ItemsAboveTheLimitAreCutOrEndTheRead) {
  constexpr std::size_t kLimit = protocol::kMaxBinaryBytes;
  const std::string png_at_limit = std::string(kPngSignature) + BinaryData(kLimit - kPngSignature.size());
  this->ExpectReadsOfCopies({
      {"text at the limit", Form::kText, std::string(kLimit, 't'), TextContent(std::string(kLimit, 't'))},
      {"text a byte above the limit", Form::kText, std::string(kLimit + 1, 't'),
       TextContent(std::string(kLimit + 1, 't'))},
      {"text well above the limit", Form::kText, std::string(kLimit + 5000, 't'),
       TextContent(std::string(kLimit + 1, 't'))},
      {"PNG at the limit", Form::kPng, png_at_limit,
       BinaryContent("image", "clipboard.png", "image/png", png_at_limit)},
      {"PNG above the limit", Form::kPng, png_at_limit + "p",
       base::Fail("clipboard image exceeds 10000000 bytes")},
  });
}

TYPED_TEST_P(ClipboardContractTest, UnknownKindsAreRefusedWithoutStoringOrRunning) {
  for (const std::string kind : {"Text", "FILE", "Image", "IMAGE", "", "folder", "files"}) {
    SCOPED_TRACE(kind);
    const Content item{.kind = kind,
                       .text = "text",
                       .data = base::Bytes(std::string("data")),
                       .mime = "image/png",
                       .name = "x.png"};
    const auto written = this->backend_.Tested().Write(base::Context::Background(), item);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().Message(), "unsupported clipboard kind: " + kind);
  }
  EXPECT_EQ(this->backend_.ToolRuns(), 0u);
  EXPECT_TRUE(this->backend_.StoredFiles().empty());
}

// Every tool runs on the caller's context, so a caller that stops ends the tool under way.
TYPED_TEST_P(ClipboardContractTest, CallsOfACallerThatStoppedFailAsCancelled) {
  base::CancelScope caller(base::Context::Background());
  caller.Cancel();
  auto& clipboard = this->backend_.Tested();
  const auto read = clipboard.Read(caller.GetContext());
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().IsCancellation()) << read.error().Message();
  for (const Content& item : {TextContent("t"), BinaryContent("image", "p.png", "image/png", "png"),
                              BinaryContent("file", "f.bin", "", "data")}) {
    SCOPED_TRACE(item.kind);
    const auto written = clipboard.Write(caller.GetContext(), item);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().IsCancellation()) << written.error().Message();
  }
}

REGISTER_TYPED_TEST_SUITE_P(ClipboardContractTest, NothingCopiedReadsAsEmptyText, WrittenItemsReadBack,
                            ReadsWhatAnotherProgramCopied, ItemsAboveTheLimitAreCutOrEndTheRead,
                            UnknownKindsAreRefusedWithoutStoringOrRunning,
                            CallsOfACallerThatStoppedFailAsCancelled);

template <class Backend>
class PlatformClipboardContractTest : public ClipboardContractTest<Backend> {};

TYPED_TEST_SUITE_P(PlatformClipboardContractTest);

TYPED_TEST_P(PlatformClipboardContractTest, FailedPlacementKeepsTheStoredCopy) {
  this->backend_.FailPlacements();
  const auto written = this->backend_.Tested().Write(base::Context::Background(),
                                                     BinaryContent("file", "kept.bin", "", "kept"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Message().starts_with("exit status 1")) << written.error().Message();
  const auto stored = this->backend_.StoredFiles();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(base::BaseName(stored.front()), "kept.bin");
  EXPECT_EQ(base::ReadFile(stored.front()).value_or("?"), "kept");
}

REGISTER_TYPED_TEST_SUITE_P(PlatformClipboardContractTest, FailedPlacementKeepsTheStoredCopy);

// Names each instance after its backend.
class BackendNames {
 public:
  template <class Backend>
  static std::string GetName(int) {
    return std::string(Backend::kName);
  }
};

}  // namespace quorel::clipboard::contract
