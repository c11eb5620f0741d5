#include "clipboard/linux_clipboard.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/descriptors.h"
#include "base/core/fs.h"
#include "base/core/unique_fd.h"
#include "clipboard/copied_items.h"
#include "clipboard/system_clipboard.h"
#include "support/display.h"
#include "support/test_support.h"

namespace quorel::clipboard {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string commandLine(const base::ProcessSpec& command) {
  std::string line = command.path;
  for (const auto& arg : command.args) line += " " + arg;
  return line;
}

// Stands in for the tools: answers each command line from a script and records every run.
class ScriptedTools {
 public:
  void answer(const std::string& command, base::Result<std::string> result) {
    answerInTurn(command, {std::move(result)});
  }
  // One answer per run of `command`, in order; the last one answers every later run.
  void answerInTurn(const std::string& command, std::deque<base::Result<std::string>> results) {
    answers_.insert_or_assign(command, std::move(results));
  }
  // The answer to every command that has none of its own.
  void answerOthers(base::Result<std::string> result) { others_ = std::move(result); }
  ToolRunner runner() {
    return [this](const base::Context& ctx, const base::ProcessSpec& command) -> base::Result<std::string> {
      calls_.push_back(command);
      if (ctx.done()) return base::fail(base::Error::cancelled());
      const auto it = answers_.find(commandLine(command));
      if (it != answers_.end()) {
        auto answer = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return answer;
      }
      if (others_) return *others_;
      return base::fail("unscripted command: " + commandLine(command));
    };
  }
  [[nodiscard]] std::vector<std::string> commands() const {
    std::vector<std::string> lines;
    for (const auto& call : calls_) lines.push_back(commandLine(call));
    return lines;
  }
  [[nodiscard]] const std::vector<base::ProcessSpec>& calls() const { return calls_; }

 private:
  std::map<std::string, std::deque<base::Result<std::string>>> answers_;
  std::optional<base::Result<std::string>> others_;
  std::vector<base::ProcessSpec> calls_;
};

Content textItem(std::string text) { return Content{"text", std::move(text), {}, "", ""}; }
Content binaryItem(std::string kind, std::string data, std::string mime, std::string name) {
  return Content{std::move(kind), "", base::Bytes(std::move(data)), std::move(mime), std::move(name)};
}

void expectSame(const base::Result<Content>& got, const base::Result<Content>& want) {
  ASSERT_EQ(got.has_value(), want.has_value())
      << (got ? "content of kind " + got->Kind : got.error().message());
  if (want) {
    EXPECT_EQ(got->Kind, want->Kind);
    EXPECT_EQ(got->Text, want->Text);
    EXPECT_EQ(got->Data.view(), want->Data.view());
    EXPECT_EQ(got->MIME, want->MIME);
    EXPECT_EQ(got->Name, want->Name);
  } else {
    EXPECT_EQ(got.error().message(), want.error().message());
  }
}

// HOME and the XDG directories of a test, in a temporary directory.
class TestHome {
 public:
  [[nodiscard]] const base::Environment& environment() const { return environment_; }
  [[nodiscard]] std::string received() const { return dir_.file("cache/quorel/received"); }

