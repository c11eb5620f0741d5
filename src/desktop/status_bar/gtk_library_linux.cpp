/*
 * Opens shared libraries at run time and fills a table of typed function pointers from them.
 * LoadGtk opens the libraries in order and moves each handle into its result, then looks up every
 * function through Resolve, which relies on Symbol. The first failure decides the error returned,
 * and the handles opened by then are closed with the discarded result.
 */
#include "desktop/status_bar/gtk_library_linux.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <string>

namespace quorel::desktop {
namespace {

// dlerror clears the pending error as it returns it, so this is called once, directly after the
// failed call; null means that no error was pending.
std::string LastDlError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

base::Result<SharedLibrary> SharedLibrary::Open(const char* name, int flags) {
  // RTLD_NOW makes a library with unresolvable functions fail here instead of at a later call, and
  // RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE | flags);
  if (handle == nullptr) return base::Fail(fmt::format("load {}: {}", name, LastDlError()));
  return SharedLibrary(handle);
}

SharedLibrary::~SharedLibrary() {
  // The handle is null in a moved-from object, so only the last owner closes it.
  if (handle_ != nullptr) dlclose(handle_);
}

base::Result<void*> SharedLibrary::Symbol(const char* name) const {
  void* symbol = dlsym(handle_, name);
  // A symbol whose address is null is refused as well, since the result must be callable.
  if (symbol == nullptr) return base::Fail(fmt::format("resolve {}: {}", name, LastDlError()));
  return symbol;
}

base::Result<GtkLibraries> LoadGtk() {
  GtkLibraries loaded;
  for (const char* name : {"libglib-2.0.so.0", "libgobject-2.0.so.0", "libgdk-3.so.0", "libgtk-3.so.0",
                           "libayatana-appindicator3.so.1"}) {
    auto library = SharedLibrary::Open(name);
    if (!library) return base::Fail(library.error());
    loaded.libraries.push_back(std::move(*library));
  }
  // The indexes follow the order of the names in the loop above. The references hold because the
  // vector does not grow after this point.
  const SharedLibrary& glib = loaded.libraries[0];
  const SharedLibrary& gobject = loaded.libraries[1];
  const SharedLibrary& gdk = loaded.libraries[2];
  const SharedLibrary& gtk = loaded.libraries[3];
  const SharedLibrary& indicator = loaded.libraries[4];
  GtkFunctions& f = loaded.functions;
  base::Status status;
  // The symbol's name and the member it fills are spelled once.
#define QUOREL_RESOLVE(library, function) \
  if (status) status = (library).Resolve(#function, f.function)
  // Each lookup runs only while status is a success: if gtk_main were missing, its error would
  // stay in status and gtk_main_quit and the rest would be skipped.
  QUOREL_RESOLVE(glib, g_idle_add_full);
  QUOREL_RESOLVE(glib, g_main_context_iteration);
  QUOREL_RESOLVE(glib, g_log_set_writer_func);
  QUOREL_RESOLVE(gobject, g_signal_connect_data);
  QUOREL_RESOLVE(gobject, g_signal_handler_block);
  QUOREL_RESOLVE(gobject, g_signal_handler_unblock);
  QUOREL_RESOLVE(gobject, g_signal_handler_disconnect);
  QUOREL_RESOLVE(gobject, g_object_ref_sink);
  QUOREL_RESOLVE(gobject, g_object_unref);
  QUOREL_RESOLVE(gobject, g_object_set_data);
  QUOREL_RESOLVE(gobject, g_object_get_data);
  QUOREL_RESOLVE(gobject, g_type_class_ref);
  QUOREL_RESOLVE(gdk, gdk_set_allowed_backends);
  QUOREL_RESOLVE(gdk, gdk_display_get_default);
  QUOREL_RESOLVE(gtk, gtk_disable_setlocale);
  QUOREL_RESOLVE(gtk, gtk_init_check);
  QUOREL_RESOLVE(gtk, gtk_main);
  QUOREL_RESOLVE(gtk, gtk_main_quit);
  QUOREL_RESOLVE(gtk, gtk_menu_new);
  QUOREL_RESOLVE(gtk, gtk_menu_item_new_with_label);
  QUOREL_RESOLVE(gtk, gtk_check_menu_item_new_with_label);
  QUOREL_RESOLVE(gtk, gtk_separator_menu_item_new);
  QUOREL_RESOLVE(gtk, gtk_menu_shell_append);
  QUOREL_RESOLVE(gtk, gtk_widget_show);
  QUOREL_RESOLVE(gtk, gtk_widget_set_tooltip_text);
  QUOREL_RESOLVE(gtk, gtk_widget_set_sensitive);
  QUOREL_RESOLVE(gtk, gtk_menu_item_set_label);
  QUOREL_RESOLVE(gtk, gtk_check_menu_item_set_active);
  QUOREL_RESOLVE(gtk, gtk_status_icon_set_tooltip_text);
  QUOREL_RESOLVE(indicator, app_indicator_get_type);
  QUOREL_RESOLVE(indicator, app_indicator_new);
  QUOREL_RESOLVE(indicator, app_indicator_set_status);
  QUOREL_RESOLVE(indicator, app_indicator_set_menu);
  QUOREL_RESOLVE(indicator, app_indicator_set_icon_full);
  QUOREL_RESOLVE(indicator, app_indicator_set_label);
  QUOREL_RESOLVE(indicator, app_indicator_set_title);
#undef QUOREL_RESOLVE
  if (!status) return base::Fail(status.error());
  return loaded;
}

}  // namespace quorel::desktop
