#include "clipboard/mac_clipboard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "base/core/fs.h"
#include "base/core/joining_thread.h"
#include "base/core/os_error.h"
#include "base/core/process.h"
#include "clipboard/copied_items.h"
#include "fakes/mac_shims.h"
#include "support/read_checks.h"
#include "support/test_support.h"

namespace quorel::clipboard {
namespace {

using namespace std::chrono_literals;
using quorel::testing::ExpectSameRead;
using quorel::testing::TempDir;
using quorel::testing::TestTool;

const std::string kFileProbeScript =
    "try\nset fileURL to the clipboard as \u00abclass furl\u00bb\nreturn POSIX path of fileURL\non "
    "error\nreturn \"\"\nend try";
// The reference's own text form, which AppleScript gives as an HFS path.
const std::string kFileProbeAsTextScript =
    "try\nset fileURL to the clipboard as \u00abclass furl\u00bb\nreturn fileURL as text\non error\nreturn "
    "\"\"\nend try";
const std::string kFileWriteScript =
    "on run argv\nset the clipboard to {POSIX file (item 1 of argv)}\nend run";

std::string ImageProbeScript(const std::string& image_class) {
  return "on run argv\nset imageData to the clipboard as \u00abclass " + image_class +
         "\u00bb\nset targetFile to open for access POSIX file (item 1 of argv) with write permission\nset "
         "eof "
         "targetFile to 0\nwrite imageData to targetFile\nclose access targetFile\nend run";
}

std::string ImageWriteScript(const std::string& image_class) {
  return "on run argv\nset imageData to read POSIX file (item 1 of argv) as \u00abclass " + image_class +
         "\u00bb\nset the clipboard to imageData\nend run";
}

Content Item(std::string kind, std::string text, std::string data, std::string mime, std::string name) {
  Content content;
  content.kind = std::move(kind);
  content.text = std::move(text);
  content.data = base::Bytes(std::move(data));
  content.mime = std::move(mime);
  content.name = std::move(name);
  return content;
}

Content TextItem(std::string text) { return Item("text", std::move(text), "", "", ""); }

// The environment entries the layer adds for every tool.
const std::vector<std::string> kToolEnv = {"LC_ALL=en_US.UTF-8"};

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
  MacClipboardTest() { std::filesystem::create_directories(tmp_dir_); }

  // `inherited` stands in for entries of the environment the tools inherit ("NAME=" clears a
  // variable), so that a test sets it without touching this process's own environment.
  MacClipboard Clipboard(base::Duration limit = 10s, std::vector<std::string> inherited = {},
                         PasteboardSources pasteboard = {}, CopiedFileReader read_file = FileContent) {
    return MacClipboard(shims_.Tools(), env_, RecordingRunner(limit, std::move(inherited)), {},
                        std::move(pasteboard), std::move(read_file));
  }

  // Records each call as the layer made it, then runs the shim over this test's clipboard. The
  // layer's own entries come after the inherited ones, so they replace those of the same name.
  base::ToolRunner RecordingRunner(base::Duration limit, std::vector<std::string> inherited) {
    return [this, inner = shims_.Runner(base::LimitedToolRunner(limit)), inherited](
               const base::Context& ctx, base::ProcessSpec command) {
      Record(command);
      command.env.insert(command.env.begin(), inherited.begin(), inherited.end());
      return inner(ctx, std::move(command));
    };
  }

  // Runs a shim directly over this test's clipboard, `env` added to this process's environment.
  base::Result<std::string> RunShim(const std::string& tool, std::vector<std::string> args,
                                    std::vector<std::string> env, std::string stdin_data = {}) {
    base::ProcessSpec command;
    command.path = TestTool(tool);
    command.args = std::move(args);
    command.stdin_data = std::move(stdin_data);
    command.env = std::move(env);
    command.env.push_back(shims_.EnvEntry());
    return base::RunProcess(base::Context::Background(), command);
  }

  void Record(const base::ProcessSpec& command) {
    std::lock_guard lock(mutex_);
    calls_.push_back({command.path, command.args, command.stdin_data, command.capture_stdout, command.env});
    if (command.path == TestTool("osascript") && command.args.size() == 3 &&
        command.args[1] != kFileWriteScript &&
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

  std::vector<ToolCall> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<std::string> LeftInTemp() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_dir_)) names.push_back(entry.path());
    return names;
  }

