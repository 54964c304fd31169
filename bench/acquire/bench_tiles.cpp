// Tile conversion of an 8192 x 4096 RGB document, 8 and 16 bits, tiles of 256
// and 64, against a plain memcpy of the same samples in the same run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "acquire/acquire.h"

static const int kW = 8192, kH = 4096, kPlanes = 3;

static double Seconds(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One pass over every plane and tile, as Start makes it; the host's tile
// buffer is the same memory for each tile, as a host reuses its buffer.
template <typename Work>
static double BestOf(int runs, Work work) {
    double best = 1e9;
    for (int i = 0; i < runs; i++) {
        double t0 = Seconds();
        work();
        best = std::min(best, Seconds() - t0);
    }
    return best;
}

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    std::vector<uint8_t> composite((size_t)kW * kH * 4, 0);
    std::vector<uint8_t> plain((size_t)kW * kH * 2 * kPlanes, 0);
    std::vector<uint8_t> compositeCopy(composite.size(), 1);
    // What a plane pass must touch: the composite rows it writes, copied whole.
    auto copyComposite = [&] {
        for (int p = 0; p < kPlanes; p++)
            for (int y = 0; y < kH; y++)
                memcpy(&compositeCopy[(size_t)y * kW * 4], &composite[(size_t)y * kW * 4], (size_t)kW * 4);
    };
    copyComposite();
    double tComposite = BestOf(runs, copyComposite);
    printf("memcpy of the composite rows, once per plane: %.1f ms\n", tComposite * 1e3);
    printf("%-28s %10s %12s %14s %10s %14s\n", "case", "ms", "MB/s (src)", "sample memcpy", "ratio", "ratio (rows)");
    for (int depth : {8, 16}) {
        for (int tile : {256, 64}) {
            int bytes = depth / 8;
            std::vector<uint8_t> src((size_t)tile * tile * bytes);
            for (size_t i = 0; i < src.size(); i++) src[i] = (uint8_t)(i * 31);
            auto convert = [&] {
                for (int p = 0; p < kPlanes; p++)
                    for (int y = 0; y < kH; y += tile)
                        for (int x = 0; x < kW; x += tile) {
                            int cols = std::min(tile, kW - x), rows = std::min(tile, kH - y);
                            ConvertTileToComposite(&composite[((size_t)y * kW + x) * 4], (size_t)kW * 4, src.data(),
                                                   tile * bytes, cols, rows, p, kPlanes, depth);
                        }
            };
            // The same samples copied row by row into a plane buffer.
            auto copy = [&] {
                for (int p = 0; p < kPlanes; p++)
                    for (int y = 0; y < kH; y += tile)
                        for (int x = 0; x < kW; x += tile) {
                            int cols = std::min(tile, kW - x), rows = std::min(tile, kH - y);
                            uint8_t* dst = &plain[((size_t)p * kH * kW + (size_t)y * kW + x) * bytes];
                            for (int r = 0; r < rows; r++)
                                memcpy(dst + (size_t)r * kW * bytes, &src[(size_t)r * tile * bytes], (size_t)cols * bytes);
                        }
            };
            convert();
            copy();
            double tc = BestOf(runs, convert), tm = BestOf(runs, copy);
            double mb = (double)kW * kH * kPlanes * bytes / 1e6;
            char name[64];
            snprintf(name, sizeof name, "RGB %2d-bit, tiles %d", depth, tile);
            printf("%-28s %10.1f %12.0f %14.1f %10.2f %14.2f\n", name, tc * 1e3, mb / tc, tm * 1e3, tc / tm,
                   tc / tComposite);
        }
    }
    return 0;
}
