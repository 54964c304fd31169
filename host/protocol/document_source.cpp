// What every source of interleaved samples needs: planes gathered from
// interleaved rows into the tile buffer.
#include <string.h>

#include "host/protocol/protocol.h"

#if defined(__x86_64__)
// One 8-bit plane of RGB samples, 16 at a time: three loads and three byte
// shuffles (SSSE3) where the plain loop takes one sample a step.
__attribute__((target("ssse3"))) static int32_t GatherRGBPlane(const uint8_t* src, uint8_t* dst, int32_t cols) {
    typedef char V16 __attribute__((vector_size(16)));
    static const V16 kA = {0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    static const V16 kB = {-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1};
    static const V16 kC = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13};
    int32_t x = 0;
    // The loads of 16 samples from 3 x reach byte 3 x + 47; one pixel to spare
    // keeps them inside the row for any plane.
    for (; x + 17 <= cols; x += 16) {
        V16 a, b, c;
        memcpy(&a, src + 3 * x, 16);
        memcpy(&b, src + 3 * x + 16, 16);
        memcpy(&c, src + 3 * x + 32, 16);
        V16 out = (V16)__builtin_ia32_pshufb128(a, kA) | (V16)__builtin_ia32_pshufb128(b, kB) |
                  (V16)__builtin_ia32_pshufb128(c, kC);
        memcpy(dst + x, &out, 16);
    }
    return x;
}
static const bool kHasSSSE3 = __builtin_cpu_supports("ssse3");
#endif

template <typename Sample>
static void GatherPlanes(const uint8_t* src0, size_t srcRowBytes, int32_t channels, int32_t cols, int32_t rows,
                         int32_t lo, int32_t n, uint8_t* dst0, size_t dstRowBytes) {
    for (int32_t y = 0; y < rows; y++) {
        const Sample* src = reinterpret_cast<const Sample*>(src0 + (size_t)y * srcRowBytes) + lo;
        Sample* dst = reinterpret_cast<Sample*>(dst0 + (size_t)y * dstRowBytes);
        if (n == 1) {
            int32_t x = 0;
#if defined(__x86_64__)
            if (sizeof(Sample) == 1 && channels == 3 && kHasSSSE3) {
                x = GatherRGBPlane(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), cols);
                src += 3 * x;
            }
#endif
            for (; x < cols; x++, src += channels) dst[x] = *src;
        } else {
            for (int32_t x = 0; x < cols; x++, src += channels, dst += n) memcpy(dst, src, n * sizeof(Sample));
        }
    }
}

void HostGatherPlanes(const uint8_t* src, size_t srcRowBytes, int32_t channels, int32_t depth, int32_t cols,
                      int32_t rows, int32_t lo, int32_t n, uint8_t* dst, size_t dstRowBytes) {
    if (depth == 16) GatherPlanes<uint16_t>(src, srcRowBytes, channels, cols, rows, lo, n, dst, dstRowBytes);
    else GatherPlanes<uint8_t>(src, srcRowBytes, channels, cols, rows, lo, n, dst, dstRowBytes);
}

