// Resampling between the sphere's mappings: an index of source positions made
// on all cores in double precision, read through libvips's mapim with its
// bicubic over the panorama padded across the seam and the poles, several
// samples a pixel averaged where the mapping shrinks.
#include <math.h>

#include <algorithm>
#include <vector>

#include "host/remap/remap.h"

static bool VipsFailed(std::string* error) {
    *error = vips_error_buffer();
    while (!error->empty() && error->back() == '\n') error->pop_back();
    vips_error_clear();
    if (error->empty()) *error = "libvips failed";
    return false;
}

VipsImage* RemapPadPanorama(VipsImage* panorama, std::string* error) {
    const int w = panorama->Xsize, h = panorama->Ysize, m = kRemapMargin;
    if (w < 2 * m || h < m) {
        *error = "the panorama is too small to remap (" + std::to_string(w) + " x " + std::to_string(h) + ")";
        return nullptr;
    }
    VipsObject* scope = VIPS_OBJECT(vips_image_new());
    VipsImage** t = (VipsImage**)vips_object_local_array(scope, 10);
    VipsImage* out = nullptr;
    // Over a pole: the rows beyond it, upside down, half a turn round; across
    // the seam: the other side's columns.
    if (vips_wrap(panorama, &t[0], "x", w / 2, "y", 0, nullptr) ||
        vips_extract_area(t[0], &t[1], 0, 0, w, m, nullptr) || vips_flip(t[1], &t[2], VIPS_DIRECTION_VERTICAL, nullptr) ||
        vips_extract_area(t[0], &t[3], 0, h - m, w, m, nullptr) ||
        vips_flip(t[3], &t[4], VIPS_DIRECTION_VERTICAL, nullptr) ||
        vips_join(t[2], panorama, &t[5], VIPS_DIRECTION_VERTICAL, nullptr) ||
        vips_join(t[5], t[4], &t[6], VIPS_DIRECTION_VERTICAL, nullptr) ||
        vips_extract_area(t[6], &t[7], w - m, 0, m, h + 2 * m, nullptr) ||
        vips_extract_area(t[6], &t[8], 0, 0, m, h + 2 * m, nullptr) ||
        vips_join(t[7], t[6], &t[9], VIPS_DIRECTION_HORIZONTAL, nullptr) ||
        vips_join(t[9], t[8], &out, VIPS_DIRECTION_HORIZONTAL, nullptr))
        out = nullptr;
    g_object_unref(scope);
    if (!out) VipsFailed(error);
    return out;
}

