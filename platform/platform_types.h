// Types shared by every service of the platform layer.
#pragma once

#include <stdint.h>

#include "../sdk/orbi_filter.h"

typedef int32_t OSStatus;
typedef uint8_t Boolean;
typedef unsigned char Str255[256];
typedef const unsigned char* ConstStr255Param;

typedef struct OpaqueWindowPtr* WindowRef;
typedef struct OpaqueControlRef* ControlRef;
typedef struct OpaqueGrafPtr* CGrafPtr;
typedef struct OpaqueGDHandle* GDHandle;

enum {
    eventNotHandledErr = -9874,
    paramErr = -50,
    unimpErr = -4,
    dupFNErr = -48,
    fnfErr = -43
};

// Pixel loops: GCC vectorises them at -O2 only when asked; clang does anyway.
#if defined(__GNUC__) && !defined(__clang__)
#define ORBI_VECTORIZE __attribute__((optimize("tree-vectorize")))
#else
#define ORBI_VECTORIZE
#endif

// Length-prefixed string from a C string, cut at 255 characters.
void PlatformCToPStr(const char* c, Str255 out);