  void ExpectFileProbe(const ToolCall& call) {
    EXPECT_EQ(call.path, TestTool("osascript"));
    EXPECT_EQ(call.args, (std::vector<std::string>{"-e", kFileProbeScript}));
    EXPECT_EQ(call.stdin_data, "");
    EXPECT_TRUE(call.capture_stdout);
    EXPECT_EQ(call.env, kToolEnv);
  }

  void ExpectImageProbe(const ToolCall& call, const std::string& image_class) {
    EXPECT_EQ(call.path, TestTool("osascript"));
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(call.args[0], "-e");
    EXPECT_EQ(call.args[1], ImageProbeScript(image_class));
    // The reference's script is 226 bytes around the class name.
    EXPECT_EQ(call.args[1].size(), 226 + image_class.size());
    const std::string prefix = tmp_dir_ + "/quorel-clipboard-";
    const std::string& temp = call.args[2];
    EXPECT_TRUE(temp.starts_with(prefix) && temp.size() > prefix.size() &&
                temp.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
        << temp;
    EXPECT_EQ(call.stdin_data, "");
    EXPECT_EQ(call.env, kToolEnv);
  }

  void ExpectTextProbe(const ToolCall& call) {
    EXPECT_EQ(call.path, TestTool("pbpaste"));
    EXPECT_TRUE(call.args.empty());
    EXPECT_EQ(call.stdin_data, "");
    EXPECT_TRUE(call.capture_stdout);
    EXPECT_EQ(call.env, kToolEnv);
  }

  std::string ReceivedDir() {
    return base::JoinPath({base::UserCacheDir(env_).value(), "quorel", "received"});
  }

  quorel::testing::MacShims shims_;
  TempDir dir_;
  const std::string tmp_dir_ = dir_.File("tmp");
  // What the layer is given: its probes' temporary directory and the home of its store.
  base::Environment env_{{"HOME", dir_.File("home")}, {"TMPDIR", tmp_dir_}};
  std::mutex mutex_;
  std::vector<ToolCall> calls_;
  std::vector<TempFileSeen> temp_files_;
};

TEST_F(MacClipboardTest, TextIsReadAfterEveryOtherProbe) {
  shims_.Set("text", "hello\nworld\n");
  auto content = Clipboard().Read(base::Context::Background());
  ASSERT_TRUE(content) << content.error().Message();
  EXPECT_EQ(*content, TextItem("hello\nworld\n"));

  const auto made = Calls();
  ASSERT_EQ(made.size(), 4u);
  ExpectFileProbe(made[0]);
  ExpectImageProbe(made[1], "PNGf");
  ExpectImageProbe(made[2], "TIFF");
  ExpectTextProbe(made[3]);
  EXPECT_TRUE(LeftInTemp().empty());
}

// The pasteboard's types are asked first; a marked item runs no tool, so nothing of it is read
// or written to a temporary file.
TEST_F(MacClipboardTest, MarkedTypesReadAsSecretWithoutAnyTool) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> types;
    bool secret;
  };
  const Case cases[] = {
      {"concealed", std::vector<std::string>{"public.utf8-plain-text", "org.nspasteboard.ConcealedType"},
       true},
      {"transient", std::vector<std::string>{"org.nspasteboard.TransientType", "public.utf8-plain-text"},
       true},
      {"unmarked", std::vector<std::string>{"public.utf8-plain-text", "org.nspasteboard.AutoGeneratedType"},
       false},
      {"no pasteboard to ask", std::nullopt, false},
  };
  shims_.Set("text", "hunter2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t calls_before = Calls().size();
    const auto content = Clipboard(10s, {}, {.change_count = {}, .types = [&c] { return c.types; }})
                             .Read(base::Context::Background());
    ASSERT_TRUE(content) << content.error().Message();
    EXPECT_EQ(*content, c.secret ? SecretItem() : TextItem("hunter2"));
    EXPECT_EQ(Calls().size() == calls_before, c.secret);
  }
}

