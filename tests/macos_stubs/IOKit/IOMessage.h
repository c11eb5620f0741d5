// Stands in for Darwin's <IOKit/IOMessage.h> in scripts/check-macos-syntax only: the power
// messages the macOS sources handle, with Darwin's values.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#define kIOMessageCanSystemSleep 0xe0000270U
#define kIOMessageSystemWillSleep 0xe0000280U
#define kIOMessageSystemHasPoweredOn 0xe0000300U
