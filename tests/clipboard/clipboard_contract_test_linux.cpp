// The clipboard contract (clipboard_contract.h) over the X11 and Wayland layers with the real
// tools, on an Xvfb with xclip and on a Weston with wl-clipboard of the test's own. Each desktop
// also acts as "another program": it copies and pastes with the tool directly.
#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/clipboard_contract.h"
#include "clipboard/linux_clipboard.h"
#include "support/display.h"
#include "support/test_support.h"

namespace quorel::clipboard::contract {
namespace {

// Runs straight on the default runner, outside any ToolRunCounter, so what the other program
// copies and pastes neither raises ToolRuns() nor fails after FailPlacements().
base::Result<std::string> RunTool(base::ProcessSpec command) {
  return base::DefaultToolRunner()(base::Context::Background(), std::move(command));
}

class X11Desktop {
 public:
  static constexpr std::string_view kName = "Xvfb_xclip";
  static constexpr std::string_view kTextTarget = "UTF8_STRING";

  [[nodiscard]] std::unique_ptr<Clipboard> MakeClipboard(base::ToolRunner runner,
                                                         const base::Environment& environment) const {
    return std::make_unique<X11Clipboard>(std::move(runner), xvfb_.Display(), environment);
  }
  [[nodiscard]] base::Status Copy(const std::string& target, const std::string& data) const {
    auto command = Xclip({"-i", "-t", target});
    command.stdin_data = data;
    // xclip stays in the background to serve the selection. A captured stdout would stay open in
    // that process, and a runner reading to its end would wait until another owner takes over.
    command.capture_stdout = false;
    if (auto ran = RunTool(std::move(command)); !ran) return base::Fail(ran.error());
    return {};
  }
  [[nodiscard]] base::Result<std::string> Paste(const std::string& target) const {
    return RunTool(Xclip({"-o", "-t", target}));
  }
  // TARGETS asks the selection's owner which targets it offers; with no owner the tool fails,
  // which NothingCopied relies on.
  [[nodiscard]] base::Result<std::string> Targets() const { return Paste("TARGETS"); }
  static bool Places(const base::ProcessSpec& command) { return std::ranges::count(command.args, "-i") > 0; }

 private:
  [[nodiscard]] base::ProcessSpec Xclip(std::vector<std::string> args) const {
    base::ProcessSpec command;
    command.path = "xclip";
    // Without this, xclip would use the primary selection, not the clipboard.
    command.args = {"-selection", "clipboard"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.env = {"DISPLAY=" + xvfb_.Display()};
    return command;
  }
  testing::Xvfb xvfb_;
};

class WaylandDesktop {
 public:
  static constexpr std::string_view kName = "Weston_wlclipboard";
  static constexpr std::string_view kTextTarget = "text/plain;charset=utf-8";

  [[nodiscard]] std::unique_ptr<Clipboard> MakeClipboard(base::ToolRunner runner,
                                                         const base::Environment& environment) const {
    return std::make_unique<WaylandClipboard>(std::move(runner), weston_.Socket(), environment);
  }
  [[nodiscard]] base::Status Copy(const std::string& target, const std::string& data) const {
    auto command = Tool("wl-copy", {"--type", target});
    command.stdin_data = data;
    command.capture_stdout = false;
    if (auto ran = RunTool(std::move(command)); !ran) return base::Fail(ran.error());
    return {};
  }
  [[nodiscard]] base::Result<std::string> Paste(const std::string& target) const {
    // wl-paste otherwise adds a line feed after text, and the exact comparison in
    // DesktopBackend::Copy would not match.
    return RunTool(Tool("wl-paste", {"--no-newline", "--type", target}));
  }
  [[nodiscard]] base::Result<std::string> Targets() const {
    return RunTool(Tool("wl-paste", {"--list-types"}));
  }
  static bool Places(const base::ProcessSpec& command) { return command.path == "wl-copy"; }

 private:
  [[nodiscard]] base::ProcessSpec Tool(std::string path, std::vector<std::string> args) const {
    base::ProcessSpec command;
    command.path = std::move(path);
    command.args = std::move(args);
    command.env = {"WAYLAND_DISPLAY=" + weston_.Socket()};
    return command;
  }
  // Weston is started on this Xvfb, so it must be declared first: it is then built before weston_
  // and destroyed after it.
  testing::Xvfb xvfb_;
  testing::Weston weston_{xvfb_};
};

// One server per desktop serves a suite; a backend whose clipboard nobody owns starts its own.
template <class Desktop>
class DesktopBackend {
 public:
  static constexpr std::string_view kName = Desktop::kName;

