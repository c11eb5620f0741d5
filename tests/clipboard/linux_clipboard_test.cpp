/*
 * Drives the X11 and Wayland clipboards without a display by handing them a scripted tool runner
 * in place of xclip, wl-paste and wl-copy. A test scripts an answer per command line, calls Read
 * or Write, and compares both the result and the exact sequence of recorded runs, because the
 * order of probes is part of the behaviour. Reads list the offered types, fetch data, and list
 * again to notice a new owner. Writes of files and images also store a copy below a temporary
 * cache directory, which the tests then inspect.
 */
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
#include <vector>

#include "base/core/descriptors.h"
#include "base/core/fs.h"
#include "base/core/unique_fd.h"
#include "clipboard/copied_items.h"
#include "support/read_checks.h"
#include "support/test_support.h"

namespace quorel::clipboard {
namespace {

namespace fs = std::filesystem;
using testing::ExpectSameRead;
using testing::TempDir;

// Joins path and arguments with single spaces and no quoting. The result serves as the key for
// scripted answers and as the form in which expected commands are written, so it must match them
// to the letter.
std::string CommandLine(const base::ProcessSpec& command) {
  std::string line = command.path;
  for (const auto& arg : command.args) line += " " + arg;
  return line;
}

// Stands in for the tools: answers each command line from a script and records every run.
class ScriptedTools {
 public:
  // A queue of one is never used up, so this answer serves every run of the command.
  void Answer(const std::string& command, base::Result<std::string> result) {
    AnswerInTurn(command, {std::move(result)});
  }
  // One answer per run of `command`, in order; the last one answers every later run.
  void AnswerInTurn(const std::string& command, std::deque<base::Result<std::string>> results) {
    // Scripting a command again replaces its earlier answers. The queue must hold at least one
    // result, since the runner takes its front without looking.
    answers_.insert_or_assign(command, std::move(results));
  }
  // The answer to every command that has none of its own.
  void AnswerOthers(base::Result<std::string> result) { others_ = std::move(result); }
  // The returned function refers to this object, so the object must outlive any clipboard made
  // with it and must stay where it is.
  base::ToolRunner Runner() {
    return [this](const base::Context& ctx, const base::ProcessSpec& command) -> base::Result<std::string> {
      // Recorded before anything can refuse the run, so cancelled and unscripted commands show up
      // in Commands() too.
      calls_.push_back(command);
      // A cancelled run takes no answer from its queue.
      if (ctx.Done()) return base::Fail(base::Error::Cancelled());
      const auto it = answers_.find(CommandLine(command));
      if (it != answers_.end()) {
        // Copied, because pop_front destroys the element.
        auto answer = it->second.front();
        // The last answer stays in place: with answers A and B, four runs give A, B, B, B.
        if (it->second.size() > 1) it->second.pop_front();
        return answer;
      }
      if (others_) return *others_;
      // A command nobody scripted fails with its own text, so an unexpected probe is easy to spot
      // in the test output.
      return base::Fail("unscripted command: " + CommandLine(command));
    };
  }
  [[nodiscard]] std::vector<std::string> Commands() const {
    std::vector<std::string> lines;
    for (const auto& call : calls_) lines.push_back(CommandLine(call));
    return lines;
  }
  // The full specifications, for tests that look at environment, input or output settings and not
  // just at the command line.
  [[nodiscard]] const std::vector<base::ProcessSpec>& Calls() const { return calls_; }

 private:
  std::map<std::string, std::deque<base::Result<std::string>>> answers_;
  // Left unset, an unscripted command is an error; a command's own answers take precedence when it
  // is set.
  std::optional<base::Result<std::string>> others_;
  std::vector<base::ProcessSpec> calls_;
};

// The positional values are kind, text, data, media type and name; a text item leaves the last
// three empty.
Content TextItem(std::string text) { return Content{"text", std::move(text), {}, "", ""}; }
Content BinaryItem(std::string kind, std::string data, std::string mime, std::string name) {
  return Content{std::move(kind), "", base::Bytes(std::move(data)), std::move(mime), std::move(name)};
}

// HOME and the XDG directories of a test, in a temporary directory.
class TestHome {
 public:
  [[nodiscard]] const base::Environment& Environment() const { return environment_; }
  // Derived from XDG_CACHE_HOME below. The directory is not created here, so it may be absent when
  // nothing has been stored.
  [[nodiscard]] std::string Received() const { return dir_.File("cache/quorel/received"); }

