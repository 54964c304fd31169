// Tile conversion into the A, R, G, B composite.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "acquire/acquire.h"

namespace {

// Runs ConvertTileToComposite on tiny hand-made tiles and reads single pixels back in memory order
// A, R, G, B. Each case starts from a new Canvas filled with 7, so a byte that no longer holds 7
// has been written. The expected pixels therefore check both the values written and the bytes left
// alone, and the tests share no state.
struct Pixel {
    uint8_t a, r, g, b;
    bool operator==(const Pixel& o) const { return a == o.a && r == o.r && g == o.g && b == o.b; }
};

// A 3 x 2 tile converted into a 5-wide composite at column 1, row 1; the
// sentinel 7 marks bytes nothing may touch.
struct Canvas {
    static constexpr int W = 5, H = 4;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(W * H * 4, 7);
    // A row is W * 4 = 20 bytes, so At(1, 1) points at byte 24. The coordinates are not checked
    // against the canvas.
    uint8_t* At(int x, int y) { return &bytes[(y * W + x) * 4]; }
    Pixel Get(int x, int y) { uint8_t* p = At(x, y); return Pixel{p[0], p[1], p[2], p[3]}; }
};

TEST(Compositor, EightBitGrayWritesWholePixel) {
    Canvas c;
    const uint8_t tile[2][4] = {{200, 0, 255, 99}, {1, 2, 3, 99}};  // row stride 4, 3 used
    ConvertTileToComposite(c.At(1, 1), Canvas::W * 4, tile, 4, 3, 2, 0, 1, 8);
    EXPECT_EQ(c.Get(1, 1), (Pixel{255, 200, 200, 200}));
    EXPECT_EQ(c.Get(3, 1), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(c.Get(3, 2), (Pixel{255, 3, 3, 3}));
    // Outside the tile: untouched, the stride's spare sample is not used.
    EXPECT_EQ(c.Get(0, 1), (Pixel{7, 7, 7, 7}));
    EXPECT_EQ(c.Get(4, 1), (Pixel{7, 7, 7, 7}));
    EXPECT_EQ(c.Get(1, 0), (Pixel{7, 7, 7, 7}));
    EXPECT_EQ(c.Get(1, 3), (Pixel{7, 7, 7, 7}));
}

TEST(Compositor, SixteenBitSamplesShiftBySevenAndSaturate) {
    // The cap matters from 32768 on: 32768 >> 7 is 256, which would wrap to 0 in a byte, while
    // 32767 >> 7 is exactly 255.
    struct Case { uint16_t in; uint8_t out; } cases[] = {
        {0, 0}, {127, 0}, {128, 1}, {32767, 255}, {32768, 255}, {65535, 255}, {16384, 128}};
    for (const Case& k : cases) {
        Canvas c;
        uint16_t tile[1] = {k.in};
        ConvertTileToComposite(c.At(0, 0), Canvas::W * 4, tile, 2, 1, 1, 0, 1, 16);
        EXPECT_EQ(c.Get(0, 0), (Pixel{255, k.out, k.out, k.out})) << k.in;
    }
}

// Two planes count as colour, not gray: they fill R and G and leave B at 7. Plane 3 sets alpha to
// 255 whatever its sample, here 50, and plane 4 writes nothing.
TEST(Compositor, ColourPlanesFillTheirOwnByte) {
    // plane, planes, expected pixel after writing sample 50 into a sentinel pixel
    struct Case { int plane, planes; Pixel expect; } cases[] = {
        {0, 3, {7, 50, 7, 7}},   {1, 3, {7, 7, 50, 7}},   {2, 3, {7, 7, 7, 50}},
        {0, 2, {7, 50, 7, 7}},   {1, 2, {7, 7, 50, 7}},   {3, 4, {255, 7, 7, 7}},
        {4, 5, {7, 7, 7, 7}},
    };
    for (const Case& k : cases) {
        for (int depth : {8, 16}) {
            Canvas c;
            // 50 << 7 is 6400, which shifts back to 50, so both depths share one expected pixel.
            uint16_t s16[2] = {50 << 7, 50 << 7};
            uint8_t s8[2] = {50, 50};
            const void* src = depth == 8 ? static_cast<const void*>(s8) : s16;
            ConvertTileToComposite(c.At(2, 2), Canvas::W * 4, src, depth == 8 ? 2 : 4, 2, 1, k.plane, k.planes, depth);
            EXPECT_EQ(c.Get(2, 2), k.expect) << "plane " << k.plane << " of " << k.planes << " depth " << depth;
            EXPECT_EQ(c.Get(3, 2), k.expect);
            EXPECT_EQ(c.Get(4, 2), (Pixel{7, 7, 7, 7}));
        }
    }
}

TEST(Compositor, OtherDepthsWriteNothing) {
    for (int depth : {1, 32, 0, 24}) {
        Canvas c;
        // All bits are set so that a stray write would differ from the sentinel 7.
        uint32_t tile[2] = {0xFFFFFFFF, 0xFFFFFFFF};
        for (int planes : {1, 3})
            for (int plane = 0; plane < planes; plane++)
                ConvertTileToComposite(c.At(0, 0), Canvas::W * 4, tile, 8, 2, 1, plane, planes, depth);
        EXPECT_EQ(c.bytes, std::vector<uint8_t>(Canvas::W * Canvas::H * 4, 7)) << depth;
    }
}

}  // namespace
