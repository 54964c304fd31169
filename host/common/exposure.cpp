// A document of float samples (Radiance, OpenEXR, float TIFF: linear light,
// values above 1.0 kept) is served at 8 bits through an exposure and a view
// transform: the sample times 2^EV, a tone curve to 0..1, then the sRGB
// encoding. A change of exposure only changes the table the samples go
// through; the decoded picture stays as it is.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "host/common/host_exposure.h"

static const char* const kToneNames[kHostToneCount] = {"clip", "filmic"};

// ---- State: the exposure the host serves float documents at (the command
// line's, then the preview's keys), and its table; the process's, set again
// by HostSetExposure -----------------------------------------------------------
static float gExposureEV;
static bool gExposureAutomatic;
static int gTone;
static unsigned gExposureGeneration;
static std::vector<uint8_t> gExposureTable;  // by a positive float's top 18 bits

// The tone curves on exposed linear values, to 0..1. The filmic one is a
// rational fit of the film-like curve of ACES: a toe, and highlights rolled
// off toward white rather than cut.
double HostToneCurve(int tone, double x) {
    if (!(x > 0)) return 0;
    if (tone == kHostToneFilmic) {
        if (isinf(x)) return 1;
        const double y = x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
        return y < 0 ? 0 : y > 1 ? 1 : y;
    }
    return x > 1 ? 1 : x;
}

static double EncodeSRGB(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1 / 2.4) - 0.055; }

// Float bits shifted right by 13: sign off, 8 bits of exponent, 10 of
// mantissa. A tenth of a percent apart, far finer than an 8-bit level.
enum { kTableShift = 13, kTableSize = 1 << 18 };

static void MakeTable(void) {
    gExposureTable.resize(kTableSize);
    const double scale = exp2(gExposureEV);
    for (uint32_t i = 0; i < kTableSize; i++) {
        const uint32_t bits = (i << kTableShift) | (1u << (kTableShift - 1));  // the middle of the bucket
        float v;
        memcpy(&v, &bits, 4);
        if (i << kTableShift == 0x7f800000u) {
            v = INFINITY;
        } else if (isnan(v)) {
            gExposureTable[i] = 0;
            continue;
        }
        gExposureTable[i] = (uint8_t)lrint(255.0 * EncodeSRGB(HostToneCurve(gTone, (double)v * scale)));
    }
    // Exact zero stays black, whatever the bucket's middle.
    gExposureTable[0] = 0;
}

void HostSetExposure(float ev, bool automatic, int tone) {
    if (!isfinite(ev)) ev = 0;
    gExposureEV = std::min(10.0f, std::max(-10.0f, ev));
    gExposureAutomatic = automatic;
    gTone = tone >= 0 && tone < kHostToneCount ? tone : kHostToneClip;
    gExposureGeneration++;
    gExposureTable.clear();
}

float HostExposureEV(void) { return gExposureEV; }
bool HostExposureAutomatic(void) { return gExposureAutomatic; }
int HostExposureTone(void) { return gTone; }
unsigned HostExposureGeneration(void) { return gExposureGeneration; }
const char* HostToneName(int tone) { return tone >= 0 && tone < kHostToneCount ? kToneNames[tone] : "?"; }
int HostToneByName(const char* name) {
    for (int i = 0; i < kHostToneCount; i++)
        if (!strcmp(name, kToneNames[i])) return i;
    return -1;
}

static uint8_t ExposeSample(const float* s) {
    uint32_t bits;
    memcpy(&bits, s, 4);
    return (bits >> 31) ? 0 : gExposureTable[bits >> kTableShift];
}

// Alpha is coverage, not light: 0..1 to 0..255, no exposure.
static uint8_t AlphaSample(float a) { return !(a > 0) ? 0 : a >= 1 ? 255 : (uint8_t)lrintf(a * 255.0f); }

void HostPrepareExposure(void) {
    if (gExposureTable.empty()) MakeTable();
}

