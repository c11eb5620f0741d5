// The status-bar kit: the platform component that owns the status item (icon, title, tooltip),
// its menu and the native event loop. One interface, three kits: AppKit on macOS, GTK with
// Ayatana AppIndicator on a Linux display, and a kit without an icon where there is no display.
//
// Ownership: the desktop run owns the kit for the life of the process. Menu items are shared:
// the program owns their fields, the kit keeps them to deliver clicks.
// Threading: Run() on the process's main thread only. Every other member may be called from any
// task; the kit carries it out on the main thread and returns when it is done. Calls made
// after the event loop has ended do nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/environment.h"
#include "base/core/rendezvous.h"

namespace quorel::desktop {

// One entry of the menu. The task that uses the item sets its fields and then asks the kit to
// Update it; the kit reads them only inside AddItem/AddCheckboxItem and Update.
struct MenuItem {
  MenuItem(std::size_t id, bool checkbox, std::string title, std::string tooltip, bool checked)
      : id(id), checkbox(checkbox), title(std::move(title)), tooltip(std::move(tooltip)), checked(checked) {}

  const std::size_t id;  // the kit's own number for the item
  const bool checkbox;   // shows a mark
  std::string title;
  std::string tooltip;
  bool disabled = false;
  bool checked = false;  // the mark; a click does not change it, the program does
  // One signal per click, delivered only to a reader waiting at that moment (see Rendezvous).
  const std::shared_ptr<base::Rendezvous> clicks = std::make_shared<base::Rendezvous>();
};

class StatusBarKit {
 public:
  virtual ~StatusBarKit() = default;

  // Creates the status item, calls `on_ready` once on a task of its own once the item exists,
  // runs the event loop, and returns after Quit() (having waited for `on_ready` to return).
  // `on_exit` runs at most once, on the main thread, when the system terminates the application
  // or the display is lost; the process ends right after it and Run does not return. Kit calls
  // made from its start on return at once, so it may wait for tasks that use the kit.
  virtual void Run(std::function<void()> on_ready, std::function<void()> on_exit) = 0;
  // Ends the event loop so that Run returns. Only the first call has an effect; one made
  // before the loop runs ends it as soon as it starts.
  virtual void Quit() = 0;

  // The icon, PNG bytes, shown in its own colours at 16 x 16 points.
  virtual void SetIcon(std::string_view png) = 0;
  virtual void SetTitle(std::string_view title) = 0;
  virtual void SetTooltip(std::string_view tooltip) = 0;
  // Appends an enabled item (unchecked, or a checkbox with the given mark) and returns it.
  virtual std::shared_ptr<MenuItem> AddItem(std::string_view title, std::string_view tooltip) = 0;
  virtual std::shared_ptr<MenuItem> AddCheckboxItem(std::string_view title, std::string_view tooltip,
                                                    bool checked) = 0;
  virtual void AddSeparator() = 0;
  // Shows the item's current title, tooltip, enabled state and mark.
  virtual void Update(const MenuItem& item) = 0;
};

// This platform's kit: AppKit on macOS. On Linux, GTK when `environment` names a display
// (DISPLAY or WAYLAND_DISPLAY) and GTK loads and connects to it; otherwise, with a log line
// saying why when a display was named, the kit without an icon.
[[nodiscard]] std::unique_ptr<StatusBarKit> NewStatusBarKit(const base::Environment& environment);

}  // namespace quorel::desktop
