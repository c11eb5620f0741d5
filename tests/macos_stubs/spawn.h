// Stands in for Darwin's <spawn.h> in scripts/check-macos-syntax only: glibc's, plus the
// Darwin spawn flags the macOS sources use.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include_next <spawn.h>

#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
