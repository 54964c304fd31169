// A small PNG encoder: one IDAT of zlib-compressed rows, each with filter
// "Sub" (a pixel minus its left neighbour), which suits drawn frames.
#include "png_file.h"

#include <string.h>
#include <zlib.h>

static void Put32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    out.insert(out.end(), b, b + 4);
}

static void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    Put32(out, (uint32_t)size);
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, out.data() + start, size + 4);
    Put32(out, (uint32_t)crc);
}

std::vector<uint8_t> PlatformEncodePNG(const uint8_t* rgb, int32_t width, int32_t height, int32_t rowBytes) {
    std::vector<uint8_t> out;
    if (!rgb || width <= 0 || height <= 0 || rowBytes < width * 3) return out;

    const size_t lineBytes = (size_t)width * 3;
    std::vector<uint8_t> raw((lineBytes + 1) * height);
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* row = rgb + (size_t)y * rowBytes;
        uint8_t* line = &raw[(lineBytes + 1) * y];
        line[0] = 1;  // Sub
        memcpy(line + 1, row, 3);
        for (size_t i = 3; i < lineBytes; i++) line[1 + i] = (uint8_t)(row[i] - row[i - 3]);
    }
    uLongf packedSize = compressBound((uLong)raw.size());
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), (uLong)raw.size(), 6) != Z_OK) return out;

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);
    const uint32_t w = (uint32_t)width, h = (uint32_t)height;
    const uint8_t header[13] = {(uint8_t)(w >> 24), (uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w,
                                (uint8_t)(h >> 24), (uint8_t)(h >> 16), (uint8_t)(h >> 8), (uint8_t)h,
                                8,  // bits a sample
                                2,  // RGB
                                0, 0, 0};  // deflate, adaptive filters, not interlaced
    PutChunk(out, "IHDR", header, sizeof header);
    PutChunk(out, "IDAT", packed.data(), packedSize);
    PutChunk(out, "IEND", nullptr, 0);
    return out;
}