 private:
  TempDir dir_;
  base::Environment environment_{{"HOME", dir_.path()},
                                 {"XDG_CACHE_HOME", dir_.file("cache")},
                                 {"XDG_CONFIG_HOME", dir_.file("config")},
                                 {"XDG_RUNTIME_DIR", dir_.path()}};
};

// The one file stored under `received` (directory per item, then the file).
std::string storedFile(const std::string& received) {
  std::vector<std::string> files;
  if (fs::exists(received)) {
    for (const auto& entry : fs::recursive_directory_iterator(received)) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
  }
  return files.size() == 1 ? files.front() : std::string();
}

const std::string xTargets = "xclip -selection clipboard -o -t TARGETS";
const std::string xCutBuffer = "xclip -selection buffer-cut -o";
std::string xRead(const std::string& target) { return "xclip -selection clipboard -o -t " + target; }
const base::Error exitStatus1("exit status 1", base::Error::Kind::exited);
// What the runner reports for a tool stopped at the output limit.
const base::Error overLimit("xclip printed more than 10000000 bytes", base::Error::Kind::too_large);

struct ReadCase {
  std::string name;
  std::vector<std::pair<std::string, base::Result<std::string>>> script;
  base::Result<Content> want;
  std::vector<std::string> commands;
};

TEST(LinuxClipboardReadTest, ProbesOnlyAdvertisedTargetsInOrder) {
  TempDir dir;
  const std::string file = dir.file("a b.txt");
  ASSERT_TRUE(base::write_file(file, "hello", 0600));
  const std::string folder = dir.file("folder");
  fs::create_directory(folder);
  const std::string missing = dir.file("missing.txt");
  const std::string bigImage(protocol::MaxBinaryBytes + 1, 'x');
  const std::string uriListFirst = "text/uri-list\nimage/png\nUTF8_STRING\n";
  // Every read that fetched data lists the targets again to see that the owner stayed.
  const std::vector<std::string> fileProbe = {xTargets, xRead("text/uri-list"), xTargets};
  const std::vector<std::string> pngProbe = {xTargets, xRead("text/uri-list"), xRead("image/png"), xTargets};

  const std::vector<ReadCase> cases = {
      {"no owner",
       {{xTargets, base::fail(exitStatus1)}, {xCutBuffer, ""}},
       textItem(""),
       {xTargets, xCutBuffer}},
      {"display gone",
       {{xTargets, base::fail(exitStatus1)}, {xCutBuffer, base::fail(exitStatus1)}},
       base::fail("connect to X display :7: exit status 1"),
       {xTargets, xCutBuffer}},
      {"xclip missing",
       {{xTargets, base::fail("fork/exec xclip: no such file or directory")}},
       base::fail("fork/exec xclip: no such file or directory"),
       {xTargets}},
      {"owner too slow",
       {{xTargets, base::fail("xclip did not finish within 10s")}},
       base::fail("xclip did not finish within 10s"),
       {xTargets}},
      {"a fault merely worded like an exit",
       {{xTargets, base::fail("exit status 1")}},
       base::fail("exit status 1"),
       {xTargets}},
      {"nothing textual offered",
       {{xTargets, "TARGETS\nTIMESTAMP\napplication/x-other\n"}},
       textItem(""),
       {xTargets}},
      {"UTF8_STRING preferred",
       {{xTargets, "TARGETS\nSTRING\ntext/plain\nUTF8_STRING\n"}, {xRead("UTF8_STRING"), "h\xc3\xa9llo\r\n"}},
       textItem("h\xc3\xa9llo\r\n"),
       {xTargets, xRead("UTF8_STRING"), xTargets}},
      {"plain text as it is",
       {{xTargets, "STRING\ntext/plain\n"}, {xRead("text/plain"), " x "}},
       textItem(" x "),
       {xTargets, xRead("text/plain"), xTargets}},
      {"STRING is Latin-1",
       {{xTargets, "TARGETS\nSTRING\n"}, {xRead("STRING"), "caf\xe9"}},
       textItem("caf\xc3\xa9"),
       {xTargets, xRead("STRING"), xTargets}},
      {"text read fails",
       {{xTargets, "UTF8_STRING\n"}, {xRead("UTF8_STRING"), base::fail(exitStatus1)}},
       base::fail(exitStatus1),
       {xTargets, xRead("UTF8_STRING"), xTargets}},
      {"file first",
       {{xTargets, uriListFirst},
        {xRead("text/uri-list"), "# copied\r\nfile://" + dir.path() + "/a%20b.txt\r\nfile:///x\r\n"}},
       binaryItem("file", "hello", "text/plain; charset=utf-8", "a b.txt"),
       fileProbe},
      {"file on localhost",
       {{xTargets, uriListFirst}, {xRead("text/uri-list"), "file://LOCALHOST" + dir.path() + "/a%20b.txt"}},
       binaryItem("file", "hello", "text/plain; charset=utf-8", "a b.txt"),
       fileProbe},
      {"folder decides the kind",
       {{xTargets, uriListFirst}, {xRead("text/uri-list"), "file://" + folder + "\n"}},
       base::fail("clipboard path is not a regular file: " + folder),
       fileProbe},
      {"missing file decides the kind",
       {{xTargets, uriListFirst}, {xRead("text/uri-list"), "file://" + missing}},
       fileContent(missing),
       fileProbe},
      {"remote file skipped",
       {{xTargets, uriListFirst},
        {xRead("text/uri-list"), "file://elsewhere/x.txt"},
        {xRead("image/png"), "PNG"}},
       binaryItem("image", "PNG", "image/png", "clipboard.png"),
       pngProbe},
      {"web link skipped",
       {{xTargets, "text/uri-list\nUTF8_STRING\n"},
        {xRead("text/uri-list"), "https://example.com/\n"},
        {xRead("UTF8_STRING"), "https://example.com/\n"}},
       textItem("https://example.com/\n"),
       {xTargets, xRead("text/uri-list"), xRead("UTF8_STRING"), xTargets}},
      {"undelivered list skipped",
       {{xTargets, uriListFirst},
        {xRead("text/uri-list"), base::fail(exitStatus1)},
        {xRead("image/png"), "PNG"}},
       binaryItem("image", "PNG", "image/png", "clipboard.png"),
       pngProbe},
      {"empty PNG counts as absent",
       {{xTargets, "image/png\nimage/tiff\n"}, {xRead("image/png"), ""}, {xRead("image/tiff"), "II*"}},
       binaryItem("image", "II*", "image/tiff", "clipboard.tiff"),
       {xTargets, xRead("image/png"), xRead("image/tiff"), xTargets}},
      {"undelivered PNG counts as absent",
       {{xTargets, "image/tiff\nimage/png\nUTF8_STRING\n"},
        {xRead("image/png"), base::fail(exitStatus1)},
        {xRead("image/tiff"), "II*"}},
       binaryItem("image", "II*", "image/tiff", "clipboard.tiff"),
       {xTargets, xRead("image/png"), xRead("image/tiff"), xTargets}},
      {"oversized PNG ends the read",
       {{xTargets, "image/png\nimage/tiff\n"}, {xRead("image/png"), bigImage}},
       base::fail("clipboard image exceeds 10000000 bytes"),
       {xTargets, xRead("image/png"), xTargets}},
      {"PNG stopped at the limit ends the read",
       {{xTargets, "image/png\nimage/tiff\n"}, {xRead("image/png"), base::fail(overLimit)}},
       base::fail("clipboard image exceeds 10000000 bytes"),
       {xTargets, xRead("image/png"), xTargets}},
      {"text stopped at the limit",
       {{xTargets, "UTF8_STRING\n"}, {xRead("UTF8_STRING"), base::fail(overLimit)}},
       base::fail("clipboard text exceeds 10000000 bytes"),
       {xTargets, xRead("UTF8_STRING"), xTargets}},
      {"list stopped at the limit is no file",
       {{xTargets, "text/uri-list\nUTF8_STRING\n"},
        {xRead("text/uri-list"), base::fail(overLimit)},
        {xRead("UTF8_STRING"), "t"}},
       textItem("t"),
       {xTargets, xRead("text/uri-list"), xRead("UTF8_STRING"), xTargets}},
      {"empty images fall back to text",
       {{xTargets, "image/png\nimage/tiff\nUTF8_STRING\n"},
        {xRead("image/png"), ""},
        {xRead("image/tiff"), ""},
        {xRead("UTF8_STRING"), "t"}},
       textItem("t"),
       {xTargets, xRead("image/png"), xRead("image/tiff"), xRead("UTF8_STRING"), xTargets}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTools tools;
    for (const auto& [command, result] : c.script) tools.answer(command, result);
    X11Clipboard clipboard(tools.runner(), ":7", {});
    expectSame(clipboard.Read(base::Context::background()), c.want);
    EXPECT_EQ(tools.commands(), c.commands);
    for (const auto& call : tools.calls()) {
      EXPECT_EQ(call.env, std::vector<std::string>{"DISPLAY=:7"});
      EXPECT_TRUE(call.stdin_data.empty());
      EXPECT_EQ(call.max_output, protocol::MaxBinaryBytes);
    }
  }
}

// xclip serves any target with its own data: a new owner that takes the selection between the
// list and the data must not turn its PNG into the text the old owner advertised.
TEST(LinuxClipboardReadTest, OwnerChangingDuringAReadStartsItOver) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  const std::string textOwner = "TARGETS\nUTF8_STRING\n";
  const std::string pngOwner = "TARGETS\nimage/png\n";
  struct Case {
    std::string name;
    std::deque<base::Result<std::string>> listings;
    base::Result<Content> want;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases = {
      {"changed once",
       {textOwner, pngOwner, pngOwner},
       binaryItem("image", png, "image/png", "clipboard.png"),
       {xTargets, xRead("UTF8_STRING"), xTargets, xTargets, xRead("image/png"), xTargets}},
      {"owner gone after the data",
       {textOwner, base::fail(exitStatus1), pngOwner},
       binaryItem("image", png, "image/png", "clipboard.png"),
       {xTargets, xRead("UTF8_STRING"), xTargets, xCutBuffer, xTargets, xRead("image/png"), xTargets}},
      {"never settles",
       {textOwner, pngOwner, textOwner, pngOwner, textOwner, pngOwner},
       base::fail("clipboard changed while it was read"),
       {xTargets, xRead("UTF8_STRING"), xTargets, xTargets, xRead("UTF8_STRING"), xTargets, xTargets,
        xRead("UTF8_STRING"), xTargets}},
      {"stopped after the data",
       {textOwner, base::fail(base::Error::cancelled()), textOwner},
       base::fail(base::Error::cancelled()),
       {xTargets, xRead("UTF8_STRING"), xTargets}},
      {"stopped on the last check",
       {textOwner, pngOwner, textOwner, pngOwner, textOwner, base::fail(base::Error::cancelled())},
       base::fail(base::Error::cancelled()),
       {xTargets, xRead("UTF8_STRING"), xTargets, xTargets, xRead("UTF8_STRING"), xTargets, xTargets,
        xRead("UTF8_STRING"), xTargets}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTools tools;
    tools.answerInTurn(xTargets, c.listings);
    tools.answer(xCutBuffer, "");
    // Whoever owns the selection when the data are asked for serves its own PNG.
    tools.answer(xRead("UTF8_STRING"), png);
    tools.answer(xRead("image/png"), png);
    X11Clipboard clipboard(tools.runner(), ":7", {});
    expectSame(clipboard.Read(base::Context::background()), c.want);
    EXPECT_EQ(tools.commands(), c.commands);
  }
}

// A socket that accepts connections, like a live compositor's.
class ListeningSocket {
 public:
  explicit ListeningSocket(const std::string& path) : fd_(base::open_socket(AF_UNIX, SOCK_STREAM)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    bound_ = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
             ::listen(fd_.get(), 4) == 0;
  }
  [[nodiscard]] bool bound() const { return bound_; }

 private:
  base::UniqueFd fd_;
  bool bound_ = false;
};

TEST(LinuxClipboardReadTest, WaylandListsAndReadsWithWlPaste) {
  ScriptedTools tools;
  tools.answer("wl-paste --list-types", "image/png\ntext/plain;charset=utf-8\ntext/plain\n");
  tools.answer("wl-paste --no-newline --type image/png", "\x89PNG\r\n");
  WaylandClipboard clipboard(tools.runner(), "/run/compositor", {});
  expectSame(clipboard.Read(base::Context::background()),
             binaryItem("image", "\x89PNG\r\n", "image/png", "clipboard.png"));
  EXPECT_EQ(tools.commands(),
            (std::vector<std::string>{"wl-paste --list-types", "wl-paste --no-newline --type image/png"}));
  for (const auto& call : tools.calls()) {
    EXPECT_EQ(call.env, std::vector<std::string>{"WAYLAND_DISPLAY=/run/compositor"});
  }
}

TEST(LinuxClipboardReadTest, WaylandTellsAnEmptyClipboardFromAMissingCompositor) {
  TempDir dir;
  ListeningSocket live(dir.file("live"));
  ASSERT_TRUE(live.bound());
  struct Case {
    std::string name;
    std::string display;
    base::Result<std::string> listed;
    base::Result<Content> want;
  };
  const std::vector<Case> cases = {
      {"nothing copied", dir.file("live"), base::fail(exitStatus1), textItem("")},
      {"compositor gone", dir.file("gone"), base::fail(exitStatus1),
       base::fail("connect to Wayland display " + dir.file("gone") + ": no such file or directory")},
      {"relative name under the runtime directory", "live", base::fail(exitStatus1), textItem("")},
      {"wl-paste missing", dir.file("live"), base::fail("fork/exec wl-paste: no such file or directory"),
       base::fail("fork/exec wl-paste: no such file or directory")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTools tools;
    tools.answer("wl-paste --list-types", c.listed);
    WaylandClipboard clipboard(tools.runner(), c.display, {{"XDG_RUNTIME_DIR", dir.path()}});
    expectSame(clipboard.Read(base::Context::background()), c.want);
    EXPECT_EQ(tools.commands(), std::vector<std::string>{"wl-paste --list-types"});
  }
}

struct WriteCase {
  std::string name;
  Content content;
  std::string target;       // empty: the backend's text target
  std::string stored_name;  // empty when nothing is stored
  std::string uri_name;     // set when a file:// list naming the stored file is offered
};

const std::vector<WriteCase>& writeCases() {
  static const std::vector<WriteCase> cases = {
      {"text", textItem("h\xc3\xa9llo\n"), "", "", ""},
      {"empty text", textItem(""), "", "", ""},
      {"PNG", binaryItem("image", std::string("\x89PNG\0\xff", 6), "image/png", "p.png"), "image/png",
       "p.png", ""},
      {"TIFF", binaryItem("image", std::string("II*\0", 4), "image/tiff", "t.tiff"), "image/tiff", "t.tiff",
       ""},
      {"JPEG as a file", binaryItem("image", "\xff\xd8", "image/jpeg", "photo 1.jpg"), "text/uri-list",
       "photo 1.jpg", "photo%201.jpg"},
      {"PNG type in other case as a file", binaryItem("image", "x", "image/PNG", "x.png"), "text/uri-list",
       "x.png", "x.png"},
      {"file", binaryItem("file", "data", "text/plain", "../r\xc3\xa9sum\xc3\xa9 #1%?.txt"), "text/uri-list",
       "r\xc3\xa9sum\xc3\xa9 #1%?.txt", "r%C3%A9sum%C3%A9%20%231%25%3F.txt"},
      {"file without a name", binaryItem("file", "", "", ""), "text/uri-list", "quorel-file", "quorel-file"},
  };
  return cases;
}

// The one tool run of a write: its arguments, its input, and the stored copy it refers to.
void expectWrite(const WriteCase& c, const TestHome& home, const base::ProcessSpec& call, bool x11) {
  const std::string stored = storedFile(home.received());
  if (c.stored_name.empty()) {
    EXPECT_EQ(stored, "");
  } else {
    ASSERT_EQ(base::base_name(stored), c.stored_name);
    EXPECT_EQ(base::read_file(stored).value_or("?"), c.content.Data.view());
  }
  const std::string target = !c.target.empty() ? c.target : x11 ? "UTF8_STRING" : "text/plain;charset=utf-8";
  std::vector<std::string> args =
      x11 ? std::vector<std::string>{"-selection", "clipboard", "-i", "-t", target}
          : std::vector<std::string>{"--type", target};
  std::string input;
  if (!c.uri_name.empty()) {
    input = "file://" + base::dir_name(stored) + "/" + c.uri_name + "\r\n";
  } else if (c.content.Kind == "text") {
    input = c.content.Text;
  } else if (x11) {
    args.push_back(stored);
  } else {
    input = std::string(c.content.Data.view());
  }
  EXPECT_EQ(call.path, x11 ? "xclip" : "wl-copy");
  EXPECT_EQ(call.args, args);
  EXPECT_EQ(call.stdin_data, input);
  EXPECT_FALSE(call.capture_stdout);  // the tool's background server must not hold our pipe
}

std::unique_ptr<Clipboard> scriptedClipboard(bool x11, ScriptedTools& tools, const TestHome& home) {
  if (x11) return std::make_unique<X11Clipboard>(tools.runner(), ":7", home.environment());
  return std::make_unique<WaylandClipboard>(tools.runner(), "/run/compositor", home.environment());
}

TEST(LinuxClipboardWriteTest, OffersOneTargetPerKind) {
  for (const bool x11 : {true, false}) {
    for (const auto& c : writeCases()) {
      SCOPED_TRACE((x11 ? "X11: " : "Wayland: ") + c.name);
      TestHome home;
      ScriptedTools tools;
      tools.answerOthers("");
      const auto written = scriptedClipboard(x11, tools, home)->Write(base::Context::background(), c.content);
      ASSERT_TRUE(written) << written.error().message();
      ASSERT_EQ(tools.calls().size(), 1u);
      expectWrite(c, home, tools.calls().front(), x11);
    }
  }
}

TEST(LinuxClipboardWriteTest, RefusesUnknownKindsWithoutStoringOrRunning) {
  for (const std::string kind : {"Text", "", "IMAGE", "files"}) {
    SCOPED_TRACE(kind);
    TestHome home;
    ScriptedTools tools;
    auto item = binaryItem(kind, "data", "image/png", "x.png");
    item.Text = "text";
    const auto written = scriptedClipboard(true, tools, home)->Write(base::Context::background(), item);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "unsupported clipboard kind: " + kind);
    EXPECT_TRUE(tools.calls().empty());
    EXPECT_FALSE(fs::exists(home.received()));
  }
}

TEST(LinuxClipboardWriteTest, ToolFailureIsReturnedAndTheStoredCopyStays) {
  for (const bool x11 : {true, false}) {
    SCOPED_TRACE(x11 ? "X11" : "Wayland");
    TestHome home;
    ScriptedTools tools;
    tools.answerOthers(base::fail(exitStatus1));
    const auto written = scriptedClipboard(x11, tools, home)
                             ->Write(base::Context::background(), binaryItem("file", "data", "", "kept.bin"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "exit status 1");
    EXPECT_EQ(base::base_name(storedFile(home.received())), "kept.bin");
  }
}

// Every tool runs on the caller's context, so a caller that stops ends the tool under way (the
// scripted runner refuses an ended context, as the real one does).
TEST(LinuxClipboardTest, ToolsRunOnTheCallersContext) {
  base::CancelScope caller(base::Context::background());
  caller.cancel();
  for (const bool x11 : {true, false}) {
    SCOPED_TRACE(x11 ? "X11" : "Wayland");
    TestHome home;
    ScriptedTools tools;
    tools.answerOthers("");
    const auto clipboard = scriptedClipboard(x11, tools, home);
    const auto read = clipboard->Read(caller.context());
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is_cancellation()) << read.error().message();
    for (const Content& item : {textItem("t"), binaryItem("image", "png", "image/png", "p.png"),
                                binaryItem("file", "data", "", "f.bin")}) {
      SCOPED_TRACE(item.Kind);
      const auto written = clipboard->Write(caller.context(), item);
      ASSERT_FALSE(written);
      EXPECT_TRUE(written.error().is_cancellation()) << written.error().message();
    }
    EXPECT_EQ(tools.calls().size(), 4u);
  }
}

// Each received file or image is stored for the clipboard to refer to; the store keeps the
// newest twenty, the one the clipboard refers to among them.
TEST(LinuxClipboardWriteTest, StoreKeepsOnlyTheNewestItems) {
  TestHome home;
  ScriptedTools tools;
  tools.answerOthers("");
  const auto clipboard = scriptedClipboard(true, tools, home);
  for (int i = 0; i < 23; ++i) {
    ASSERT_TRUE(
        clipboard->Write(base::Context::background(), binaryItem("file", std::to_string(i), "", "item.bin")));
  }
  std::set<std::string> kept;
  for (const auto& entry : fs::recursive_directory_iterator(home.received())) {
    if (entry.is_regular_file()) kept.insert(base::read_file(entry.path().string()).value());
  }
  std::set<std::string> newest;
  for (int i = 3; i < 23; ++i) newest.insert(std::to_string(i));
  EXPECT_EQ(kept, newest);
  EXPECT_EQ(std::distance(fs::directory_iterator(home.received()), fs::directory_iterator()), 20);
  EXPECT_TRUE(tools.calls().back().stdin_data.starts_with("file://" + home.received() + "/"));
}

TEST(SystemClipboardTest, ChoosesByTheSessionsDisplay) {
  struct Case {
    std::optional<std::string> display, wayland;
    std::string want;  // "x11", "wayland" or the error
  };
  const std::vector<Case> cases = {
      {":5", "wayland-1", "x11"},
      {":5", std::nullopt, "x11"},
      {"", "wayland-1", "wayland"},
      {std::nullopt, "wayland-1", "wayland"},
      {std::nullopt, std::nullopt, "no clipboard available: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"", "", "no clipboard available: neither DISPLAY nor WAYLAND_DISPLAY is set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display.value_or("(unset)") + " / " + c.wayland.value_or("(unset)"));
    base::Environment environment;
    if (c.display) environment.set("DISPLAY", *c.display);
    if (c.wayland) environment.set("WAYLAND_DISPLAY", *c.wayland);
    const auto clipboard = systemClipboard(environment);
    std::string got;
    if (!clipboard) {
      got = clipboard.error().message();
    } else if (dynamic_cast<X11Clipboard*>(clipboard->get()) != nullptr) {
      got = "x11";
    } else if (dynamic_cast<WaylandClipboard*>(clipboard->get()) != nullptr) {
      got = "wayland";
    }
    EXPECT_EQ(got, c.want);
  }
}

// The real tools on servers of the test's own. Each desktop also acts as "another program":
// it copies and pastes with the tool directly, to check both directions.
base::Result<std::string> runTool(base::ProcessSpec command) {
  return defaultToolRunner()(base::Context::background(), std::move(command));
}

class X11Desktop {
 public:
  [[nodiscard]] std::unique_ptr<Clipboard> clipboard(const base::Environment& environment) const {
    return std::make_unique<X11Clipboard>(defaultToolRunner(), xvfb_.display(), environment);
  }
  [[nodiscard]] base::Status copy(const std::string& target, const std::string& data) const {
    auto command = xclip({"-i", "-t", target});
    command.stdin_data = data;
    command.capture_stdout = false;
    if (auto ran = runTool(std::move(command)); !ran) return base::fail(ran.error());
    return {};
  }
  [[nodiscard]] base::Result<std::string> paste(const std::string& target) const {
    return runTool(xclip({"-o", "-t", target}));
  }
  [[nodiscard]] base::Result<std::string> targets() const { return paste("TARGETS"); }
  static constexpr const char* textTarget = "UTF8_STRING";

 private:
  [[nodiscard]] base::ProcessSpec xclip(std::vector<std::string> args) const {
    base::ProcessSpec command;
    command.path = "xclip";
    command.args = {"-selection", "clipboard"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.env = {"DISPLAY=" + xvfb_.display()};
    return command;
  }
  testing::Xvfb xvfb_;
};

class WaylandDesktop {
 public:
  [[nodiscard]] std::unique_ptr<Clipboard> clipboard(const base::Environment& environment) const {
    return std::make_unique<WaylandClipboard>(defaultToolRunner(), weston_.socket(), environment);
  }
  [[nodiscard]] base::Status copy(const std::string& target, const std::string& data) const {
    auto command = tool("wl-copy", {"--type", target});
    command.stdin_data = data;
    command.capture_stdout = false;
    if (auto ran = runTool(std::move(command)); !ran) return base::fail(ran.error());
    return {};
  }
  [[nodiscard]] base::Result<std::string> paste(const std::string& target) const {
    return runTool(tool("wl-paste", {"--no-newline", "--type", target}));
  }
  [[nodiscard]] base::Result<std::string> targets() const {
    return runTool(tool("wl-paste", {"--list-types"}));
  }
  static constexpr const char* textTarget = "text/plain;charset=utf-8";

 private:
  [[nodiscard]] base::ProcessSpec tool(std::string path, std::vector<std::string> args) const {
    base::ProcessSpec command;
    command.path = std::move(path);
    command.args = std::move(args);
    command.env = {"WAYLAND_DISPLAY=" + weston_.socket()};
    return command;
  }
  testing::Xvfb xvfb_;
  testing::Weston weston_{xvfb_};
};

// One server per backend serves the suite; a test that needs a clipboard nobody owns starts
// its own.
template <class Desktop>
class RealClipboardTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { shared_.reset(); }
  void SetUp() override {
    if (!shared_) shared_ = std::make_unique<Desktop>();
  }
  static const Desktop& desktop() { return *shared_; }

  // What another program puts on the clipboard, and what Read must make of it.
  struct CopyCase {
    std::string name;
    std::string target;
    std::string data;
    base::Result<Content> want;
  };
  void expectReadsOfCopies(const std::vector<CopyCase>& cases) const {
    auto clipboard = desktop().clipboard(home_.environment());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto copied = desktop().copy(c.target, c.data);
      ASSERT_TRUE(copied) << copied.error().message();
      // The copying tool returns before its background process owns the selection; until then
      // the previous owner still answers, and xclip answers any target with its own data.
      ASSERT_TRUE(testing::wait_until([&] {
        const auto served = desktop().paste(c.target);
        return served && *served == c.data;
      }));
      expectSame(clipboard->Read(base::Context::background()), c.want);
    }
  }

  TestHome home_;

 private:
  static inline std::unique_ptr<Desktop> shared_;
};

class DesktopNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, X11Desktop> ? "Xvfb_xclip" : "Weston_wlclipboard";
  }
};

