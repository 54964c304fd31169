// The fast scaled copy: the same bytes as the plain one (scaled_copy.cpp),
// with each column's taps worked out once instead of once a pixel, pixels
// read and written as little-endian words (A in the low byte), a row whose
// source rows and weight equal the previous row's copied from it, and the
// rows split across the cores. Each row depends only on its own index, so the
// result is the same whatever the number of threads.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "platform/faults.h"
#include "platform/threads.h"
#include "render/render.h"
#include "render/scaled_copy_taps.h"

namespace {

// When smoothing shrinks either axis: the taps of every drawn column (byte
// offsets in a source row) and of every row of the copy (source rows), with
// their weights, as AxisTapsOf gives them.
struct BoxTables {
    int32_t bitsX, bitsY;
    // Column i's taps at i x colTaps: every column padded to the most taps
    // any has, with weight 0, so that the loop over them runs alike for all.
    int32_t colTaps;
    std::vector<int32_t> colOffset;
    std::vector<uint16_t> colWeight;
    std::vector<int32_t> rowFirst, rowIndex;  // likewise for row y0 + r
    std::vector<uint16_t> rowWeight;
};

struct FastCopy {
    const ScaledCopy* c;
    const BoxTables* box;   // null: nearest, or bilinear both ways
    int32_t vx0, vx1;       // destination columns whose centre lies over the image
    const int32_t* tap0;    // byte offset in a source row: nearest, or the first bilinear tap
    const int32_t* tap1;    // the second bilinear tap
    const uint16_t* wx;     // weight of the second tap, 0..255
    int32_t span0, span1;   // the bytes of a source row that the taps read
};

enum { kPrefetchRows = 2 };

inline uint32_t LoadWord(const uint8_t* p) {
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}

inline void StoreWord(uint8_t* p, uint32_t w) { memcpy(p, &w, 4); }

// A resampled pixel, given as an A, R, G, B word with A in the low byte, in
// the destination's order: A, R, G, B again, or R, G, B, A (the order in
// which the GL stores an RGBA8 texture), each with A = 255.
enum PixelOrder { kARGB, kRGBA };
template <PixelOrder order>
inline uint32_t Opaque(uint32_t argb) {
    return order == kARGB ? argb | 0xFFu : (argb >> 8) | 0xFF000000u;
}

// Destination row y's source rows and weight; false when the row is not drawn.
inline bool RowTaps(const ScaledCopy* c, int32_t y, int32_t* y0, int32_t* y1, int32_t* wy) {
    const int32_t sh = c->srcRect.bottom - c->srcRect.top, dh = c->dstRect.bottom - c->dstRect.top;
    const int32_t ky = y - c->dstRect.top;
    const int32_t sy = NearestIndex(ky, c->srcRect.top, sh, dh);
    if (sy < 0 || sy >= c->srcHeight) return false;
    if (!c->smooth) {
        *y0 = *y1 = sy;
        *wy = 0;
        return true;
    }
    BilinearTaps(ky, c->srcRect.top, sh, dh, c->srcHeight, y0, y1, wy);
    return true;
}

template <PixelOrder order>
void NearestRow(const FastCopy& f, const uint8_t* row, uint8_t* out) {
    const int32_t n = f.vx1 - f.vx0;
    const int32_t* tap = f.tap0;
    uint8_t* q = out + (size_t)f.vx0 * 4;
    for (int32_t i = 0; i < n; i++) StoreWord(q + 4 * (size_t)i, Opaque<order>(LoadWord(row + tap[i])));
}

// Scale 1: the taps run on one by one from the first.
template <PixelOrder order>
ORBI_VECTORIZE void ExactRow(const FastCopy& f, const uint8_t* row, uint8_t* out) {
    const int32_t n = f.vx1 - f.vx0;
    const uint8_t* s = row + f.tap0[0];
    uint8_t* q = out + (size_t)f.vx0 * 4;
    for (int32_t i = 0; i < n; i++) StoreWord(q + 4 * (size_t)i, Opaque<order>(LoadWord(s + 4 * (size_t)i)));
}

template <PixelOrder order>
void BilinearRow(const FastCopy& f, const uint8_t* row0, const uint8_t* row1, int32_t wy, uint8_t* out) {
    const int32_t n = f.vx1 - f.vx0;
    const int32_t ay = 256 - wy;
    uint8_t* q = out + (size_t)f.vx0 * 4;
    for (int32_t i = 0; i < n; i++) {
        const int32_t wx = f.wx[i], ax = 256 - wx;
        const int32_t w00 = ax * ay, w01 = wx * ay, w10 = ax * wy, w11 = wx * wy;
        const uint32_t p00 = LoadWord(row0 + f.tap0[i]), p01 = LoadWord(row0 + f.tap1[i]);
        const uint32_t p10 = LoadWord(row1 + f.tap0[i]), p11 = LoadWord(row1 + f.tap1[i]);
        uint32_t word = 0;
        for (unsigned shift = 8; shift < 32; shift += 8) {
            const int32_t v = (int32_t)((p00 >> shift) & 0xFF) * w00 + (int32_t)((p01 >> shift) & 0xFF) * w01 +
                              (int32_t)((p10 >> shift) & 0xFF) * w10 + (int32_t)((p11 >> shift) & 0xFF) * w11;
            word |= (uint32_t)((v + 32768) >> 16) << shift;
        }
        StoreWord(q + 4 * (size_t)i, Opaque<order>(word));
    }
}

// A source pixel's R, G and B in fields of 21 bits, so that one product
// weighs all three: a weighted sum of a row's taps stays below 2^20 a field.
inline uint64_t Spread(uint32_t argb) {
    return (uint64_t)((argb >> 8) & 0xFF) | (uint64_t)((argb >> 16) & 0xFF) << 21 | (uint64_t)(argb >> 24) << 42;
}

// Source row sy filtered across by the column taps: R, G and B of each drawn
// column in the fields of Spread, at the columns' weight (1 << bitsX).
template <int32_t taps>
inline void FilterAcrossBy(const FastCopy& f, const uint8_t* row, uint64_t* h, int32_t m) {
    const BoxTables& b = *f.box;
    const int32_t n = f.vx1 - f.vx0;
    const int32_t* offset = b.colOffset.data();
    const uint16_t* weight = b.colWeight.data();
    const int32_t count = taps ? taps : m;
    for (int32_t i = 0; i < n; i++, offset += count, weight += count) {
        uint64_t sum = 0;
        for (int32_t t = 0; t < count; t++) sum += Spread(LoadWord(row + offset[t])) * weight[t];
        h[i] = sum;
    }
}

inline void FilterAcross(const FastCopy& f, int32_t sy, uint64_t* h) {
    const uint8_t* row = f.c->src + (size_t)sy * f.c->srcRowBytes;
    const int32_t m = f.box->colTaps;
    switch (m) {
        case 1: FilterAcrossBy<1>(f, row, h, m); break;
        case 2: FilterAcrossBy<2>(f, row, h, m); break;
        case 3: FilterAcrossBy<3>(f, row, h, m); break;
        case 4: FilterAcrossBy<4>(f, row, h, m); break;
        case 5: FilterAcrossBy<5>(f, row, h, m); break;
        default: FilterAcrossBy<0>(f, row, h, m); break;
    }
}

// Scratch of one part of the rows: the running sums of a row, one source
// row filtered across, and the last source row of the previous row kept
// filtered, which the next row shares when their footprints meet in it.
struct BoxScratch {
    std::vector<uint32_t> acc;
    std::vector<uint64_t> across, kept;
    int32_t keptRow = -1;
};

// Row r of the copy: each of its source rows filtered across, weighed by the
// row's weight and summed (three sums a pixel).
template <PixelOrder order>
void BoxRow(const FastCopy& f, int32_t r, BoxScratch* s, uint8_t* out) {
    const BoxTables& b = *f.box;
    const int32_t n = f.vx1 - f.vx0;
    uint32_t* acc = s->acc.data();
    memset(acc, 0, (size_t)n * 3 * sizeof(uint32_t));
    const int32_t j0 = b.rowFirst[r], j1 = b.rowFirst[r + 1];
    for (int32_t j = j0; j < j1; j++) {
        const int32_t sy = b.rowIndex[j];
        const uint64_t* h;
        if (sy == s->keptRow) {
            h = s->kept.data();
        } else if (j == j1 - 1) {
            FilterAcross(f, sy, s->kept.data());
            s->keptRow = sy;
            h = s->kept.data();
        } else {
            FilterAcross(f, sy, s->across.data());
            h = s->across.data();
        }
        const uint32_t wy = b.rowWeight[j];
        for (int32_t i = 0; i < n; i++) {
            uint32_t* a = acc + 3 * (size_t)i;
            a[0] += (uint32_t)(h[i] & 0x1FFFFF) * wy;
            a[1] += (uint32_t)((h[i] >> 21) & 0x1FFFFF) * wy;
            a[2] += (uint32_t)(h[i] >> 42) * wy;
        }
    }
    const uint32_t bits = (uint32_t)(b.bitsX + b.bitsY), half = 1u << (bits - 1);
    uint8_t* q = out + (size_t)f.vx0 * 4;
    for (int32_t i = 0; i < n; i++) {
        const uint32_t* a = acc + 3 * (size_t)i;
        const uint32_t word = ((a[0] + half) >> bits) << 8 | ((a[1] + half) >> bits) << 16 | ((a[2] + half) >> bits) << 24;
        StoreWord(q + 4 * (size_t)i, Opaque<order>(word));
    }
}

// Rows r and r - 1 of the copy read the same source rows with the same weights.
inline bool SameBoxRow(const BoxTables& b, int32_t r) {
    const int32_t a0 = b.rowFirst[r - 1], a1 = b.rowFirst[r], a2 = b.rowFirst[r + 1];
    if (a1 - a0 != a2 - a1) return false;
    for (int32_t j = 0; j < a1 - a0; j++)
        if (b.rowIndex[a0 + j] != b.rowIndex[a1 + j] || b.rowWeight[a0 + j] != b.rowWeight[a1 + j]) return false;
    return true;
}

template <PixelOrder order>
void BoxRows(const FastCopy& f, int32_t begin, int32_t end) {
    const ScaledCopy* c = f.c;
    BoxScratch scratch;
    scratch.acc.resize((size_t)(f.vx1 - f.vx0) * 3);
    scratch.across.resize((size_t)(f.vx1 - f.vx0));
    scratch.kept.resize((size_t)(f.vx1 - f.vx0));
    const uint8_t* last = nullptr;  // the previous drawn row of this part
    for (int32_t r = begin; r < end; r++) {
        const int32_t y = c->y0 + r;
        if (f.box->rowFirst[r] == f.box->rowFirst[r + 1]) continue;  // not drawn
        uint8_t* out = c->dst + (size_t)y * c->dstRowBytes;
        if (last && SameBoxRow(*f.box, r)) memcpy(out + (size_t)f.vx0 * 4, last + (size_t)f.vx0 * 4, (size_t)(f.vx1 - f.vx0) * 4);
        else BoxRow<order>(f, r, &scratch, out);
        last = out;
    }
}

// Asks for the source bytes that destination row y will read. A row of a
// section is one page of the atlas, where the hardware's prefetcher stops.
inline void PrefetchSourceRow(const FastCopy& f, int32_t y) {
    const ScaledCopy* c = f.c;
    int32_t y0, y1, wy;
    if (y >= c->y1 || !RowTaps(c, y, &y0, &y1, &wy)) return;
    for (int32_t k = 0; k < (y1 == y0 ? 1 : 2); k++) {
        const uint8_t* base = c->src + (size_t)(k ? y1 : y0) * c->srcRowBytes;
        for (int32_t b = f.span0; b < f.span1; b += 64) __builtin_prefetch(base + b, 0, 3);
    }
}

template <PixelOrder order>
void FastRows(const FastCopy& f, int32_t begin, int32_t end) {
    if (f.box) {
        BoxRows<order>(f, begin, end);
        return;
    }
    const ScaledCopy* c = f.c;
    const bool exact = !c->smooth && c->srcRect.right - c->srcRect.left == c->dstRect.right - c->dstRect.left;
    int32_t lastY0 = -1, lastY1 = -1, lastW = -1;
    const uint8_t* last = nullptr;  // the previous drawn row of this part
    for (int32_t ahead = c->y0 + begin; ahead < c->y0 + begin + kPrefetchRows; ahead++) PrefetchSourceRow(f, ahead);
    for (int32_t y = c->y0 + begin; y < c->y0 + end; y++) {
        PrefetchSourceRow(f, y + kPrefetchRows);
        int32_t y0, y1, wy;
        if (!RowTaps(c, y, &y0, &y1, &wy)) continue;
        uint8_t* out = c->dst + (size_t)y * c->dstRowBytes;
        if (last && y0 == lastY0 && y1 == lastY1 && wy == lastW) {
            memcpy(out + (size_t)f.vx0 * 4, last + (size_t)f.vx0 * 4, (size_t)(f.vx1 - f.vx0) * 4);
        } else {
            const uint8_t* row0 = c->src + (size_t)y0 * c->srcRowBytes;
            if (!c->smooth) {
                if (exact) ExactRow<order>(f, row0, out);
                else NearestRow<order>(f, row0, out);
            } else {
                BilinearRow<order>(f, row0, c->src + (size_t)y1 * c->srcRowBytes, wy, out);
            }
        }
        last = out;
        lastY0 = y0;
        lastY1 = y1;
        lastW = wy;
    }
}

}  // namespace

