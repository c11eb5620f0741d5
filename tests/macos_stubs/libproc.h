// Stands in for Darwin's <libproc.h> (with the part of <sys/proc_info.h> it brings) in
// scripts/check-macos-syntax only: the calls and records the macOS sources use, records with
// only the members they read.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include <stdint.h>
#include <sys/resource.h>

#define PROC_PIDTASKINFO 4

struct proc_taskinfo {
  uint64_t pti_resident_size;
  int32_t pti_threadnum;
};

extern "C" {
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize);
int proc_pid_rusage(int pid, int flavor, rusage_info_t* buffer);
}
