// The scaled copy: placement of the source rectangle on the destination
// rectangle, sampling in both modes, clipping, opacity and its failure points.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/faults.h"
#include "render/render.h"

namespace {

// An offscreen over a buffer of its own; pixel bytes A, R, G, B.
struct Image {
    int w, h;
    std::vector<uint8_t> px;
    GWorldPtr world = nullptr;
    Image(int w_, int h_, uint8_t fill) : w(w_), h(h_), px((size_t)w_ * h_ * 4, fill) {
        Rect b = {0, 0, (int16_t)h, (int16_t)w};
        EXPECT_EQ(QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &b, nullptr, nullptr, 0, px.data(), w * 4), 0);
    }
    ~Image() { DisposeGWorld(world); }
    uint8_t* at(int x, int y) { return &px[((size_t)y * w + x) * 4]; }
    // A distinct colour per pixel, and a transparent first byte that must be ignored.
    void Pattern() {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint8_t* p = at(x, y);
                p[0] = 0;
                p[1] = (uint8_t)(x * 13 + 1);
                p[2] = (uint8_t)(y * 29 + 2);
                p[3] = (uint8_t)(x * 7 + y * 11 + 3);
            }
    }
};

bool Inside(const Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Every destination pixel outside rect still holds the fill byte.
void ExpectUntouchedOutside(Image& dst, const Rect& r, uint8_t fill) {
    for (int y = 0; y < dst.h; y++)
        for (int x = 0; x < dst.w; x++) {
            if (Inside(r, x, y)) continue;
            for (int ch = 0; ch < 4; ch++) ASSERT_EQ(dst.at(x, y)[ch], fill) << x << "," << y;
        }
}

TEST(ScaledCopy, ScaleOneIsAnExactCopyInBothModes) {
    for (uint8_t smooth : {0, 1}) {
        Image src(6, 5, 0), dst(8, 7, 0xCC);
        src.Pattern();
        Rect sr = {1, 2, 4, 5}, dr = {2, 3, 5, 6};
        CopyPixelsFromBufferToBuffer(src.world, dst.world, &sr, &dr, smooth);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 3; x++) {
                const uint8_t* s = src.at(2 + x, 1 + y);
                const uint8_t* d = dst.at(3 + x, 2 + y);
                EXPECT_EQ(d[0], 255);
                EXPECT_EQ(d[1], s[1]);
                EXPECT_EQ(d[2], s[2]);
                EXPECT_EQ(d[3], s[3]) << "smooth " << (int)smooth;
            }
        ExpectUntouchedOutside(dst, dr, 0xCC);
    }
}

// Nearest neighbour takes the source pixel under each destination pixel's
// centre, which is worked out here in floating point.
TEST(ScaledCopy, NearestTakesThePixelUnderTheCentre) {
    struct Case { int sw, sh, dw, dh; Rect sr, dr; } cases[] = {
        {3, 2, 6, 4, {0, 0, 2, 3}, {0, 0, 4, 6}},      // up by 2
        {8, 4, 4, 2, {0, 0, 4, 8}, {0, 0, 2, 4}},      // down by 2
        {3, 3, 7, 5, {0, 0, 3, 3}, {0, 0, 5, 7}},      // up, uneven
        {17, 9, 5, 4, {0, 0, 9, 17}, {0, 0, 4, 5}},    // down, uneven
        {10, 10, 12, 9, {2, 3, 7, 9}, {1, 2, 8, 11}},  // rectangles inside both buffers
    };
    for (const Case& k : cases) {
        Image src(k.sw, k.sh, 0), dst(k.dw, k.dh, 0xCC);
        src.Pattern();
        CopyPixelsFromBufferToBuffer(src.world, dst.world, &k.sr, &k.dr, 0);
        const double sx = (double)(k.sr.right - k.sr.left) / (k.dr.right - k.dr.left);
        const double sy = (double)(k.sr.bottom - k.sr.top) / (k.dr.bottom - k.dr.top);
        for (int y = k.dr.top; y < k.dr.bottom; y++)
            for (int x = k.dr.left; x < k.dr.right; x++) {
                int ix = k.sr.left + (int)floor((x - k.dr.left + 0.5) * sx);
                int iy = k.sr.top + (int)floor((y - k.dr.top + 0.5) * sy);
                const uint8_t* s = src.at(ix, iy);
                const uint8_t* d = dst.at(x, y);
                ASSERT_EQ(d[0], 255);
                ASSERT_EQ(d[1], s[1]) << k.sw << "->" << k.dw << " at " << x << "," << y;
                ASSERT_EQ(d[2], s[2]) << k.sh << "->" << k.dh << " at " << x << "," << y;
                ASSERT_EQ(d[3], s[3]);
            }
        ExpectUntouchedOutside(dst, k.dr, 0xCC);
    }
}