struct ScaledCopyPlan {
    FastCopy f;
    PixelOrder order;
    int32_t rows, minRows;
    int32_t* tap0;
    int32_t* tap1;
    uint16_t* wx;
    BoxTables* box;
};

// The tables of every column and row, as the plain rows work them out.
static BoxTables* MakeBoxTables(const ScaledCopy* c, int32_t vx0, int32_t vx1) {
    BoxTables* b = new (std::nothrow) BoxTables;
    if (!b) return nullptr;
    const int32_t sw = c->srcRect.right - c->srcRect.left, dw = c->dstRect.right - c->dstRect.left;
    const int32_t sh = c->srcRect.bottom - c->srcRect.top, dh = c->dstRect.bottom - c->dstRect.top;
    AxisTaps t;
    b->colTaps = 1;
    for (int32_t x = vx0; x < vx1; x++) {
        AxisTapsOf(x - c->dstRect.left, c->srcRect.left, sw, dw, c->srcWidth, &t);
        if ((int32_t)t.index.size() > b->colTaps) b->colTaps = (int32_t)t.index.size();
    }
    for (int32_t x = vx0; x < vx1; x++) {
        AxisTapsOf(x - c->dstRect.left, c->srcRect.left, sw, dw, c->srcWidth, &t);
        for (int32_t i = 0; i < b->colTaps; i++) {
            const bool tap = i < (int32_t)t.index.size();
            b->colOffset.push_back(4 * t.index[tap ? i : t.index.size() - 1]);
            b->colWeight.push_back(tap ? (uint16_t)t.weight[i] : 0);
        }
    }
    b->bitsX = dw >= sw ? kBilinearBits : kBoxBits;
    b->bitsY = dh >= sh ? kBilinearBits : kBoxBits;
    b->rowFirst.push_back(0);
    for (int32_t y = c->y0; y < c->y1; y++) {
        const int32_t ky = y - c->dstRect.top, sy = NearestIndex(ky, c->srcRect.top, sh, dh);
        if (sy >= 0 && sy < c->srcHeight) {
            AxisTapsOf(ky, c->srcRect.top, sh, dh, c->srcHeight, &t);
            for (size_t i = 0; i < t.index.size(); i++) {
                b->rowIndex.push_back(t.index[i]);
                b->rowWeight.push_back((uint16_t)t.weight[i]);
            }
        }
        b->rowFirst.push_back((int32_t)b->rowIndex.size());
    }
    return b;
}

