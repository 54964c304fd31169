// The pixel-value suite of the file host: the value of a pixel of the file's
// picture as it holds it decoded ahead (8-bit and float samples exactly,
// 16-bit ones as the editor's range gives them back, within 1 of the file's).
// A file served on demand holds no picture: no answer, and the preview shows
// its composite's value.
#include "host/file/image_file.h"

static bool FilePixel(HostImageFile* f, int32_t x, int32_t y, OrbiPixelValue* value) {
    if (!f || !f->ahead || !f->pixels || x < 0 || y < 0 || x >= f->width || y >= f->height) return false;
    {
        std::lock_guard<std::mutex> hold(f->lock);
        if (y >= f->rowsDecoded) return false;  // not decoded yet: no waiting under the pointer
    }
    const int32_t bands = f->bands > 4 ? 4 : f->bands;
    value->planes = bands;
    value->alpha = bands == 2 || bands == 4;
    const uint8_t* row = f->pixels.get() + (size_t)y * FileRowBytes(f);
    for (int32_t b = 0; b < bands; b++) {
        const size_t i = (size_t)x * f->bands + b;
        if (f->depth == 32) {
            value->values[b] = reinterpret_cast<const float*>(row)[i];
        } else if (f->depth == 16) {
            const uint32_t editor = reinterpret_cast<const uint16_t*>(row)[i];
            value->values[b] = (double)((editor * 65535u + 16384u) / 32768u);
        } else {
            value->values[b] = row[i];
        }
    }
    value->kind = f->depth == 32 ? kOrbiPixelLinearFloat : f->depth == 16 ? kOrbiPixelSixteenBit : kOrbiPixelEightBit;
    return true;
}

// ---- State: the file the runs serve (the caller's pointer, set for each run) ----
static HostImageFile* const* gValueFile;

static int32_t PixelValue(int32_t x, int32_t y, OrbiPixelValue* value) {
    return value && gValueFile && FilePixel(*gValueFile, x, y, value) ? 1 : 0;
}

static const OrbiPixelValueSuite1 kPixelValueSuite = {PixelValue, nullptr};

const OrbiPixelValueSuite1* HostPixelValueSuite(HostImageFile* const* file) {
    gValueFile = file;
    return &kPixelValueSuite;
}
