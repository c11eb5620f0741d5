#include "clipboard/mac_clipboard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "base/core/fs.h"
#include "base/core/joining_thread.h"
#include "base/core/process.h"
#include "clipboard/copied_items.h"
#include "support/test_support.h"

namespace quorel::clipboard {
namespace {

using namespace std::chrono_literals;
using quorel::testing::TempDir;
using quorel::testing::test_tool;

const std::string fileProbeScript =
    "try\nset fileURL to the clipboard as \u00abclass furl\u00bb\nreturn POSIX path of fileURL\non "
    "error\nreturn \"\"\nend try";
// The reference's own text form, which AppleScript gives as an HFS path.
const std::string fileProbeAsTextScript =
    "try\nset fileURL to the clipboard as \u00abclass furl\u00bb\nreturn fileURL as text\non error\nreturn "
    "\"\"\nend try";
const std::string fileWriteScript =
    "on run argv\nset the clipboard to {POSIX file (item 1 of argv)}\nend run";

std::string imageProbeScript(const std::string& image_class) {
  return "on run argv\nset imageData to the clipboard as \u00abclass " + image_class +
         "\u00bb\nset targetFile to open for access POSIX file (item 1 of argv) with write permission\nset "
         "eof "
         "targetFile to 0\nwrite imageData to targetFile\nclose access targetFile\nend run";
}

std::string imageWriteScript(const std::string& image_class) {
  return "on run argv\nset imageData to read POSIX file (item 1 of argv) as \u00abclass " + image_class +
         "\u00bb\nset the clipboard to imageData\nend run";
}

Content item(std::string kind, std::string text, std::string data, std::string mime, std::string name) {
  Content content;
  content.Kind = std::move(kind);
  content.Text = std::move(text);
  content.Data = base::Bytes(std::move(data));
  content.MIME = std::move(mime);
  content.Name = std::move(name);
  return content;
}

Content textItem(std::string text) { return item("text", std::move(text), "", "", ""); }

// The environment entries the layer adds for every tool.
const std::vector<std::string> toolEnv = {"LC_ALL=en_US.UTF-8"};

struct ToolCall {
  std::string path;
  std::vector<std::string> args;
  std::string stdin_data;
  bool capture_stdout;
  std::vector<std::string> env;
};

// What a temporary file looked like while the image probe that was given it ran.
struct TempFileSeen {
  std::string path;
  bool regular = false;
  off_t size = -1;
  mode_t mode = 0;
};

class MacClipboardTest : public ::testing::Test {
 protected:
  MacClipboardTest() {
    std::filesystem::create_directories(clip_dir_);
    std::filesystem::create_directories(tmp_dir_);
  }

  // `inherited` stands in for entries of the environment the tools inherit ("NAME=" clears a
  // variable), so that a test sets it without touching this process's own environment.
  MacClipboard clipboard(base::Duration limit = 10s, std::vector<std::string> inherited = {}) {
    MacTools tools{
        .pbpaste = test_tool("pbpaste"), .pbcopy = test_tool("pbcopy"), .osascript = test_tool("osascript")};
    return MacClipboard(std::move(tools), env_, recordingRunner(limit, std::move(inherited)));
  }

  // Records each call as the layer made it, then runs the shim over this test's clipboard. The
  // layer's own entries come after the inherited ones, so they replace those of the same name.
  ToolRunner recordingRunner(base::Duration limit, std::vector<std::string> inherited) {
    return [this, inner = limitedToolRunner(limit), inherited](const base::Context& ctx,
                                                               base::ProcessSpec command) {
      record(command);
      command.env.insert(command.env.begin(), inherited.begin(), inherited.end());
      command.env.push_back("QUOREL_SHIM_CLIPBOARD=" + clip_dir_);
      return inner(ctx, std::move(command));
    };
  }

