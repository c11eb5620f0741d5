// The status-bar kit of macOS: an AppKit status item with a menu, on NSApplication's event loop.
//
// Memory: manual retain/release (no ARC). Where a Cocoa object is kept, its comment names the
// owner; an object made with alloc is released by the code that made it once its keeper holds it.
// Threading: Cocoa objects are touched on the main thread only. Other threads hand their
// operations over through MainLoopCalls, scheduled as QuorelMainThreadCall objects.
#import <AppKit/AppKit.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/core/joining_thread.h"
#include "desktop/status_bar/main_loop_calls.h"
#include "desktop/status_bar/status_bar.h"

@class QuorelMainThreadCall;
@class QuorelStatusBarTarget;

namespace quorel::desktop {
namespace {

// What a menu item shows, copied from the program's MenuItem on the calling thread.
struct ItemView {
  std::string title;
  std::string tooltip;
  bool enabled;
  bool marked;
};

class AppKitStatusBar final : public StatusBarKit {
 public:
  AppKitStatusBar();
  AppKitStatusBar(const AppKitStatusBar&) = delete;
  AppKitStatusBar& operator=(const AppKitStatusBar&) = delete;
  // On the main thread, as the desktop run ends it there.
  ~AppKitStatusBar() override;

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

  // AppKit's callbacks, through the target, on the main thread.
  void DeliverClick(NSInteger tag);
  void Terminate();

 private:
  struct ItemEntry {
    NSMenuItem* menu_item;  // owned by menu_
    std::shared_ptr<base::Rendezvous> clicks;
  };

  // Runs `operation` on the main thread, once the status item exists, and returns when it is
  // done, or at once when the loop has ended.
  void PerformAndWait(std::function<void()> operation);
  void MakeStatusItem();
  std::shared_ptr<MenuItem> Append(std::shared_ptr<MenuItem> item);

  // Made on the main thread, as the kit is.
  const std::shared_ptr<MainLoopCalls> calls_;
  std::atomic<bool> quit_requested_{false};
  std::atomic<std::size_t> next_id_{0};

  // Main thread only.
  std::function<void()> on_exit_;
  // Owned (one retain each) from MakeStatusItem to the destructor. AppKit refers to target_
  // without retaining it, as the application's delegate and the menu items' action target.
  QuorelStatusBarTarget* target_ = nil;
  NSMenu* menu_ = nil;
  NSStatusItem* status_item_ = nil;
  std::map<std::size_t, ItemEntry> items_;
};

ItemView ViewOf(const MenuItem& item) {
  return {item.title, item.tooltip, !item.disabled, item.checkbox && item.checked};
}

// Autoreleased; text that is not UTF-8 shows as nothing.
NSString* ToNsString(std::string_view text) {
  NSString* string = [[[NSString alloc] initWithBytes:text.data()
                                               length:text.size()
                                             encoding:NSUTF8StringEncoding] autorelease];
  return string != nil ? string : @"";
}

void Show(NSMenuItem* menu_item, const ItemView& view) {
  menu_item.title = ToNsString(view.title);
  menu_item.toolTip = ToNsString(view.tooltip);
  menu_item.enabled = view.enabled;
  menu_item.state = view.marked ? NSControlStateValueOn : NSControlStateValueOff;
}

}  // namespace
}  // namespace quorel::desktop

// One scheduled function on its way to the main thread. Retained by the run loop until it has
// run; one that never runs because the loop has ended is never freed.
@interface QuorelMainThreadCall : NSObject {
  std::function<void()> run_;
}
- (instancetype)initWithRun:(std::function<void()>)run;
- (void)invoke;
@end

@implementation QuorelMainThreadCall
- (instancetype)initWithRun:(std::function<void()>)run {
  if ((self = [super init])) run_ = std::move(run);
  return self;
}

- (void)invoke {
  @autoreleasepool {
    run_();
  }
}
@end

// Receives AppKit's callbacks for the kit, which owns it and outlives its use.
@interface QuorelStatusBarTarget : NSObject <NSApplicationDelegate> {
  quorel::desktop::AppKitStatusBar* kit_;  // not owned
}
- (instancetype)initWithKit:(quorel::desktop::AppKitStatusBar*)kit;
- (void)itemClicked:(NSMenuItem*)sender;
- (void)doNothing:(id)unused;
@end

@implementation QuorelStatusBarTarget
- (instancetype)initWithKit:(quorel::desktop::AppKitStatusBar*)kit {
  if ((self = [super init])) kit_ = kit;
  return self;
}

- (void)itemClicked:(NSMenuItem*)sender {
  kit_->DeliverClick(sender.tag);
}

- (void)applicationWillTerminate:(NSNotification*)notification {
  kit_->Terminate();
}

- (void)doNothing:(id)unused {
}
@end