using Desktops = ::testing::Types<X11Desktop, WaylandDesktop>;
TYPED_TEST_SUITE(RealClipboardTest, Desktops, DesktopNames);

TYPED_TEST(RealClipboardTest, NothingCopiedReadsAsEmptyText) {
  const TypeParam fresh;
  ASSERT_FALSE(fresh.targets()) << "a fresh server has no clipboard owner";
  expectSame(fresh.clipboard({})->Read(base::Context::background()), textItem(""));
}

std::string binaryData(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return data;
}

TYPED_TEST(RealClipboardTest, WrittenItemsReadBack) {
  struct Case {
    std::string name;
    Content written;
    std::string target;  // empty: the text target
    Content read;        // empty Kind: read back as written
  };
  const std::string png =
      "\x89PNG\r\n\x1a\n" + binaryData(3'000'000);  // large enough for incremental transfer
  const std::vector<Case> cases = {
      {"text", textItem("h\xc3\xa9llo w\xc3\xb6rld\n\ttab\r\n"), "", {}},
      {"PNG", binaryItem("image", png, "image/png", "clipboard.png"), "image/png", {}},
      {"TIFF",
       binaryItem("image", std::string("II*\0", 4) + binaryData(4096), "image/tiff", "clipboard.tiff"),
       "image/tiff",
       {}},
      {"file",
       binaryItem("file", binaryData(70'000), "application/pdf", "notes #2 (final).pdf"),
       "text/uri-list",
       {}},
      {"JPEG as a file", binaryItem("image", "\xff\xd8\xff", "image/jpeg", "photo.jpg"), "text/uri-list",
       binaryItem("file", "\xff\xd8\xff", "image/jpeg", "photo.jpg")},
      {"empty text", textItem(""), "", {}},
  };
  auto clipboard = this->desktop().clipboard(this->home_.environment());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = clipboard->Write(base::Context::background(), c.written);
    ASSERT_TRUE(written) << written.error().message();
    const std::string target = c.target.empty() ? TypeParam::textTarget : c.target;
    const auto advertised = this->desktop().targets();
    ASSERT_TRUE(advertised) << advertised.error().message();
    EXPECT_NE(advertised->find(target), std::string::npos) << *advertised;
    if (target != "text/uri-list") {
      const std::string offered =
          c.written.Kind == "text" ? c.written.Text : std::string(c.written.Data.view());
      EXPECT_EQ(this->desktop().paste(target).value_or("?"), offered);
    }
    expectSame(clipboard->Read(base::Context::background()), c.read.Kind.empty() ? c.written : c.read);
  }
}

TYPED_TEST(RealClipboardTest, ReadsWhatAnotherProgramCopied) {
  TempDir dir;
  const std::string file = dir.file("report 100%.txt");
  ASSERT_TRUE(base::write_file(file, "quarterly\n", 0600));
  const std::string png = "\x89PNG\r\n\x1a\n" + binaryData(1000);
  const std::string tiff = std::string("MM\0*", 4) + binaryData(1000);
  std::vector<typename TestFixture::CopyCase> cases = {
      {"text", TypeParam::textTarget, "copied \xe2\x9c\x93\n", textItem("copied \xe2\x9c\x93\n")},
      {"PNG", "image/png", png, binaryItem("image", png, "image/png", "clipboard.png")},
      {"TIFF", "image/tiff", tiff, binaryItem("image", tiff, "image/tiff", "clipboard.tiff")},
      {"file", "text/uri-list", "file://" + dir.path() + "/report%20100%25.txt\r\n",
       binaryItem("file", "quarterly\n", "text/plain; charset=utf-8", "report 100%.txt")},
      {"empty image", "image/png", "", textItem("")},
  };
  // wl-copy labels anything it is given as every text type at once, so only X can offer it alone.
  if (std::is_same_v<TypeParam, X11Desktop>) {
    cases.push_back({"Latin-1 text of old X programs", "STRING", "na\xefve caf\xe9",
                     textItem("na\xc3\xafve caf\xc3\xa9")});
  }
  this->expectReadsOfCopies(cases);
}

// The tools are stopped one byte past the limit, so a huge clipboard costs no more than that.
TYPED_TEST(RealClipboardTest, ItemsAboveTheLimitEndTheRead) {
  const std::string png = "\x89PNG\r\n\x1a\n" + binaryData(protocol::MaxBinaryBytes - 7);
  this->expectReadsOfCopies({
      {"text at the limit", TypeParam::textTarget, std::string(protocol::MaxBinaryBytes, 't'),
       textItem(std::string(protocol::MaxBinaryBytes, 't'))},
      {"text above the limit", TypeParam::textTarget, std::string(protocol::MaxBinaryBytes + 1, 't'),
       base::fail("clipboard text exceeds 10000000 bytes")},
      {"PNG above the limit", "image/png", png, base::fail("clipboard image exceeds 10000000 bytes")},
  });
}

TEST(LinuxClipboardTest, UnreachableDisplayIsAnError) {
  TempDir dir;
  const std::string socket = dir.file("no-server");
  const auto x11 = X11Clipboard(defaultToolRunner(), socket + ":0", {}).Read(base::Context::background());
  ASSERT_FALSE(x11);
  EXPECT_EQ(x11.error().message(), "connect to X display " + socket + ":0: exit status 1");
  const auto wayland = WaylandClipboard(defaultToolRunner(), socket, {}).Read(base::Context::background());
  ASSERT_FALSE(wayland);
  EXPECT_EQ(wayland.error().message(),
            "connect to Wayland display " + socket + ": no such file or directory");
}

}  // namespace
}  // namespace quorel::clipboard