ScaledCopyPlan* PlanFastScaledCopy(const ScaledCopy* c, uint8_t rgba) {
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    return nullptr;
#endif
    ScaledCopyPlan* plan = static_cast<ScaledCopyPlan*>(calloc(1, sizeof(ScaledCopyPlan)));
    if (!plan) return nullptr;
    plan->order = rgba ? kRGBA : kARGB;
    if (c->x1 <= c->x0 || c->y1 <= c->y0) return plan;  // nothing drawn
    const int32_t sw = c->srcRect.right - c->srcRect.left, dw = c->dstRect.right - c->dstRect.left;

    // The drawn columns: the source column under a centre grows with x, so
    // those over the image are one run.
    FastCopy f = {c, nullptr, c->x0, c->x0, nullptr, nullptr, nullptr, 0, 0};
    while (f.vx0 < c->x1) {
        int32_t sx = NearestIndex(f.vx0 - c->dstRect.left, c->srcRect.left, sw, dw);
        if (sx >= 0 && sx < c->srcWidth) break;
        f.vx0++;
    }
    f.vx1 = f.vx0;
    while (f.vx1 < c->x1) {
        int32_t sx = NearestIndex(f.vx1 - c->dstRect.left, c->srcRect.left, sw, dw);
        if (sx < 0 || sx >= c->srcWidth) break;
        f.vx1++;
    }
    const int32_t n = f.vx1 - f.vx0;
    if (n <= 0) return plan;

    // Column taps: at most 32767 columns, a few hundred KiB.
    plan->tap0 = static_cast<int32_t*>(malloc((size_t)n * sizeof(int32_t)));
    plan->tap1 = c->smooth ? static_cast<int32_t*>(malloc((size_t)n * sizeof(int32_t))) : nullptr;
    plan->wx = c->smooth ? static_cast<uint16_t*>(malloc((size_t)n * sizeof(uint16_t))) : nullptr;
    if (!plan->tap0 || (c->smooth && (!plan->tap1 || !plan->wx))) {
        FreeScaledCopyPlan(plan);
        return nullptr;
    }
    for (int32_t i = 0; i < n; i++) {
        const int32_t k = f.vx0 + i - c->dstRect.left;
        if (!c->smooth) {
            plan->tap0[i] = 4 * NearestIndex(k, c->srcRect.left, sw, dw);
        } else {
            int32_t a, b, w;
            BilinearTaps(k, c->srcRect.left, sw, dw, c->srcWidth, &a, &b, &w);
            plan->tap0[i] = 4 * a;
            plan->tap1[i] = 4 * b;
            plan->wx[i] = (uint16_t)w;
        }
    }
    const int32_t sh = c->srcRect.bottom - c->srcRect.top, dh = c->dstRect.bottom - c->dstRect.top;
    if (c->smooth && (dw < sw || dh < sh)) {
        plan->box = MakeBoxTables(c, f.vx0, f.vx1);
        if (!plan->box) {
            FreeScaledCopyPlan(plan);
            return nullptr;
        }
        f.box = plan->box;
    }
    f.tap0 = plan->tap0;
    f.tap1 = plan->tap1;
    f.wx = plan->wx;
    f.span0 = plan->tap0[0];
    f.span1 = (c->smooth ? plan->tap1[n - 1] : plan->tap0[n - 1]) + 4;
    plan->f = f;
    plan->rows = c->y1 - c->y0;
    // Parts of at least 64 Ki pixels, so that small copies stay on one thread.
    plan->minRows = (int32_t)(65536 / n);
    if (plan->minRows < 1) plan->minRows = 1;
    return plan;
}

