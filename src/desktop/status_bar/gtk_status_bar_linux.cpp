#include "desktop/status_bar/gtk_status_bar_linux.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/core/fs.h"
#include "base/core/joining_thread.h"
#include "base/core/log.h"
#include "base/core/os_error.h"
#include "desktop/status_bar/gtk_library_linux.h"
#include "desktop/status_bar/gtk_log_linux.h"
#include "desktop/status_bar/main_loop_calls.h"

// Xlib's display, declared here rather than through <X11/Xlib.h>, whose macros (Status, Bool,
// None) would replace C++ names.
struct _XDisplay;  // NOLINT(readability-identifier-naming): Xlib's own name

namespace quorel::desktop {
namespace {

constexpr const char* kIndicatorId = "quorel";
// The key under which the indicator object points back at its kit.
constexpr const char* kKitKey = "quorel-status-bar";

// Holds one strong reference to a GObject and drops it when the object goes.
class ObjectRef {
 public:
  ObjectRef(const GtkFunctions* functions, gpointer object) : functions_(functions), object_(object) {}
  ObjectRef(ObjectRef&& other) noexcept
      : functions_(other.functions_), object_(std::exchange(other.object_, nullptr)) {}
  ObjectRef& operator=(ObjectRef&&) = delete;
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  ~ObjectRef() { Reset(); }

  [[nodiscard]] gpointer Get() const { return object_; }
  void Reset() {
    if (object_ != nullptr) functions_->g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  const GtkFunctions* functions_;
  gpointer object_;
};

// A private directory for the icon files, made by mkdtemp (mode 0700); it is removed with
// everything in it when the object goes or Remove is called.
class IconDirectory {
 public:
  static base::Result<IconDirectory> Make(const std::string& parent) {
    std::string pattern = base::JoinPath({parent, "quorel-icon-XXXXXX"});
    if (mkdtemp(pattern.data()) == nullptr) {
      return base::Fail(base::PathError("mkdtemp", pattern, errno));
    }
    return IconDirectory(std::move(pattern));
  }
  IconDirectory(IconDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  IconDirectory& operator=(IconDirectory&&) = delete;
  IconDirectory(const IconDirectory&) = delete;
  IconDirectory& operator=(const IconDirectory&) = delete;
  ~IconDirectory() { Remove(); }

  [[nodiscard]] const std::string& Path() const { return path_; }
  void Remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }

 private:
  explicit IconDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

class GtkStatusBar;

// What the kit keeps of one menu entry; lives on the main thread.
struct ItemWidget {
  GtkStatusBar* kit;
  GtkWidget* widget;  // owned by the menu
  bool checkbox;
  bool mark;  // the mark the program last set
  gulong handler = 0;
  std::shared_ptr<base::Rendezvous> clicks;
};

// XIOErrorHandler and XSetIOErrorHandler of Xlib.
using IoErrorHandler = int (*)(_XDisplay*);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);

class GtkStatusBar final : public StatusBarKit {
 public:
  // `set_io_error_handler` is Xlib's, on an X11 display; nullptr on Wayland.
  GtkStatusBar(GtkLibraries libraries, IconDirectory icons, SetIoErrorHandler set_io_error_handler);
  ~GtkStatusBar() override;
  GtkStatusBar(const GtkStatusBar&) = delete;
  GtkStatusBar& operator=(const GtkStatusBar&) = delete;

  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override;
  void Quit() override;
  void SetIcon(std::string_view png) override;
  void SetTitle(std::string_view title) override;
  void SetTooltip(std::string_view tooltip) override;
  std::shared_ptr<MenuItem> AddItem(std::string_view title, std::string_view tooltip) override;
  std::shared_ptr<MenuItem> AddCheckboxItem(std::string_view title, std::string_view tooltip,
                                            bool checked) override;
  void AddSeparator() override;
  void Update(const MenuItem& item) override;

  // Main-thread callbacks of GTK.
  void Clicked(ItemWidget& entry);
  // Shows the mark the program last set on a check item.
  void ShowMark(const ItemWidget& entry);
  void DisplayClosed();
  void FallbackShown(GtkStatusIcon* icon);
  void FallbackHidden() { status_icon_ = nullptr; }

 private:
  // Marks the loop ended, releases the waiting callers and frees the calls still queued.
  void End();
  std::shared_ptr<MenuItem> Add(bool checkbox, std::string_view title, std::string_view tooltip,
                                bool checked);
  void Append(GtkWidget* widget);

  GtkLibraries libraries_;
  const GtkFunctions& gtk_ = libraries_.functions;
  IconDirectory icons_;
  // Made on the main thread, as the kit is.
  const std::shared_ptr<MainLoopCalls> calls_;

