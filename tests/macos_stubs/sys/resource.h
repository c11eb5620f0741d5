// Stands in for Darwin's <sys/resource.h> in scripts/check-macos-syntax only: glibc's, plus the
// Darwin resource-usage record the macOS sources read (only the members they read).
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include <stdint.h>
#include_next <sys/resource.h>

#define RUSAGE_INFO_V4 4

typedef void* rusage_info_t;

struct rusage_info_v4 {
  uint64_t ri_lifetime_max_phys_footprint;
};
