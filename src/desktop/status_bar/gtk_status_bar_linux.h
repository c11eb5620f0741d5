// The status-bar kit of a Linux desktop: a GTK 3 menu behind an Ayatana AppIndicator, which
// registers a StatusNotifierItem with the session's StatusNotifierWatcher over D-Bus and, where
// no watcher runs, shows an XEmbed tray icon (GtkStatusIcon) instead.
//
// GTK, GDK, GLib, GObject and AppIndicator are loaded with dlopen when the kit is made, never
// linked: a headless agent pays nothing for them. The libraries stay mapped for the rest of the
// process (GTK cannot be unloaded once initialised).
//
// Display: the one `environment` names, opened explicitly: DISPLAY when set (there AppIndicator
// can fall back to an XEmbed tray), else WAYLAND_DISPLAY. The session bus is the process's own
// (DBUS_SESSION_BUS_ADDRESS): AppIndicator reads it there. Without a session bus AppIndicator
// shows nothing at all.
//
// Icon: AppIndicator takes a file, not image bytes. Each SetIcon writes the PNG to a private
// directory (mode 0700, made under TMPDIR or /tmp) as a file of mode 0600 and passes its path;
// the directory is removed when the kit is destroyed or the exit handler runs.
//
// What ends the application on Linux: the display connection. When the X server goes away or
// GDK reports the display closed (GdkDisplay "closed"), the kit removes its icons, runs the exit
// handler once (calls to the kit from then on do nothing) and ends the process with status 0.
// A Wayland compositor that goes away ends the process inside GDK itself (status 1), without
// the exit handler. A session that ends otherwise reaches the program as a signal.
//
// Threading: NewGtkStatusBar, Run and the destructor on the process's main thread (GTK belongs
// to the thread that initialised it). Every other member from any thread, as StatusBarKit says:
// the call is queued to the GTK main loop and returns once it has been carried out there; on
// the main thread it runs at once. After the loop has ended calls do nothing and return at once.
// Run may be called once.
#pragma once

#include <memory>

#include "base/core/environment.h"
#include "base/core/error.h"
#include "desktop/status_bar/status_bar.h"

namespace quorel::desktop {

// Loads the libraries, initialises GTK on the display `environment` names and creates the
// status item, which shows once Run's loop runs. Errors: no display named, a library or function
// missing, or the display unreachable; GTK itself can be initialised only once per process.
[[nodiscard]] base::Result<std::unique_ptr<StatusBarKit>> NewGtkStatusBar(
    const base::Environment& environment);

}  // namespace quorel::desktop
