// The directions of a view's and a panorama's pixels, and back, in double
// precision; the bands of rows the maps are made in.
#include <math.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "host/remap/remap.h"

static const double kDegree = M_PI / 180.0;

void RemapViewMatrix(const RemapView& view, double m[9]) {
    // As the preview turns its sphere: pitch about x after yaw about y,
    // inverted; then the roll about the eye's axis.
    const double p = view.pitch * kDegree, y = view.yaw * kDegree, r = -view.roll * kDegree;
    const double cp = cos(p), sp = sin(p), cy = cos(y), sy = sin(y), cr = cos(r), sr = sin(r);
    const double e[9] = {cy, sp * sy, -cp * sy, 0.0, cp, sp, sy, -sp * cy, cp * cy};
    const double z[9] = {cr, -sr, 0.0, sr, cr, 0.0, 0.0, 0.0, 1.0};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[3 * i + j] = e[3 * i] * z[j] + e[3 * i + 1] * z[3 + j] + e[3 * i + 2] * z[6 + j];
}

// The eye's distance from the picture, in pixels: the vertical field of view
// spans the height.
static double FocalLength(const RemapView& view) { return 0.5 * view.height / tan(0.5 * view.fov * kDegree); }

void RemapViewDirection(const RemapView& view, const double m[9], double x, double y, double d[3]) {
    const double e[3] = {x - 0.5 * view.width, 0.5 * view.height - y, -FocalLength(view)};
    const double n = 1.0 / sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    for (int i = 0; i < 3; i++) d[i] = (m[3 * i] * e[0] + m[3 * i + 1] * e[1] + m[3 * i + 2] * e[2]) * n;
}

bool RemapViewPoint(const RemapView& view, const double m[9], const double d[3], double* x, double* y) {
    double e[3];
    for (int i = 0; i < 3; i++) e[i] = m[i] * d[0] + m[3 + i] * d[1] + m[6 + i] * d[2];
    if (e[2] >= -1e-12) return false;
    const double f = FocalLength(view) / -e[2];
    *x = 0.5 * view.width + f * e[0];
    *y = 0.5 * view.height - f * e[1];
    return true;
}

void RemapPanoramaDirection(int32_t width, int32_t height, double x, double y, double d[3]) {
    const double lon = 2.0 * M_PI * x / width, lat = 0.5 * M_PI - M_PI * y / height;
    d[0] = cos(lat) * cos(lon);
    d[1] = sin(lat);
    d[2] = cos(lat) * sin(lon);
}

void RemapPanoramaPoint(int32_t width, int32_t height, const double d[3], double* x, double* y) {
    double lon = atan2(d[2], d[0]);
    if (lon < 0.0) lon += 2.0 * M_PI;
    const double lat = asin(std::max(-1.0, std::min(1.0, d[1])));
    *x = lon * width / (2.0 * M_PI);
    if (*x >= width) *x -= width;
    *y = (0.5 * M_PI - lat) * height / M_PI;
}

void RemapViewSizeForPanorama(int32_t panoramaHeight, double fov, int32_t* width, int32_t* height) {
    // A view pixel at the centre spans 1/f radians; a panorama row pi/H.
    const double rows = ceil(2.0 * tan(0.5 * fov * kDegree) * panoramaHeight / M_PI - 1e-9);
    *height = (int32_t)std::max(1.0, std::min(24000.0, rows));
    *width = (int32_t)std::min(32000.0, ceil(*height * 4.0 / 3.0));
}

void RemapInBands(int32_t rows, void (*work)(void* user, int32_t top, int32_t bottom), void* user) {
    const int cores = (int)std::max(1u, std::min(64u, std::thread::hardware_concurrency()));
    const int32_t bands = std::max<int32_t>(1, std::min<int32_t>(rows, cores * 4));
    std::vector<std::thread> threads;
    std::atomic_int next{0};
    auto run = [&]() {
        for (int32_t b; (b = next.fetch_add(1)) < bands;)
            work(user, (int32_t)((int64_t)rows * b / bands), (int32_t)((int64_t)rows * (b + 1) / bands));
    };
    for (int t = 1; t < std::min(cores, bands); t++) threads.emplace_back(run);
    run();
    for (std::thread& t : threads) t.join();
}