  // Runs a shim directly over this test's clipboard, `env` added to this process's environment.
  base::Result<std::string> runShim(const std::string& tool, std::vector<std::string> args,
                                    std::vector<std::string> env, std::string stdin_data = {}) {
    base::ProcessSpec command;
    command.path = test_tool(tool);
    command.args = std::move(args);
    command.stdin_data = std::move(stdin_data);
    command.env = std::move(env);
    command.env.push_back("QUOREL_SHIM_CLIPBOARD=" + clip_dir_);
    return base::run_process(base::Context::background(), command);
  }

  void record(const base::ProcessSpec& command) {
    std::lock_guard lock(mutex_);
    calls_.push_back({command.path, command.args, command.stdin_data, command.capture_stdout, command.env});
    if (command.path == test_tool("osascript") && command.args.size() == 3 &&
        command.args[1] != fileWriteScript &&
        command.args[1].find("imageData to the clipboard") != std::string::npos) {
      struct stat status {};
      TempFileSeen seen{.path = command.args[2]};
      if (::stat(command.args[2].c_str(), &status) == 0) {
        seen.regular = S_ISREG(status.st_mode);
        seen.size = status.st_size;
        seen.mode = status.st_mode & 07777;
      }
      temp_files_.push_back(seen);
    }
  }

  std::vector<ToolCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void setForm(const std::string& form, std::string_view data) {
    std::ofstream out(clip_dir_ + "/" + form, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }

  std::optional<std::string> form(const std::string& name) {
    auto data = base::read_file(clip_dir_ + "/" + name);
    if (!data) return std::nullopt;
    return *data;
  }

  std::vector<std::string> leftInTemp() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_dir_)) names.push_back(entry.path());
    return names;
  }

  void expectFileProbe(const ToolCall& call) {
    EXPECT_EQ(call.path, test_tool("osascript"));
    EXPECT_EQ(call.args, (std::vector<std::string>{"-e", fileProbeScript}));
    EXPECT_EQ(call.stdin_data, "");
    EXPECT_TRUE(call.capture_stdout);
    EXPECT_EQ(call.env, toolEnv);
  }

