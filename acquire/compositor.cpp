// Tile conversion: one plane of one delivered tile into the A, R, G, B
// composite.
//
// The fast path handles pixels as little-endian 32-bit words (A in the low
// byte), so each plane is one masked store per pixel, 16 pixels at a time
// with SSE2 (16-bit samples clamped by a saturating pack). Its cost is memory, not arithmetic: a tile's rows lie a whole
// composite row apart, which the hardware prefetcher does not follow; so each
// row asks for the composite row some rows further on, and past the tile's
// bottom for the rows of the tiles to its right, which the host delivers
// next. (The composite starts on a cache line, see PlatformAllocPixels, so a
// tile's rows are whole lines when its width is a multiple of 16.)
#include <string.h>

#include "acquire/acquire.h"

typedef uint32_t __attribute__((may_alias, aligned(1))) Word;

// How far ahead the composite is fetched, in bytes of tile rows: enough to
// cover the memory's latency at the speed of the conversion. The lines go to
// the second-level cache (prefetcht1), which keeps many more fetches in
// flight than the first.
enum { kPrefetchBytes = 32768, kCacheLine = 64 };

static inline uint32_t Sample(const uint8_t* row, int32_t x, uint8_t) { return row[x]; }
// A host's rows need not start on an even address: read through memcpy.
static inline uint32_t Sample(const uint8_t* row, int32_t x, uint16_t) {
    uint16_t s;
    memcpy(&s, row + 2 * (size_t)x, 2);
    uint32_t v = (uint32_t)s >> 7;
    return v > 255 ? 255 : v;
}

static inline void PrefetchRow(const uint8_t* p, size_t bytes) {
    for (size_t b = 0; b < bytes; b += kCacheLine) __builtin_prefetch(p + b, 1, 2);
}

#if defined(__SSE2__)
#include <emmintrin.h>
// 16 samples as bytes: 8-bit samples as they are; 16-bit ones shifted right
// by 7 and clamped at 255 by the saturating pack (shifted, they are at most
// 511, positive as signed words).
static inline __m128i SampleBytes(const uint8_t* s, uint8_t) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}
static inline __m128i SampleBytes(const uint8_t* s, uint16_t) {
    const __m128i a = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), 7);
    const __m128i b = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), 7);
    return _mm_packus_epi16(a, b);
}

// 16 pixels of plane R, G or B: each byte into its place in the pixel's word.
template <int kShift, typename S>
static inline void ConvertPlane16(Word* d, const uint8_t* s) {
    const __m128i zero = _mm_setzero_si128(), keep = _mm_set1_epi32((int)~(0xFFu << kShift));
    const __m128i bytes = SampleBytes(s, S());
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
    __m128i* q = reinterpret_cast<__m128i*>(d);
    __m128i w0 = _mm_loadu_si128(q), w1 = _mm_loadu_si128(q + 1), w2 = _mm_loadu_si128(q + 2),
            w3 = _mm_loadu_si128(q + 3);
    w0 = _mm_or_si128(_mm_and_si128(w0, keep), _mm_slli_epi32(_mm_unpacklo_epi16(lo, zero), kShift));
    w1 = _mm_or_si128(_mm_and_si128(w1, keep), _mm_slli_epi32(_mm_unpackhi_epi16(lo, zero), kShift));
    w2 = _mm_or_si128(_mm_and_si128(w2, keep), _mm_slli_epi32(_mm_unpacklo_epi16(hi, zero), kShift));
    w3 = _mm_or_si128(_mm_and_si128(w3, keep), _mm_slli_epi32(_mm_unpackhi_epi16(hi, zero), kShift));
    _mm_storeu_si128(q, w0);
    _mm_storeu_si128(q + 1, w1);
    _mm_storeu_si128(q + 2, w2);
    _mm_storeu_si128(q + 3, w3);
}

template <int kShift, typename S>
static inline int32_t ConvertPlaneRow(Word* d, const uint8_t* s, int32_t cols) {
    int32_t x = 0;
    for (; x + 16 <= cols; x += 16) ConvertPlane16<kShift, S>(d + x, s + sizeof(S) * x);
    return x;
}
#endif

