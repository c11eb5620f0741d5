// Runs the product's AppKit code for real under GNUstep, one scenario per process, chosen by the
// environment variable QUOREL_GNUSTEP_SCENARIO (GNUstep opens leading non-dash arguments as
// documents, so never by argument). It reports one line each into the file named by
// QUOREL_GNUSTEP_REPORT (else on standard output, where GNUstep's own messages go too); the
// GNUstep tests start it and read the lines.
//   menu          builds the status item and menu, clicks "toggle" and then "quit" through the
//                 menu, and after the loop prints what the kit set (see PrintStatusItem) and
//                 calls the kit once more ("after loop" once those calls have returned)
//   concurrent    four threads update items while a fifth quits
//   quit-first    quits before Run
//   terminate     the application is terminated while the loop runs; the exit handler ends a
//                 task that calls the kit and waits for it ("task ended", "exit handler")
//   pasteboard    watches the general pasteboard's change count: "changed TYPE,TYPE..." for each
//                 announced change, with " (marked secret)" when the types carry a secret mark;
//                 runs until killed
//   write         puts QUOREL_GNUSTEP_TEXT on the general pasteboard, declared with the types
//                 of QUOREL_GNUSTEP_TYPES (comma-separated, the text's type first)
// Exit status 0 when the scenario ran to its end; 1 when it could not; 2 for an unknown one.
#import "gnustep/appkit_shim.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/core/context.h"
#include "base/core/environment.h"
#include "base/core/joining_thread.h"
#include "base/core/select.h"
#include "clipboard/mac_clipboard.h"
#include "clipboard/pasteboard.h"
#include "clipboard/pasteboard_notifier.h"
#include "desktop/status_bar/status_bar.h"

