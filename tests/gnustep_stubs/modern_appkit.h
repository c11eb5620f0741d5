// Force-included by scripts/check-macos-syntax before every Objective-C++ macOS source: the AppKit
// declarations of the macOS SDK that GNUstep's headers lack, spelled as the SDK spells them.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/gnustep_stubs stand in for the macOS SDK in scripts/check-macos-syntax only"
#endif

#import <AppKit/AppKit.h>

static const NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;

@interface NSStatusItem (QuorelModernAppKit)
@property(readonly, retain) NSStatusBarButton* button;
@end

@interface NSApplication (QuorelModernAppKit)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end

@interface NSImage (QuorelModernAppKit)
- (void)setTemplate:(BOOL)isTemplate;
@end