  void expectImageProbe(const ToolCall& call, const std::string& image_class) {
    EXPECT_EQ(call.path, test_tool("osascript"));
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(call.args[0], "-e");
    EXPECT_EQ(call.args[1], imageProbeScript(image_class));
    // The reference's script is 226 bytes around the class name.
    EXPECT_EQ(call.args[1].size(), 226 + image_class.size());
    const std::string prefix = tmp_dir_ + "/quorel-clipboard-";
    const std::string& temp = call.args[2];
    EXPECT_TRUE(temp.starts_with(prefix) && temp.size() > prefix.size() &&
                temp.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
        << temp;
    EXPECT_EQ(call.stdin_data, "");
    EXPECT_EQ(call.env, toolEnv);
  }

  void expectTextProbe(const ToolCall& call) {
    EXPECT_EQ(call.path, test_tool("pbpaste"));
    EXPECT_TRUE(call.args.empty());
    EXPECT_EQ(call.stdin_data, "");
    EXPECT_TRUE(call.capture_stdout);
    EXPECT_EQ(call.env, toolEnv);
  }

  std::string receivedDir() {
    return base::join_path({base::user_cache_dir(env_).value(), "quorel", "received"});
  }

  TempDir dir_;
  const std::string clip_dir_ = dir_.file("clipboard");
  const std::string tmp_dir_ = dir_.file("tmp");
  // What the layer is given: its probes' temporary directory and the home of its store.
  base::Environment env_{{"HOME", dir_.file("home")}, {"TMPDIR", tmp_dir_}};
  std::mutex mutex_;
  std::vector<ToolCall> calls_;
  std::vector<TempFileSeen> temp_files_;
};

TEST_F(MacClipboardTest, TextIsReadAfterEveryOtherProbe) {
  setForm("text", "hello\nworld\n");
  auto content = clipboard().Read(base::Context::background());
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(*content, textItem("hello\nworld\n"));

  const auto made = calls();
  ASSERT_EQ(made.size(), 4u);
  expectFileProbe(made[0]);
  expectImageProbe(made[1], "PNGf");
  expectImageProbe(made[2], "TIFF");
  expectTextProbe(made[3]);
  EXPECT_TRUE(leftInTemp().empty());
}

TEST_F(MacClipboardTest, EmptyClipboardIsEmptyText) {
  auto content = clipboard().Read(base::Context::background());
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(*content, textItem(""));
}

TEST_F(MacClipboardTest, ImageFormsInProbeOrder) {
  struct Case {
    std::string name;
    std::optional<std::string> png;
    std::optional<std::string> tiff;
    Content want;
    std::size_t calls;
  };
  const Case cases[] = {
      {"png only", "png bytes", std::nullopt, item("image", "", "png bytes", "image/png", "clipboard.png"),
       2},
      {"tiff only", std::nullopt, "tiff bytes",
       item("image", "", "tiff bytes", "image/tiff", "clipboard.tiff"), 3},
      {"both", "png bytes", "tiff bytes", item("image", "", "png bytes", "image/png", "clipboard.png"), 2},
      {"empty png", "", "tiff bytes", item("image", "", "tiff bytes", "image/tiff", "clipboard.tiff"), 3},
      {"both empty", "", "", textItem("also text"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(clip_dir_);
    std::filesystem::create_directories(clip_dir_);
    setForm("text", "also text");
    if (c.png) setForm("PNGf", *c.png);
    if (c.tiff) setForm("TIFF", *c.tiff);
    const std::size_t before = calls().size();

    auto content = clipboard().Read(base::Context::background());
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, c.want);
    EXPECT_EQ(calls().size() - before, c.calls);
    EXPECT_TRUE(leftInTemp().empty());
  }
}

TEST_F(MacClipboardTest, PngAboveLimitEndsTheRead) {
  setForm("PNGf", std::string(10'000'001, 'p'));
  setForm("TIFF", "tiff bytes");
  setForm("text", "text");
  auto content = clipboard().Read(base::Context::background());
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().message(), "clipboard image exceeds 10000000 bytes");
  const auto made = calls();
  ASSERT_EQ(made.size(), 2u);
  expectImageProbe(made[1], "PNGf");
  EXPECT_TRUE(leftInTemp().empty());
}

TEST_F(MacClipboardTest, PngAtTheLimitIsAnImage) {
  setForm("PNGf", std::string(10'000'000, 'p'));
  auto content = clipboard().Read(base::Context::background());
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(content->Data.size(), 10'000'000u);
  EXPECT_EQ(content->MIME, "image/png");
}

TEST_F(MacClipboardTest, TextIsReadUpToTheLimitOnly) {
  setForm("text", std::string(10'000'000, 't'));
  auto at_limit = clipboard().Read(base::Context::background());
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_EQ(at_limit->Text.size(), 10'000'000u);

  for (const std::size_t size : {std::size_t{10'000'001}, std::size_t{60'000'000}}) {
    SCOPED_TRACE(size);
    setForm("text", std::string(size, 't'));
    auto content = clipboard().Read(base::Context::background());
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().message(), "clipboard text exceeds 10000000 bytes");
    expectTextProbe(calls().back());
  }
}

TEST_F(MacClipboardTest, ProbeTempFilesAreFreshPrivateAndRemoved) {
  setForm("TIFF", "tiff bytes");
  ASSERT_TRUE(clipboard().Read(base::Context::background()));
  std::lock_guard lock(mutex_);
  ASSERT_EQ(temp_files_.size(), 2u);
  EXPECT_NE(temp_files_[0].path, temp_files_[1].path);
  for (const TempFileSeen& seen : temp_files_) {
    SCOPED_TRACE(seen.path);
    EXPECT_TRUE(seen.regular);
    EXPECT_EQ(seen.size, 0);
    EXPECT_EQ(seen.mode, 0600u);
  }
  EXPECT_TRUE(leftInTemp().empty());
}

TEST_F(MacClipboardTest, UnusableTempDirSkipsImageProbes) {
  env_.set("TMPDIR", dir_.file("no-such-dir"));
  setForm("PNGf", "png bytes");
  setForm("text", "text instead");
  auto content = clipboard().Read(base::Context::background());
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(*content, textItem("text instead"));
  const auto made = calls();
  ASSERT_EQ(made.size(), 2u);
  expectFileProbe(made[0]);
  expectTextProbe(made[1]);
}