// Bilinear against the textbook formula: sample between pixel centres,
// clamped at the buffer's edges; weights are kept in 1/256, so within 1.
TEST(ScaledCopy, BilinearFollowsTheTextbookFormula) {
    struct Case { int sw, sh, dw, dh; Rect sr, dr; } cases[] = {
        {2, 2, 4, 4, {0, 0, 2, 2}, {0, 0, 4, 4}},     {3, 3, 7, 5, {0, 0, 3, 3}, {0, 0, 5, 7}},
        {17, 9, 5, 4, {0, 0, 9, 17}, {0, 0, 4, 5}},   {16, 8, 40, 20, {0, 0, 8, 16}, {0, 0, 20, 40}},
        {10, 10, 12, 9, {2, 3, 7, 9}, {1, 2, 8, 11}},
    };
    for (const Case& k : cases) {
        Image src(k.sw, k.sh, 0), dst(k.dw, k.dh, 0xCC);
        src.Pattern();
        CopyPixelsFromBufferToBuffer(src.world, dst.world, &k.sr, &k.dr, 1);
        const double sx = (double)(k.sr.right - k.sr.left) / (k.dr.right - k.dr.left);
        const double sy = (double)(k.sr.bottom - k.sr.top) / (k.dr.bottom - k.dr.top);
        for (int y = k.dr.top; y < k.dr.bottom; y++)
            for (int x = k.dr.left; x < k.dr.right; x++) {
                double fx = k.sr.left + (x - k.dr.left + 0.5) * sx - 0.5;
                double fy = k.sr.top + (y - k.dr.top + 0.5) * sy - 0.5;
                int x0 = (int)floor(fx), y0 = (int)floor(fy);
                double wx = fx - x0, wy = fy - y0;
                auto clampX = [&](int v) { return v < 0 ? 0 : v >= k.sw ? k.sw - 1 : v; };
                auto clampY = [&](int v) { return v < 0 ? 0 : v >= k.sh ? k.sh - 1 : v; };
                for (int ch = 1; ch < 4; ch++) {
                    double v = src.at(clampX(x0), clampY(y0))[ch] * (1 - wx) * (1 - wy) +
                               src.at(clampX(x0 + 1), clampY(y0))[ch] * wx * (1 - wy) +
                               src.at(clampX(x0), clampY(y0 + 1))[ch] * (1 - wx) * wy +
                               src.at(clampX(x0 + 1), clampY(y0 + 1))[ch] * wx * wy;
                    ASSERT_NEAR(dst.at(x, y)[ch], v, 1.0) << k.sw << "->" << k.dw << " at " << x << "," << y;
                }
                ASSERT_EQ(dst.at(x, y)[0], 255);
            }
        ExpectUntouchedOutside(dst, k.dr, 0xCC);
    }
}