namespace {

namespace base = quorel::base;
using quorel::desktop::MenuItem;
using quorel::desktop::StatusBarKit;
using namespace std::chrono_literals;

int report_fd = STDOUT_FILENO;

void Report(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  static_cast<void>(!write(report_fd, text.data(), text.size()));
}

// Polls `condition` every few milliseconds until it holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& condition, base::Duration limit) {
  const base::TimePoint deadline = base::Clock::now() + limit;
  while (!condition()) {
    if (base::Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A click that comes while the menu loop is busy is lost, as on a real menu: click until the loop
// has taken one.
bool ClickUntilTaken(NSInteger index, const std::atomic<bool>& taken) {
  return WaitUntil(
      [&] {
        if (!taken) QuorelShimPostClick(index);
        return WaitUntil([&] { return taken.load(); }, 50ms);
      },
      10s);
}

// A 2 x 2 green PNG.
constexpr unsigned char kIcon[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
    0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x30,
    0x8c, 0xf7, 0x04, 0x22, 0x06, 0x08, 0x05, 0x00, 0x17, 0x6a, 0x03, 0x65, 0x45, 0x7e, 0xec,
    0xbf, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::string Text(NSString* string) {
  const char* text = [string UTF8String];
  return text != nullptr ? text : "";
}

// What the kit set on the stand-in status bar, on the main thread.
void PrintStatusItem() {
  @autoreleasepool {
    QuorelShimStatusBar* bar = [QuorelShimStatusBar shared];
    Report("status items " + std::to_string([[bar madeItems] count]) + ", removed " +
           std::to_string([bar removedCount]));
    Report(std::string("accessory ") +
           (QuorelShimActivationPolicy() == NSApplicationActivationPolicyAccessory ? "yes" : "no"));
    if ([[bar madeItems] count] == 0) return;
    QuorelShimStatusItem* item = [[bar madeItems] objectAtIndex:0];
    NSStatusBarButton* button = item.button;
    Report("title " + Text(button.title));
    Report("tooltip " + Text(button.toolTip));
    const NSSize size = button.image.size;
    Report("image " + std::to_string(static_cast<int>(size.width)) + "x" +
           std::to_string(static_cast<int>(size.height)) + " template " +
           std::to_string(QuorelShimTemplateFlag()));
    NSMenu* menu = item.menu;
    Report(std::string("autoenables ") + ([menu autoenablesItems] ? "yes" : "no"));
    for (NSInteger i = 0; i < [menu numberOfItems]; ++i) {
      NSMenuItem* entry = [menu itemAtIndex:i];
      if ([entry isSeparatorItem]) {
        Report("separator");
        continue;
      }
      Report("item " + Text(entry.title) + " | " + Text(entry.toolTip) + " | " +
             ([entry isEnabled] ? "enabled" : "disabled") + " | " +
             (entry.state == NSControlStateValueOn ? "on" : "off"));
    }
  }
}

int Menu(StatusBarKit& kit) {
  std::shared_ptr<MenuItem> status;
  std::atomic<bool> toggle_taken = false;
  std::atomic<bool> quit_taken = false;
  base::CancelScope stop(base::Context::Background());
  base::JoiningThread loop;
  kit.Run(
      [&] {
        kit.SetIcon(std::string_view(reinterpret_cast<const char*>(kIcon), sizeof kIcon));
        kit.SetTitle("Quorel");
        kit.SetTooltip("Quorel tooltip");
        status = kit.AddItem("idle", "the status");
        status->disabled = true;
        kit.Update(*status);
        kit.AddSeparator();
        auto toggle = kit.AddCheckboxItem("toggle", "a mark", true);
        auto quit = kit.AddItem("quit", "ends the loop");
        loop = base::JoiningThread([&kit, &stop, &toggle_taken, &quit_taken, toggle, quit] {
          for (bool running = true; running;) {
            base::Select({base::OnDone(stop.GetContext(), [&] { running = false; }),
                          base::OnSignal(*toggle->clicks,
                                         [&] {
                                           Report("clicked toggle");
                                           toggle_taken = true;
                                         }),
                          base::OnSignal(*quit->clicks, [&] {
                            Report("clicked quit");
                            quit_taken = true;
                            kit.Quit();
                            running = false;
                          })});
          }
        });
        Report("ready");
        if (!ClickUntilTaken(2, toggle_taken)) Report("toggle click not taken");
        if (!ClickUntilTaken(3, quit_taken)) Report("quit click not taken");
      },
      [] { Report("exit handler"); });
  Report("run returned");
  stop.Cancel();
  loop = base::JoiningThread();
  PrintStatusItem();
  kit.SetTitle("after");
  kit.AddItem("after", "");
  kit.Update(*status);
  kit.Quit();
  Report("after loop");
  return 0;
}

int Concurrent(StatusBarKit& kit) {
  constexpr int kUpdaters = 4;
  std::atomic<int> updates = 0;
  kit.Run(
      [&] {
        std::vector<std::shared_ptr<MenuItem>> items;
        for (int i = 0; i < kUpdaters; ++i) items.push_back(kit.AddItem("item " + std::to_string(i), ""));
        Report("ready");
        std::vector<base::JoiningThread> threads;
        for (const auto& item : items) {
          threads.emplace_back([&kit, &updates, item] {
            for (int n = 0; n < 2000; ++n) {
              item->title = "update " + std::to_string(n);
              kit.Update(*item);
              ++updates;
            }
          });
        }
        threads.emplace_back([&kit, &updates] {
          WaitUntil([&] { return updates >= 200; }, 10s);
          kit.Quit();
        });
      },
      [] { Report("exit handler"); });
  Report("run returned after " + std::string(updates >= 200 ? "at least 200" : "fewer than 200") +
         " updates");
  return 0;
}

// From another thread, as the program's quit comes. (GNUstep performs a main-thread call made on
// the main thread at once, where Cocoa queues it.)
int QuitFirst(StatusBarKit& kit) {
  {
    const base::JoiningThread other([&kit] { kit.Quit(); });
  }
  kit.Run([] { Report("ready"); }, [] { Report("exit handler"); });
  Report("run returned");
  return 0;
}

// The exit handler ends a task that still calls the kit as it ends, and waits for it (at most
// 3 s), as the desktop run's handler does with the page and the agent run.
int Terminate(StatusBarKit& kit) {
  base::CancelScope session(base::Context::Background());
  std::atomic<bool> task_ended = false;
  base::JoiningThread task;
  kit.Run(
      [&] {
        kit.AddItem("item", "");
        task = base::JoiningThread([&kit, &task_ended, ended = session.GetContext()] {
          ended.Wait();
          kit.SetTitle("ending");
          task_ended = true;
        });
        Report("ready");
        QuorelShimPostTerminate();
      },
      [&] {
        session.Cancel();
        Report(WaitUntil([&] { return task_ended.load(); }, 3s) ? "task ended" : "task still running");
        Report("exit handler");
      });
  Report("run returned");
  return 0;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : ",") + part;
  return joined;
}

// The watch runs on a thread of its own, as the clipboard watcher's does, which also makes the
// notifier there.
int Pasteboard() {
  std::atomic<bool> reached = true;
  {
    const base::JoiningThread watch([&reached] {
      auto notifier =
          quorel::clipboard::PasteboardNotifier(quorel::clipboard::GeneralPasteboardChangeCount, 2s);
      if (!notifier) {
        Report("no pasteboard");
        reached = false;
        return;
      }
      Report("watching");
      while (notifier->AwaitChange(base::Context::Background())) {
        const auto types = quorel::clipboard::GeneralPasteboardTypes().value_or(std::vector<std::string>{});
        Report("changed " + Joined(types) +
               (quorel::clipboard::MarkedSecret(types) ? " (marked secret)" : ""));
        notifier->ReadDone(false);
      }
    });
  }
  return reached ? 0 : 1;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

NSString* ToNsString(const std::string& text) { return [NSString stringWithUTF8String:text.c_str()]; }

int Write(const base::Environment& environment) {
  const std::vector<std::string> types = Split(environment.Value("QUOREL_GNUSTEP_TYPES"));
  if (types.empty()) return 1;
  @autoreleasepool {
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    if (pasteboard == nil) return 1;
    NSMutableArray* declared = [NSMutableArray array];
    for (const auto& type : types) [declared addObject:ToNsString(type)];
    [pasteboard declareTypes:declared owner:nil];
    if (![pasteboard setString:ToNsString(environment.Value("QUOREL_GNUSTEP_TEXT"))
                       forType:[declared objectAtIndex:0]]) {
      return 1;
    }
    for (NSUInteger i = 1; i < [declared count]; ++i)
      [pasteboard setData:[NSData data] forType:[declared objectAtIndex:i]];
    Report("written");
  }
  return 0;
}

}  // namespace

int main() {
  const auto environment = base::Environment::OfProcess();
  const std::string scenario = environment.Value("QUOREL_GNUSTEP_SCENARIO");
  if (const auto report = environment.Get("QUOREL_GNUSTEP_REPORT")) {
    report_fd = ::open(report->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (report_fd < 0) return 1;
  }
  if (scenario == "pasteboard") return Pasteboard();
  if (scenario == "write") return Write(environment);
  const std::unique_ptr<StatusBarKit> kit = quorel::desktop::NewStatusBarKit(environment);
  if (scenario == "menu") return Menu(*kit);
  if (scenario == "concurrent") return Concurrent(*kit);
  if (scenario == "quit-first") return QuitFirst(*kit);
  if (scenario == "terminate") return Terminate(*kit);
  std::fprintf(stderr, "unknown QUOREL_GNUSTEP_SCENARIO: %s\n", scenario.c_str());
  return 2;
}