void HostExposeFloatPlanes(const uint8_t* src, size_t srcRowBytes, int32_t channels, int32_t cols, int32_t rows,
                           int32_t lo, int32_t n, uint8_t* dst, size_t dstRowBytes) {
    if (gExposureTable.empty()) MakeTable();
    const int32_t alpha = channels == 2 || channels == 4 ? channels - 1 : -1;
    for (int32_t y = 0; y < rows; y++) {
        const float* in = reinterpret_cast<const float*>(src + (size_t)y * srcRowBytes);
        uint8_t* out = dst + (size_t)y * dstRowBytes;
        for (int32_t x = 0; x < cols; x++, in += channels)
            for (int32_t p = 0; p < n; p++)
                *out++ = lo + p == alpha ? AlphaSample(in[lo + p]) : ExposeSample(&in[lo + p]);
    }
}

void HostExposeFloatToPlanes(const uint8_t* src, size_t srcRowBytes, int32_t channels, int32_t cols, int32_t rows,
                             uint8_t* const* planes, size_t planeRowBytes) {
    if (gExposureTable.empty()) MakeTable();
    const int32_t alpha = channels == 2 || channels == 4 ? channels - 1 : -1;
    for (int32_t y = 0; y < rows; y++) {
        const float* in = reinterpret_cast<const float*>(src + (size_t)y * srcRowBytes);
        for (int32_t p = 0; p < channels; p++) {
            uint8_t* out = planes[p] + (size_t)y * planeRowBytes;
            const float* s = in + p;
            if (p == alpha)
                for (int32_t x = 0; x < cols; x++, s += channels) out[x] = AlphaSample(*s);
            else
                for (int32_t x = 0; x < cols; x++, s += channels) out[x] = ExposeSample(s);
        }
    }
}

// The exposure that brings the view's log-average luminance to middle grey
// (0.18), from the directions of a grid over the view (as a perspective
// view: close enough for a meter) read in the equirectangular picture.
float HostMeterExposure(const HostExposureView& view, float (*luminance)(void* info, int32_t x, int32_t y),
                        void* info, int32_t width, int32_t height) {
    if (width < 1 || height < 1) return 0;
    const int kCols = 48, kRows = 36;
    const double rad = M_PI / 180.0;
    const double fov = std::min(170.0, std::max(1.0, (double)view.fieldOfView));
    const double aspect = view.aspect > 0 ? view.aspect : 4.0 / 3.0;
    const double tv = tan(fov * rad / 2), th = tv * aspect;
    const double yaw = (270.0 + view.yaw) * rad, pitch = -view.pitch * rad;
    // Full panoramas are twice as wide as high; a shorter picture is centred
    // in its sphere as the plug-in centres it.
    const int32_t sphereHeight = std::max(height, width / 2), top = (sphereHeight - height) / 2;
    double sum = 0;
    int count = 0;
    for (int j = 0; j < kRows; j++)
        for (int i = 0; i < kCols; i++) {
            const double u = ((i + 0.5) / kCols * 2 - 1) * th, v = (1 - (j + 0.5) / kRows * 2) * tv;
            // Camera looking along +z with y up, tilted by the pitch, then turned.
            const double cy = v * cos(pitch) + sin(pitch), cz = cos(pitch) - v * sin(pitch);
            const double lat = atan2(cy, sqrt(u * u + cz * cz));
            double lon = yaw + atan2(u, cz);
            lon = fmod(lon, 2 * M_PI);
            if (lon < 0) lon += 2 * M_PI;
            const int32_t x = std::min(width - 1, (int32_t)(lon / (2 * M_PI) * width));
            const int32_t y = (int32_t)((0.5 - lat / M_PI) * sphereHeight) - top;
            if (y < 0 || y >= height) continue;  // the bands above and below: no picture
            const float l = luminance(info, x, std::min(y, height - 1));
            sum += log(std::max(1e-6, isfinite(l) ? (double)l : 1e6));
            count++;
        }
    if (!count) return 0;
    const double ev = log2(0.18 / exp(sum / count));
    return (float)std::min(10.0, std::max(-10.0, ev));
}
