// A small PNG encoder: zlib-compressed rows, each with filter "Up" (a pixel
// minus the one above), which suits drawn frames: at zlib's fastest level a
// tenth smaller than "Sub" (a pixel minus its left one). The rows are filtered
// and compressed one at a time and the file goes out in pieces as they are
// made: nothing the size of the picture is held besides the picture.
#include "png_file.h"

#include <errno.h>
#include <string.h>
#include <zlib.h>

#include "whole_file.h"

// zlib's level: the one knob between size and time. Level 6 took 5 times
// as long for a file a tenth smaller.
enum { kPNGCompressionLevel = 1 };
// Compressed bytes a data chunk holds, at most.
enum { kPNGChunkBytes = 256 * 1024 };

static void Put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// One chunk: its length, type, data and CRC, handed over at once.
static bool PutChunk(PlatformPNGPut put, void* user, const char type[4], const uint8_t* data, size_t size,
                     std::vector<uint8_t>* scratch) {
    scratch->resize(size + 12);
    uint8_t* c = scratch->data();
    Put32(c, (uint32_t)size);
    memcpy(c + 4, type, 4);
    if (size) memcpy(c + 8, data, size);
    Put32(c + 8 + size, (uint32_t)crc32_z(crc32(0L, Z_NULL, 0), c + 4, size + 4));
    return put(user, c, size + 12);
}

bool PlatformWritePNG(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowBytes, int32_t pixelBytes,
                      PlatformPNGPut put, void* user) {
    if (!pixels || !put || width <= 0 || height <= 0 || (pixelBytes != 3 && pixelBytes != 4) ||
        (int64_t)rowBytes < (int64_t)width * pixelBytes)
        return false;

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!put(user, kSignature, sizeof kSignature)) return false;
    uint8_t header[13];
    Put32(header, (uint32_t)width);
    Put32(header + 4, (uint32_t)height);
    header[8] = 8;                          // bits a sample
    header[9] = 2;                          // RGB
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, not interlaced
    std::vector<uint8_t> scratch;
    if (!PutChunk(put, user, "IHDR", header, sizeof header, &scratch)) return false;

    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit(&z, kPNGCompressionLevel) != Z_OK) return false;
    const size_t lineBytes = (size_t)width * 3;
    std::vector<uint8_t> line(lineBytes + 1), packed(kPNGChunkBytes);
    bool ok = true;
    z.next_out = packed.data();
    z.avail_out = (uInt)packed.size();
    for (int32_t y = 0; ok && y <= height; y++) {
        const bool last = y == height;
        if (!last) {
            const uint8_t* row = pixels + (size_t)y * rowBytes;
            const uint8_t* above = y ? row - rowBytes : nullptr;
            line[0] = 2;  // Up
            for (int32_t x = 0; x < width; x++) {
                const uint8_t* p = row + (size_t)x * pixelBytes;
                const uint8_t* q = above ? above + (size_t)x * pixelBytes : nullptr;
                for (int c = 0; c < 3; c++) line[1 + (size_t)x * 3 + c] = (uint8_t)(p[c] - (q ? q[c] : 0));
            }
            z.next_in = line.data();
            z.avail_in = (uInt)line.size();
        }
        // Every full chunk goes out as it fills; the rest with the last row.
        for (;;) {
            const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            if (z.avail_out == 0 || (last && rc == Z_STREAM_END)) {
                const size_t size = packed.size() - z.avail_out;
                if (size && !PutChunk(put, user, "IDAT", packed.data(), size, &scratch)) {
                    ok = false;
                    break;
                }
                z.next_out = packed.data();
                z.avail_out = (uInt)packed.size();
            }
            if (last ? rc == Z_STREAM_END : z.avail_in == 0) break;
        }
    }
    deflateEnd(&z);
    return ok && PutChunk(put, user, "IEND", nullptr, 0, &scratch);
}

static bool PutInVector(void* user, const uint8_t* bytes, size_t size) {
    std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), bytes, bytes + size);
    return true;
}

std::vector<uint8_t> PlatformEncodePNG(const uint8_t* rgb, int32_t width, int32_t height, int32_t rowBytes) {
    std::vector<uint8_t> out;
    if (!PlatformWritePNG(rgb, width, height, rowBytes, 3, PutInVector, &out)) out.clear();
    return out;
}

static bool PutInFile(void* user, const uint8_t* bytes, size_t size) {
    return PlatformWholeFileWrite(static_cast<PlatformWholeFile*>(user), bytes, size);
}

bool PlatformWritePNGFile(PlatformWholeFile* file, const uint8_t* pixels, int32_t width, int32_t height,
                          int32_t rowBytes, int32_t pixelBytes) {
    if (PlatformWritePNG(pixels, width, height, rowBytes, pixelBytes, PutInFile, file)) return true;
    if (!file->error) file->error = EINVAL;  // no picture to write
    return false;
}
