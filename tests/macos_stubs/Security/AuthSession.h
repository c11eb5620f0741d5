// Stands in for the Security framework's <Security/AuthSession.h> in scripts/check-macos-syntax
// only: the session query the macOS sources use, with the SDK's values.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include <stdint.h>

typedef int32_t OSStatus;
typedef uint32_t SecuritySessionId;
typedef uint32_t SessionAttributeBits;

enum { noSecuritySession = 0, callerSecuritySession = static_cast<SecuritySessionId>(-1) };
enum {
  sessionIsRoot = 0x0001,
  sessionHasGraphicAccess = 0x0010,
  sessionHasTTY = 0x0020,
  sessionIsRemote = 0x1000
};
enum { errSessionSuccess = 0, errSessionInvalidId = -60500 };

extern "C" OSStatus SessionGetInfo(SecuritySessionId session, SecuritySessionId* session_id,
                                   SessionAttributeBits* attributes);