namespace {

// The source position of each output sample, in the padded panorama's
// coordinates as mapim reads them (a pixel's centre at its whole number).
struct IndexMap {
    int32_t width, height, samples;  // the output's size; samples a side per pixel
    int32_t mostSamples;             // the most samples a side allowed
    int32_t sourceWidth, sourceHeight;
    // The direction through the output's point (x, y).
    void (*direction)(const IndexMap& map, double x, double y, double d[3]);
    RemapView view;
    double matrix[9];
    std::vector<float> xy;  // 2 floats per sample, rows of width x samples
};

void ViewDirection(const IndexMap& map, double x, double y, double d[3]) {
    RemapViewDirection(map.view, map.matrix, x, y, d);
}

// The rotated panorama: its direction d shows the source's direction M d.
void RotatedDirection(const IndexMap& map, double x, double y, double d[3]) {
    double e[3];
    RemapPanoramaDirection(map.width, map.height, x, y, e);
    for (int i = 0; i < 3; i++) d[i] = map.matrix[3 * i] * e[0] + map.matrix[3 * i + 1] * e[1] + map.matrix[3 * i + 2] * e[2];
}

void SourcePosition(const IndexMap& map, double x, double y, float* out) {
    double d[3], u, v;
    map.direction(map, x, y, d);
    RemapPanoramaPoint(map.sourceWidth, map.sourceHeight, d, &u, &v);
    out[0] = (float)(u - 0.5 + kRemapMargin);
    out[1] = (float)(v - 0.5 + kRemapMargin);
}

void FillIndexRows(void* user, int32_t top, int32_t bottom) {
    IndexMap& map = *static_cast<IndexMap*>(user);
    const int32_t s = map.samples, across = map.width * s;
    for (int32_t row = top; row < bottom; row++) {
        float* out = map.xy.data() + (size_t)row * across * 2;
        const double y = (row + 0.5) / s;
        for (int32_t column = 0; column < across; column++) SourcePosition(map, (column + 0.5) / s, y, out + 2 * column);
    }
}

// Source pixels per output pixel, the most over a grid across the output:
// the side of the samples to average (1 where the mapping enlarges).
int32_t SamplesPerSide(const IndexMap& map) {
    double most = 0.0;
    const int kGrid = 32;
    for (int j = 0; j <= kGrid; j++)
        for (int i = 0; i <= kGrid; i++) {
            const double x = 0.5 + (map.width - 1.0) * i / kGrid, y = 0.5 + (map.height - 1.0) * j / kGrid;
            float p[2], px[2], py[2];
            SourcePosition(map, x, y, p);
            SourcePosition(map, x + 0.5, y, px);
            SourcePosition(map, x, y + 0.5, py);
            for (const float* q : {px, py}) {
                double dx = fabs(q[0] - p[0]);
                dx = std::min(dx, map.sourceWidth - dx);  // across the seam
                most = std::max(most, 2.0 * hypot(dx, q[1] - p[1]));
            }
        }
    return (int32_t)std::max(1.0, std::min((double)map.mostSamples, ceil(most - 0.25)));
}

// The output of map read from the panorama; null with vips's reason.
VipsImage* Resample(VipsImage* panorama, IndexMap& map, std::string* error) {
    map.sourceWidth = panorama->Xsize;
    map.sourceHeight = panorama->Ysize;
    map.samples = SamplesPerSide(map);
    const int32_t s = map.samples;
    map.xy.resize((size_t)map.width * s * map.height * s * 2);
    RemapInBands(map.height * s, FillIndexRows, &map);

    VipsImage* padded = RemapPadPanorama(panorama, error);
    if (!padded) return nullptr;
    VipsObject* scope = VIPS_OBJECT(vips_image_new());
    VipsImage** t = (VipsImage**)vips_object_local_array(scope, 3);
    t[0] = padded;
    VipsImage* out = nullptr;
    VipsInterpolate* bicubic = vips_interpolate_new("bicubic");
    t[1] = vips_image_new_from_memory(map.xy.data(), map.xy.size() * sizeof(float), map.width * s, map.height * s, 2,
                                      VIPS_FORMAT_FLOAT);
    if (t[1] && !vips_mapim(padded, s > 1 ? &t[2] : &out, t[1], "interpolate", bicubic, nullptr) &&
        (s == 1 || !vips_shrink(t[2], &out, s, s, nullptr))) {
        // Computed now, while the index is ours.
        VipsImage* memory = vips_image_copy_memory(out);
        g_object_unref(out);
        out = memory;
    } else if (out) {
        g_object_unref(out);
        out = nullptr;
    }
    g_object_unref(bicubic);
    g_object_unref(scope);
    if (!out) VipsFailed(error);
    return out;
}

}  // namespace

VipsImage* RemapExtractView(VipsImage* panorama, const RemapView& view, std::string* error) {
    IndexMap map{};
    map.width = view.width;
    map.height = view.height;
    map.view = view;
    map.direction = ViewDirection;
    map.mostSamples = 3;
    RemapViewMatrix(view, map.matrix);
    return Resample(panorama, map, error);
}

VipsImage* RemapRotatePanorama(VipsImage* panorama, double yaw, double pitch, double roll, std::string* error) {
    IndexMap map{};
    map.width = panorama->Xsize;
    map.height = panorama->Ysize;
    map.direction = RotatedDirection;
    // One sample a pixel, so that the index of a whole panorama stays two
    // floats a pixel; where a pole turns towards the equator its oversampled
    // rows are read by the bicubic alone.
    map.mostSamples = 1;
    // The view matrix turns yaw 0 towards longitude 270: take that turn out,
    // so that 0,0,0 leaves the panorama as it is.
    RemapView turned, none;
    turned.yaw = yaw;
    turned.pitch = pitch;
    turned.roll = roll;
    double a[9], b[9];
    RemapViewMatrix(turned, a);
    RemapViewMatrix(none, b);
    // M = A B^T
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) map.matrix[3 * i + j] = a[3 * i] * b[3 * j] + a[3 * i + 1] * b[3 * j + 1] + a[3 * i + 2] * b[3 * j + 2];
    return Resample(panorama, map, error);
}