int32_t ScaledCopyPlanRows(const ScaledCopyPlan* plan, int32_t* minRowsAPart) {
    if (minRowsAPart) *minRowsAPart = plan->minRows;
    return plan->rows;
}

void RunScaledCopyPlanRows(const ScaledCopyPlan* plan, int32_t begin, int32_t end) {
    if (plan->order == kARGB) FastRows<kARGB>(plan->f, begin, end);
    else FastRows<kRGBA>(plan->f, begin, end);
}

void FreeScaledCopyPlan(ScaledCopyPlan* plan) {
    if (!plan) return;
    free(plan->tap0);
    free(plan->tap1);
    free(plan->wx);
    delete plan->box;
    free(plan);
}

// False when the fast path cannot run (no memory for its tables, or a
// big-endian machine); nothing is written then.
static bool FastScaledCopy(const ScaledCopy* c, PixelOrder order) {
    ScaledCopyPlan* plan = PlanFastScaledCopy(c, order == kRGBA);
    if (!plan) return false;
    auto rows = [plan](int32_t begin, int32_t end) { RunScaledCopyPlanRows(plan, begin, end); };
    PlatformParallelRange(plan->rows, plan->minRows, rows);
    FreeScaledCopyPlan(plan);
    return true;
}

void ScaledCopyFast(const ScaledCopy* c) {
    if (!FastScaledCopy(c, kARGB)) ScaledCopyPlain(c);
}

