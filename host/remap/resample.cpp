// Resampling between the sphere's mappings: an index of source positions made
// on all cores in double precision, read through libvips's mapim with its
// bicubic over the panorama padded across the seam and the poles, several
// samples a pixel averaged where the mapping shrinks.
#include <math.h>
#include <string.h>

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
    if (!out) {
        VipsFailed(error);
        return nullptr;
    }
    // Held in memory: a tile of a view over a pole reads rows across the
    // whole width, which a lazy padding would copy again for each tile.
    VipsImage* memory = vips_image_copy_memory(out);
    g_object_unref(out);
    if (!memory) VipsFailed(error);
    return memory;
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
    double focal;                          // a view's, in pixels
    std::vector<double> cosLon, sinLon;    // a turned panorama's, of each column of samples
    int32_t firstRow;       // of the strip in xy, in sample rows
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

// A direction (of any length) as the padded panorama's point.
inline void Store(const IndexMap& map, double x, double y, double z, float* out) {
    double lon = atan2(z, x);
    if (lon < 0.0) lon += 2.0 * M_PI;
    const double lat = atan2(y, sqrt(x * x + z * z));
    out[0] = (float)(lon * map.sourceWidth / (2.0 * M_PI) - 0.5 + kRemapMargin);
    out[1] = (float)((0.5 * M_PI - lat) * map.sourceHeight / M_PI - 0.5 + kRemapMargin);
}

// The rows of the strip's index: along a row of a view the direction is
// linear in x, along a row of a turned panorama a parallel turned.
void FillIndexRows(void* user, int32_t top, int32_t bottom) {
    IndexMap& map = *static_cast<IndexMap*>(user);
    const int32_t s = map.samples, across = map.width * s;
    const double* m = map.matrix;
    for (int32_t row = top; row < bottom; row++) {
        float* out = map.xy.data() + (size_t)row * across * 2;
        const double y = (map.firstRow + row + 0.5) / s;
        if (map.direction == ViewDirection) {
            const double ex = -0.5 * map.view.width, ey = 0.5 * map.view.height - y, ez = -map.focal;
            const double d0[3] = {m[0] * ex + m[1] * ey + m[2] * ez, m[3] * ex + m[4] * ey + m[5] * ez,
                                  m[6] * ex + m[7] * ey + m[8] * ez};
            for (int32_t column = 0; column < across; column++) {
                const double x = (column + 0.5) / s;
                Store(map, d0[0] + x * m[0], d0[1] + x * m[3], d0[2] + x * m[6], out + 2 * column);
            }
        } else {
            const double lat = 0.5 * M_PI - M_PI * y / map.height, cl = cos(lat), sl = sin(lat);
            for (int32_t column = 0; column < across; column++) {
                const double c = cl * map.cosLon[column], t = cl * map.sinLon[column];
                Store(map, m[0] * c + m[1] * sl + m[2] * t, m[3] * c + m[4] * sl + m[5] * t,
                      m[6] * c + m[7] * sl + m[8] * t, out + 2 * column);
            }
        }
    }
}