// Where an axis shrinks, smoothing takes the area-weighted mean of the source
// pixels under each destination pixel (a box, clamped at the buffer's edge);
// where it enlarges, bilinear as above. Worked out here in floating point,
// on a pattern that is not linear (a box and bilinear agree on linear ones).
TEST(ScaledCopy, ShrinkingTakesTheAreaWeightedMean) {
    struct Case { int sw, sh, dw, dh; Rect sr, dr; } cases[] = {
        {16, 8, 4, 2, {0, 0, 8, 16}, {0, 0, 2, 4}},        // 4 to 1 both ways
        {17, 9, 5, 4, {0, 0, 9, 17}, {0, 0, 4, 5}},        // uneven
        {300, 7, 7, 3, {0, 0, 7, 300}, {0, 0, 3, 7}},      // many pixels to one
        {40, 6, 10, 15, {0, 0, 6, 40}, {0, 0, 15, 10}},    // shrinks across, enlarges down
        {6, 40, 15, 10, {0, 0, 40, 6}, {0, 0, 10, 15}},    // enlarges across, shrinks down
        {30, 20, 12, 9, {3, 4, 17, 28}, {1, 2, 8, 9}},     // rectangles inside both buffers
        {20, 10, 8, 8, {-2, -3, 12, 23}, {0, 0, 8, 8}},    // a footprint past the buffer's edge
    };
    auto axis = [](int k, int start, int size, int dsize, int limit, std::vector<std::pair<int, double>>* taps) {
        taps->clear();
        auto clampIndex = [&](int v) { return v < 0 ? 0 : v >= limit ? limit - 1 : v; };
        const double scale = (double)size / dsize;
        if (dsize >= size) {
            double f = start + (k + 0.5) * scale - 0.5;
            int i = (int)floor(f);
            taps->push_back({clampIndex(i), 1 - (f - i)});
            taps->push_back({clampIndex(i + 1), f - i});
            return;
        }
        const double a = start + k * scale, b = a + scale;
        for (int i = (int)floor(a); i < b; i++) {
            double overlap = std::min<double>(b, i + 1) - std::max<double>(a, i);
            if (overlap > 0) taps->push_back({clampIndex(i), overlap / scale});
        }
    };
    for (const Case& k : cases) {
        Image src(k.sw, k.sh, 0), dst(k.dw, k.dh, 0xCC);
        for (int y = 0; y < k.sh; y++)
            for (int x = 0; x < k.sw; x++) {
                uint8_t* p = src.at(x, y);
                p[1] = (uint8_t)((x * x * 7 + y * 3) % 256);
                p[2] = (uint8_t)((x * 37 + y * y * 11) % 256);
                p[3] = (uint8_t)(((x ^ y) * 29) % 256);
            }
        CopyPixelsFromBufferToBuffer(src.world, dst.world, &k.sr, &k.dr, 1);
        std::vector<std::pair<int, double>> tx, ty;
        for (int y = k.dr.top; y < k.dr.bottom; y++)
            for (int x = k.dr.left; x < k.dr.right; x++) {
                // Only pixels whose centre lies over the image are drawn.
                const double cx = k.sr.left + (x - k.dr.left + 0.5) * (k.sr.right - k.sr.left) / (k.dr.right - k.dr.left);
                const double cy = k.sr.top + (y - k.dr.top + 0.5) * (k.sr.bottom - k.sr.top) / (k.dr.bottom - k.dr.top);
                if (cx < 0 || cx >= k.sw || cy < 0 || cy >= k.sh) {
                    ASSERT_EQ(dst.at(x, y)[1], 0xCC) << x << "," << y;
                    continue;
                }
                axis(x - k.dr.left, k.sr.left, k.sr.right - k.sr.left, k.dr.right - k.dr.left, k.sw, &tx);
                axis(y - k.dr.top, k.sr.top, k.sr.bottom - k.sr.top, k.dr.bottom - k.dr.top, k.sh, &ty);
                for (int ch = 1; ch < 4; ch++) {
                    double v = 0;
                    for (auto& a : ty)
                        for (auto& b : tx) v += src.at(b.first, a.first)[ch] * a.second * b.second;
                    ASSERT_NEAR(dst.at(x, y)[ch], v, 1.0) << k.sw << "x" << k.sh << "->" << k.dw << "x" << k.dh
                                                          << " at " << x << "," << y << " channel " << ch;
                }
                ASSERT_EQ(dst.at(x, y)[0], 255);
            }
        ExpectUntouchedOutside(dst, k.dr, 0xCC);
    }
}

// A 2-pixel white line on black, shrunk 4 to 1 across at every offset: the
// line's weight (the sum along a row) is kept, and it never vanishes.
TEST(ScaledCopy, AThinLineKeepsItsWeightWhenShrunk) {
    for (int offset = 0; offset < 8; offset++) {
        Image src(64, 4, 0), dst(16, 1, 0xCC);
        for (int y = 0; y < 4; y++)
            for (int x : {20 + offset, 21 + offset}) src.at(x, y)[1] = src.at(x, y)[2] = src.at(x, y)[3] = 255;
        Rect sr = {0, 0, 4, 64}, dr = {0, 0, 1, 16};
        CopyPixelsFromBufferToBuffer(src.world, dst.world, &sr, &dr, 1);
        int sum = 0;
        for (int x = 0; x < 16; x++) sum += dst.at(x, 0)[1];
        EXPECT_NEAR(sum * 4, 2 * 255, 4) << "line at " << 20 + offset;
    }
}