TEST_F(MacClipboardTest, CopiedFileIsReadAndNothingElseIsTried) {
  TempDir files;
  std::ofstream(files.file("a b.txt")) << "spaced";
  std::ofstream(files.file("plain.pdf")) << "pdf";
  std::ofstream(files.file("empty.json"));
  std::ofstream(files.file("报告:v2.txt")) << "colon";
  std::ofstream(files.file("target.bin")) << "linked";
  std::filesystem::create_symlink(files.file("target.bin"), files.file("link.png"));
  const std::string base_url = "file://" + files.path();

  struct Case {
    std::string furl;
    Content want;
  };
  const Case cases[] = {
      {base_url + "/a%20b.txt", item("file", "", "spaced", "text/plain; charset=utf-8", "a b.txt")},
      {"file://localhost" + files.path() + "/plain.pdf",
       item("file", "", "pdf", "application/pdf", "plain.pdf")},
      {"  " + base_url + "/plain.pdf\n\n", item("file", "", "pdf", "application/pdf", "plain.pdf")},
      {files.file("plain.pdf"), item("file", "", "pdf", "application/pdf", "plain.pdf")},
      {files.file("报告:v2.txt"), item("file", "", "colon", "text/plain; charset=utf-8", "报告:v2.txt")},
      {base_url + "/empty.json", item("file", "", "", "application/json", "empty.json")},
      {base_url + "/link.png", item("file", "", "linked", "image/png", "link.png")},
  };
  setForm("PNGf", "png bytes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.furl);
    setForm("furl", c.furl);
    const std::size_t before = calls().size();
    auto content = clipboard().Read(base::Context::background());
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, c.want);
    EXPECT_EQ(calls().size() - before, 1u);
  }
}

TEST_F(MacClipboardTest, CopiedFileErrorsEndTheRead) {
  TempDir files;
  std::filesystem::create_directories(files.file("folder"));
  ASSERT_EQ(::mkfifo(files.file("pipe").c_str(), 0600), 0);
  { std::ofstream(files.file("exact.bin")) << std::string(10'000'000, 'e'); }
  { std::ofstream(files.file("over.bin")) << std::string(10'000'001, 'o'); }
  const std::string hfs_path = "Macintosh HD:Users:me:notes.txt";

  const std::pair<std::string, std::string> cases[] = {
      {"file://" + files.path() + "/folder", "clipboard path is not a regular file: " + files.file("folder")},
      {files.file("pipe"), "clipboard path is not a regular file: " + files.file("pipe")},
      {"file://" + files.path() + "/over.bin", "clipboard file exceeds 10000000 bytes"},
      {hfs_path, "stat " + hfs_path + ": no such file or directory"},
      {"file://" + files.path() + "/missing%20file",
       "stat " + files.path() + "/missing file: no such file or directory"},
  };
  setForm("PNGf", "png bytes");
  setForm("text", "text");
  for (const auto& [furl, message] : cases) {
    SCOPED_TRACE(furl);
    setForm("furl", furl);
    const std::size_t before = calls().size();
    auto content = clipboard().Read(base::Context::background());
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().message(), message);
    EXPECT_EQ(calls().size() - before, 1u);
  }

  setForm("furl", "file://" + files.path() + "/exact.bin");
  auto exact = clipboard().Read(base::Context::background());
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->Data.size(), 10'000'000u);
  EXPECT_EQ(exact->Name, "exact.bin");
}

TEST_F(MacClipboardTest, UnusableFileReferenceIsIgnored) {
  setForm("PNGf", "png bytes");
  for (const std::string furl : {"", "   \n", "file://bad host/x"}) {
    SCOPED_TRACE(furl);
    setForm("furl", furl);
    auto content = clipboard().Read(base::Context::background());
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(content->Kind, "image");
  }
}