namespace quorel::desktop {
namespace {

// Scheduled with performSelectorOnMainThread, which the run loop carries out in order.
AppKitStatusBar::AppKitStatusBar()
    : calls_(std::make_shared<MainLoopCalls>([](std::function<void()> run) {
        QuorelMainThreadCall* call = [[QuorelMainThreadCall alloc] initWithRun:std::move(run)];
        [call performSelectorOnMainThread:@selector(invoke) withObject:nil waitUntilDone:NO];
        [call release];
      })) {}

AppKitStatusBar::~AppKitStatusBar() {
  // Calls still queued in the run loop refer to this kit: they must never run.
  calls_->End();
  if (target_ == nil) return;
  [NSApp setDelegate:nil];
  [status_item_ release];
  [menu_ release];
  [target_ release];
}

void AppKitStatusBar::Run(std::function<void()> on_ready, std::function<void()> on_exit) {
  @autoreleasepool {
    on_exit_ = std::move(on_exit);
    MakeStatusItem();
  }
  {
    const base::JoiningThread ready(std::move(on_ready));
    // A quit that came before the loop ends it before it starts: its queued stop may already have
    // run, while the item was made, and a stop before the loop is forgotten once it starts.
    if (!quit_requested_) [NSApp run];
    // Operations still waiting, the ready handler's among them, return now: the join cannot hang.
    calls_->End();
  }
  @autoreleasepool {
    [[NSStatusBar systemStatusBar] removeStatusItem:status_item_];
  }
}

void AppKitStatusBar::Quit() {
  if (quit_requested_.exchange(true)) return;
  // Queued, so that a quit before the loop runs stops it as soon as it starts.
  calls_->Post([] {
    [NSApp stop:nil];
    // The loop looks at the stop request only after it has handled an event.
    [NSApp postEvent:[NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                        location:NSZeroPoint
                                   modifierFlags:0
                                       timestamp:0
                                    windowNumber:0
                                         context:nil
                                         subtype:0
                                           data1:0
                                           data2:0]
             atStart:YES];
  });
}

void AppKitStatusBar::SetIcon(std::string_view png) {
  PerformAndWait([this, png = std::string(png)] {
    NSImage* image = [[NSImage alloc] initWithData:[NSData dataWithBytes:png.data() length:png.size()]];
    image.size = NSMakeSize(16, 16);
    // Its own colours, not a template the system recolours. (`template` is a C++ keyword, so no
    // dot syntax here.)
    [image setTemplate:NO];
    status_item_.button.image = image;
    [image release];
  });
}

void AppKitStatusBar::SetTitle(std::string_view title) {
  PerformAndWait([this, title = std::string(title)] { status_item_.button.title = ToNsString(title); });
}

void AppKitStatusBar::SetTooltip(std::string_view tooltip) {
  PerformAndWait(
      [this, tooltip = std::string(tooltip)] { status_item_.button.toolTip = ToNsString(tooltip); });
}

std::shared_ptr<MenuItem> AppKitStatusBar::AddItem(std::string_view title, std::string_view tooltip) {
  return Append(
      std::make_shared<MenuItem>(next_id_++, false, std::string(title), std::string(tooltip), false));
}

std::shared_ptr<MenuItem> AppKitStatusBar::AddCheckboxItem(std::string_view title, std::string_view tooltip,
                                                           bool checked) {
  return Append(
      std::make_shared<MenuItem>(next_id_++, true, std::string(title), std::string(tooltip), checked));
}

std::shared_ptr<MenuItem> AppKitStatusBar::Append(std::shared_ptr<MenuItem> item) {
  PerformAndWait([this, id = item->id, clicks = item->clicks, view = ViewOf(*item)] {
    NSMenuItem* menu_item = [[NSMenuItem alloc] initWithTitle:@""
                                                       action:@selector(itemClicked:)
                                                keyEquivalent:@""];
    menu_item.target = target_;
    menu_item.tag = static_cast<NSInteger>(id);
    Show(menu_item, view);
    [menu_ addItem:menu_item];
    [menu_item release];
    items_.emplace(id, ItemEntry{menu_item, clicks});
  });
  return item;
}

void AppKitStatusBar::AddSeparator() {
  PerformAndWait([this] { [menu_ addItem:[NSMenuItem separatorItem]]; });
}

void AppKitStatusBar::Update(const MenuItem& item) {
  PerformAndWait([this, id = item.id, view = ViewOf(item)] {
    const auto entry = items_.find(id);
    if (entry != items_.end()) Show(entry->second.menu_item, view);
  });
}

void AppKitStatusBar::DeliverClick(NSInteger tag) {
  // The mark is the program's to change: a click only signals.
  const auto entry = items_.find(static_cast<std::size_t>(tag));
  if (entry != items_.end()) entry->second.clicks->TryDeliver();
}

void AppKitStatusBar::Terminate() {
  // The main thread stays in the handler until AppKit ends the process: calls made from here on,
  // those of the tasks the handler waits for among them, return at once instead of waiting.
  calls_->End();
  // AppKit sends the termination notice once; the exchange keeps the handler to one call anyway.
  const std::function<void()> on_exit = std::exchange(on_exit_, nullptr);
  if (on_exit) on_exit();
}

void AppKitStatusBar::PerformAndWait(std::function<void()> operation) {
  calls_->CallAndWait([this, operation = std::move(operation)] {
    @autoreleasepool {
      MakeStatusItem();
      operation();
    }
  });
}

// Once, on the main thread: by Run, or by an operation made there before Run.
void AppKitStatusBar::MakeStatusItem() {
  if (target_ != nil) return;
  [NSApplication sharedApplication];
  // A menu-bar accessory: no Dock icon and no menu bar of its own.
  [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
  target_ = [[QuorelStatusBarTarget alloc] initWithKit:this];
  [NSApp setDelegate:target_];
  // Cocoa guards its shared state only once it knows of a second thread, and the threads that call
  // this kit are not NSThreads: one that ends at once tells it.
  [NSThread detachNewThreadSelector:@selector(doNothing:) toTarget:target_ withObject:nil];
  menu_ = [[NSMenu alloc] initWithTitle:@""];
  // Items keep the enabled state the program gives them.
  menu_.autoenablesItems = NO;
  status_item_ = [[[NSStatusBar systemStatusBar] statusItemWithLength:NSVariableStatusItemLength] retain];
  status_item_.menu = menu_;
  status_item_.button.imagePosition = NSImageLeft;
}

}  // namespace

std::unique_ptr<StatusBarKit> NewStatusBarKit(const base::Environment& /*environment*/) {
  return std::make_unique<AppKitStatusBar>();
}

}  // namespace quorel::desktop