  // The fixture makes its backend this way: a new home, counter and clipboard for each test, but
  // the suite's one server, which still holds what the test before it copied.
  DesktopBackend() : DesktopBackend(Shared()) {}
  explicit DesktopBackend(std::shared_ptr<const Desktop> desktop) : desktop_(std::move(desktop)) {}

  static std::unique_ptr<DesktopBackend> NothingCopied() {
    auto fresh = std::make_unique<DesktopBackend>(std::make_shared<const Desktop>());
    EXPECT_FALSE(fresh->desktop_->Targets()) << "a fresh server has no clipboard owner";
    return fresh;
  }
  // Each test's backend is gone by now, so this drops the last reference and ends the server. A
  // later suite on the same desktop starts another through Shared().
  static void EndSuite() { shared.reset(); }

  Clipboard& Tested() { return *clipboard_; }

  base::Status Copy(Form form, const std::string& data) {
    const std::string target = Target(form);
    // File managers copy a file as a list of file:// URIs.
    const std::string offered =
        form == Form::kFile ? "file://" + boost::urls::encode(data, boost::urls::pchars + '/') + "\r\n"
                            : data;
    if (auto copied = desktop_->Copy(target, offered); !copied) return copied;
    // The copying tool returns before its background process owns the selection; until then the
    // previous owner still answers, and xclip answers any target with its own data.
    const bool served = testing::WaitUntil([&] {
      const auto pasted = desktop_->Paste(target);
      // A failed paste means waiting on, while a successful one without bytes counts as served
      // when `offered` is empty, as for the contract's empty image.
      return pasted && *pasted == offered;
    });
    if (!served) return base::Fail("the copy as " + target + " is not served");
    return {};
  }

  // xclip serves any target with the data it holds, so what is not advertised is not offered.
  std::optional<std::string> Paste(Form form) const {
    const std::string target = Target(form);
    const auto advertised = desktop_->Targets();
    // Targets() also fails when nobody owns the clipboard, which gives nullopt too. For kFile the
    // result is the URI list and not a path; the contract checks only that there is one.
    if (!advertised || advertised->find(target) == std::string::npos) return std::nullopt;
    auto pasted = desktop_->Paste(target);
    if (!pasted) return std::nullopt;
    return std::move(*pasted);
  }

  std::size_t ToolRuns() const { return counter_.Runs(); }
  std::vector<std::string> StoredFiles() const { return ReceivedFiles(environment_); }
  // Works on the clipboard already made, since its wrapped runner looks at the counter's flag on
  // every run.
  void FailPlacements() { counter_.FailPlacements(); }

 private:
  static std::shared_ptr<const Desktop> Shared() {
    if (!shared) shared = std::make_shared<const Desktop>();
    return shared;
  }

  static std::string Target(Form form) {
    switch (form) {
      case Form::kText:
        return std::string(Desktop::kTextTarget);
      case Form::kPng:
        return "image/png";
      case Form::kTiff:
        return "image/tiff";
      case Form::kFile:
        return "text/uri-list";
    }
    return "";
  }

  // One per desktop type, as each instantiation of the template has its own.
  static inline std::shared_ptr<const Desktop> shared;
  std::shared_ptr<const Desktop> desktop_;
  testing::TempDir home_;
  // The store lies under this test's own directory, so StoredFiles() sees no files of other tests
  // or of the user.
  base::Environment environment_{{"HOME", home_.Path()},
                                 {"XDG_CACHE_HOME", home_.File("cache")},
                                 {"XDG_CONFIG_HOME", home_.File("config")},
                                 {"XDG_RUNTIME_DIR", home_.Path()}};
  ToolRunCounter counter_;
  // Must stay the last member: its initializer uses desktop_, counter_ and environment_, and its
  // runner points into counter_, which therefore has to be destroyed after it.
  std::unique_ptr<Clipboard> clipboard_ =
      desktop_->MakeClipboard(counter_.Wrap(base::DefaultToolRunner(), Desktop::Places), environment_);
};

using DesktopBackends = ::testing::Types<DesktopBackend<X11Desktop>, DesktopBackend<WaylandDesktop>>;

}  // namespace

// The tests are named like LinuxDesktops/ClipboardContractTest/Xvfb_xclip.WrittenItemsReadBack.
INSTANTIATE_TYPED_TEST_SUITE_P(LinuxDesktops, ClipboardContractTest, DesktopBackends, BackendNames);
INSTANTIATE_TYPED_TEST_SUITE_P(LinuxDesktops, PlatformClipboardContractTest, DesktopBackends, BackendNames);

}  // namespace quorel::clipboard::contract
