// Putting an edited view back into its panorama: only the panorama pixels
// whose view pixels differ from the view as it was taken out change, blended
// in over a feather at the edge of the edits. Shared by the hosts.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/remap/remap.h"

namespace {

// The panorama's own pixel (x, y) in its padded copy.
inline uint8_t* PanoramaAt(VipsImage* padded, int32_t x, int32_t y) {
    return (uint8_t*)VIPS_IMAGE_ADDR(padded, x + kRemapMargin, y + kRemapMargin);
}
inline int32_t PanoramaWidth(VipsImage* padded) { return padded->Xsize - 2 * kRemapMargin; }
inline int32_t PanoramaHeight(VipsImage* padded) { return padded->Ysize - 2 * kRemapMargin; }

struct PutBack {
    RemapView view;
    double matrix[9];
    VipsImage* panorama;             // padded, in memory, written in place
    const uint8_t* edited;           // the edited view, unedited pixels as taken out
    int editedStride;                // its samples a pixel (an added alpha last)
    std::vector<float> weight;       // a view pixel's share: 1 edited, down to 0 three pixels from an edit
    std::vector<uint8_t> changed;    // per view pixel
    std::vector<double> cosLon, sinLon;
    std::vector<int64_t> rowChanges;  // panorama pixels changed per row
    int bands;
    double maxSample;
};

// The weight of each view pixel from its distance to the nearest edited one:
// 1 on it, 2/3 one pixel off, 1/3 two off: the feather.
void WeightRows(void* user, int32_t top, int32_t bottom) {
    PutBack& p = *static_cast<PutBack*>(user);
    const int32_t w = p.view.width, h = p.view.height, kReach = 3;
    for (int32_t y = top; y < bottom; y++)
        for (int32_t x = 0; x < w; x++) {
            double nearest = kReach;
            for (int32_t dy = -kReach + 1; dy < kReach; dy++) {
                const int32_t row = y + dy;
                if (row < 0 || row >= h) continue;
                const uint8_t* c = p.changed.data() + (size_t)row * w;
                for (int32_t dx = -kReach + 1; dx < kReach; dx++) {
                    const int32_t column = x + dx;
                    if (column >= 0 && column < w && c[column]) nearest = std::min(nearest, hypot(dx, dy));
                }
            }
            p.weight[(size_t)y * w + x] = (float)std::max(0.0, 1.0 - nearest / kReach);
        }
}

// Bilinear, zero beyond the view.
double WeightAt(const PutBack& p, double x, double y) {
    const int32_t w = p.view.width, h = p.view.height;
    const int32_t x0 = (int32_t)floor(x), y0 = (int32_t)floor(y);
    const double fx = x - x0, fy = y - y0;
    double sum = 0.0;
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 2; i++) {
            const int32_t xi = x0 + i, yj = y0 + j;
            if (xi < 0 || yj < 0 || xi >= w || yj >= h) continue;
            sum += p.weight[(size_t)yj * w + xi] * (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
        }
    return sum;
}

double CatmullRom(double t, int k) {
    const double t2 = t * t, t3 = t2 * t;
    switch (k) {
        case 0: return 0.5 * (-t3 + 2 * t2 - t);
        case 1: return 0.5 * (3 * t3 - 5 * t2 + 2);
        case 2: return 0.5 * (-3 * t3 + 4 * t2 + t);
        default: return 0.5 * (t3 - t2);
    }
}

// The edited view's bicubic sample at (x, y) (pixel centres at whole
// numbers), its edge pixels repeated beyond it.
template <typename T>
void ColourAt(const PutBack& p, double x, double y, double* out) {
    const int32_t w = p.view.width, h = p.view.height;
    const int32_t x0 = (int32_t)floor(x), y0 = (int32_t)floor(y);
    const double fx = x - x0, fy = y - y0;
    for (int b = 0; b < p.bands; b++) out[b] = 0.0;
    for (int j = 0; j < 4; j++) {
        const int32_t row = std::max(0, std::min(h - 1, y0 - 1 + j));
        const double wy = CatmullRom(fy, j);
        for (int i = 0; i < 4; i++) {
            const int32_t column = std::max(0, std::min(w - 1, x0 - 1 + i));
            const double k = wy * CatmullRom(fx, i);
            const T* s = (const T*)p.edited + ((size_t)row * w + column) * p.editedStride;
            for (int b = 0; b < p.bands; b++) out[b] += k * s[b];
        }
    }
}

template <typename T>
void BlendRows(PutBack& p, int32_t top, int32_t bottom) {
    const int32_t pw = PanoramaWidth(p.panorama), ph = PanoramaHeight(p.panorama);
    double colour[4];
    for (int32_t row = top; row < bottom; row++) {
        const double lat = 0.5 * M_PI - M_PI * (row + 0.5) / ph, cl = cos(lat), sl = sin(lat);
        T* pixels = (T*)PanoramaAt(p.panorama, 0, row);
        int64_t changes = 0;
        for (int32_t column = 0; column < pw; column++) {
            const double d[3] = {cl * p.cosLon[column], sl, cl * p.sinLon[column]};
            double x, y;
            if (!RemapViewPoint(p.view, p.matrix, d, &x, &y) || x < 0.0 || y < 0.0 || x > p.view.width ||
                y > p.view.height)
                continue;
            const double w = WeightAt(p, x - 0.5, y - 0.5);
            if (w <= 0.0) continue;
            ColourAt<T>(p, x - 0.5, y - 0.5, colour);
            T* s = pixels + (size_t)column * p.bands;
            bool any = false;
            for (int b = 0; b < p.bands; b++) {
                double v = s[b] + w * (colour[b] - s[b]);
                T t;
                if (p.maxSample > 0.0) t = (T)lrint(std::max(0.0, std::min(p.maxSample, v)));
                else t = (T)v;
                any |= t != s[b];
                s[b] = t;
            }
            changes += any;
        }
        p.rowChanges[row] = changes;
    }
}

void BlendBand(void* user, int32_t top, int32_t bottom) {
    PutBack& p = *static_cast<PutBack*>(user);
    switch (p.panorama->BandFmt) {
        case VIPS_FORMAT_UCHAR: BlendRows<uint8_t>(p, top, bottom); break;
        case VIPS_FORMAT_USHORT: BlendRows<uint16_t>(p, top, bottom); break;
        default: BlendRows<float>(p, top, bottom); break;
    }
}

}  // namespace

