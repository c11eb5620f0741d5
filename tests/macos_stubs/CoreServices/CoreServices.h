// Stands in for Darwin's <CoreServices/CoreServices.h> in scripts/check-macos-syntax only: the
// LaunchServices calls the macOS sources use, with the SDK's signatures.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include <CoreFoundation/CoreFoundation.h>

extern "C" {
OSStatus LSOpenCFURLRef(CFURLRef in_url, CFURLRef* out_launched_url);
}
