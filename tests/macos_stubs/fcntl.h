// Stands in for Darwin's <fcntl.h> in scripts/check-macos-syntax only: glibc's, plus the
// Darwin commands the macOS sources use.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include_next <fcntl.h>

#define F_SETNOSIGPIPE 73
#define F_FULLFSYNC 51
