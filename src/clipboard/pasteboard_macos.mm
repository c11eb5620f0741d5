// The general pasteboard through AppKit. Manual retain/release: apart from the one pasteboard
// object kept for the process, everything here is autoreleased within the call's own pool.
#import <AppKit/AppKit.h>

#include "clipboard/pasteboard.h"

namespace quorel::clipboard {
namespace {

// Asked for once: looking it up costs about as much as asking it for its count, which happens
// four times a second. Kept (one retain) for the life of the process; nil when the session has
// no pasteboard server. AppKit hands out a pasteboard object in any session, also where its
// server cannot be reached, so the session is asked.
NSPasteboard* General() {
  static NSPasteboard* const kGeneralPasteboard = []() -> NSPasteboard* {
    if (!SessionReachesWindowServer()) return nil;
    @autoreleasepool {
      return [[NSPasteboard generalPasteboard] retain];
    }
  }();
  return kGeneralPasteboard;
}

}  // namespace

std::optional<std::int64_t> GeneralPasteboardChangeCount() {
  @autoreleasepool {
    NSPasteboard* pasteboard = General();
    if (pasteboard == nil) return std::nullopt;
    return static_cast<std::int64_t>([pasteboard changeCount]);
  }
}

std::optional<std::vector<std::string>> GeneralPasteboardTypes() {
  @autoreleasepool {
    NSPasteboard* pasteboard = General();
    if (pasteboard == nil) return std::nullopt;
    // Indexed, not enumerated: the array may be a proxy of another process's.
    NSArray* types = [pasteboard types];
    std::vector<std::string> names;
    const NSUInteger count = [types count];
    names.reserve(count);
    for (NSUInteger i = 0; i < count; ++i) {
      const char* name = [[types objectAtIndex:i] UTF8String];
      if (name != nullptr) names.emplace_back(name);
    }
    return names;
  }
}

}  // namespace quorel::clipboard
