// Fuzz target: the PNG writer. Any picture it takes comes back whole from the
// file it writes (chunks and their checksums, zlib, each row's filter undone),
// with or without the fourth byte of each pixel; a writer told to stop stops
// and says so; a picture it cannot write gives nothing.
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "platform/png_file.h"

static uint32_t Get32(const uint8_t* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The RGB rows of an 8-bit RGB PNG as this writer makes them; empty when the
// file is not one.
static std::vector<uint8_t> Decode(const std::vector<uint8_t>& png, uint32_t* width, uint32_t* height) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> packed, none;
    if (png.size() < 8 || memcmp(png.data(), kSignature, 8)) return none;
    size_t at = 8;
    bool ended = false;
    while (!ended) {
        if (at + 12 > png.size()) return none;
        const uint32_t n = Get32(&png[at]);
        if (at + 12 + n > png.size()) return none;
        const uint8_t* type = &png[at + 4];
        if (Get32(&png[at + 8 + n]) != (uint32_t)crc32(0, type, n + 4)) return none;
        if (!memcmp(type, "IHDR", 4)) {
            if (n != 13 || type[12] != 8 || type[13] != 2) return none;
            *width = Get32(type + 4);
            *height = Get32(type + 8);
        } else if (!memcmp(type, "IDAT", 4)) {
            packed.insert(packed.end(), type + 4, type + 4 + n);
        } else if (!memcmp(type, "IEND", 4)) {
            ended = true;
        } else {
            return none;
        }
        at += 12 + n;
    }
    if (at != png.size()) return none;
    const size_t line = (size_t)*width * 3 + 1;
    std::vector<uint8_t> raw(line * *height);
    uLongf rawSize = (uLongf)raw.size();
    if (uncompress(raw.data(), &rawSize, packed.data(), (uLong)packed.size()) != Z_OK || rawSize != raw.size())
        return none;
    // Each row's filter undone, whichever of the five the writer chose.
    const size_t rowBytes = line - 1;
    std::vector<uint8_t> rgb(rowBytes * *height);
    for (uint32_t y = 0; y < *height; y++) {
        const uint8_t* l = &raw[line * y];
        uint8_t* out = &rgb[rowBytes * y];
        const uint8_t* up = y ? out - rowBytes : nullptr;
        for (size_t i = 0; i < rowBytes; i++) {
            const int a = i >= 3 ? out[i - 3] : 0, b = up ? up[i] : 0, c = up && i >= 3 ? up[i - 3] : 0;
            int predicted;
            switch (l[0]) {
                case 0: predicted = 0; break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: {
                    const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: return none;
            }
            out[i] = (uint8_t)(l[1 + i] + predicted);
        }
    }
    return rgb;
}

struct Sink {
    std::vector<uint8_t> bytes;
    int puts = 0, stopAt = -1;
};

static bool Put(void* user, const uint8_t* bytes, size_t size) {
    Sink* sink = static_cast<Sink*>(user);
    if (sink->puts++ == sink->stopAt) return false;
    sink->bytes.insert(sink->bytes.end(), bytes, bytes + size);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int32_t width = data[0] % 80 + (data[0] >= 250 ? -80 : 0);  // a few at 0 and below
    const int32_t height = data[1] % 40;
    const int32_t pixelBytes = data[2] & 1 ? 4 : 3;
    const int32_t rowBytes = width * pixelBytes + (data[2] >> 1) % 8 - (data[2] >> 7) * 9;
    const int stopAt = data[3] < 8 ? data[3] : -1;
    const uint8_t* fill = data + 4;
    const size_t fillSize = size - 4;
    std::vector<uint8_t> pixels((size_t)std::max(rowBytes, 1) * std::max(height, 1) + 16);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = fill[i % fillSize];

    Sink sink;
    sink.stopAt = stopAt;
    const bool takes = width > 0 && height > 0 && rowBytes >= width * pixelBytes;
    const bool wrote = PlatformWritePNG(pixels.data(), width, height, rowBytes, pixelBytes, Put, &sink);
    if (!takes) {
        if (wrote || !sink.bytes.empty()) abort();
        return 0;
    }
    if (stopAt >= 0 && stopAt < sink.puts) {
        if (wrote) abort();  // told to stop, and went on as if written
        return 0;
    }
    if (!wrote) abort();
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = Decode(sink.bytes, &w, &h);
    if ((int32_t)w != width || (int32_t)h != height || rgb.size() != (size_t)width * height * 3) abort();
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            if (memcmp(&rgb[((size_t)y * width + x) * 3], &pixels[(size_t)y * rowBytes + (size_t)x * pixelBytes], 3))
                abort();
    if (pixelBytes == 3 && PlatformEncodePNG(pixels.data(), width, height, rowBytes) != sink.bytes) abort();
    return 0;
}
