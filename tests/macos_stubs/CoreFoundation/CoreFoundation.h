// Stands in for Darwin's <CoreFoundation/CoreFoundation.h> in scripts/check-macos-syntax only:
// the types, calls and constants the macOS sources use, with Darwin's signatures.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include <stdint.h>

extern "C" {

// Declares the part of CoreFoundation's C interface that lets calling code be parsed and
// type-checked; no function here has a body. Objects are pointers to structs that are never
// defined, so the compiler tells a string from an array while both still convert to CFTypeRef.
// Arrays and run loop sources take tables of callbacks, through which they reach the caller's own
// data.
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef SInt32 OSStatus;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned int CFStringEncoding;
typedef long CFNumberType;
// Any object pointer converts to this without a cast; the way back needs one, after CFGetTypeID
// has been compared with the wanted type's ID.
typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFURL* CFURLRef;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;

enum { noErr = 0 };
enum { kCFStringEncodingUTF8 = 0x08000100 };
enum { kCFNumberLongLongType = 11 };

typedef struct {
  CFIndex version;
  const void* (*retain)(CFAllocatorRef, const void*);
  void (*release)(CFAllocatorRef, const void*);
  CFStringRef (*copyDescription)(const void*);
  Boolean (*equal)(const void*, const void*);
} CFArrayCallBacks;
// With this table an array retains the objects put into it and releases them when it goes away.
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

typedef struct {
  CFIndex version;
  // Handed to the callbacks below as their argument; what it points to must live as long as the
  // source can still fire.
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
  Boolean (*equal)(const void* info1, const void* info2);
  uintptr_t (*hash)(const void* info);
  void (*schedule)(void* info, CFRunLoopRef rl, CFRunLoopMode mode);
  void (*cancel)(void* info, CFRunLoopRef rl, CFRunLoopMode mode);
  void (*perform)(void* info);
} CFRunLoopSourceContext;

typedef void (*CFDictionaryApplierFunction)(const void* key, const void* value, void* context);

extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFAllocatorRef kCFAllocatorDefault;

void CFRelease(CFTypeRef cf);
// As with every Create call, the caller owns the result and ends it with CFRelease.
CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const UInt8* url_bytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef base_url);
CFTypeID CFGetTypeID(CFTypeRef cf);
CFTypeID CFStringGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFArrayGetTypeID(void);
CFIndex CFStringGetLength(CFStringRef string);
// Leaves out the terminating null, so a buffer for CFStringGetCString needs one byte more.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size, CFStringEncoding encoding);
// The type must match what value points to: kCFNumberLongLongType writes a whole long long.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
CFIndex CFArrayGetCount(CFArrayRef array);
// The array keeps ownership; retain the element if it must outlive the array.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex count,
                         const CFArrayCallBacks* callbacks);
void CFDictionaryApplyFunction(CFDictionaryRef dictionary, CFDictionaryApplierFunction applier,
                               void* context);
CFRunLoopRef CFRunLoopGetCurrent(void);
void CFRunLoopRun(void);
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopWakeUp(CFRunLoopRef rl);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order,
                                         CFRunLoopSourceContext* context);
// Only marks the source as ready. A sleeping loop notices after CFRunLoopWakeUp, so another thread
// calls both, in this order.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);

// Darwin builds constant strings in the compiler; a declaration is enough to parse.
CFStringRef QuorelStubConstantString(const char* text);
}

// The empty literals on both sides make anything but a string literal a syntax error, as the real
// macro demands.
#define CFSTR(text) QuorelStubConstantString("" text "")
