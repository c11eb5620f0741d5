// Stands in for Darwin's <mach-o/dyld.h> in scripts/check-macos-syntax only: the call the
// macOS sources use.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include <stdint.h>

extern "C" {
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
}