// The image is the whole source buffer: next to the source rectangle's edge,
// smoothing blends in the pixels beyond it, and clamps only at the buffer's
// edge.
TEST(ScaledCopy, BilinearSeesTheWholeSourceBuffer) {
    Image src(4, 1, 0), dst(4, 1, 0xCC);
    const uint8_t row[4] = {0, 100, 200, 250};
    for (int x = 0; x < 4; x++) src.at(x, 0)[1] = row[x];
    Rect sr = {0, 1, 1, 3}, dr = {0, 0, 1, 4};
    CopyPixelsFromBufferToBuffer(src.world, dst.world, &sr, &dr, 1);
    EXPECT_EQ(dst.at(0, 0)[1], 75);   // 0.75 of pixel 1, 0.25 of pixel 0 outside the rectangle
    EXPECT_EQ(dst.at(1, 0)[1], 125);
    EXPECT_EQ(dst.at(2, 0)[1], 175);
    EXPECT_EQ(dst.at(3, 0)[1], 213);  // 212.5, pixel 3 outside the rectangle

    Image wide(8, 1, 0xCC);
    Rect all = {0, 0, 1, 4}, wideRect = {0, 0, 1, 8};
    CopyPixelsFromBufferToBuffer(src.world, wide.world, &all, &wideRect, 1);
    EXPECT_EQ(wide.at(0, 0)[1], 0);    // clamped at the left edge
    EXPECT_EQ(wide.at(7, 0)[1], 250);  // and at the right
}

// A destination rectangle that reaches beyond the destination buffer: only
// pixels inside both are written, at the places the whole rectangle gives them.
TEST(ScaledCopy, ClipsToTheDestination) {
    for (uint8_t smooth : {0, 1}) {
        Image src(4, 4, 0), dst(3, 3, 0xCC);
        src.Pattern();
        Rect sr = {0, 0, 4, 4}, dr = {-1, -1, 3, 3};
        CopyPixelsFromBufferToBuffer(src.world, dst.world, &sr, &dr, smooth);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 3; x++) EXPECT_EQ(dst.at(x, y)[1], src.at(x + 1, y + 1)[1]) << x << "," << y;

        // A rectangle inside the buffer that covers part of it.
        Image part(5, 5, 0xCC);
        Rect half = {1, 1, 3, 4};
        CopyPixelsFromBufferToBuffer(src.world, part.world, &sr, &half, smooth);
        ExpectUntouchedOutside(part, half, 0xCC);
        EXPECT_EQ(part.at(1, 1)[0], 255);
        EXPECT_EQ(part.at(3, 2)[0], 255);
    }
}

TEST(ScaledCopy, EmptyRectanglesWriteNothing) {
    Image src(4, 4, 0), dst(4, 4, 0xCC);
    src.Pattern();
    Rect all = {0, 0, 4, 4}, empty = {2, 2, 2, 3}, outside = {5, 5, 8, 8};
    CopyPixelsFromBufferToBuffer(src.world, dst.world, &empty, &all, 0);
    CopyPixelsFromBufferToBuffer(src.world, dst.world, &all, &empty, 1);
    CopyPixelsFromBufferToBuffer(src.world, dst.world, &all, &outside, 0);
    ExpectUntouchedOutside(dst, Rect{0, 0, 0, 0}, 0xCC);
}

TEST(ScaledCopy, EachFailurePointWritesItsLineAndNothingElse) {
    struct Case { PlatformFaultPoint point; const char* line; } cases[] = {
        {kFaultColorSpace, "CopyPixelsFromBufferToBuffer_Mac2:  CGColorSpaceCreateDeviceRGB() failed!\n"},
        {kFaultDataProvider, "CopyPixelsFromBufferToBuffer_Mac:  CGDataProviderCreateWithData() failed!\n"},
        {kFaultImage, "CopyPixelsFromBufferToBuffer_Mac:  CGImageCreate() failed!\n"},
        {kFaultBitmapContext, "CopyPixelsFromBufferToBuffer_Mac2:  CGBitmapContextCreate() failed!\n"},
    };
    for (const Case& k : cases) {
        Image src(4, 4, 0), dst(4, 4, 0xCC);
        src.Pattern();
        Rect all = {0, 0, 4, 4};
        PlatformArmFault(k.point, 1);
        testing::internal::CaptureStdout();
        CopyPixelsFromBufferToBuffer(src.world, dst.world, &all, &all, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.line);
        ExpectUntouchedOutside(dst, Rect{0, 0, 0, 0}, 0xCC);
        PlatformDisarmAllFaults();
    }
    // Without a destination, the destination context cannot be made.
    Image src(4, 4, 0);
    Rect all = {0, 0, 4, 4};
    testing::internal::CaptureStdout();
    CopyPixelsFromBufferToBuffer(src.world, nullptr, &all, &all, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CopyPixelsFromBufferToBuffer_Mac2:  CGBitmapContextCreate() failed!\n");
}

}  // namespace
