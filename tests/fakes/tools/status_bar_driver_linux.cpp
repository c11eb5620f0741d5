// Runs the GTK status-bar kit on the display, session bus and TMPDIR of its environment, for the
// kit's tests (GTK can be initialised once per process, and reads the environment, so each test
// runs its own). It reports on standard output, one line each:
//   icon directory <path>   the kit's private icon directory (found after the menu is built)
//   ready                   the menu is built
//   clicked toggle          a click on "toggle" arrived
//   clicked flip            a click on "flip" arrived
//   menu loop ended         the exit handler (display lost) ended the menu loop and waited for it
//   exit handler            the exit handler returns
//   run returned            Run came back
//   after loop              the operations made after the loop had ended returned
//   status_bar_driver_linux [quit-first]
// The status item: a green disc icon, the title "Quorel", the tooltip "Quorel tooltip". The menu:
// "idle" (disabled), a separator, the checkbox "toggle" (unchecked; a click changes nothing),
// "flip" (a click reverses toggle's mark and sets the first item's title to "flipped N"), and
// "quit" (quits the kit). SIGTERM or SIGINT quits too; quit-first quits before Run.
// Exit status 0 after "after loop"; 1 when the kit is unavailable; 2 for a bad command line.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/core/context.h"
#include "base/core/environment.h"
#include "base/core/fs.h"
#include "base/core/interrupt_scope.h"
#include "base/core/joining_thread.h"
#include "base/core/select.h"
#include "desktop/status_bar/gtk_status_bar_linux.h"
#include "desktop/status_bar/tray_icon.h"

namespace {

using quorel::desktop::MenuItem;
using quorel::desktop::StatusBarKit;
namespace base = quorel::base;

void Report(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  (void)!write(STDOUT_FILENO, text.data(), text.size());
}

// The kit's icon directory: the one quorel-icon-* directory in TMPDIR.
std::string IconDirectory(const base::Environment& environment) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(base::TempDirectory(environment), ignored)) {
    if (entry.path().filename().string().starts_with("quorel-icon-")) return entry.path().string();
  }
  return "";
}

struct Menu {
  std::shared_ptr<MenuItem> status, toggle, flip, quit;
};

Menu BuildMenu(StatusBarKit& kit) {
  kit.SetIcon(quorel::desktop::TrayIcon());
  kit.SetTitle("Quorel");
  kit.SetTooltip("Quorel tooltip");
  Menu menu;
  menu.status = kit.AddItem("idle", "the status");
  menu.status->disabled = true;
  kit.Update(*menu.status);
  kit.AddSeparator();
  menu.toggle = kit.AddCheckboxItem("toggle", "a mark", false);
  menu.flip = kit.AddItem("flip", "reverses the mark");
  menu.quit = kit.AddItem("quit", "ends the loop");
  return menu;
}

// Ends with a kit call, as the product's menu loop may make one while it ends.
void MenuLoop(StatusBarKit& kit, const Menu& menu, const base::Context& stop) {
  int flips = 0;
  for (bool running = true; running;) {
    base::Select({base::OnDone(stop, [&] { running = false; }),
                  base::OnSignal(*menu.toggle->clicks, [] { Report("clicked toggle"); }),
                  base::OnSignal(*menu.flip->clicks,
                                 [&] {
                                   menu.toggle->checked = !menu.toggle->checked;
                                   kit.Update(*menu.toggle);
                                   menu.status->title = "flipped " + std::to_string(++flips);
                                   kit.Update(*menu.status);
                                   Report("clicked flip");
                                 }),
                  base::OnSignal(*menu.quit->clicks, [&] {
                    kit.Quit();
                    running = false;
                  })});
  }
  kit.SetTitle("ending");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc > 2 || (argc == 2 && mode != "quit-first")) {
    std::fprintf(stderr, "usage: status_bar_driver_linux [quit-first]\n");
    return 2;
  }
  const base::InterruptScope interrupt(base::Context::Background());
  const auto environment = base::Environment::OfProcess();
  auto made = quorel::desktop::NewGtkStatusBar(environment);
  if (!made) {
    std::fprintf(stderr, "status bar: %s\n", made.error().Message().c_str());
    return 1;
  }
  StatusBarKit& kit = **made;
  if (mode == "quit-first") kit.Quit();

  base::CancelScope stop(interrupt.GetContext());
  Menu menu;
  base::JoiningThread loop;
  // A signal ends `stop` and quits the kit; so does the end of the run, when Quit does nothing.
  base::JoiningThread quit_on_signal([&kit, &stop] {
    stop.GetContext().Wait();
    kit.Quit();
  });
  std::atomic<bool> loop_ended = false;
  kit.Run(
      [&] {
        menu = BuildMenu(kit);
        Report("icon directory " + IconDirectory(environment));
        Report("ready");
        loop = base::JoiningThread([&] {
          MenuLoop(kit, menu, stop.GetContext());
          loop_ended = true;
        });
      },
      [&] {
        // As the desktop run's handler: end the tasks and wait for them, at most 3 s.
        stop.Cancel();
        const auto deadline = base::Clock::now() + std::chrono::seconds(3);
        while (!loop_ended && base::Clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Report(loop_ended ? "menu loop ended" : "menu loop still running");
        Report("exit handler");
      });
  Report("run returned");
  stop.Cancel();
  loop = base::JoiningThread();
  kit.SetTitle("after");
  kit.AddItem("after", "");
  Report("after loop");
  return 0;
}