template <typename S>
ORBI_VECTORIZE static void ConvertRows(uint8_t* dst, size_t dstRowBytes,
                                                                    const uint8_t* src, int32_t srcRowBytes,
                                                                    int32_t cols, int32_t rows, int32_t plane,
                                                                    int32_t numPlanes) {
    const size_t rowSpan = (size_t)cols * 4;
    int32_t distance = rowSpan ? (int32_t)(kPrefetchBytes / rowSpan) : 0;
    if (distance < 4) distance = 4;
    for (int32_t r = 0; r < rows; r++) {
        // Row r + distance, counted on into the tiles to the right. Only an
        // address is formed, never read: prefetching past the buffer's end
        // is harmless.
        const int32_t ahead = r + distance;
        PrefetchRow(dst + rowSpan * (size_t)(ahead / rows) + dstRowBytes * (size_t)(ahead % rows), rowSpan);

        const uint8_t* s = src + (ptrdiff_t)srcRowBytes * r;
        Word* d = reinterpret_cast<Word*>(dst + dstRowBytes * r);
        if (numPlanes == 1) {
            for (int32_t x = 0; x < cols; x++) d[x] = 0xFFu | Sample(s, x, S()) * 0x01010100u;
        } else if (plane < 3) {
            const unsigned shift = 8u * (unsigned)(plane + 1);  // R, G or B
            const uint32_t keep = ~(0xFFu << shift);
            int32_t x = 0;
#if defined(__SSE2__)
            if (plane == 0) x = ConvertPlaneRow<8, S>(d, s, cols);
            else if (plane == 1) x = ConvertPlaneRow<16, S>(d, s, cols);
            else x = ConvertPlaneRow<24, S>(d, s, cols);
#endif
            for (; x < cols; x++) d[x] = (d[x] & keep) | (Sample(s, x, S()) << shift);
        } else {
            for (int32_t x = 0; x < cols; x++) d[x] |= 0xFFu;
        }
    }
}

void ConvertTileToComposite(uint8_t* dst, size_t dstRowBytes, const void* src, int32_t srcRowBytes,
                            int32_t cols, int32_t rows, int32_t plane, int32_t numPlanes,
                            int32_t depth) {
    if (numPlanes > 1 && plane > 3) return;  // delivered, but carries nothing we show
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    ConvertTileToCompositePlain(dst, dstRowBytes, src, srcRowBytes, cols, rows, plane, numPlanes, depth);
    return;
#endif
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (depth == 8) {
        ConvertRows<uint8_t>(dst, dstRowBytes, s, srcRowBytes, cols, rows, plane, numPlanes);
    } else if (depth == 16) {
        ConvertRows<uint16_t>(dst, dstRowBytes, s, srcRowBytes, cols, rows, plane, numPlanes);
    }
}

// The reference: byte by byte, as the composite's format reads.
void ConvertTileToCompositePlain(uint8_t* dst, size_t dstRowBytes, const void* src, int32_t srcRowBytes,
                                 int32_t cols, int32_t rows, int32_t plane, int32_t numPlanes,
                                 int32_t depth) {
    if (depth != 8 && depth != 16) return;
    for (int32_t r = 0; r < rows; r++) {
        const uint8_t* s = static_cast<const uint8_t*>(src) + (ptrdiff_t)srcRowBytes * r;
        uint8_t* d = dst + dstRowBytes * r;
        for (int32_t x = 0; x < cols; x++, d += 4) {
            uint32_t v;
            if (depth == 8) {
                v = s[x];
            } else {
                uint16_t sample;
                memcpy(&sample, s + 2 * (size_t)x, 2);
                v = (uint32_t)sample >> 7;
                if (v > 255) v = 255;
            }
            if (numPlanes == 1) {
                d[0] = 255;
                d[1] = d[2] = d[3] = (uint8_t)v;
            } else if (plane < 3) {
                d[1 + plane] = (uint8_t)v;
            } else if (plane == 3) {
                d[0] = 255;
            }
        }
    }
}
