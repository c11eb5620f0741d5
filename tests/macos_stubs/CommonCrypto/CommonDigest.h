// Stands in for Darwin's <CommonCrypto/CommonDigest.h> in scripts/check-macos-syntax only: the
// SHA-256 calls and record the macOS sources use.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include <stdint.h>

typedef uint32_t CC_LONG;
#define CC_SHA256_DIGEST_LENGTH 32

typedef struct CC_SHA256state_st {
  uint32_t count[2];
  uint32_t hash[8];
  uint32_t wbuf[16];
} CC_SHA256_CTX;

extern "C" {
int CC_SHA256_Init(CC_SHA256_CTX* c);
int CC_SHA256_Update(CC_SHA256_CTX* c, const void* data, CC_LONG len);
int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* c);
}