TEST_F(MacClipboardTest, ToolFailures) {
  setForm("furl", "/etc/hostname");
  setForm("PNGf", "png bytes");
  setForm("text", "text");
  setForm("fail-osascript", "1");
  auto without_osascript = clipboard().Read(base::Context::background());
  ASSERT_TRUE(without_osascript) << without_osascript.error().message();
  EXPECT_EQ(*without_osascript, textItem("text"));

  setForm("fail-pbpaste", "3");
  auto without_pbpaste = clipboard().Read(base::Context::background());
  ASSERT_FALSE(without_pbpaste);
  EXPECT_EQ(without_pbpaste.error().message(), "exit status 3");
  EXPECT_TRUE(leftInTemp().empty());
}

TEST_F(MacClipboardTest, HungToolIsStoppedAtTheTimeLimit) {
  setForm("hang-pbpaste", "");
  auto read = clipboard(300ms).Read(base::Context::background());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), test_tool("pbpaste") + " did not finish within 300ms");

  setForm("hang-pbcopy", "");
  auto written = clipboard(300ms).Write(base::Context::background(), textItem("x"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), test_tool("pbcopy") + " did not finish within 300ms");
}

// A caller that stops never waits for a tool's time limit: the tool under way is killed at once.
TEST_F(MacClipboardTest, HungToolIsStoppedAtOnceWhenTheCallerStops) {
  using Call = std::function<base::Status(MacClipboard&, const base::Context&)>;
  const std::pair<std::string, Call> cases[] = {
      {"pbpaste",
       [](MacClipboard& mac, const base::Context& ctx) -> base::Status {
         auto read = mac.Read(ctx);
         if (!read) return base::fail(std::move(read.error()));
         return {};
       }},
      {"pbcopy", [](MacClipboard& mac, const base::Context& ctx) { return mac.Write(ctx, textItem("x")); }},
  };
  for (const auto& [tool, call] : cases) {
    SCOPED_TRACE(tool);
    setForm("hang-" + tool, "");
    MacClipboard mac = clipboard();
    base::CancelScope caller(base::Context::background());
    std::mutex outcome_mutex;
    std::optional<base::Status> outcome;
    base::JoiningThread calling([&] {
      auto status = call(mac, caller.context());
      std::lock_guard lock(outcome_mutex);
      outcome = std::move(status);
    });
    ASSERT_TRUE(quorel::testing::wait_until([&] { return form("hung-" + tool).has_value(); }));
    const pid_t hung = std::stoi(form("hung-" + tool).value());

    caller.cancel();
    ASSERT_TRUE(quorel::testing::wait_until(
        [&] {
          std::lock_guard lock(outcome_mutex);
          return outcome.has_value();
        },
        1000ms));
    ASSERT_FALSE(*outcome);
    EXPECT_TRUE(outcome->error().is_cancellation()) << outcome->error().message();
    EXPECT_EQ(::kill(hung, 0), -1) << "the tool has been killed and reaped";
    EXPECT_TRUE(leftInTemp().empty());
    std::filesystem::remove(clip_dir_ + "/hang-" + tool);
  }
}

TEST_F(MacClipboardTest, TextGoesThroughPbcopyAsItIs) {
  for (const std::string& text :
       {std::string("copied\n"), std::string(), std::string("\xff\xfe nul \0 inside", 15)}) {
    SCOPED_TRACE(text);
    setForm("PNGf", "stale image");
    ASSERT_TRUE(clipboard().Write(base::Context::background(), textItem(text)));
    const ToolCall call = calls().back();
    EXPECT_EQ(call.path, test_tool("pbcopy"));
    EXPECT_TRUE(call.args.empty());
    EXPECT_EQ(call.stdin_data, text);
    EXPECT_EQ(call.env, toolEnv);
    EXPECT_EQ(form("text"), text);
    EXPECT_FALSE(form("PNGf"));
    EXPECT_EQ(clipboard().Read(base::Context::background()).value(), textItem(text));
  }
  EXPECT_FALSE(std::filesystem::exists(receivedDir()));
}

