// What GNUstep lacks of the macOS SDK for the AppKit code the GNUstep tests run, and a record of
// what that code set through it. GNUstep draws no status bar (+[NSStatusBar systemStatusBar] is
// nil there), so a stand-in bar hands out items that keep their button and menu.
//
// Memory: manual retain/release, as in the code under test. Threading: main thread only, except
// the QuorelShimPost* functions, which hand their work to the main thread's run loop.
#pragma once

#import <AppKit/AppKit.h>

// A status item of the stand-in bar; it owns its button and keeps its menu (one retain each).
@interface QuorelShimStatusItem : NSStatusItem {
  NSStatusBarButton* button_;
  NSMenu* menu_;
}
@end

// The stand-in system status bar. It keeps every item it made (one retain each), also those
// removed, so that a test can look at them after the code under test has let them go.
@interface QuorelShimStatusBar : NSStatusBar {
  NSMutableArray* made_;
  NSUInteger removed_;
}
+ (QuorelShimStatusBar*)shared;
- (NSArray*)madeItems;
- (NSUInteger)removedCount;
@end

// The last activation policy set, -1 before any.
long QuorelShimActivationPolicy();
// The last template flag set on an image: -1 before any, else 0 or 1.
int QuorelShimTemplateFlag();

// Clicks the item at `index` of the first status item's menu, as AppKit does, on the main thread.
void QuorelShimPostClick(NSInteger index);
// Asks the application to terminate, on the main thread.
void QuorelShimPostTerminate();
