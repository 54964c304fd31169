// The host's own costs in one run: reading the image file whole, and serving
// every plane of every tile through advanceState, against a memcpy of the
// same samples.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "host/file/file_host.h"

// Every tile of every plane, one plane at a time, as the plug-in asks.
static void ServeAll(const HostImage& image, int tile) {
    FilterRecord* r = HostFilterRecord();
    // Volatile, so the compiler must keep the read of each delivery's first byte.
    volatile uint8_t sink = 0;
    for (int p = 0; p < image.channels; p++) {
        // Equal low and high planes ask for a single plane per delivery.
        r->outLoPlane = r->outHiPlane = (int16_t)p;
        // At 8192 x 4096, tiles of 256 make 16 rows of 32, so 512 deliveries a plane and 1536 for
        // three planes; tiles of 64 make 24576.
        for (int top = 0; top < image.height; top += tile)
            for (int left = 0; left < image.width; left += tile) {
                BigDocumentStruct* big = HostBigDocument();
                // In the order top, left, bottom, right; the last row and column are cut at the
                // image's edges when its size is no multiple of the tile.
                big->outRect32 = VRect{top, left, std::min(top + tile, image.height), std::min(left + tile, image.width)};
                if (r->advanceState() != 0) abort();
                sink = sink + static_cast<const uint8_t*>(r->outData)[0];
            }
    }
}

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    std::string error;
    if (!HostImageInit(&error)) return fprintf(stderr, "%s\n", error.c_str()), 1;

    // Reading: the 4096 x 2048 test panorama as PNG and as JPEG.
    HostImage card;
    MakeTestCard(&card);
    char dir[] = "/tmp/orbi-bench-host-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so dir is a writable array and the file paths
    // are built from it only afterwards.
    if (!mkdtemp(dir)) return 1;
    const std::string png = std::string(dir) + "/card.png";
    if (!WritePNGFile(png.c_str(), card, &error)) return fprintf(stderr, "%s\n", error.c_str()), 1;
    printf("%-44s %10s\n", "read whole file", "ms");
    HostImage read;
    printf("%-44s %10.1f\n", "4096 x 2048 RGB PNG", 1e3 * BestOf(runs, [&] {
        if (!ReadImageFile(png.c_str(), &read, &error)) abort();
    }));
    const std::string jpg = std::string(dir) + "/card.jpg";
    // The vips image refers to card's pixels without copying them, so card must stay alive and
    // unchanged until the save below is done.
    VipsImage* image = vips_image_new_from_memory(card.pixels.data(), card.pixels.size(), card.width, card.height, 3,
                                                  VIPS_FORMAT_UCHAR);
    if (!image || vips_jpegsave(image, jpg.c_str(), "Q", 90, NULL) != 0) return 1;
    g_object_unref(image);
    printf("%-44s %10.1f\n", "4096 x 2048 RGB JPEG", 1e3 * BestOf(runs, [&] {
        if (!ReadImageFile(jpg.c_str(), &read, &error)) abort();
    }));
    printf("%-44s %10.1f\n", "test panorama made in memory", 1e3 * BestOf(runs, [&] { MakeTestCard(&read); }));
    std::string rm = std::string("rm -rf '") + dir + "'";
    (void)!system(rm.c_str());

    // Serving: an 8192 x 4096 RGB document, 8 and 16 bits.
    printf("\n%-44s %10s %10s %10s\n", "advanceState, every tile of 3 planes", "ms", "memcpy ms", "ratio");
    for (int depth : {8, 16}) {
        HostImage doc;
        doc.width = 8192, doc.height = 4096, doc.channels = 3, doc.depth = depth;
        doc.pixels.assign(HostImageRowBytes(doc) * doc.height, 7);
        // The vector's zero fill touches its memory here, so the timed memcpy does not pay for
        // first-touch page faults.
        std::vector<uint8_t> copy(doc.pixels.size());
        // Timed once per depth; both tile sizes are set against this one figure.
        double tCopy = BestOf(runs, [&] { memcpy(copy.data(), doc.pixels.data(), copy.size()); });
        for (int tile : {256, 64}) {
            HostSetUpRecord(&doc, HostRunOptions());
            // ServeAll puts its rectangles only in outRect32, so this is set before the first
            // delivery.
            HostBigDocument()->PluginUsing32BitCoordinates = 1;
            double t = BestOf(runs, [&] { ServeAll(doc, tile); });
            char name[64];
            snprintf(name, sizeof name, "8192 x 4096, %d bits, tiles %d", depth, tile);
            printf("%-44s %10.1f %10.1f %10.1f\n", name, 1e3 * t, 1e3 * tCopy, t / tCopy);
        }
    }
    return 0;
}