// A password manager copies between the type check and the tools: what the tools read belongs
// to the password, so it is dropped and the item read again, its mark found this time.
TEST_F(MacClipboardTest, CopyBetweenTheTypeCheckAndTheToolsIsReadAgain) {
  const std::vector<std::pair<std::string, std::string>> password = {
      {"text", "hunter2"}, {"types", "public.utf8-plain-text\norg.nspasteboard.ConcealedType\n"}};
  for (const std::string tool : {"osascript", "pbpaste"}) {
    SCOPED_TRACE(tool);
    shims_.Clear();
    shims_.Set("text", "me@example.org");
    shims_.Set("types", "public.utf8-plain-text\n");
    shims_.CopyOnNextRun(tool, password);
    const auto content = Clipboard(10s, {}, shims_.Pasteboard()).Read(base::Context::Background());
    ASSERT_TRUE(content) << content.error().Message();
    EXPECT_EQ(*content, SecretItem());
  }
}

// A read of an unchanged pasteboard runs each tool once; one that changes with every look is
// given up after three reads, and one whose count cannot be had is read as it is.
TEST_F(MacClipboardTest, ChangeCountDecidesWhetherTheReadStands) {
  struct Case {
    const char* name;
    std::function<std::optional<std::int64_t>(int look)> count;
    base::Result<Content> want;
    std::size_t tool_runs;
  };
  const Case cases[] = {
      {"unchanged", [](int) { return std::optional<std::int64_t>(7); }, TextItem("plain"), 4},
      {"changing with every look", [](int look) { return std::optional<std::int64_t>(look); },
       base::Fail(ChangedWhileRead()), 12},
      {"no count", [](int) { return std::optional<std::int64_t>(); }, TextItem("plain"), 4},
  };
  shims_.Set("text", "plain");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Calls().size();
    int looks = 0;
    const auto content = Clipboard(10s, {}, {.change_count = [&] { return c.count(++looks); }, .types = {}})
                             .Read(base::Context::Background());
    ExpectSameRead(content, c.want);
    EXPECT_EQ(Calls().size() - before, c.tool_runs);
  }
}

