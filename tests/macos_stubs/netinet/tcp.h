// Stands in for Darwin's <netinet/tcp.h> in scripts/check-macos-syntax only: glibc's, plus the
// Darwin TCP options the macOS sources use, with Darwin's values.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include_next <netinet/tcp.h>

#define TCP_KEEPALIVE 0x10
#define TCP_RXT_CONNDROPTIME 0x80
