// Tile conversion of an 8192 x 4096 RGB document, 8 and 16 bits, tiles of 256
// and 64, against plain memcpys in the same run:
//  - composite rows: every composite row copied whole once per plane, the
//    bytes a plane pass must read and write (the target's measure);
//  - samples: the plane's samples copied tile by tile into a plane buffer.
// Each case alternates its runs with the memcpy's, best of N each, so that
// the machine's load changes both alike.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "acquire/acquire.h"
#include "bench/bench_machine.h"
#include "platform/pages.h"
#include "platform/threads.h"

static const int kW = 8192, kH = 4096, kPlanes = 3;

template <typename Work>
static double Time(Work work) {
    double t0 = Seconds();
    work();
    return Seconds() - t0;
}

int main(int argc, char** argv) {
    const int runs = argc > 1 ? atoi(argv[1]) : 9;
    const bool plain = argc > 2 && !strcmp(argv[2], "--plain");
    // Allocated as Start allocates the composite: on a cache line, zeroed.
    const size_t compositeBytes = (size_t)kW * kH * 4;
    uint8_t* composite = static_cast<uint8_t*>(PlatformAllocPixels(compositeBytes, true));
    uint8_t* compositeCopy = static_cast<uint8_t*>(PlatformAllocPixels(compositeBytes, true));
    std::vector<uint8_t> planeBuffer((size_t)kW * kH * 2 * kPlanes, 0);
    auto copyComposite = [&] {
        for (int p = 0; p < kPlanes; p++)
            for (int y = 0; y < kH; y++)
                memcpy(&compositeCopy[(size_t)y * kW * 4], &composite[(size_t)y * kW * 4], (size_t)kW * 4);
    };

    BenchPrintMachine();
    printf("%d x %d composite, %d planes, best of %d%s\n", kW, kH, kPlanes, runs,
           plain ? ", the plain byte-wise conversion" : "");
    printf("%-24s %9s %13s %8s %13s %8s\n", "case", "ms", "rows memcpy", "ratio", "sample memcpy", "ratio");
    struct Case {
        int depth, tile;
        std::vector<uint8_t> src;
        double convert = 1e9, rows = 1e9, samples = 1e9;
    };
    std::vector<Case> cases;
    for (int depth : {8, 16})
        for (int tile : {256, 64}) {
            Case k;
            k.depth = depth, k.tile = tile;
            k.src.resize((size_t)tile * tile * (depth / 8));
            for (size_t i = 0; i < k.src.size(); i++) k.src[i] = (uint8_t)(i * 31);
            cases.push_back(std::move(k));
        }
    // One pass over every plane and tile, as Start makes it; the host's tile
    // buffer is the same memory for each tile.
    auto convert = [&](const Case& k) {
        const int bytes = k.depth / 8, tile = k.tile;
        for (int p = 0; p < kPlanes; p++)
            for (int y = 0; y < kH; y += tile)
                for (int x = 0; x < kW; x += tile) {
                    int cols = std::min(tile, kW - x), rows = std::min(tile, kH - y);
                    uint8_t* dst = &composite[((size_t)y * kW + x) * 4];
                    if (plain)
                        ConvertTileToCompositePlain(dst, (size_t)kW * 4, k.src.data(), tile * bytes, cols, rows, p,
                                                    kPlanes, k.depth);
                    else
                        ConvertTileToComposite(dst, (size_t)kW * 4, k.src.data(), tile * bytes, cols, rows, p,
                                               kPlanes, k.depth);
                }
    };
    auto copySamples = [&](const Case& k) {
        const int bytes = k.depth / 8, tile = k.tile;
        for (int p = 0; p < kPlanes; p++)
            for (int y = 0; y < kH; y += tile)
                for (int x = 0; x < kW; x += tile) {
                    int cols = std::min(tile, kW - x), rows = std::min(tile, kH - y);
                    uint8_t* dst = &planeBuffer[((size_t)p * kH * kW + (size_t)y * kW + x) * bytes];
                    for (int r = 0; r < rows; r++)
                        memcpy(dst + (size_t)r * kW * bytes, &k.src[(size_t)r * tile * bytes], (size_t)cols * bytes);
                }
    };
    for (Case& k : cases) {
        convert(k);
        copySamples(k);
    }
    copyComposite();
    // In rounds over all cases, so that a burst of load elsewhere costs a
    // round, not a case.
    for (int i = 0; i < runs; i++)
        for (Case& k : cases) {
            k.convert = std::min(k.convert, Time([&] { convert(k); }));
            k.rows = std::min(k.rows, Time(copyComposite));
            k.samples = std::min(k.samples, Time([&] { copySamples(k); }));
        }
    for (const Case& k : cases) {
        char name[64];
        snprintf(name, sizeof name, "RGB %2d-bit, tiles %d", k.depth, k.tile);
        printf("%-24s %9.1f %13.1f %8.2f %13.1f %8.2f\n", name, k.convert * 1e3, k.rows * 1e3, k.convert / k.rows,
               k.samples * 1e3, k.convert / k.samples);
    }
    free(composite);
    free(compositeCopy);
    return 0;
}