 private:
  // Must be declared before environment_, whose initialiser takes its paths from it; members are
  // initialised in order of declaration.
  TempDir dir_;
  base::Environment environment_{{"HOME", dir_.Path()},
                                 {"XDG_CACHE_HOME", dir_.File("cache")},
                                 {"XDG_CONFIG_HOME", dir_.File("config")},
                                 {"XDG_RUNTIME_DIR", dir_.Path()}};
};

// The one file stored under `received` (directory per item, then the file).
std::string StoredFile(const std::string& received) {
  std::vector<std::string> files;
  // Iterating over a missing directory would throw, and a write that stores nothing may leave it
  // missing.
  if (fs::exists(received)) {
    for (const auto& entry : fs::recursive_directory_iterator(received)) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
  }
  // No file and more than one file both give an empty string, so a caller expecting a stored copy
  // fails in either case.
  return files.size() == 1 ? files.front() : std::string();
}

const std::string kXTargets = "xclip -selection clipboard -o -t TARGETS";
// Run when listing the targets ends with an exit status. xclip fails alike for a selection without
// owner and for a missing display; reading the cut buffer succeeds in the first case, which tells
// them apart.
const std::string kXCutBuffer = "xclip -selection buffer-cut -o";
std::string XRead(const std::string& target) { return "xclip -selection clipboard -o -t " + target; }
// The kind matters, not just the words: an error with the same text but without kExited is treated
// as a fault of the tool and passed on without a second probe.
const base::Error kExitStatus1("exit status 1", base::Error::Kind::kExited);
// What the runner reports for a tool stopped at the output limit.

struct ReadCase {
  std::string name;
  // Command lines with their answers; a command left out fails as unscripted.
  std::vector<std::pair<std::string, base::Result<std::string>>> script;
  base::Result<Content> want;
  // Every run in order, so a superfluous probe fails the case just as a missing one does.
  std::vector<std::string> commands;
};

// The order of preference is a local file, PNG, TIFF, then text. An image or URI list that is
// empty, useless or undelivered lets the next form have its turn, while a local file that cannot
// be read, an oversized image or a failed text read ends the read with an error.
TEST(LinuxClipboardReadTest, ProbesOnlyAdvertisedTargetsInOrder) {
  TempDir dir;
  // The space makes the URI carry %20, so the path is found only if it is decoded.
  const std::string file = dir.File("a b.txt");
  ASSERT_TRUE(base::WriteFile(file, "hello", 0600));
  const std::string folder = dir.File("folder");
  fs::create_directory(folder);
  const std::string missing = dir.File("missing.txt");
  // One byte above the limit. The scripted runner does not enforce max_output, so the clipboard
  // sees all of these bytes and has to judge the size itself.
  const std::string big_image(protocol::kMaxBinaryBytes + 1, 'x');
  const std::string big_text(protocol::kMaxBinaryBytes + 1, 't');
  const std::string uri_list_first = "text/uri-list\nimage/png\nUTF8_STRING\n";
  // Every read that fetched data lists the targets again to see that the owner stayed.
  const std::vector<std::string> file_probe = {kXTargets, XRead("text/uri-list"), kXTargets};
  const std::vector<std::string> png_probe = {kXTargets, XRead("text/uri-list"), XRead("image/png"),
                                              kXTargets};

  // Some cases fix easily missed rules. Without any usable target the result is an empty text and
  // no second listing, as no data were fetched. In a URI list, # lines are skipped and the first
  // local file is taken; an empty host and localhost in any letter case count as local. STRING is
  // converted from Latin-1, so the byte E9 becomes C3 A9. Text is passed on untrimmed, CRLF
  // included, and text above the binary limit is returned rather than refused.
  const std::vector<ReadCase> cases = {
      {"no owner",
       {{kXTargets, base::Fail(kExitStatus1)}, {kXCutBuffer, ""}},
       TextItem(""),
       {kXTargets, kXCutBuffer}},
      {"display gone",
       {{kXTargets, base::Fail(kExitStatus1)}, {kXCutBuffer, base::Fail(kExitStatus1)}},
       base::Fail("connect to X display :7: exit status 1"),
       {kXTargets, kXCutBuffer}},
      {"xclip missing",
       {{kXTargets, base::Fail("fork/exec xclip: no such file or directory")}},
       base::Fail("fork/exec xclip: no such file or directory"),
       {kXTargets}},
      {"owner too slow",
       {{kXTargets, base::Fail("xclip did not finish within 10s")}},
       base::Fail("xclip did not finish within 10s"),
       {kXTargets}},
      {"a fault merely worded like an exit",
       {{kXTargets, base::Fail("exit status 1")}},
       base::Fail("exit status 1"),
       {kXTargets}},
      {"nothing textual offered",
       {{kXTargets, "TARGETS\nTIMESTAMP\napplication/x-other\n"}},
       TextItem(""),
       {kXTargets}},
      {"UTF8_STRING preferred",
       {{kXTargets, "TARGETS\nSTRING\ntext/plain\nUTF8_STRING\n"},
        {XRead("UTF8_STRING"), "h\xc3\xa9llo\r\n"}},
       TextItem("h\xc3\xa9llo\r\n"),
       {kXTargets, XRead("UTF8_STRING"), kXTargets}},
      {"plain text as it is",
       {{kXTargets, "STRING\ntext/plain\n"}, {XRead("text/plain"), " x "}},
       TextItem(" x "),
       {kXTargets, XRead("text/plain"), kXTargets}},
      {"STRING is Latin-1",
       {{kXTargets, "TARGETS\nSTRING\n"}, {XRead("STRING"), "caf\xe9"}},
       TextItem("caf\xc3\xa9"),
       {kXTargets, XRead("STRING"), kXTargets}},
      {"text read fails",
       {{kXTargets, "UTF8_STRING\n"}, {XRead("UTF8_STRING"), base::Fail(kExitStatus1)}},
       base::Fail(kExitStatus1),
       {kXTargets, XRead("UTF8_STRING"), kXTargets}},
      {"file first",
       {{kXTargets, uri_list_first},
        {XRead("text/uri-list"), "# copied\r\nfile://" + dir.Path() + "/a%20b.txt\r\nfile:///x\r\n"}},
       BinaryItem("file", "hello", "text/plain; charset=utf-8", "a b.txt"),
       file_probe},
      {"file on localhost",
       {{kXTargets, uri_list_first},
        {XRead("text/uri-list"), "file://LOCALHOST" + dir.Path() + "/a%20b.txt"}},
       BinaryItem("file", "hello", "text/plain; charset=utf-8", "a b.txt"),
       file_probe},
      {"folder decides the kind",
       {{kXTargets, uri_list_first}, {XRead("text/uri-list"), "file://" + folder + "\n"}},
       base::Fail("clipboard path is not a regular file: " + folder),
       file_probe},
      {"missing file decides the kind",
       {{kXTargets, uri_list_first}, {XRead("text/uri-list"), "file://" + missing}},
       FileContent(missing),
       file_probe},
      {"remote file skipped",
       {{kXTargets, uri_list_first},
        {XRead("text/uri-list"), "file://elsewhere/x.txt"},
        {XRead("image/png"), "PNG"}},
       BinaryItem("image", "PNG", "image/png", "clipboard.png"),
       png_probe},
      {"web link skipped",
       {{kXTargets, "text/uri-list\nUTF8_STRING\n"},
        {XRead("text/uri-list"), "https://example.com/\n"},
        {XRead("UTF8_STRING"), "https://example.com/\n"}},
       TextItem("https://example.com/\n"),
       {kXTargets, XRead("text/uri-list"), XRead("UTF8_STRING"), kXTargets}},
      {"undelivered list skipped",
       {{kXTargets, uri_list_first},
        {XRead("text/uri-list"), base::Fail(kExitStatus1)},
        {XRead("image/png"), "PNG"}},
       BinaryItem("image", "PNG", "image/png", "clipboard.png"),
       png_probe},
      {"empty PNG counts as absent",
       {{kXTargets, "image/png\nimage/tiff\n"}, {XRead("image/png"), ""}, {XRead("image/tiff"), "II*"}},
       BinaryItem("image", "II*", "image/tiff", "clipboard.tiff"),
       {kXTargets, XRead("image/png"), XRead("image/tiff"), kXTargets}},
      {"undelivered PNG counts as absent",
       {{kXTargets, "image/tiff\nimage/png\nUTF8_STRING\n"},
        {XRead("image/png"), base::Fail(kExitStatus1)},
        {XRead("image/tiff"), "II*"}},
       BinaryItem("image", "II*", "image/tiff", "clipboard.tiff"),
       {kXTargets, XRead("image/png"), XRead("image/tiff"), kXTargets}},
      {"oversized PNG ends the read",
       {{kXTargets, "image/png\nimage/tiff\n"}, {XRead("image/png"), big_image}},
       base::Fail("clipboard image exceeds 10000000 bytes"),
       {kXTargets, XRead("image/png"), kXTargets}},
      {"text cut past the limit stands for the whole",
       {{kXTargets, "UTF8_STRING\n"}, {XRead("UTF8_STRING"), big_text}},
       TextItem(big_text),
       {kXTargets, XRead("UTF8_STRING"), kXTargets}},
      {"empty images fall back to text",
       {{kXTargets, "image/png\nimage/tiff\nUTF8_STRING\n"},
        {XRead("image/png"), ""},
        {XRead("image/tiff"), ""},
        {XRead("UTF8_STRING"), "t"}},
       TextItem("t"),
       {kXTargets, XRead("image/png"), XRead("image/tiff"), XRead("UTF8_STRING"), kXTargets}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTools tools;
    for (const auto& [command, result] : c.script) tools.Answer(command, result);
    X11Clipboard clipboard(tools.Runner(), ":7", {});
    ExpectSameRead(clipboard.Read(base::Context::Background()), c.want);
    EXPECT_EQ(tools.Commands(), c.commands);
    // These hold for each run, whichever case caused it: the display goes in through the
    // environment, reads feed the tool no input, and output is capped at the binary limit.
    for (const auto& call : tools.Calls()) {
      EXPECT_EQ(call.env, std::vector<std::string>{"DISPLAY=:7"});
      EXPECT_TRUE(call.stdin_data.empty());
      EXPECT_EQ(call.max_output, protocol::kMaxBinaryBytes);
    }
  }
}

// xclip serves any target with its own data: a new owner that takes the selection between the
// list and the data must not turn its PNG into the text the old owner advertised.
TEST(LinuxClipboardReadTest, OwnerChangingDuringAReadStartsItOver) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  const std::string text_owner = "TARGETS\nUTF8_STRING\n";
  const std::string png_owner = "TARGETS\nimage/png\n";
  struct Case {
    std::string name;
    // Answers to successive target listings. Each attempt uses two, one before the data and one
    // after, and the last answer repeats if more are asked for.
    std::deque<base::Result<std::string>> listings;
    base::Result<Content> want;
    std::vector<std::string> commands;
  };
  // In "changed once" the text owner's listing is followed by a different one, so the bytes
  // fetched as UTF8_STRING are thrown away and the second attempt reads the PNG. "never settles"
  // shows the bound: three attempts with two listings each, then an error. A cancellation met
  // while checking is returned as such, without another attempt and without being reported as a
  // changed clipboard.
  const std::vector<Case> cases = {
      {"changed once",
       {text_owner, png_owner, png_owner},
       BinaryItem("image", png, "image/png", "clipboard.png"),
       {kXTargets, XRead("UTF8_STRING"), kXTargets, kXTargets, XRead("image/png"), kXTargets}},
      {"owner gone after the data",
       {text_owner, base::Fail(kExitStatus1), png_owner},
       BinaryItem("image", png, "image/png", "clipboard.png"),
       {kXTargets, XRead("UTF8_STRING"), kXTargets, kXCutBuffer, kXTargets, XRead("image/png"), kXTargets}},
      {"never settles",
       {text_owner, png_owner, text_owner, png_owner, text_owner, png_owner},
       base::Fail("clipboard changed while it was read"),
       {kXTargets, XRead("UTF8_STRING"), kXTargets, kXTargets, XRead("UTF8_STRING"), kXTargets, kXTargets,
        XRead("UTF8_STRING"), kXTargets}},
      {"stopped after the data",
       {text_owner, base::Fail(base::Error::Cancelled()), text_owner},
       base::Fail(base::Error::Cancelled()),
       {kXTargets, XRead("UTF8_STRING"), kXTargets}},
      {"stopped on the last check",
       {text_owner, png_owner, text_owner, png_owner, text_owner, base::Fail(base::Error::Cancelled())},
       base::Fail(base::Error::Cancelled()),
       {kXTargets, XRead("UTF8_STRING"), kXTargets, kXTargets, XRead("UTF8_STRING"), kXTargets, kXTargets,
        XRead("UTF8_STRING"), kXTargets}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTools tools;
    tools.AnswerInTurn(kXTargets, c.listings);
    // The display still answers, so a failed listing means that the owner left and not that the
    // connection is lost.
    tools.Answer(kXCutBuffer, "");
    // Whoever owns the selection when the data are asked for serves its own PNG.
    tools.Answer(XRead("UTF8_STRING"), png);
    tools.Answer(XRead("image/png"), png);
    X11Clipboard clipboard(tools.Runner(), ":7", {});
    ExpectSameRead(clipboard.Read(base::Context::Background()), c.want);
    EXPECT_EQ(tools.Commands(), c.commands);
  }
}

// The same application copies again between the mark check and the text, with the same
// targets: the owner's TIMESTAMP tells the two items apart.
TEST(LinuxClipboardReadTest, X11CopyWithTheSameTargetsIsToldByItsTimestamp) {
  ScriptedTools tools;
  // The same list each time, so comparing targets alone would notice no change.
  tools.Answer(kXTargets, "TARGETS\nTIMESTAMP\nUTF8_STRING\nx-kde-passwordManagerHint\n");
  // Explicit lengths, because the zero bytes would end a plain literal. The first attempt sees 1
  // before the data and 2 after, and is dropped; the second sees 2 both times.
  tools.AnswerInTurn(XRead("TIMESTAMP"), {std::string("\x01\0\0\0", 4), std::string("\x02\0\0\0", 4)});
  // The first item's hint is no mark, so its attempt goes on to the text; the second item's is, so
  // that attempt stops before UTF8_STRING. This is why the text appears once in the commands
  // below.
  tools.AnswerInTurn(XRead("x-kde-passwordManagerHint"), {"username", "secret"});
  tools.Answer(XRead("UTF8_STRING"), "hunter2");
  X11Clipboard clipboard(tools.Runner(), ":7", {});
  ExpectSameRead(clipboard.Read(base::Context::Background()), SecretItem());
  EXPECT_EQ(tools.Commands(),
            (std::vector<std::string>{kXTargets, XRead("TIMESTAMP"), XRead("x-kde-passwordManagerHint"),
                                      XRead("UTF8_STRING"), kXTargets, XRead("TIMESTAMP"), kXTargets,
                                      XRead("TIMESTAMP"), XRead("x-kde-passwordManagerHint"), kXTargets,
                                      XRead("TIMESTAMP")}));
}

// A socket that accepts connections, like a live compositor's.
class ListeningSocket {
 public:
  // The path must fit into sun_path with a zero after it; the value initialisation of the address
  // supplies that zero.
  explicit ListeningSocket(const std::string& path) : fd_(base::OpenSocket(AF_UNIX, SOCK_STREAM)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // Listening is enough for a connect to succeed: the kernel queues the connection, and nothing
    // here needs to accept it.
    bound_ = ::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
             ::listen(fd_.Get(), 4) == 0;
  }
  // A constructor cannot use ASSERT_TRUE, so the test has to check this before relying on the
  // socket.
  [[nodiscard]] bool Bound() const { return bound_; }

 private:
  base::UniqueFd fd_;
  bool bound_ = false;
};

// Wayland follows the same pattern as X11, listing before and after the data, with the image
// preferred to the text offered beside it.
TEST(LinuxClipboardReadTest, WaylandListsAndReadsWithWlPaste) {
  ScriptedTools tools;
  tools.Answer("wl-paste --list-types", "image/png\ntext/plain;charset=utf-8\ntext/plain\n");
  // The data end in a newline of their own, which must survive; --no-newline keeps wl-paste from
  // adding another.
  tools.Answer("wl-paste --no-newline --type image/png", "\x89PNG\r\n");
  WaylandClipboard clipboard(tools.Runner(), "/run/compositor", {});
  ExpectSameRead(clipboard.Read(base::Context::Background()),
                 BinaryItem("image", "\x89PNG\r\n", "image/png", "clipboard.png"));
  EXPECT_EQ(tools.Commands(),
            (std::vector<std::string>{"wl-paste --list-types", "wl-paste --no-newline --type image/png",
                                      "wl-paste --list-types"}));
  for (const auto& call : tools.Calls()) {
    EXPECT_EQ(call.env, std::vector<std::string>{"WAYLAND_DISPLAY=/run/compositor"});
  }
}

// A password manager copies between the mark check and the text: the types asked again after
// the data tell, and the item read again is found marked.
TEST(LinuxClipboardReadTest, WaylandCopyDuringAReadIsReadAgain) {
  const std::string plain = "text/plain;charset=utf-8\n";
  const std::string marked = "text/plain;charset=utf-8\nx-kde-passwordManagerHint\n";
  ScriptedTools tools;
  // The check after the text gets the marked list, which differs from the first. The repeated last
  // answer then serves both listings of the second attempt, so that one settles.
  tools.AnswerInTurn("wl-paste --list-types", {plain, marked});
  tools.Answer("wl-paste --no-newline --type text/plain;charset=utf-8", "hunter2");
  tools.Answer("wl-paste --no-newline --type x-kde-passwordManagerHint", "secret");
  WaylandClipboard clipboard(tools.Runner(), "/run/compositor", {});
  ExpectSameRead(clipboard.Read(base::Context::Background()), SecretItem());
  EXPECT_EQ(tools.Commands(),
            (std::vector<std::string>{
                "wl-paste --list-types", "wl-paste --no-newline --type text/plain;charset=utf-8",
                "wl-paste --list-types", "wl-paste --list-types",
                "wl-paste --no-newline --type x-kde-passwordManagerHint", "wl-paste --list-types"}));
}

// The mark is read first and alone; the item's own forms only when it is no mark. A mark that
// cannot be read keeps the item unread.
TEST(LinuxClipboardReadTest, SecretMarkIsReadBeforeAnythingElse) {
  struct Case {
    // Used for the failure trace.
    const char* name;
    std::string listed;
    // The type under which the mark is offered; the cases cover it with and without the text/
    // prefix.
    std::string mark_target;
    base::Result<std::string> mark;
    base::Result<Content> want;
    // Whether the item's own text may be fetched at all, which the expected commands below depend
    // on.
    bool text_read;
  };
  // White space around the value is ignored but letter case is not: "  secret\r\n" is a mark,
  // "Secret" is not, and then the text is read as usual. When the mark cannot be fetched the read
  // fails with a message naming it, and the text is left alone.
  const std::vector<Case> cases = {
      {"marked", "text/plain;charset=utf-8\nx-kde-passwordManagerHint\n", "x-kde-passwordManagerHint",
       "secret", SecretItem(), false},
      {"marked, other spelling, white space", "text/x-kde-passwordManagerHint\ntext/plain;charset=utf-8\n",
       "text/x-kde-passwordManagerHint", "  secret\r\n", SecretItem(), false},
      {"another value", "x-kde-passwordManagerHint\ntext/plain;charset=utf-8\n", "x-kde-passwordManagerHint",
       "Secret", TextItem("t"), true},
      {"mark unreadable", "x-kde-passwordManagerHint\ntext/plain;charset=utf-8\n",
       "x-kde-passwordManagerHint", base::Fail("exit status 1"),
       base::Fail("read the clipboard's secret mark: exit status 1"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTools tools;
    tools.Answer("wl-paste --list-types", c.listed);
    tools.Answer("wl-paste --no-newline --type " + c.mark_target, c.mark);
    tools.Answer("wl-paste --no-newline --type text/plain;charset=utf-8", "t");
    WaylandClipboard clipboard(tools.Runner(), "/run/compositor", {});
    ExpectSameRead(clipboard.Read(base::Context::Background()), c.want);
    std::vector<std::string> commands = {"wl-paste --list-types",
                                         "wl-paste --no-newline --type " + c.mark_target};
    if (c.text_read) commands.push_back("wl-paste --no-newline --type text/plain;charset=utf-8");
    // The types are listed again in all cases, even after a mark that was found or could not be
    // read.
    commands.push_back("wl-paste --list-types");
    EXPECT_EQ(tools.Commands(), commands);
  }
}

TEST(LinuxClipboardReadTest, WaylandTellsAnEmptyClipboardFromAMissingCompositor) {
  TempDir dir;
  // Stays open for the whole loop, as two of the cases connect to it.
  ListeningSocket live(dir.File("live"));
  ASSERT_TRUE(live.Bound());
  struct Case {
    std::string name;
    std::string display;
    base::Result<std::string> listed;
    base::Result<Content> want;
  };
  // When wl-paste ends with an exit status, the clipboard tries the compositor's socket itself: a
  // connection means nothing was copied, a failed one is reported with the system's reason. A
  // relative display name is resolved under XDG_RUNTIME_DIR. An error that is no exit status, such
  // as a missing tool, is passed on as it is.
  const std::vector<Case> cases = {
      {"nothing copied", dir.File("live"), base::Fail(kExitStatus1), TextItem("")},
      {"compositor gone", dir.File("gone"), base::Fail(kExitStatus1),
       base::Fail("connect to Wayland display " + dir.File("gone") + ": no such file or directory")},
      {"relative name under the runtime directory", "live", base::Fail(kExitStatus1), TextItem("")},
      {"wl-paste missing", dir.File("live"), base::Fail("fork/exec wl-paste: no such file or directory"),
       base::Fail("fork/exec wl-paste: no such file or directory")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTools tools;
    tools.Answer("wl-paste --list-types", c.listed);
    WaylandClipboard clipboard(tools.Runner(), c.display, {{"XDG_RUNTIME_DIR", dir.Path()}});
    ExpectSameRead(clipboard.Read(base::Context::Background()), c.want);
    // The connection attempt is made without a tool, so the listing remains the single recorded
    // run.
    EXPECT_EQ(tools.Commands(), std::vector<std::string>{"wl-paste --list-types"});
  }
}

// One item to write and what the tool run and the store should look like afterwards, for both
// backends.
struct WriteCase {
  std::string name;
  Content content;
  std::string target;       // empty: the backend's text target
  std::string stored_name;  // empty when nothing is stored
  std::string uri_name;     // set when a file:// list naming the stored file is offered
};

const std::vector<WriteCase>& WriteCases() {
  // PNG and TIFF are offered as images, matched by exact type; JPEG, and even "image/PNG", goes
  // out as a file in a URI list. The stored name is the cleaned one, without "../", and the URI
  // escapes it byte by byte: " #1%?" becomes "%20%231%25%3F". Data with a zero byte are built with
  // an explicit length so that they are not cut.
  static const std::vector<WriteCase> kCases = {
      {"text", TextItem("h\xc3\xa9llo\n"), "", "", ""},
      {"empty text", TextItem(""), "", "", ""},
      {"PNG", BinaryItem("image", std::string("\x89PNG\0\xff", 6), "image/png", "p.png"), "image/png",
       "p.png", ""},
      {"TIFF", BinaryItem("image", std::string("II*\0", 4), "image/tiff", "t.tiff"), "image/tiff", "t.tiff",
       ""},
      {"JPEG as a file", BinaryItem("image", "\xff\xd8", "image/jpeg", "photo 1.jpg"), "text/uri-list",
       "photo 1.jpg", "photo%201.jpg"},
      {"PNG type in other case as a file", BinaryItem("image", "x", "image/PNG", "x.png"), "text/uri-list",
       "x.png", "x.png"},
      {"file", BinaryItem("file", "data", "text/plain", "../r\xc3\xa9sum\xc3\xa9 #1%?.txt"), "text/uri-list",
       "r\xc3\xa9sum\xc3\xa9 #1%?.txt", "r%C3%A9sum%C3%A9%20%231%25%3F.txt"},
      {"file without a name", BinaryItem("file", "", "", ""), "text/uri-list", "quorel-file", "quorel-file"},
  };
  return kCases;
}

// The one tool run of a write: its arguments, its input, and the stored copy it refers to.
void ExpectWrite(const WriteCase& c, const TestHome& home, const base::ProcessSpec& call, bool x11) {
  const std::string stored = StoredFile(home.Received());
  if (c.stored_name.empty()) {
    // Text must leave no copy behind in the store.
    EXPECT_EQ(stored, "");
  } else {
    // Ends the helper on a mismatch, since the arguments and input expected below are built from
    // this path.
    ASSERT_EQ(base::BaseName(stored), c.stored_name);
    // The "?" stands for a file that could not be read, so a failed read shows up as a mismatch
    // with the item's data.
    EXPECT_EQ(base::ReadFile(stored).value_or("?"), c.content.data.View());
  }
  const std::string target = !c.target.empty() ? c.target : x11 ? "UTF8_STRING" : "text/plain;charset=utf-8";
  std::vector<std::string> args =
      x11 ? std::vector<std::string>{"-selection", "clipboard", "-i", "-t", target}
          : std::vector<std::string>{"--type", target};
  // What travels by standard input depends on the case: the URI list, the text, or for a Wayland
  // image its bytes. An X11 image leaves it empty, because xclip is given the stored file as an
  // argument.
  std::string input;
  if (!c.uri_name.empty()) {
    // The directory goes in unescaped, which holds as long as its path has no character that a URI
    // would have to escape.
    input = "file://" + base::DirName(stored) + "/" + c.uri_name + "\r\n";
  } else if (c.content.kind == "text") {
    input = c.content.text;
  } else if (x11) {
    args.push_back(stored);
  } else {
    input = std::string(c.content.data.View());
  }
  EXPECT_EQ(call.path, x11 ? "xclip" : "wl-copy");
  EXPECT_EQ(call.args, args);
  EXPECT_EQ(call.stdin_data, input);
  EXPECT_FALSE(call.capture_stdout);  // the tool's background server must not hold our pipe
}

// The clipboard keeps a runner that refers to tools, so tools must outlive the returned object.
std::unique_ptr<Clipboard> ScriptedClipboard(bool x11, ScriptedTools& tools, const TestHome& home) {
  if (x11) return std::make_unique<X11Clipboard>(tools.Runner(), ":7", home.Environment());
  return std::make_unique<WaylandClipboard>(tools.Runner(), "/run/compositor", home.Environment());
}

TEST(LinuxClipboardWriteTest, OffersOneTargetPerKind) {
  for (const bool x11 : {true, false}) {
    for (const auto& c : WriteCases()) {
      SCOPED_TRACE((x11 ? "X11: " : "Wayland: ") + c.name);
      // A fresh home for each case, because StoredFile accepts just one file in the store.
      TestHome home;
      ScriptedTools tools;
      tools.AnswerOthers("");
      // The clipboard is a temporary and gone after this statement, so the checks below also show
      // that the stored copy outlasts it.
      const auto written = ScriptedClipboard(x11, tools, home)->Write(base::Context::Background(), c.content);
      ASSERT_TRUE(written) << written.error().Message();
      // One run per write: no listing beforehand and no second target offered.
      ASSERT_EQ(tools.Calls().size(), 1u);
      ExpectWrite(c, home, tools.Calls().front(), x11);
    }
  }
}

// A caller that has stopped ends each call at its first tool run, which the scripted runner
// refuses as the real one does: no probe follows a listing that was stopped. (What the calls
// then return is the contract suite's.)
TEST(LinuxClipboardTest, StoppedCallerEndsEachCallAtItsFirstToolRun) {
  base::CancelScope caller(base::Context::Background());
  // Cancelled before the first call, so each call meets the refusal at its first run.
  caller.Cancel();
  for (const bool x11 : {true, false}) {
    SCOPED_TRACE(x11 ? "X11" : "Wayland");
    TestHome home;
    ScriptedTools tools;
    // Anything but the cancellation would succeed, so a call that carried on would add runs to the
    // count.
    tools.AnswerOthers("");
    const auto clipboard = ScriptedClipboard(x11, tools, home);
    static_cast<void>(clipboard->Read(caller.GetContext()));
    for (const Content& item : {TextItem("t"), BinaryItem("image", "png", "image/png", "p.png"),
                                BinaryItem("file", "data", "", "f.bin")}) {
      static_cast<void>(clipboard->Write(caller.GetContext(), item));
    }
    // One for the read and one for each of the three writes. A cancelled listing is not an exit
    // status, so X11 does not go on to the cut buffer.
    EXPECT_EQ(tools.Calls().size(), 4u);
  }
}

// Each received file or image is stored for the clipboard to refer to; the store keeps the
// newest twenty, the one the clipboard refers to among them.
TEST(LinuxClipboardWriteTest, StoreKeepsOnlyTheNewestItems) {
  TestHome home;
  ScriptedTools tools;
  tools.AnswerOthers("");
  // One backend is enough here; the X11 one is used throughout.
  const auto clipboard = ScriptedClipboard(true, tools, home);
  // All items share the name item.bin, so the number written as content is what tells them apart.
  for (int i = 0; i < 23; ++i) {
    ASSERT_TRUE(
        clipboard->Write(base::Context::Background(), BinaryItem("file", std::to_string(i), "", "item.bin")));
  }
  std::set<std::string> kept;
  for (const auto& entry : fs::recursive_directory_iterator(home.Received())) {
    if (entry.is_regular_file()) kept.insert(base::ReadFile(entry.path().string()).value());
  }
  std::set<std::string> newest;
  // Of the contents 0 to 22 the oldest three, 0, 1 and 2, must be gone, which leaves 3 to 22,
  // twenty in all.
  for (int i = 3; i < 23; ++i) newest.insert(std::to_string(i));
  EXPECT_EQ(kept, newest);
  // Counts the entries directly below the store, one directory per item: dropping an item has to
  // remove its directory too, not just the file inside.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.Received()), fs::directory_iterator()), 20);
  // The last run must offer a file inside the store, not some path elsewhere.
  EXPECT_TRUE(tools.Calls().back().stdin_data.starts_with("file://" + home.Received() + "/"));
}

}  // namespace
}  // namespace quorel::clipboard
