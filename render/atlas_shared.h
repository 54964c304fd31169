// What the atlas cut and the section uploads share: the texture size of a
// section, the GL's extensions, the walk along a texture's edge and the
// pixels across a section's border.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef GL_TEXTURE_STORAGE_HINT_APPLE
#define GL_TEXTURE_STORAGE_HINT_APPLE 0x85BC
#define GL_STORAGE_CACHED_APPLE 0x85BE
#endif

// What the GL may add to a texture's bytes for its own layout.
enum { kStorageSlack = 64 * 1024 };
// Rows padded to a cache line and the height to 4 rows.
inline size_t StorageSlack(int32_t height) { return (size_t)(height + 4) * 128 + kStorageSlack; }

// The current context's extension string (null without a context).
const char* GLExtensions(void);
// Texels of one section texture for a section of the given size
// (texture_limits.cpp).
int32_t TextureSizeFor(int32_t section, int32_t maxSize);

// The texels of the outermost ring of a w x h texture, each once.
template <typename Fn>
inline void ForEachEdgeTexel(int32_t w, int32_t h, Fn fn) {
    for (int32_t x = 0; x < w; x++) {
        fn(x, 0);
        fn(x, h - 1);
    }
    for (int32_t y = 1; y < h - 1; y++) {
        fn(0, y);
        fn(w - 1, y);
    }
}

// The atlas column and row across the border from an edge texel of the
// section at (left, top), sw x sh atlas pixels (-1: none on that side):
// columns wrap at 0/360 degrees, rows never cross a pole.
inline void BorderPartners(int32_t left, int32_t top, int32_t sw, int32_t sh, bool atLeft, bool atRight, bool atTop,
                          bool atBottom, int32_t* px, int32_t* py) {
    const int32_t gridW = 8 * sw, gridH = 4 * sh;
    *px = atLeft ? (left + gridW - 1) % gridW : atRight ? (left + sw) % gridW : -1;
    *py = atTop ? (top > 0 ? top - 1 : -1) : atBottom ? (top + sh < gridH ? top + sh : -1) : -1;
}