// Source pixels per output pixel, the most over a grid across the rows:
// the side of the samples to average (1 where the mapping enlarges).
int32_t SamplesPerSide(const IndexMap& map, int32_t top, int32_t bottom) {
    double most = 0.0;
    const int kGrid = 32, kRows = 8;
    for (int j = 0; j <= kRows; j++)
        for (int i = 0; i <= kGrid; i++) {
            const double x = 0.5 + (map.width - 1.0) * i / kGrid, y = top + 0.5 + (bottom - top - 1.0) * j / kRows;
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

// The panorama's own fields (its profile, its XMP, ...) on the output.
void* CopyField(VipsImage* from, const char* name, GValue* value, void* to) {
    static const char* const kHeader[] = {"width",   "height",  "bands", "format", "coding", "interpretation",
                                          "xoffset", "yoffset", "xres",  "yres",   "filename"};
    for (const char* h : kHeader)
        if (strcmp(name, h) == 0) return nullptr;
    (void)from;
    vips_image_set(static_cast<VipsImage*>(to), name, value);
    return nullptr;
}

void FreeSamples(VipsImage*, void* samples) { g_free(samples); }

// Output rows a strip: its index, up to 2 x 2 samples a pixel, is all that is
// held of the mapping at once.
enum { kStripRows = 256 };

// The output of map read from the padded panorama, in memory; null with
// vips's reason.
VipsImage* Resample(VipsImage* padded, IndexMap& map, std::string* error) {
    map.sourceWidth = padded->Xsize - 2 * kRemapMargin;
    map.sourceHeight = padded->Ysize - 2 * kRemapMargin;
    const size_t pixelBytes = VIPS_IMAGE_SIZEOF_PEL(padded), rowBytes = pixelBytes * map.width;
    uint8_t* samples = (uint8_t*)g_try_malloc(rowBytes * map.height);
    if (!samples) {
        *error = "out of memory for a picture of " + std::to_string(map.width) + " x " + std::to_string(map.height);
        return nullptr;
    }
    VipsInterpolate* bicubic = vips_interpolate_new("bicubic");
    bool done = true;
    for (int32_t top = 0; top < map.height && done; top += kStripRows) {
        const int32_t rows = std::min<int32_t>(kStripRows, map.height - top);
        // Each strip as many samples as its own rows need.
        const int32_t s = map.samples = SamplesPerSide(map, top, top + rows);
        map.firstRow = top * s;
        map.xy.resize((size_t)map.width * s * rows * s * 2);
        RemapInBands(rows * s, FillIndexRows, &map);
        VipsImage *index = vips_image_new_from_memory(map.xy.data(), map.xy.size() * sizeof(float), map.width * s,
                                                      rows * s, 2, VIPS_FORMAT_FLOAT),
                  *mapped = nullptr, *shrunk = nullptr;
        done = index && !vips_mapim(padded, &mapped, index, "interpolate", bicubic, nullptr) &&
               (s == 1 || !vips_shrink(mapped, &shrunk, s, s, nullptr));
        // Computed on libvips's threads, while the strip's index is ours.
        size_t size = 0;
        void* strip = done ? vips_image_write_to_memory(shrunk ? shrunk : mapped, &size) : nullptr;
        done = strip && size == rowBytes * rows;
        if (done) memcpy(samples + rowBytes * top, strip, size);
        g_free(strip);
        for (VipsImage* i : {index, mapped, shrunk})
            if (i) g_object_unref(i);
    }
    g_object_unref(bicubic);
    if (!done) {
        g_free(samples);
        VipsFailed(error);
        return nullptr;
    }
    VipsImage* out = vips_image_new_from_memory(samples, rowBytes * map.height, map.width, map.height, padded->Bands,
                                                padded->BandFmt);
    if (!out) {
        g_free(samples);
        VipsFailed(error);
        return nullptr;
    }
    g_signal_connect(out, "postclose", G_CALLBACK(FreeSamples), samples);
    out->Type = padded->Type;
    out->Xres = padded->Xres, out->Yres = padded->Yres;
    vips_image_map(padded, CopyField, out);
    return out;
}

}  // namespace

VipsImage* RemapExtractView(VipsImage* padded, const RemapView& view, std::string* error) {
    IndexMap map{};
    map.width = view.width;
    map.height = view.height;
    map.view = view;
    map.direction = ViewDirection;
    map.mostSamples = 2;
    map.focal = 0.5 * view.height / tan(0.5 * view.fov * M_PI / 180.0);
    RemapViewMatrix(view, map.matrix);
    return Resample(padded, map, error);
}

VipsImage* RemapRotatePanorama(VipsImage* padded, double yaw, double pitch, double roll, std::string* error) {
    IndexMap map{};
    map.width = padded->Xsize - 2 * kRemapMargin;
    map.height = padded->Ysize - 2 * kRemapMargin;
    map.direction = RotatedDirection;
    // One sample a pixel, so that the index of a whole panorama stays two
    // floats a pixel; where a pole turns towards the equator its oversampled
    // rows are read by the bicubic alone.
    map.mostSamples = 1;
    map.cosLon.resize(map.width);
    map.sinLon.resize(map.width);
    for (int32_t i = 0; i < map.width; i++) {
        const double lon = 2.0 * M_PI * (i + 0.5) / map.width;
        map.cosLon[i] = cos(lon), map.sinLon[i] = sin(lon);
    }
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
    return Resample(padded, map, error);
}