// macOS refuses a file in a folder it keeps private with EPERM, on every read until the user
// allows Quorel: the error says where, and reads the same each time, so the agent logs it once.
// (Root reads any file here, so the refusal is injected.)
TEST_F(MacClipboardTest, FileInAProtectedFolderSaysWhereToAllowIt) {
  const std::string path = "/Users/me/Desktop/report.pdf";
  struct Case {
    const char* name;
    int code;
    std::string want;
  };
  const Case cases[] = {
      {"refused by the privacy protection", EPERM,
       "copied file in a folder macOS keeps private; allow Quorel in System Settings, Privacy & Security, "
       "Files and Folders: open /Users/me/Desktop/report.pdf: operation not permitted"},
      {"file mode", EACCES, "open /Users/me/Desktop/report.pdf: permission denied"},
      {"gone", ENOENT, "open /Users/me/Desktop/report.pdf: no such file or directory"},
  };
  shims_.Set("furl", path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clipboard = Clipboard(10s, {}, {}, [&](const std::string& copied) -> base::Result<Content> {
      return base::Fail(base::PathError("open", copied, c.code));
    });
    for (int read = 0; read < 2; ++read) {
      const auto content = clipboard.Read(base::Context::Background());
      ASSERT_FALSE(content);
      EXPECT_EQ(content.error().Message(), c.want);
    }
  }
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
      {"png only", "png bytes", std::nullopt, Item("image", "", "png bytes", "image/png", "clipboard.png"),
       2},
      {"tiff only", std::nullopt, "tiff bytes",
       Item("image", "", "tiff bytes", "image/tiff", "clipboard.tiff"), 3},
      {"both", "png bytes", "tiff bytes", Item("image", "", "png bytes", "image/png", "clipboard.png"), 2},
      {"empty png", "", "tiff bytes", Item("image", "", "tiff bytes", "image/tiff", "clipboard.tiff"), 3},
      {"both empty", "", "", TextItem("also text"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shims_.Clear();
    shims_.Set("text", "also text");
    if (c.png) shims_.Set("PNGf", *c.png);
    if (c.tiff) shims_.Set("TIFF", *c.tiff);
    const std::size_t before = Calls().size();

    auto content = Clipboard().Read(base::Context::Background());
    ASSERT_TRUE(content) << content.error().Message();
    EXPECT_EQ(*content, c.want);
    EXPECT_EQ(Calls().size() - before, c.calls);
    EXPECT_TRUE(LeftInTemp().empty());
  }
}

// The read ends at the PNG probe, which leaves no file behind (the error is the contract
// suite's).
TEST_F(MacClipboardTest, PngAboveLimitEndsTheReadAtItsProbe) {
  shims_.Set("PNGf", std::string(10'000'001, 'p'));
  shims_.Set("TIFF", "tiff bytes");
  shims_.Set("text", "text");
  auto content = Clipboard().Read(base::Context::Background());
  ASSERT_FALSE(content);
  const auto made = Calls();
  ASSERT_EQ(made.size(), 2u);
  ExpectImageProbe(made[1], "PNGf");
  EXPECT_TRUE(LeftInTemp().empty());
}

// A text far above the limit reads as its first 10000001 bytes, which stand for it: pbpaste is
// stopped there, and is the read's last tool. (Texts at and just above the limit are the
// contract suite's.)
TEST_F(MacClipboardTest, TextFarAboveTheLimitIsCutByPbpaste) {
  shims_.Set("text", std::string(60'000'000, 't'));
  auto content = Clipboard().Read(base::Context::Background());
  ASSERT_TRUE(content) << content.error().Message();
  EXPECT_EQ(content->kind, "text");
  EXPECT_EQ(content->text, std::string(10'000'001, 't'));
  ExpectTextProbe(Calls().back());
}

TEST_F(MacClipboardTest, ProbeTempFilesAreFreshPrivateAndRemoved) {
  shims_.Set("TIFF", "tiff bytes");
  ASSERT_TRUE(Clipboard().Read(base::Context::Background()));
  std::lock_guard lock(mutex_);
  ASSERT_EQ(temp_files_.size(), 2u);
  EXPECT_NE(temp_files_[0].path, temp_files_[1].path);
  for (const TempFileSeen& seen : temp_files_) {
    SCOPED_TRACE(seen.path);
    EXPECT_TRUE(seen.regular);
    EXPECT_EQ(seen.size, 0);
    EXPECT_EQ(seen.mode, 0600u);
  }
  EXPECT_TRUE(LeftInTemp().empty());
}

TEST_F(MacClipboardTest, UnusableTempDirSkipsImageProbes) {
  env_.Set("TMPDIR", dir_.File("no-such-dir"));
  shims_.Set("PNGf", "png bytes");
  shims_.Set("text", "text instead");
  auto content = Clipboard().Read(base::Context::Background());
  ASSERT_TRUE(content) << content.error().Message();
  EXPECT_EQ(*content, TextItem("text instead"));
  const auto made = Calls();
  ASSERT_EQ(made.size(), 2u);
  ExpectFileProbe(made[0]);
  ExpectTextProbe(made[1]);
}

TEST_F(MacClipboardTest, CopiedFileIsReadAndNothingElseIsTried) {
  TempDir files;
  std::ofstream(files.File("a b.txt")) << "spaced";
  std::ofstream(files.File("plain.pdf")) << "pdf";
  std::ofstream(files.File("empty.json"));
  std::ofstream(files.File("报告:v2.txt")) << "colon";
  std::ofstream(files.File("target.bin")) << "linked";
  std::filesystem::create_symlink(files.File("target.bin"), files.File("link.png"));
  const std::string base_url = "file://" + files.Path();

  struct Case {
    std::string furl;
    Content want;
  };
  const Case cases[] = {
      {base_url + "/a%20b.txt", Item("file", "", "spaced", "text/plain; charset=utf-8", "a b.txt")},
      {"file://localhost" + files.Path() + "/plain.pdf",
       Item("file", "", "pdf", "application/pdf", "plain.pdf")},
      {"  " + base_url + "/plain.pdf\n\n", Item("file", "", "pdf", "application/pdf", "plain.pdf")},
      {files.File("plain.pdf"), Item("file", "", "pdf", "application/pdf", "plain.pdf")},
      {files.File("报告:v2.txt"), Item("file", "", "colon", "text/plain; charset=utf-8", "报告:v2.txt")},
      {base_url + "/empty.json", Item("file", "", "", "application/json", "empty.json")},
      {base_url + "/link.png", Item("file", "", "linked", "image/png", "link.png")},
  };
  shims_.Set("PNGf", "png bytes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.furl);
    shims_.Set("furl", c.furl);
    const std::size_t before = Calls().size();
    auto content = Clipboard().Read(base::Context::Background());
    ASSERT_TRUE(content) << content.error().Message();
    EXPECT_EQ(*content, c.want);
    EXPECT_EQ(Calls().size() - before, 1u);
  }
}

TEST_F(MacClipboardTest, CopiedFileErrorsEndTheRead) {
  TempDir files;
  std::filesystem::create_directories(files.File("folder"));
  ASSERT_EQ(::mkfifo(files.File("pipe").c_str(), 0600), 0);
  { std::ofstream(files.File("exact.bin")) << std::string(10'000'000, 'e'); }
  { std::ofstream(files.File("over.bin")) << std::string(10'000'001, 'o'); }
  const std::string hfs_path = "Macintosh HD:Users:me:notes.txt";

  const std::pair<std::string, std::string> cases[] = {
      {"file://" + files.Path() + "/folder", "clipboard path is not a regular file: " + files.File("folder")},
      {files.File("pipe"), "clipboard path is not a regular file: " + files.File("pipe")},
      {"file://" + files.Path() + "/over.bin", "clipboard file exceeds 10000000 bytes"},
      {hfs_path, "stat " + hfs_path + ": no such file or directory"},
      {"file://" + files.Path() + "/missing%20file",
       "stat " + files.Path() + "/missing file: no such file or directory"},
  };
  shims_.Set("PNGf", "png bytes");
  shims_.Set("text", "text");
  for (const auto& [furl, message] : cases) {
    SCOPED_TRACE(furl);
    shims_.Set("furl", furl);
    const std::size_t before = Calls().size();
    auto content = Clipboard().Read(base::Context::Background());
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().Message(), message);
    EXPECT_EQ(Calls().size() - before, 1u);
  }

  shims_.Set("furl", "file://" + files.Path() + "/exact.bin");
  auto exact = Clipboard().Read(base::Context::Background());
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->data.size(), 10'000'000u);
  EXPECT_EQ(exact->name, "exact.bin");
}

