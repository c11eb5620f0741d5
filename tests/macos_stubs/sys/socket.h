// Stands in for Darwin's <sys/socket.h> in scripts/check-macos-syntax only: glibc's, plus the
// Darwin socket options the macOS sources use.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include_next <sys/socket.h>

#define SO_NOSIGPIPE 0x1022
