// The host's tile delivery: every tile of every plane of odd-sized documents
// holds exactly the document's samples (the fast gather of one 8-bit plane
// of RGB included).
#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "host/file/file_host.h"

namespace {

TEST(FastHostTiles, EveryPlaneOfEveryTileHoldsTheDocumentsSamples) {
    // Each tile size leaves clipped tiles at the right and the bottom: 100 x 37 at 33 ends in a
    // column 1 wide and a row 4 high.
    struct Doc { int32_t w, h, channels, depth; int16_t tile; } docs[] = {
        {1, 1, 3, 8, 256}, {17, 3, 3, 8, 16}, {100, 37, 3, 8, 33}, {300, 20, 3, 8, 64},
        {61, 9, 4, 8, 16}, {45, 7, 3, 16, 16}, {33, 5, 1, 8, 17}, {48, 4, 2, 8, 20},
    };
    // The fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (const Doc& d : docs) {
        HostImage image;
        image.width = d.w, image.height = d.h, image.channels = d.channels, image.depth = d.depth;
        image.pixels.resize(HostImageRowBytes(image) * d.h);
        for (uint8_t& b : image.pixels) b = (uint8_t)rng();
        HostRunOptions options;
        options.tileWidth = options.tileHeight = d.tile;
        HostSetUpRecord(&image, options);
        FilterRecord* record = HostFilterRecord();
        // Makes advanceState read outRect32, the rectangle set below, rather than the 16-bit
        // outRect.
        HostBigDocument()->PluginUsing32BitCoordinates = 1;
        const int bytes = d.depth / 8;
        for (int plane = 0; plane < d.channels; plane++) {
            // With lo and hi equal the tile holds one sample per pixel, so its column step is
            // bytes, not channels times bytes.
            record->outLoPlane = record->outHiPlane = (int16_t)plane;
            for (int top = 0; top < d.h; top += d.tile)
                for (int left = 0; left < d.w; left += d.tile) {
                    const int bottom = std::min(top + d.tile, d.h), right = std::min(left + d.tile, d.w);
                    HostBigDocument()->outRect32 = VRect{top, left, bottom, right};
                    ASSERT_EQ(record->advanceState(), 0);
                    const uint8_t* tile = static_cast<const uint8_t*>(record->outData);
                    for (int y = top; y < bottom; y++)
                        for (int x = left; x < right; x++) {
                            // The document interleaves its planes: in the 17 x 3 one, plane 1 at
                            // (2, 1) is sample (1 * 17 + 2) * 3 + 1 = 58.
                            const uint8_t* want =
                                &image.pixels[(((size_t)y * d.w + x) * d.channels + plane) * bytes];
                            const uint8_t* got = tile + (size_t)(y - top) * record->outRowBytes + (x - left) * bytes;
                            ASSERT_EQ(memcmp(want, got, bytes), 0)
                                << d.w << " x " << d.h << " x " << d.channels << ", plane " << plane << " at " << x
                                << "," << y;
                        }
                }
        }
    }
}

}  // namespace