TEST_F(MacClipboardTest, UnusableFileReferenceIsIgnored) {
  shims_.Set("PNGf", "png bytes");
  for (const std::string furl : {"", "   \n", "file://bad host/x"}) {
    SCOPED_TRACE(furl);
    shims_.Set("furl", furl);
    auto content = Clipboard().Read(base::Context::Background());
    ASSERT_TRUE(content) << content.error().Message();
    EXPECT_EQ(content->kind, "image");
  }
}

TEST_F(MacClipboardTest, ToolFailures) {
  shims_.Set("furl", "/etc/hostname");
  shims_.Set("PNGf", "png bytes");
  shims_.Set("text", "text");
  shims_.Set("fail-osascript", "1");
  auto without_osascript = Clipboard().Read(base::Context::Background());
  ASSERT_TRUE(without_osascript) << without_osascript.error().Message();
  EXPECT_EQ(*without_osascript, TextItem("text"));

  // AppleScript's words may quote the clipboard's content: they never reach the error.
  const auto placed = Clipboard().Write(base::Context::Background(),
                                        Item("file", "", "report body", "application/pdf", "report.pdf"));
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().Message(), "exit status 1");

  shims_.Set("fail-pbpaste", "3");
  auto without_pbpaste = Clipboard().Read(base::Context::Background());
  ASSERT_FALSE(without_pbpaste);
  EXPECT_EQ(without_pbpaste.error().Message(), "exit status 3: pbpaste: injected failure");
  EXPECT_TRUE(LeftInTemp().empty());
}

TEST_F(MacClipboardTest, HungToolIsStoppedAtTheTimeLimit) {
  shims_.Set("hang-pbpaste", "");
  auto read = Clipboard(300ms).Read(base::Context::Background());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), TestTool("pbpaste") + " did not finish within 300ms");

  shims_.Set("hang-pbcopy", "");
  auto written = Clipboard(300ms).Write(base::Context::Background(), TextItem("x"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Message(), TestTool("pbcopy") + " did not finish within 300ms");
}

