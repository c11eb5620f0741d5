// Stands in for Darwin's <sys/event.h> (kqueue) in scripts/check-macos-syntax only: the
// declarations the macOS sources use, with Darwin's values.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include <stdint.h>
#include <time.h>

// The members run in the order that EV_SET takes its values after the pointer.
struct kevent {
  uintptr_t ident;
  int16_t filter;
  uint16_t flags;
  uint32_t fflags;
  intptr_t data;
  void* udata;
};

// The parentheses keep the minus sign bound to the number inside larger expressions. A negative
// filter needs the signed type of kevent::filter.
#define EVFILT_PROC (-5)
#define EV_ADD 0x0001
#define EV_ONESHOT 0x0010
#define NOTE_EXIT 0x80000000

// Wrapped in do/while (0), the macro is one statement, usable under an unbraced if, and kevp is
// evaluated once.
#define EV_SET(kevp, a, b, c, d, e, f) \
  do {                                 \
    struct kevent* kev_ = (kevp);      \
    kev_->ident = (a);                 \
    kev_->filter = (b);                \
    kev_->flags = (c);                 \
    kev_->fflags = (d);                \
    kev_->data = (e);                  \
    kev_->udata = (f);                 \
  } while (0)

extern "C" {
int kqueue(void);
// Hides the struct of the same name, so the record type has to be written with the struct keyword.
int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist, int nevents,
           const struct timespec* timeout);
}
