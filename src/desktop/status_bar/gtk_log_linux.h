// GLib's log messages, GTK's and GDK's among them, through the program's logger, so that they
// reach the desktop log only as its other lines do (capped), and each only once: the same GTK
// warning can otherwise come back every time a menu opens. Debug and informational messages,
// which GLib shows only on request, are dropped; every other one is logged as
// "<domain>-<LEVEL>: <message>" ("<LEVEL>: <message>" without a domain) the first time its text
// comes, up to kGlibTextLimit texts per process, after which new ones are dropped too.
//
// Threading: RouteGlibLog may be called from any thread, before GTK is initialised (GLib takes
// a writer only before its first message); the second and later calls do nothing. The writer
// may be called on any thread.
#pragma once

#include <glib.h>

#include <cstddef>

namespace quorel::desktop {

inline constexpr std::size_t kGlibTextLimit = 100;

// `set_writer` is GLib's g_log_set_writer_func, resolved from the loaded library.
void RouteGlibLog(decltype(&::g_log_set_writer_func) set_writer);

}  // namespace quorel::desktop