// A caller that stops never waits for a tool's time limit: the tool under way is killed at once.
TEST_F(MacClipboardTest, HungToolIsStoppedAtOnceWhenTheCallerStops) {
  using Call = std::function<base::Status(MacClipboard&, const base::Context&)>;
  const std::pair<std::string, Call> cases[] = {
      {"pbpaste",
       [](MacClipboard& mac, const base::Context& ctx) -> base::Status {
         auto read = mac.Read(ctx);
         if (!read) return base::Fail(std::move(read.error()));
         return {};
       }},
      {"pbcopy", [](MacClipboard& mac, const base::Context& ctx) { return mac.Write(ctx, TextItem("x")); }},
  };
  for (const auto& [tool, call] : cases) {
    SCOPED_TRACE(tool);
    shims_.Set("hang-" + tool, "");
    MacClipboard mac = Clipboard();
    base::CancelScope caller(base::Context::Background());
    std::mutex outcome_mutex;
    std::optional<base::Status> outcome;
    base::JoiningThread calling([&] {
      auto status = call(mac, caller.GetContext());
      std::lock_guard lock(outcome_mutex);
      outcome = std::move(status);
    });
    ASSERT_TRUE(quorel::testing::WaitUntil([&] { return shims_.Get("hung-" + tool).has_value(); }));
    const pid_t hung = std::stoi(shims_.Get("hung-" + tool).value());

    caller.Cancel();
    ASSERT_TRUE(quorel::testing::WaitUntil(
        [&] {
          std::lock_guard lock(outcome_mutex);
          return outcome.has_value();
        },
        1000ms));
    ASSERT_FALSE(*outcome);
    EXPECT_TRUE(outcome->error().IsCancellation()) << outcome->error().Message();
    EXPECT_EQ(::kill(hung, 0), -1) << "the tool has been killed and reaped";
    EXPECT_TRUE(LeftInTemp().empty());
    std::filesystem::remove(shims_.Dir() + "/hang-" + tool);
  }
}

TEST_F(MacClipboardTest, TextGoesThroughPbcopyAsItIs) {
  for (const std::string& text :
       {std::string("copied\n"), std::string(), std::string("\xff\xfe nul \0 inside", 15)}) {
    SCOPED_TRACE(text);
    shims_.Set("PNGf", "stale image");
    ASSERT_TRUE(Clipboard().Write(base::Context::Background(), TextItem(text)));
    const ToolCall call = Calls().back();
    EXPECT_EQ(call.path, TestTool("pbcopy"));
    EXPECT_TRUE(call.args.empty());
    EXPECT_EQ(call.stdin_data, text);
    EXPECT_EQ(call.env, kToolEnv);
    EXPECT_FALSE(shims_.Get("PNGf"));
  }
  EXPECT_FALSE(std::filesystem::exists(ReceivedDir()));
}

TEST_F(MacClipboardTest, TextWithARichTextOrPostScriptHeaderStaysPlainText) {
  for (const std::string& text :
       {std::string("{\\rtf1\\ansi hello}"), std::string("%!PS-Adobe-3.0 EPSF-3.0\n%%End"),
        std::string("{\\rtf") + std::string(1'000'000, 'x')}) {
    SCOPED_TRACE(text.substr(0, 20));
    ASSERT_TRUE(Clipboard().Write(base::Context::Background(), TextItem(text)));
    const ToolCall call = Calls().back();
    EXPECT_EQ(call.path, TestTool("osascript"));
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(
        call.args[1],
        "on run argv\nset the clipboard to (read POSIX file (item 1 of argv) as «class utf8»)\nend run");
    EXPECT_EQ(shims_.Get("text"), text);
    EXPECT_EQ(Clipboard().Read(base::Context::Background()).value(), TextItem(text));
    EXPECT_TRUE(LeftInTemp().empty()) << "the text's file is removed";
  }
  // Only at the very start does a header change what pbcopy does.
  ASSERT_TRUE(Clipboard().Write(base::Context::Background(), TextItem(" {\\rtf1 x}")));
  EXPECT_EQ(Calls().back().path, TestTool("pbcopy"));
  EXPECT_FALSE(std::filesystem::exists(ReceivedDir()));
}

