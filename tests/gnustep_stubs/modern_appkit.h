// Force-included by scripts/check-macos-syntax before every Objective-C++ macOS source, and by the
// GNUstep test program (tests/gnustep, whose shim implements them): the AppKit declarations of
// the macOS SDK that GNUstep's headers lack, spelled as the SDK spells them.
#pragma once
#if !defined(QUOREL_MACOS_SYNTAX_CHECK) && !defined(QUOREL_GNUSTEP_SHIM)
#error "tests/gnustep_stubs stand in for the macOS SDK in scripts/check-macos-syntax and tests/gnustep only"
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
