/*
 * Wraps a caller's pixel buffer in a small heap record that the accessors read back. The handle
 * from GetGWorldPixMap points into that record, so it is valid only until DisposeGWorld. The live
 * count changes only when a record is really made or deleted.
 */
#include "offscreen.h"

#include <new>

#include "faults.h"

struct OpaquePixMap {
    void* baseAddr;
};

struct OpaqueGWorld {
    OpaquePixMap pixMap;
    OpaquePixMap* pixMapPtr;  // the handle points here
    Rect bounds;
    int32_t rowBytes;
};

// ---- State: the live offscreen worlds ---------------------------------------
// Counted up by QTNewGWorldFromPtr and down by DisposeGWorld; it goes back to
// zero as the worlds go: no reset.
static int gLiveWorlds;

OSErr QTNewGWorldFromPtr(GWorldPtr* out, uint32_t pixelFormat, const Rect* bounds,
                         void* /*colorTable*/, void* /*device*/, uint32_t /*flags*/,
                         void* baseAddr, int32_t rowBytes) {
    if (!out) return paramErr;
    *out = nullptr;
    if (pixelFormat != k32ARGBPixelFormat || !bounds || !baseAddr) return paramErr;
    // With the origin at 0, right and bottom are the width and height.
    if (bounds->top != 0 || bounds->left != 0 || bounds->right <= 0 || bounds->bottom <= 0)
        return paramErr;
    // Four bytes a pixel: a width of 100 needs at least 400; a negative stride fails too.
    if (rowBytes < (int32_t)bounds->right * 4) return paramErr;
    // Comes before the allocation, so a hit leaves nothing to free or count.
    if (PlatformFaultHit(kFaultGWorld)) return memFullErr;
    auto* w = new (std::nothrow) OpaqueGWorld;
    if (!w) return memFullErr;
    w->pixMap.baseAddr = baseAddr;
    // Points into the same record; a copied struct would still point at the original's pixMap.
    w->pixMapPtr = &w->pixMap;
    w->bounds = *bounds;
    w->rowBytes = rowBytes;
    *out = w;
    gLiveWorlds++;
    return noErr;
}

void DisposeGWorld(GWorldPtr world) {
    if (!world) return;
    delete world;
    gLiveWorlds--;
}

PixMapHandle GetGWorldPixMap(GWorldPtr world) { return world ? &world->pixMapPtr : nullptr; }

void* GetPixBaseAddr(PixMapHandle pm) { return pm && *pm ? (*pm)->baseAddr : nullptr; }

Rect* GetPortBounds(GWorldPtr world, Rect* bounds) {
    if (world && bounds) *bounds = world->bounds;
    return bounds;
}

int32_t PlatformGWorldRowBytes(GWorldPtr world) { return world ? world->rowBytes : 0; }

int PlatformGWorldCount(void) { return gLiveWorlds; }
