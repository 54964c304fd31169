// Tile conversion: one plane of one delivered tile into the A, R, G, B
// composite. Pixels are handled as little-endian 32-bit words (A in the low
// byte), so each plane is one masked store per pixel that the compiler can
// vectorise.
#include <string.h>

#include "acquire/acquire.h"

typedef uint32_t __attribute__((may_alias, aligned(1))) Word;

static inline uint32_t Sample(const uint8_t* row, int32_t x, uint8_t) { return row[x]; }
// A host's rows need not start on an even address: read through memcpy.
static inline uint32_t Sample(const uint8_t* row, int32_t x, uint16_t) {
    uint16_t s;
    memcpy(&s, row + 2 * (size_t)x, 2);
    uint32_t v = (uint32_t)s >> 7;
    return v > 255 ? 255 : v;
}

template <typename S>
__attribute__((optimize("tree-vectorize"))) static void ConvertRows(uint8_t* dst, size_t dstRowBytes,
                                                                    const uint8_t* src, int32_t srcRowBytes,
                                                                    int32_t cols, int32_t rows, int32_t plane,
                                                                    int32_t numPlanes) {
    for (int32_t r = 0; r < rows; r++) {
        const uint8_t* s = src + (ptrdiff_t)srcRowBytes * r;
        Word* d = reinterpret_cast<Word*>(dst + dstRowBytes * r);
        if (numPlanes == 1) {
            for (int32_t x = 0; x < cols; x++) d[x] = 0xFFu | Sample(s, x, S()) * 0x01010100u;
        } else if (plane < 3) {
            const unsigned shift = 8u * (unsigned)(plane + 1);  // R, G or B
            const uint32_t keep = ~(0xFFu << shift);
            for (int32_t x = 0; x < cols; x++) d[x] = (d[x] & keep) | (Sample(s, x, S()) << shift);
        } else {
            for (int32_t x = 0; x < cols; x++) d[x] |= 0xFFu;
        }
    }
}

void ConvertTileToComposite(uint8_t* dst, size_t dstRowBytes, const void* src, int32_t srcRowBytes,
                            int32_t cols, int32_t rows, int32_t plane, int32_t numPlanes,
                            int32_t depth) {
    if (numPlanes > 1 && plane > 3) return;  // delivered, but carries nothing we show
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (depth == 8) {
        ConvertRows<uint8_t>(dst, dstRowBytes, s, srcRowBytes, cols, rows, plane, numPlanes);
    } else if (depth == 16) {
        ConvertRows<uint16_t>(dst, dstRowBytes, s, srcRowBytes, cols, rows, plane, numPlanes);
    }
}
