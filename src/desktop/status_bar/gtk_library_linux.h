// GTK, GDK, GLib, GObject and Ayatana AppIndicator, loaded with dlopen rather than linked, so
// that a process that never shows a status item never maps them; and the few functions of
// theirs that the status-bar kit calls, resolved with dlsym and typed from their own headers.
//
// Threading: LoadGtk may be called from any thread; what the functions allow is GTK's business
// (its main thread for almost all of them).
#pragma once

// Declarations only: every function is resolved at run time, none is linked. AppIndicator's
// XEmbed fallback is a GtkStatusIcon, which GTK marks deprecated.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <utility>
#include <vector>

#include "base/core/error.h"

namespace quorel::desktop {

// One library loaded with dlopen, closed when the object goes. RTLD_NODELETE keeps the code
// mapped after that: GTK registers types and callbacks that must outlive any handle of ours.
class SharedLibrary {
 public:
  // `flags` may add RTLD_NOLOAD: only a library that is already loaded.
  static base::Result<SharedLibrary> Open(const char* name, int flags = 0);
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  SharedLibrary& operator=(SharedLibrary&&) = delete;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // Points `function` at the library's symbol `name`.
  template <class Function>
  [[nodiscard]] base::Status Resolve(const char* name, Function*& function) const {
    auto symbol = Symbol(name);
    if (!symbol) return base::Fail(symbol.error());
    function = reinterpret_cast<Function*>(*symbol);
    return {};
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  [[nodiscard]] base::Result<void*> Symbol(const char* name) const;
  void* handle_;
};

// The functions the kit calls, typed from the libraries' own headers.
struct GtkFunctions {
  decltype(&::g_idle_add_full) g_idle_add_full;
  decltype(&::g_main_context_iteration) g_main_context_iteration;
  decltype(&::g_log_set_writer_func) g_log_set_writer_func;
  decltype(&::g_signal_connect_data) g_signal_connect_data;
  decltype(&::g_signal_handler_block) g_signal_handler_block;
  decltype(&::g_signal_handler_unblock) g_signal_handler_unblock;
  decltype(&::g_signal_handler_disconnect) g_signal_handler_disconnect;
  decltype(&::g_object_ref_sink) g_object_ref_sink;
  decltype(&::g_object_unref) g_object_unref;
  decltype(&::g_object_set_data) g_object_set_data;
  decltype(&::g_object_get_data) g_object_get_data;
  decltype(&::g_type_class_ref) g_type_class_ref;
  decltype(&::gdk_set_allowed_backends) gdk_set_allowed_backends;
  decltype(&::gdk_display_get_default) gdk_display_get_default;
  decltype(&::gtk_disable_setlocale) gtk_disable_setlocale;
  decltype(&::gtk_init_check) gtk_init_check;
  decltype(&::gtk_main) gtk_main;
  decltype(&::gtk_main_quit) gtk_main_quit;
  decltype(&::gtk_menu_new) gtk_menu_new;
  decltype(&::gtk_menu_item_new_with_label) gtk_menu_item_new_with_label;
  decltype(&::gtk_check_menu_item_new_with_label) gtk_check_menu_item_new_with_label;
  decltype(&::gtk_separator_menu_item_new) gtk_separator_menu_item_new;
  decltype(&::gtk_menu_shell_append) gtk_menu_shell_append;
  decltype(&::gtk_widget_show) gtk_widget_show;
  decltype(&::gtk_widget_set_tooltip_text) gtk_widget_set_tooltip_text;
  decltype(&::gtk_widget_set_sensitive) gtk_widget_set_sensitive;
  decltype(&::gtk_menu_item_set_label) gtk_menu_item_set_label;
  decltype(&::gtk_check_menu_item_set_active) gtk_check_menu_item_set_active;
  decltype(&::gtk_status_icon_set_tooltip_text) gtk_status_icon_set_tooltip_text;
  decltype(&::app_indicator_get_type) app_indicator_get_type;
  decltype(&::app_indicator_new) app_indicator_new;
  decltype(&::app_indicator_set_status) app_indicator_set_status;
  decltype(&::app_indicator_set_menu) app_indicator_set_menu;
  decltype(&::app_indicator_set_icon_full) app_indicator_set_icon_full;
  decltype(&::app_indicator_set_label) app_indicator_set_label;
  decltype(&::app_indicator_set_title) app_indicator_set_title;
};

// The loaded libraries, dependencies first, and the functions resolved from them.
struct GtkLibraries {
  std::vector<SharedLibrary> libraries;
  GtkFunctions functions{};
};

// Loads the five libraries and resolves every function. Errors: "load NAME: <dlerror>" or
// "resolve NAME: <dlerror>".
[[nodiscard]] base::Result<GtkLibraries> LoadGtk();

}  // namespace quorel::desktop
