// Stands in for Darwin's <libproc.h> (with the part of <sys/proc_info.h> it brings) in
// scripts/check-macos-syntax only: the calls and records the macOS sources use, records with
// only the members they read.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include <netinet/in.h>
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

// Listing a user's processes and their sockets.
#define PROC_UID_ONLY 4
#define PROC_PIDLISTFDS 1
#define PROX_FDTYPE_SOCKET 2
#define PROC_PIDFDSOCKETINFO 3
#define SOCKINFO_TCP 2

struct proc_fdinfo {
  int32_t proc_fd;
  uint32_t proc_fdtype;
};

struct in4in6_addr {
  uint32_t i46a_pad32[3];
  struct in_addr i46a_addr4;
};

struct in_sockinfo {
  int insi_fport;
  int insi_lport;
  union {
    struct in4in6_addr ina_46;
    struct in6_addr ina_6;
  } insi_faddr, insi_laddr;
};

struct tcp_sockinfo {
  struct in_sockinfo tcpsi_ini;
};

struct socket_info {
  int soi_kind;
  union {
    struct in_sockinfo pri_in;
    struct tcp_sockinfo pri_tcp;
  } soi_proto;
};

struct socket_fdinfo {
  struct socket_info psi;
};

extern "C" {
int proc_listpids(uint32_t type, uint32_t typeinfo, void* buffer, int buffersize);
int proc_pidfdinfo(int pid, int fd, int flavor, void* buffer, int buffersize);
}
