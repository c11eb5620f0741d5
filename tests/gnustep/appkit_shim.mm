#import "gnustep/appkit_shim.h"

#include <cstdlib>

#include "clipboard/pasteboard.h"

namespace {

long activation_policy = -1;
int template_flag = -1;

}  // namespace

@implementation NSStatusItem (QuorelModernAppKit)
- (NSStatusBarButton*)button {
  return nil;
}
@end

@implementation QuorelShimStatusItem
- (instancetype)init {
  if ((self = [super init])) button_ = [[NSStatusBarButton alloc] initWithFrame:NSMakeRect(0, 0, 22, 22)];
  return self;
}

- (void)dealloc {
  [button_ release];
  [menu_ release];
  [super dealloc];
}

- (NSStatusBarButton*)button {
  return button_;
}

- (NSMenu*)menu {
  return menu_;
}

- (void)setMenu:(NSMenu*)menu {
  [menu retain];
  [menu_ release];
  menu_ = menu;
}
@end

@implementation QuorelShimStatusBar
+ (QuorelShimStatusBar*)shared {
  static QuorelShimStatusBar* bar = [[QuorelShimStatusBar alloc] init];
  return bar;
}

- (instancetype)init {
  if ((self = [super init])) made_ = [[NSMutableArray alloc] init];
  return self;
}

- (NSStatusItem*)statusItemWithLength:(CGFloat)length {
  static_cast<void>(length);
  QuorelShimStatusItem* item = [[QuorelShimStatusItem alloc] init];
  [made_ addObject:item];
  return [item autorelease];
}

- (void)removeStatusItem:(NSStatusItem*)item {
  if ([made_ containsObject:item]) ++removed_;
}

- (NSArray*)madeItems {
  return made_;
}

- (NSUInteger)removedCount {
  return removed_;
}
@end

// The stand-in replaces GNUstep's nil system bar: a category's method takes the place of the
// class's own, which is the point here.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wobjc-protocol-method-implementation"
@implementation NSStatusBar (QuorelGnustepShim)
+ (NSStatusBar*)systemStatusBar {
  return [QuorelShimStatusBar shared];
}
@end
#pragma clang diagnostic pop

@implementation NSApplication (QuorelModernAppKit)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)policy {
  activation_policy = static_cast<long>(policy);
  return YES;
}
@end

@implementation NSImage (QuorelModernAppKit)
- (void)setTemplate:(BOOL)is_template {
  template_flag = is_template ? 1 : 0;
}
@end

// Carries the posted operations to the main thread.
@interface QuorelShimPoster : NSObject
- (void)click:(NSNumber*)index;
- (void)terminate:(id)unused;
@end

@implementation QuorelShimPoster
- (void)click:(NSNumber*)index {
  NSArray* items = [[QuorelShimStatusBar shared] madeItems];
  if ([items count] == 0) return;
  NSMenu* menu = [[items objectAtIndex:0] menu];
  if ([index integerValue] < [menu numberOfItems]) [menu performActionForItemAtIndex:[index integerValue]];
}

- (void)terminate:(id)unused {
  [NSApp terminate:unused];
}
@end

long QuorelShimActivationPolicy() { return activation_policy; }

int QuorelShimTemplateFlag() { return template_flag; }

namespace {

QuorelShimPoster* Poster() {
  static QuorelShimPoster* poster = [[QuorelShimPoster alloc] init];
  return poster;
}

}  // namespace

void QuorelShimPostClick(NSInteger index) {
  @autoreleasepool {
    [Poster() performSelectorOnMainThread:@selector(click:)
                               withObject:[NSNumber numberWithInteger:index]
                            waitUntilDone:NO];
  }
}

void QuorelShimPostTerminate() {
  @autoreleasepool {
    [Poster() performSelectorOnMainThread:@selector(terminate:) withObject:nil waitUntilDone:NO];
  }
}

// The Security framework's session attributes are Apple's: a GNUstep run has its window server
// (the test's X display) unless QUOREL_SHIM_NO_WINDOW_SERVER stands for a session without one.
bool quorel::clipboard::SessionReachesWindowServer() {
  return std::getenv("QUOREL_SHIM_NO_WINDOW_SERVER") == nullptr;
}
