// Offscreen images over caller-owned pixel buffers. A wrapper never owns or
// frees its buffer.
#pragma once

#include "platform_types.h"

typedef struct OpaqueGWorld* GWorldPtr;
typedef struct OpaquePixMap** PixMapHandle;

enum { k32ARGBPixelFormat = 32 };

OSErr QTNewGWorldFromPtr(GWorldPtr* out, uint32_t pixelFormat, const Rect* bounds,
                         void* colorTable, void* device, uint32_t flags, void* baseAddr,
                         int32_t rowBytes);
void DisposeGWorld(GWorldPtr world);
PixMapHandle GetGWorldPixMap(GWorldPtr world);
void* GetPixBaseAddr(PixMapHandle pm);
Rect* GetPortBounds(GWorldPtr world, Rect* bounds);
int32_t PlatformGWorldRowBytes(GWorldPtr world);
// Number of wrappers alive (for leak checks in tests).
int PlatformGWorldCount(void);
