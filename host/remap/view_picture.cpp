// The preview's view of a panorama in memory, as 8-bit RGB.
#include "host/remap/view_picture.h"

#include <math.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

// The widest vertical field of view of each projection, and the narrowest.
const float kFOVMostOf[3] = {140.0f, 300.0f, 360.0f};
const float kFOVLeast = 10.0f, kFOVStart = 85.0f;
// Bytes of samples a band of rows may take before it becomes RGB.
const size_t kBandBytes = 64u << 20;

// A 16-bit sample to the nearest 8-bit level; constant divisors, which the
// compiler makes a multiplication.
inline uint8_t Rounded(uint32_t v, int shift) {
    return (uint8_t)std::min<uint32_t>(255, shift == 7 ? (v * 255u + 16384u) >> 15 : (v * 255u + 32767u) / 65535u);
}

// Rows of a resampled band into 8-bit RGB: gray repeated, alpha left out
// (the preview shows the colour planes only), 16 bits shifted down, or
// rounded to the nearest level.
void ToRGB(const uint8_t* band, int32_t width, int32_t rows, int32_t bands, int32_t depth, int shift, bool rounded,
           uint8_t* rgb, size_t rowBytes) {
    const int colours = bands >= 3 ? 3 : 1;
    const size_t bandRowBytes = (size_t)width * bands * (depth / 8);
    for (int32_t y = 0; y < rows; y++) {
        const uint8_t* s8 = band + (size_t)y * bandRowBytes;
        const uint16_t* s16 = reinterpret_cast<const uint16_t*>(s8);
        uint8_t* d = rgb + (size_t)y * rowBytes;
        for (int32_t x = 0; x < width; x++, d += 3)
            for (int c = 0; c < 3; c++) {
                const int i = x * bands + (colours == 3 ? c : 0);
                d[c] = depth != 16 ? s8[i]
                       : rounded  ? Rounded(s16[i], shift)
                                  : (uint8_t)std::min(255, s16[i] >> shift);
            }
    }
}

}  // namespace

RemapProjectedView RemapViewOfRequest(const OrbiViewRequest& r) {
    RemapProjectedView v;
    v.projection = r.projection < 3 ? (int)r.projection : (int)kRemapPerspective;
    const bool given = r.hasView != 0;
    v.view.yaw = given && isfinite(r.yaw) ? r.yaw : 0.0;
    v.view.pitch = given && isfinite(r.pitch) ? std::max(-90.0f, std::min(90.0f, r.pitch)) : 0.0;
    v.view.fov = given && !isnan(r.fieldOfView)
                     ? std::max(kFOVLeast, std::min(kFOVMostOf[v.projection], r.fieldOfView))
                     : kFOVStart;
    v.view.width = r.width;
    v.view.height = r.height;
    return v;
}

bool RemapDrawViewRGB(const void* panorama, int32_t panoramaWidth, int32_t panoramaHeight, int32_t bands,
                      int32_t depth, size_t panoramaRowBytes, int shift, const RemapProjection& p, bool filtered,
                      uint8_t* rgb, size_t rowBytes) {
    const int32_t width = p.v.view.width, height = p.v.view.height;
    // --render: one cubic sample at each pixel's centre, as Hugin's nona
    // takes, the photo's own detail, where averaged samples would soften it;
    // at rest, averaged, as a picture looked at closely must be (one sample a
    // pixel turns fine detail into a pattern where the view shrinks it). In
    // bands of rows, so that a large picture's samples in the panorama's format
    // are never whole beside its RGB.
    const size_t bandRowBytes = (size_t)width * bands * (depth / 8);
    const int32_t rows = (int32_t)std::max<size_t>(1, std::min<size_t>(height, kBandBytes / bandRowBytes));
    std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[bandRowBytes * rows]);
    if (!band) return false;
    for (int32_t top = 0; top < height; top += rows) {
        const int32_t bottom = std::min(height, top + rows);
        (filtered ? RemapFilterProjectedRows : RemapSampleProjectedRows)(panorama, panoramaWidth, panoramaHeight,
                                                                         bands, depth, panoramaRowBytes, p, top,
                                                                         bottom, band.get(), bandRowBytes);
        ToRGB(band.get(), width, bottom - top, bands, depth, shift, filtered, rgb + (size_t)top * rowBytes, rowBytes);
    }
    return true;
}