bool RemapPutViewBack(VipsImage* panorama, const RemapView& view, VipsImage* original, VipsImage* edited,
                      int64_t* editedPixels, int64_t* changedPixels, std::string* error) {
    const bool extraAlpha = edited->Bands == panorama->Bands + 1;
    if (edited->BandFmt != panorama->BandFmt || original->BandFmt != panorama->BandFmt ||
        original->Bands != panorama->Bands || (edited->Bands != panorama->Bands && !extraAlpha) ||
        original->Xsize != view.width || original->Ysize != view.height || edited->Xsize != view.width ||
        edited->Ysize != view.height) {
        *error = "the edited view, the view as taken out and the panorama do not match in size, format or channels";
        return false;
    }
    const int32_t width = PanoramaWidth(panorama), height = PanoramaHeight(panorama);
    PutBack p;
    p.view = view;
    RemapViewMatrix(p.view, p.matrix);
    p.panorama = panorama;
    p.bands = panorama->Bands;
    p.maxSample = panorama->BandFmt == VIPS_FORMAT_UCHAR ? 255.0 : panorama->BandFmt == VIPS_FORMAT_USHORT ? 65535.0 : 0.0;
    const size_t pixels = (size_t)p.view.width * p.view.height, sample = vips_format_sizeof(panorama->BandFmt);
    const double alphaMax = p.maxSample > 0.0 ? p.maxSample : 1.0;
    p.changed.assign(pixels, 0);
    uint8_t* editedSamples = (uint8_t*)VIPS_IMAGE_ADDR(edited, 0, 0);
    p.edited = editedSamples;
    p.editedStride = edited->Bands;
    size_t edits = 0;
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t* a = (const uint8_t*)VIPS_IMAGE_ADDR(original, 0, 0) + i * p.bands * sample;
        uint8_t* b = editedSamples + i * edited->Bands * sample;
        // A transparent view pixel counts as not edited: in the alpha the
        // editor added, or the document's own (gray+alpha, RGBA).
        double alpha = 1.0;
        const int alphaBand = extraAlpha ? p.bands : (p.bands == 2 || p.bands == 4) ? p.bands - 1 : -1;
        if (alphaBand >= 0) {
            const uint8_t* s = b + alphaBand * sample;
            const double v = sample == 1 ? *s : sample == 2 ? *(const uint16_t*)s : *(const float*)s;
            alpha = std::max(0.0, std::min(1.0, v / alphaMax));
        }
        const bool differs = memcmp(a, b, p.bands * sample) != 0;
        p.changed[i] = differs && alpha > 0.0;
        edits += p.changed[i];
        // What is sampled of the view: the extraction where nothing was
        // edited, an edit over an added alpha blended over it.
        if (!p.changed[i]) {
            memcpy(b, a, p.bands * sample);
        } else if (extraAlpha && alpha < 1.0) {
            for (int c = 0; c < p.bands; c++) {
                uint8_t* n = b + c * sample;
                const uint8_t* o = a + c * sample;
                if (sample == 1) *n = (uint8_t)lrint(*o + alpha * (*n - *o));
                else if (sample == 2)
                    *(uint16_t*)n = (uint16_t)lrint(*(const uint16_t*)o + alpha * (*(uint16_t*)n - *(const uint16_t*)o));
                else *(float*)n = (float)(*(const float*)o + alpha * (*(float*)n - *(const float*)o));
            }
        }
    }
    *editedPixels = (int64_t)edits;
    *changedPixels = 0;
    if (edits == 0) return true;
    p.weight.assign(pixels, 0.0f);
    RemapInBands(p.view.height, WeightRows, &p);
    p.cosLon.resize(width);
    p.sinLon.resize(width);
    for (int32_t i = 0; i < width; i++) {
        const double lon = 2.0 * M_PI * (i + 0.5) / width;
        p.cosLon[i] = cos(lon), p.sinLon[i] = sin(lon);
    }
    p.rowChanges.assign(height, 0);
    RemapInBands(height, BlendBand, &p);
    vips_image_invalidate_all(panorama);
    for (int64_t c : p.rowChanges) *changedPixels += c;
    return true;
}