TEST_F(MacClipboardTest, FileIsStoredAndPlacedByPath) {
  const Content sent = item("file", "ignored text", "report body", "application/x-sent", "../My Report.pdf");
  ASSERT_TRUE(clipboard().Write(base::Context::background(), sent));

  const ToolCall call = calls().back();
  EXPECT_EQ(call.path, test_tool("osascript"));
  ASSERT_EQ(call.args.size(), 3u);
  EXPECT_EQ(call.args[0], "-e");
  EXPECT_EQ(call.args[1], fileWriteScript);
  EXPECT_EQ(call.env, toolEnv);
  const std::string stored = call.args[2];
  EXPECT_EQ(base::dir_name(base::dir_name(stored)), receivedDir());
  EXPECT_EQ(base::base_name(stored), "My Report.pdf");
  EXPECT_EQ(base::read_file(stored).value(), "report body");

  // The media type comes from the name again when the clipboard is read back.
  auto read = clipboard().Read(base::Context::background());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, item("file", "", "report body", "application/pdf", "My Report.pdf"));
}

TEST_F(MacClipboardTest, ImagesArePlacedByTheirExactMediaType) {
  struct Case {
    std::string mime;
    std::string image_class;  // "" when placed as a file
  };
  const Case cases[] = {
      {"image/png", "PNGf"}, {"image/tiff", "TIFF"}, {"image/jpeg", ""},  {"", ""},
      {"image/PNG", ""},     {"image/png; q=1", ""}, {" image/tiff", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    ASSERT_TRUE(clipboard().Write(base::Context::background(),
                                  item("image", "unused", "pixels", c.mime, "shot.img")));
    const ToolCall call = calls().back();
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(call.args[1], c.image_class.empty() ? fileWriteScript : imageWriteScript(c.image_class));
    // The reference's script is 114 bytes around the class name.
    if (!c.image_class.empty()) {
      EXPECT_EQ(call.args[1].size(), 114 + c.image_class.size());
    }
    EXPECT_EQ(call.env, toolEnv);
    EXPECT_EQ(base::base_name(call.args[2]), "shot.img");
    EXPECT_EQ(base::read_file(call.args[2]).value(), "pixels");
    if (c.image_class.empty()) continue;
    EXPECT_EQ(form(c.image_class), "pixels");
    const std::string name = c.image_class == "PNGf" ? "clipboard.png" : "clipboard.tiff";
    EXPECT_EQ(clipboard().Read(base::Context::background()).value(),
              item("image", "", "pixels", c.mime, name));
  }
}

TEST_F(MacClipboardTest, UnknownKindsAreRefused) {
  for (const std::string kind : {"Text", "FILE", "Image", "", "folder"}) {
    SCOPED_TRACE(kind);
    auto written = clipboard().Write(base::Context::background(), item(kind, "t", "d", "image/png", "n.png"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "unsupported clipboard kind: " + kind);
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(std::filesystem::exists(receivedDir()));
}

TEST_F(MacClipboardTest, FailedPlacementKeepsTheStoredFile) {
  setForm("fail-osascript", "1");
  auto written = clipboard().Write(base::Context::background(), item("file", "", "kept", "", "kept.txt"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "exit status 1");
  EXPECT_EQ(base::read_file(calls().back().args[2]).value(), "kept");
}

TEST_F(MacClipboardTest, StoreFailureRunsNoTool) {
  env_.set("HOME", "");
  auto written =
      clipboard().Write(base::Context::background(), item("image", "", "pixels", "image/png", "a.png"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(calls().empty());
}

TEST_F(MacClipboardTest, ShimRefusesOtherScripts) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-e", "display dialog \"hi\""},
        std::vector<std::string>{"-e", imageProbeScript("JPEG"), dir_.file("x")},
        std::vector<std::string>{"-e", fileProbeScript, "extra"}}) {
    auto ran = runShim("osascript", args, {});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "exit status 2");
  }
}

TEST_F(MacClipboardTest, ShimPrintsTheFileReferenceAsAppleScriptDoes) {
  struct Case {
    std::string path;
    std::string hfs;
  };
  const Case cases[] = {
      {"/Users/me/notes.txt", "Macintosh HD:Users:me:notes.txt"},
      {"/Users/me/a:b/c d.txt", "Macintosh HD:Users:me:a/b:c d.txt"},
      {"/Users/me/报告.pdf", "Macintosh HD:Users:me:报告.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    setForm("furl", c.path);
    EXPECT_EQ(runShim("osascript", {"-e", fileProbeScript}, toolEnv).value(), c.path + "\n");
    EXPECT_EQ(runShim("osascript", {"-e", fileProbeAsTextScript}, toolEnv).value(), c.hfs + "\n");
  }
}

TEST_F(MacClipboardTest, ShimsDamageNonAsciiOutsideAUtf8Locale) {
  struct Case {
    std::string lc_all, lc_ctype, lang;
    bool utf8;
  };
  const Case cases[] = {
      {"", "", "", false},
      {"", "", "en_US.UTF-8", true},
      {"", "", "zh_CN.utf8", true},
      {"", "UTF-8", "", true},
      {"C", "", "en_US.UTF-8", false},
      {"", "POSIX", "en_US.UTF-8", false},
      {"en_US.UTF-8", "C", "C", true},
      {"", "", "zh_CN.GB18030", false},
  };
  const std::string text = "剪贴 ok";
  for (const Case& c : cases) {
    SCOPED_TRACE("LC_ALL=" + c.lc_all + " LC_CTYPE=" + c.lc_ctype + " LANG=" + c.lang);
    const std::vector<std::string> env = {"LC_ALL=" + c.lc_all, "LC_CTYPE=" + c.lc_ctype, "LANG=" + c.lang};
    const std::string seen = c.utf8 ? text : "?????? ok";

    setForm("text", text);
    EXPECT_EQ(runShim("pbpaste", {}, env).value(), seen);
    ASSERT_TRUE(runShim("pbcopy", {}, env, text));
    EXPECT_EQ(form("text"), seen);
    auto probed = runShim("osascript", {"-e", fileProbeScript}, env);
    if (c.utf8) {
      EXPECT_TRUE(probed) << probed.error().message();
    } else {
      ASSERT_FALSE(probed);
      EXPECT_EQ(probed.error().message(), "exit status 1");
    }
  }
}

TEST_F(MacClipboardTest, NonAsciiSurvivesWhateverLocaleTheToolsInherit) {
  // A client started by launchd or from the Finder inherits no locale variables at all.
  const std::vector<std::string> environments[] = {
      {"LC_ALL=", "LC_CTYPE=", "LANG="},
      {"LC_ALL=C", "LC_CTYPE=", "LANG="},
      {"LC_ALL=", "LC_CTYPE=POSIX", "LANG=zh_CN.GB18030"},
  };
  const std::string text = "剪贴板同步 «ok»\n";
  const Content file = item("file", "", "内容", "", "报告 2024.txt");
  const Content image = item("image", "", "pixels", "image/png", "shot.png");
  for (const std::vector<std::string>& inherited : environments) {
    SCOPED_TRACE(inherited[0] + " " + inherited[1] + " " + inherited[2]);
    MacClipboard mac = clipboard(10s, inherited);

    ASSERT_TRUE(mac.Write(base::Context::background(), textItem(text)));
    EXPECT_EQ(form("text"), text);
    auto read_text = mac.Read(base::Context::background());
    ASSERT_TRUE(read_text) << read_text.error().message();
    EXPECT_EQ(*read_text, textItem(text));

    ASSERT_TRUE(mac.Write(base::Context::background(), file));
    auto read_file = mac.Read(base::Context::background());
    ASSERT_TRUE(read_file) << read_file.error().message();
    EXPECT_EQ(*read_file, item("file", "", "内容", "text/plain; charset=utf-8", "报告 2024.txt"));

    ASSERT_TRUE(mac.Write(base::Context::background(), image));
    auto read_image = mac.Read(base::Context::background());
    ASSERT_TRUE(read_image) << read_image.error().message();
    EXPECT_EQ(*read_image, item("image", "", "pixels", "image/png", "clipboard.png"));
  }
}

}  // namespace
}  // namespace quorel::clipboard