  // Main thread only.
  ObjectRef menu_;
  ObjectRef indicator_;
  GtkStatusIcon* status_icon_ = nullptr;  // AppIndicator's XEmbed fallback while it is shown
  std::string tooltip_;
  std::string icon_path_;
  std::size_t icon_serial_ = 0;
  std::map<std::size_t, std::unique_ptr<ItemWidget>> items_;
  GdkDisplay* display_ = nullptr;
  gulong closed_handler_ = 0;
  SetIoErrorHandler set_io_error_handler_;
  IoErrorHandler previous_io_error_handler_ = nullptr;
  std::function<void()> on_exit_;

  std::atomic<std::size_t> next_id_{0};
  std::atomic<bool> quit_requested_{false};
};

gboolean RunScheduled(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void FreeScheduled(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Calls scheduled as idle sources of GLib's default main context.
std::shared_ptr<MainLoopCalls> IdleCalls(decltype(&::g_idle_add_full) idle_add) {
  return std::make_shared<MainLoopCalls>([idle_add](std::function<void()> run) {
    idle_add(G_PRIORITY_DEFAULT, &RunScheduled, new std::function<void()>(std::move(run)), &FreeScheduled);
  });
}

void OnActivate(GtkMenuItem* /*widget*/, gpointer data) {
  auto* entry = static_cast<ItemWidget*>(data);
  entry->kit->Clicked(*entry);
}

void OnDisplayClosed(GdkDisplay* /*display*/, gboolean /*is_error*/, gpointer data) {
  static_cast<GtkStatusBar*>(data)->DisplayClosed();
}

// Xlib calls its I/O error handler when the X server's connection breaks, and GDK's handler
// ends the process at once; the kit's own takes its place while the kit lives, so that the
// exit handler runs and the icons go first. Main thread only.
GtkStatusBar* display_owner = nullptr;

int OnDisplayLost(_XDisplay* /*display*/) {
  if (display_owner != nullptr) display_owner->DisplayClosed();
  std::_Exit(1);
}

// AppIndicator makes its XEmbed fallback icon itself and sets no tooltip on it. These wrap its
// class's fallback functions (once per process) so that the kit can give the icon its tooltip.
// The functions stay valid for the process's life: the libraries are never unmapped.
struct FallbackHooks {
  decltype(&::g_object_get_data) get_data = nullptr;
  GtkStatusIcon* (*fallback)(AppIndicator*) = nullptr;
  void (*unfallback)(AppIndicator*, GtkStatusIcon*) = nullptr;
};
FallbackHooks fallback_hooks;  // main thread only

GtkStatusBar* KitOf(AppIndicator* indicator) {
  return static_cast<GtkStatusBar*>(fallback_hooks.get_data(reinterpret_cast<GObject*>(indicator), kKitKey));
}

GtkStatusIcon* HookedFallback(AppIndicator* indicator) {
  GtkStatusIcon* icon = fallback_hooks.fallback(indicator);
  if (GtkStatusBar* kit = KitOf(indicator)) kit->FallbackShown(icon);
  return icon;
}

void HookedUnfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  if (GtkStatusBar* kit = KitOf(indicator)) kit->FallbackHidden();
  fallback_hooks.unfallback(indicator, icon);
}

void HookFallback(const GtkFunctions& gtk) {
  if (fallback_hooks.get_data != nullptr) return;
  auto* indicator_class = static_cast<AppIndicatorClass*>(gtk.g_type_class_ref(gtk.app_indicator_get_type()));
  fallback_hooks = {gtk.g_object_get_data, indicator_class->fallback, indicator_class->unfallback};
  if (fallback_hooks.fallback != nullptr) indicator_class->fallback = &HookedFallback;
  if (fallback_hooks.unfallback != nullptr) indicator_class->unfallback = &HookedUnfallback;
}

GtkStatusBar::GtkStatusBar(GtkLibraries libraries, IconDirectory icons,
                           SetIoErrorHandler set_io_error_handler)
    : libraries_(std::move(libraries)),
      icons_(std::move(icons)),
      calls_(IdleCalls(gtk_.g_idle_add_full)),
      // Parenthesised: GLib also defines g_object_ref_sink as a macro.
      menu_(&gtk_, (gtk_.g_object_ref_sink)(gtk_.gtk_menu_new())),
      indicator_(&gtk_, gtk_.app_indicator_new(kIndicatorId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)),
      set_io_error_handler_(set_io_error_handler) {
  auto* indicator = static_cast<AppIndicator*>(indicator_.Get());
  HookFallback(gtk_);
  gtk_.g_object_set_data(reinterpret_cast<GObject*>(indicator), kKitKey, this);
  gtk_.app_indicator_set_menu(indicator, static_cast<GtkMenu*>(menu_.Get()));
  gtk_.app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  display_ = gtk_.gdk_display_get_default();
  closed_handler_ = gtk_.g_signal_connect_data(
      display_, "closed", reinterpret_cast<GCallback>(&OnDisplayClosed), this, nullptr, GConnectFlags{});
  if (set_io_error_handler_ != nullptr) {
    display_owner = this;
    previous_io_error_handler_ = set_io_error_handler_(&OnDisplayLost);
  }
}

GtkStatusBar::~GtkStatusBar() {
  End();
  gtk_.g_signal_handler_disconnect(display_, closed_handler_);
  if (set_io_error_handler_ != nullptr) {
    set_io_error_handler_(previous_io_error_handler_);
    display_owner = nullptr;
  }
  gtk_.g_object_set_data(static_cast<GObject*>(indicator_.Get()), kKitKey, nullptr);
  indicator_.Reset();
  menu_.Reset();
}

void GtkStatusBar::Run(std::function<void()> on_ready, std::function<void()> on_exit) {
  on_exit_ = std::move(on_exit);
  {
    const base::JoiningThread ready(std::move(on_ready));
    gtk_.gtk_main();
    End();
  }
}

void GtkStatusBar::Quit() {
  if (quit_requested_.exchange(true)) return;
  // Queued even on the main thread, so that a Quit before Run ends the loop once it starts.
  calls_->Post([this] { gtk_.gtk_main_quit(); });
}

void GtkStatusBar::End() {
  calls_->End();
  // A call counted before the end may still be on its way into the loop: wait for it there.
  while (calls_->Pending() > 0) gtk_.g_main_context_iteration(nullptr, TRUE);
}

void GtkStatusBar::SetIcon(std::string_view png) {
  calls_->CallAndWait([this, png = std::string(png)] {
    std::string path = base::JoinPath({icons_.Path(), fmt::format("icon-{}.png", ++icon_serial_)});
    if (auto written = base::WriteFile(path, png, 0600); !written) {
      base::Logf("status bar icon: {}", written.error().Message());
      return;
    }
    // A new name each time: AppIndicator ignores a name it already shows.
    gtk_.app_indicator_set_icon_full(static_cast<AppIndicator*>(indicator_.Get()), path.c_str(), nullptr);
    if (!icon_path_.empty()) (void)base::RemoveFile(icon_path_);
    icon_path_ = std::move(path);
  });
}

void GtkStatusBar::SetTitle(std::string_view title) {
  calls_->CallAndWait([this, title = std::string(title)] {
    gtk_.app_indicator_set_label(static_cast<AppIndicator*>(indicator_.Get()), title.c_str(), title.c_str());
  });
}

void GtkStatusBar::SetTooltip(std::string_view tooltip) {
  calls_->CallAndWait([this, tooltip = std::string(tooltip)] {
    tooltip_ = tooltip;
    gtk_.app_indicator_set_title(static_cast<AppIndicator*>(indicator_.Get()), tooltip_.c_str());
    if (status_icon_ != nullptr) gtk_.gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
  });
}

void GtkStatusBar::FallbackShown(GtkStatusIcon* icon) {
  status_icon_ = icon;
  if (icon != nullptr && !tooltip_.empty()) gtk_.gtk_status_icon_set_tooltip_text(icon, tooltip_.c_str());
}

std::shared_ptr<MenuItem> GtkStatusBar::AddItem(std::string_view title, std::string_view tooltip) {
  return Add(false, title, tooltip, false);
}

std::shared_ptr<MenuItem> GtkStatusBar::AddCheckboxItem(std::string_view title, std::string_view tooltip,
                                                        bool checked) {
  return Add(true, title, tooltip, checked);
}

std::shared_ptr<MenuItem> GtkStatusBar::Add(bool checkbox, std::string_view title, std::string_view tooltip,
                                            bool checked) {
  auto item =
      std::make_shared<MenuItem>(next_id_++, checkbox, std::string(title), std::string(tooltip), checked);
  calls_->CallAndWait([this, id = item->id, checkbox, title = item->title, tooltip = item->tooltip, checked,
                       clicks = item->clicks] {
    GtkWidget* widget = checkbox ? gtk_.gtk_check_menu_item_new_with_label(title.c_str())
                                 : gtk_.gtk_menu_item_new_with_label(title.c_str());
    if (checkbox) gtk_.gtk_check_menu_item_set_active(reinterpret_cast<GtkCheckMenuItem*>(widget), checked);
    gtk_.gtk_widget_set_tooltip_text(widget, tooltip.c_str());
    auto entry = std::make_unique<ItemWidget>(ItemWidget{this, widget, checkbox, checked, 0, clicks});
    entry->handler = gtk_.g_signal_connect_data(widget, "activate", reinterpret_cast<GCallback>(&OnActivate),
                                                entry.get(), nullptr, GConnectFlags{});
    Append(widget);
    items_.emplace(id, std::move(entry));
  });
  return item;
}

void GtkStatusBar::AddSeparator() {
  calls_->CallAndWait([this] { Append(gtk_.gtk_separator_menu_item_new()); });
}

void GtkStatusBar::Append(GtkWidget* widget) {
  gtk_.gtk_menu_shell_append(static_cast<GtkMenuShell*>(menu_.Get()), widget);
  gtk_.gtk_widget_show(widget);
}

void GtkStatusBar::Update(const MenuItem& item) {
  calls_->CallAndWait([this, id = item.id, title = item.title, tooltip = item.tooltip,
                       disabled = item.disabled, checked = item.checked] {
    const auto found = items_.find(id);
    if (found == items_.end()) return;
    ItemWidget& entry = *found->second;
    gtk_.gtk_menu_item_set_label(reinterpret_cast<GtkMenuItem*>(entry.widget), title.c_str());
    gtk_.gtk_widget_set_tooltip_text(entry.widget, tooltip.c_str());
    gtk_.gtk_widget_set_sensitive(entry.widget, disabled ? FALSE : TRUE);
    if (entry.checkbox) {
      entry.mark = checked;
      ShowMark(entry);
    }
  });
}

void GtkStatusBar::Clicked(ItemWidget& entry) {
  // GTK has already flipped a check item's mark; only the program changes it.
  if (entry.checkbox) ShowMark(entry);
  entry.clicks->TryDeliver();
}

// Without a click of its own: the activate handler is blocked meanwhile.
void GtkStatusBar::ShowMark(const ItemWidget& entry) {
  gtk_.g_signal_handler_block(entry.widget, entry.handler);
  gtk_.gtk_check_menu_item_set_active(reinterpret_cast<GtkCheckMenuItem*>(entry.widget), entry.mark);
  gtk_.g_signal_handler_unblock(entry.widget, entry.handler);
}

void GtkStatusBar::DisplayClosed() {
  // Calls made from here on, the exit handler's too, must not reach the display.
  calls_->End();
  icons_.Remove();
  if (on_exit_) std::exchange(on_exit_, nullptr)();
  std::_Exit(0);
}

}  // namespace

base::Result<std::unique_ptr<StatusBarKit>> NewGtkStatusBar(const base::Environment& environment) {
  // X11 first: there AppIndicator can fall back to an XEmbed tray, and a Wayland session that
  // offers X11 too still reaches its StatusNotifier host over D-Bus.
  const bool x11 = !environment.Value("DISPLAY").empty();
  const std::string display = environment.Value(x11 ? "DISPLAY" : "WAYLAND_DISPLAY");
  if (display.empty()) return base::Fail("no display named in DISPLAY or WAYLAND_DISPLAY");
  auto libraries = LoadGtk();
  if (!libraries) return base::Fail(libraries.error());
  const GtkFunctions& gtk = libraries->functions;
  RouteGlibLog(gtk.g_log_set_writer_func);
  gtk.gdk_set_allowed_backends(x11 ? "x11" : "wayland");
  // The process's locale stays "C": GTK would otherwise set it from the environment for
  // everything else the process formats.
  gtk.gtk_disable_setlocale();
  std::string program = "quorel-agent";
  std::string option = "--display";
  std::vector<char*> arguments = {program.data(), option.data(), const_cast<char*>(display.c_str()), nullptr};
  int count = 3;
  char** argv = arguments.data();
  if (!gtk.gtk_init_check(&count, &argv)) return base::Fail(fmt::format("cannot open display {}", display));
  SetIoErrorHandler set_io_error_handler = nullptr;
  if (x11) {
    auto xlib = SharedLibrary::Open("libX11.so.6", RTLD_NOLOAD);
    if (!xlib) return base::Fail(xlib.error());
    if (auto resolved = xlib->Resolve("XSetIOErrorHandler", set_io_error_handler); !resolved) {
      return base::Fail(resolved.error());
    }
  }
  auto icons = IconDirectory::Make(base::TempDirectory(environment));
  if (!icons) return base::Fail(icons.error());
  return std::make_unique<GtkStatusBar>(std::move(*libraries), std::move(*icons), set_io_error_handler);
}

}  // namespace quorel::desktop
