// Tile conversion: one plane of one delivered tile into the A, R, G, B
// composite.
#include <string.h>

#include "acquire/acquire.h"

static inline uint8_t Sample16To8(uint16_t s) {
    unsigned v = s >> 7;
    return v > 255 ? 255 : (uint8_t)v;
}

template <typename Sample, uint8_t (*Convert)(Sample)>
static void ConvertRows(uint8_t* dst, size_t dstRowBytes, const uint8_t* src, int32_t srcRowBytes,
                        int32_t cols, int32_t rows, int32_t plane, int32_t numPlanes) {
    for (int32_t r = 0; r < rows; r++) {
        const Sample* s = reinterpret_cast<const Sample*>(src + (ptrdiff_t)srcRowBytes * r);
        uint8_t* d = dst + dstRowBytes * r;
        if (numPlanes == 1) {
            for (int32_t x = 0; x < cols; x++, d += 4) {
                uint8_t v = Convert(s[x]);
                d[0] = 255;
                d[1] = d[2] = d[3] = v;
            }
        } else if (plane < 3) {
            uint8_t* c = d + 1 + plane;  // R, G or B
            for (int32_t x = 0; x < cols; x++, c += 4) *c = Convert(s[x]);
        } else {
            for (int32_t x = 0; x < cols; x++, d += 4) *d = 255;
        }
    }
}

static inline uint8_t Sample8(uint8_t s) { return s; }

void ConvertTileToComposite(uint8_t* dst, size_t dstRowBytes, const void* src, int32_t srcRowBytes,
                            int32_t cols, int32_t rows, int32_t plane, int32_t numPlanes,
                            int32_t depth) {
    if (numPlanes > 1 && plane > 3) return;  // delivered, but carries nothing we show
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (depth == 8) {
        ConvertRows<uint8_t, Sample8>(dst, dstRowBytes, s, srcRowBytes, cols, rows, plane, numPlanes);
    } else if (depth == 16) {
        ConvertRows<uint16_t, Sample16To8>(dst, dstRowBytes, s, srcRowBytes, cols, rows, plane, numPlanes);
    }
}