TEST_F(MacClipboardTest, FileIsStoredAndPlacedByPath) {
  const Content sent = Item("file", "ignored text", "report body", "application/x-sent", "../My Report.pdf");
  ASSERT_TRUE(Clipboard().Write(base::Context::Background(), sent));

  const ToolCall call = Calls().back();
  EXPECT_EQ(call.path, TestTool("osascript"));
  ASSERT_EQ(call.args.size(), 3u);
  EXPECT_EQ(call.args[0], "-e");
  EXPECT_EQ(call.args[1], kFileWriteScript);
  EXPECT_EQ(call.env, kToolEnv);
  const std::string stored = call.args[2];
  EXPECT_EQ(base::DirName(base::DirName(stored)), ReceivedDir());
  EXPECT_EQ(base::BaseName(stored), "My Report.pdf");
  EXPECT_EQ(base::ReadFile(stored).value(), "report body");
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
    ASSERT_TRUE(Clipboard().Write(base::Context::Background(),
                                  Item("image", "unused", "pixels", c.mime, "shot.img")));
    const ToolCall call = Calls().back();
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(call.args[1], c.image_class.empty() ? kFileWriteScript : ImageWriteScript(c.image_class));
    // The reference's script is 114 bytes around the class name.
    if (!c.image_class.empty()) {
      EXPECT_EQ(call.args[1].size(), 114 + c.image_class.size());
    }
    EXPECT_EQ(call.env, kToolEnv);
    EXPECT_EQ(base::BaseName(call.args[2]), "shot.img");
    EXPECT_EQ(base::ReadFile(call.args[2]).value(), "pixels");
  }
}

TEST_F(MacClipboardTest, StoreFailureRunsNoTool) {
  env_.Set("HOME", "");
  auto written =
      Clipboard().Write(base::Context::Background(), Item("image", "", "pixels", "image/png", "a.png"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(MacClipboardTest, ShimRefusesOtherScripts) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-e", "display dialog \"hi\""},
        std::vector<std::string>{"-e", ImageProbeScript("JPEG"), dir_.File("x")},
        std::vector<std::string>{"-e", kFileProbeScript, "extra"}}) {
    auto ran = RunShim("osascript", args, {});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().Message(), "exit status 2: osascript shim: unknown script");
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
    shims_.Set("furl", c.path);
    EXPECT_EQ(RunShim("osascript", {"-e", kFileProbeScript}, kToolEnv).value(), c.path + "\n");
    EXPECT_EQ(RunShim("osascript", {"-e", kFileProbeAsTextScript}, kToolEnv).value(), c.hfs + "\n");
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

    shims_.Set("text", text);
    EXPECT_EQ(RunShim("pbpaste", {}, env).value(), seen);
    ASSERT_TRUE(RunShim("pbcopy", {}, env, text));
    EXPECT_EQ(shims_.Get("text"), seen);
    auto probed = RunShim("osascript", {"-e", kFileProbeScript}, env);
    if (c.utf8) {
      EXPECT_TRUE(probed) << probed.error().Message();
    } else {
      ASSERT_FALSE(probed);
      EXPECT_EQ(probed.error().Message(),
                "exit status 1: syntax error: Expected expression but found unknown token. (-2741)");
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
  const Content file = Item("file", "", "内容", "", "报告 2024.txt");
  const Content image = Item("image", "", "pixels", "image/png", "shot.png");
  for (const std::vector<std::string>& inherited : environments) {
    SCOPED_TRACE(inherited[0] + " " + inherited[1] + " " + inherited[2]);
    MacClipboard mac = Clipboard(10s, inherited);

    ASSERT_TRUE(mac.Write(base::Context::Background(), TextItem(text)));
    EXPECT_EQ(shims_.Get("text"), text);
    auto read_text = mac.Read(base::Context::Background());
    ASSERT_TRUE(read_text) << read_text.error().Message();
    EXPECT_EQ(*read_text, TextItem(text));

    ASSERT_TRUE(mac.Write(base::Context::Background(), file));
    auto read_file = mac.Read(base::Context::Background());
    ASSERT_TRUE(read_file) << read_file.error().Message();
    EXPECT_EQ(*read_file, Item("file", "", "内容", "text/plain; charset=utf-8", "报告 2024.txt"));

    ASSERT_TRUE(mac.Write(base::Context::Background(), image));
    auto read_image = mac.Read(base::Context::Background());
    ASSERT_TRUE(read_image) << read_image.error().Message();
    EXPECT_EQ(*read_image, Item("image", "", "pixels", "image/png", "clipboard.png"));
  }
}

}  // namespace
}  // namespace quorel::clipboard