void ScaledCopyFastSwizzledRGBA(const ScaledCopy* c) {
    if (FastScaledCopy(c, kRGBA)) return;
    // The plain copy, then each written pixel turned from A, R, G, B to
    // R, G, B, A.
    ScaledCopyPlain(c);
    const int32_t sw = c->srcRect.right - c->srcRect.left, sh = c->srcRect.bottom - c->srcRect.top;
    const int32_t dw = c->dstRect.right - c->dstRect.left, dh = c->dstRect.bottom - c->dstRect.top;
    for (int32_t y = c->y0; y < c->y1; y++) {
        const int32_t sy = NearestIndex(y - c->dstRect.top, c->srcRect.top, sh, dh);
        if (sy < 0 || sy >= c->srcHeight) continue;
        uint8_t* p = c->dst + (size_t)y * c->dstRowBytes + (size_t)c->x0 * 4;
        for (int32_t x = c->x0; x < c->x1; x++, p += 4) {
            const int32_t sx = NearestIndex(x - c->dstRect.left, c->srcRect.left, sw, dw);
            if (sx < 0 || sx >= c->srcWidth) continue;
            const uint8_t a = p[0];
            p[0] = p[1];
            p[1] = p[2];
            p[2] = p[3];
            p[3] = a;
        }
    }
}

