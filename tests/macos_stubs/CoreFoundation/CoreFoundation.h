// Stands in for Darwin's <CoreFoundation/CoreFoundation.h> in scripts/check-macos-syntax only:
// the types, constants and calls the macOS sources use, with the SDK's signatures.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include <stdint.h>

typedef uint8_t UInt8;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef long CFIndex;
typedef SInt32 OSStatus;
typedef UInt32 CFStringEncoding;
typedef unsigned char Boolean;

typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFURL* CFURLRef;

enum { noErr = 0 };
enum { kCFStringEncodingUTF8 = 0x08000100 };

extern "C" {
extern const CFAllocatorRef kCFAllocatorDefault;
void CFRelease(CFTypeRef object);
CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const UInt8* url_bytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef base_url);
}
