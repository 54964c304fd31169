// The sampling both scaled copies share: which source pixels make a
// destination pixel along one axis, and their weights (scaled_copy.cpp tells
// the geometry).
#pragma once

#include <stdint.h>

#include <vector>

// Floor of a / b for b > 0.
inline int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The source index under the centre of destination step k.
inline int32_t NearestIndex(int32_t k, int32_t srcStart, int32_t srcSize, int32_t dstSize) {
    return srcStart + (int32_t)FloorDiv((2 * (int64_t)k + 1) * srcSize, 2 * (int64_t)dstSize);
}

// The two source indices around the centre of destination step k, measured
// between source pixel centres, and the weight of the second in 1/256.
inline void BilinearTaps(int32_t k, int32_t srcStart, int32_t srcSize, int32_t dstSize, int32_t limit,
                         int32_t* i0, int32_t* i1, int32_t* weight) {
    const int64_t num = (2 * (int64_t)k + 1) * srcSize - dstSize;
    const int64_t den = 2 * (int64_t)dstSize;
    int64_t q = FloorDiv(num, den);
    int64_t rem = num - q * den;
    int32_t w = (int32_t)((rem * 512 + den) / (2 * den));  // rem / den rounded to 1/256
    if (w == 256) {
        q++;
        w = 0;
    }
    int32_t a = srcStart + (int32_t)q, b = a + 1;
    // Clamped at the source buffer's edges.
    if (a < 0) a = 0;
    if (a > limit - 1) a = limit - 1;
    if (b < 0) b = 0;
    if (b > limit - 1) b = limit - 1;
    *i0 = a;
    *i1 = b;
    *weight = w;
}

// The source pixels that make destination step k along one axis, clamped
// to the buffer, and their weights, which sum to 1 << bits.
struct AxisTaps {
    int32_t bits;
    std::vector<int32_t> index, weight;
};

enum { kBoxBits = 12, kBilinearBits = 8 };

inline void AxisTapsOf(int32_t k, int32_t srcStart, int32_t srcSize, int32_t dstSize, int32_t limit, AxisTaps* t) {
    t->index.clear();
    t->weight.clear();
    if (dstSize >= srcSize) {
        int32_t a, b, w;
        BilinearTaps(k, srcStart, srcSize, dstSize, limit, &a, &b, &w);
        t->bits = kBilinearBits;
        t->index = {a, b};
        t->weight = {256 - w, w};
        return;
    }
    // Positions in 1/dstSize of a source pixel: the step covers [a, a + srcSize).
    // Each weight is the rounded share of the footprint up to the pixel's end
    // less that up to its start, so that they sum to exactly 1.
    t->bits = kBoxBits;
    const int64_t a = (int64_t)srcStart * dstSize + (int64_t)k * srcSize, b = a + srcSize;
    auto share = [&](int64_t to) { return (int32_t)(((to - a) * (2 << kBoxBits) + srcSize) / (2 * (int64_t)srcSize)); };
    for (int64_t i = FloorDiv(a, dstSize); i * dstSize < b; i++) {
        const int64_t lo = i * dstSize > a ? i * dstSize : a, hi = (i + 1) * dstSize < b ? (i + 1) * dstSize : b;
        t->index.push_back((int32_t)(i < 0 ? 0 : i > limit - 1 ? limit - 1 : i));
        t->weight.push_back(share(hi) - share(lo));
    }
}
