// The preview's projections as pixel mappings for the remap engine: each
// pixel's offset from the view's centre, in units of the projection, gives
// its angle off the axis (tan, 2 tan half, 2 sin half of it) and so its
// direction, turned by the view into the sphere's frame.
#include "host/remap/projected.h"

#include <math.h>

#include <algorithm>
#include <vector>

static const double kDegree = M_PI / 180.0;

static double Radius(int projection, double theta) {
    switch (projection) {
        case kRemapStereographic: return 2.0 * tan(theta / 2.0);
        case kRemapFisheye: return 2.0 * sin(theta / 2.0);
        default: return tan(theta);
    }
}

RemapProjection RemapProjectionOf(const RemapProjectedView& view) {
    RemapProjection p;
    p.v = view;
    RemapViewMatrix(view.view, p.matrix);
    p.k = 0.5 * view.view.height / Radius(view.projection, 0.5 * view.view.fov * kDegree);
    return p;
}

bool RemapProjectedDirection(const RemapProjection& p, double x, double y, double d[3]) {
    const double px = x - 0.5 * p.v.view.width, py = 0.5 * p.v.view.height - y;
    const double rho = sqrt(px * px + py * py);
    double e[3];
    bool inside = true;
    if (p.v.projection == kRemapPerspective) {
        e[0] = px, e[1] = py, e[2] = -p.k;
        const double n = 1.0 / sqrt(px * px + py * py + p.k * p.k);
        for (double& c : e) c *= n;
    } else {
        const double u = 0.5 * rho / p.k;  // tan(theta / 2), or sin(theta / 2)
        double sinTheta, cosTheta;
        if (p.v.projection == kRemapStereographic) {
            const double q = 1.0 / (1.0 + u * u);
            sinTheta = 2.0 * u * q;
            cosTheta = (1.0 - u * u) * q;
        } else {
            inside = u <= 1.0;
            const double w = std::min(u, 1.0);
            sinTheta = 2.0 * w * sqrt(1.0 - w * w);
            cosTheta = 1.0 - 2.0 * w * w;
        }
        e[0] = rho > 0.0 ? px * sinTheta / rho : 0.0;
        e[1] = rho > 0.0 ? py * sinTheta / rho : 0.0;
        e[2] = -cosTheta;
    }
    for (int i = 0; i < 3; i++) d[i] = p.matrix[3 * i] * e[0] + p.matrix[3 * i + 1] * e[1] + p.matrix[3 * i + 2] * e[2];
    return inside;
}

namespace {

// Keys's cubic with a = -0.75: the weights of the four taps about an offset
// t in [0, 1) from the second.
void CubicWeights(double t, double w[4]) {
    const double a = -0.75;
    auto near = [&](double x) { return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0; };
    auto far = [&](double x) { return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a; };
    w[0] = far(1.0 + t);
    w[1] = near(t);
    w[2] = near(1.0 - t);
    w[3] = far(2.0 - t);
}

struct SampleJob {
    const uint8_t* panorama;
    int32_t width, height, bands, depth;
    size_t rowBytes;
    const RemapProjection* p;
    int32_t top;
    uint8_t* out;
    size_t outRowBytes;
};

template <typename T>
void SampleRows(const SampleJob& job, int32_t first, int32_t last) {
    const int32_t w = job.width, h = job.height, bands = job.bands;
    const double most = sizeof(T) == 1 ? 255.0 : 65535.0;
    for (int32_t row = first; row < last; row++) {
        T* out = reinterpret_cast<T*>(job.out + (size_t)(row - job.top) * job.outRowBytes);
        for (int32_t x = 0; x < job.p->v.view.width; x++, out += bands) {
            double d[3], u, v;
            if (!RemapProjectedDirection(*job.p, x + 0.5, row + 0.5, d)) {
                for (int b = 0; b < bands; b++) out[b] = 0;
                continue;
            }
            RemapPanoramaPoint(w, h, d, &u, &v);
            const double su = u - 0.5, sv = v - 0.5;
            const int32_t i0 = (int32_t)floor(su), j0 = (int32_t)floor(sv);
            double wx[4], wy[4];
            CubicWeights(su - i0, wx);
            CubicWeights(sv - j0, wy);
            double sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < 4; j++) {
                int32_t r = j0 - 1 + j, half = 0;
                // Over a pole: the row beyond it, half a turn round.
                if (r < 0) r = -1 - r, half = w / 2;
                if (r >= h) r = 2 * h - 1 - r, half = w / 2;
                r = std::max(0, std::min(h - 1, r));
                const T* line = reinterpret_cast<const T*>(job.panorama + (size_t)r * job.rowBytes);
                double across[4] = {0, 0, 0, 0};
                for (int i = 0; i < 4; i++) {
                    int32_t c = (i0 - 1 + i + half) % w;
                    if (c < 0) c += w;
                    const T* s = line + (size_t)c * bands;
                    for (int b = 0; b < bands; b++) across[b] += wx[i] * s[b];
                }
                for (int b = 0; b < bands; b++) sum[b] += wy[j] * across[b];
            }
            for (int b = 0; b < bands; b++) out[b] = (T)std::max(0.0, std::min(most, floor(sum[b] + 0.5)));
        }
    }
}

void SampleBand(void* user, int32_t first, int32_t last) {
    const SampleJob& job = *static_cast<const SampleJob*>(user);
    if (job.depth == 16) SampleRows<uint16_t>(job, job.top + first, job.top + last);
    else SampleRows<uint8_t>(job, job.top + first, job.top + last);
}

// The most samples across a pixel that the filtered view averages, and
// where n of them lie across it, from its centre.
const int kMostAcross = 4;
const double kOffsets[kMostAcross][kMostAcross] = {
    {0.0}, {-0.25, 0.25}, {-1.0 / 3.0, 0.0, 1.0 / 3.0}, {-0.375, -0.125, 0.125, 0.375}};

// The panorama's point for the view's point (x, y); false beyond the
// fisheye's disc.
bool PointAt(const SampleJob& job, double x, double y, double* u, double* v) {
    double d[3];
    if (!RemapProjectedDirection(*job.p, x, y, d)) return false;
    RemapPanoramaPoint(job.width, job.height, d, u, v);
    return true;
}

// floor() as an integer, without libm's call.
inline int32_t Floor(double x) {
    const int32_t i = (int32_t)x;
    return i - (x < i);
}

// Bilinear between pixel centres, across the seam and over the poles, added
// into sum.
template <typename T>
void AddBilinear(const SampleJob& job, double u, double v, double sum[4]) {
    const int32_t w = job.width, h = job.height, bands = job.bands;
    const double su = u - 0.5, sv = v - 0.5;
    const int32_t i0 = Floor(su), j0 = Floor(sv);
    const double fx = su - i0, fy = sv - j0;
    if (i0 >= 0 && i0 + 1 < w && j0 >= 0 && j0 + 1 < h) {
        // Inside: the four taps side by side, as nearly every sample's are.
        const T* a = reinterpret_cast<const T*>(job.panorama + (size_t)j0 * job.rowBytes) + (size_t)i0 * bands;
        const T* b = reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(a) + job.rowBytes);
        const double w00 = (1.0 - fx) * (1.0 - fy), w01 = fx * (1.0 - fy), w10 = (1.0 - fx) * fy, w11 = fx * fy;
        for (int c = 0; c < bands; c++) sum[c] += w00 * a[c] + w01 * a[bands + c] + w10 * b[c] + w11 * b[bands + c];
        return;
    }
    for (int j = 0; j < 2; j++) {
        int32_t r = j0 + j, half = 0;
        if (r < 0) r = -1 - r, half = w / 2;
        if (r >= h) r = 2 * h - 1 - r, half = w / 2;
        r = std::max(0, std::min(h - 1, r));
        const T* line = reinterpret_cast<const T*>(job.panorama + (size_t)r * job.rowBytes);
        const double wy = j ? fy : 1.0 - fy;
        for (int i = 0; i < 2; i++) {
            // u lies within the panorama give or take a pixel: a wrap or
            // two, where a division by the width would cost most of a tap.
            int32_t c = i0 + i + half;
            if (c >= w) c -= w;
            if (c >= w) c -= w;
            if (c < 0) c += w;
            c = std::max(0, std::min(w - 1, c));
            const T* s = line + (size_t)c * bands;
            const double wt = wy * (i ? fx : 1.0 - fx);
            for (int b = 0; b < bands; b++) sum[b] += wt * s[b];
        }
    }
}

// The panorama's step for one view pixel, its longitude brought across the seam.
double Across(double a, double b, int32_t width) {
    double d = b - a;
    if (d > 0.5 * width) d -= width;
    if (d < -0.5 * width) d += width;
    return d;
}

// The panorama's points of the pixel centres of one row of the view (u < 0
// beyond the fisheye's disc).
void RowPoints(const SampleJob& job, int32_t row, double* u, double* v) {
    for (int32_t x = 0; x <= job.p->v.view.width; x++)
        if (!PointAt(job, x + 0.5, row + 0.5, &u[x], &v[x])) u[x] = -1.0;
}

template <typename T>
void FilteredRows(const SampleJob& job, int32_t first, int32_t last) {
    const int32_t bands = job.bands, width = job.p->v.view.width;
    const double most = sizeof(T) == 1 ? 255.0 : 65535.0;
    // This row's points and the next's, one past the right edge: each
    // pixel's footprint from its neighbours' points, each point found once.
    std::vector<double> points(4 * ((size_t)width + 1));
    double *u = points.data(), *v = u + width + 1, *nu = v + width + 1, *nv = nu + width + 1;
    RowPoints(job, first, u, v);
    for (int32_t row = first; row < last; row++) {
        RowPoints(job, row + 1, nu, nv);
        T* out = reinterpret_cast<T*>(job.out + (size_t)(row - job.top) * job.outRowBytes);
        for (int32_t x = 0; x < width; x++, out += bands) {
            if (u[x] < 0.0) {
                for (int b = 0; b < bands; b++) out[b] = 0;
                continue;
            }
            // Samples at most two thirds of a panorama pixel apart over the
            // footprint (fewer let a one-pixel checker through as a pattern).
            double dux = 0, dvx = 0, duy = 0, dvy = 0;
            if (u[x + 1] >= 0.0) dux = Across(u[x], u[x + 1], job.width), dvx = v[x + 1] - v[x];
            if (nu[x] >= 0.0) duy = Across(u[x], nu[x], job.width), dvy = nv[x] - v[x];
            const double span = std::max(sqrt(dux * dux + dvx * dvx), sqrt(duy * duy + dvy * dvy));
            const int n = std::max(1, std::min(kMostAcross, (int)ceil(1.5 * span - 1e-6)));
            double sum[4] = {0, 0, 0, 0};
            int taken = 0;
            const double* offsets = kOffsets[n - 1];
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    const double ox = offsets[i], oy = offsets[j];
                    double su = u[x] + ox * dux + oy * duy, sv = v[x] + ox * dvx + oy * dvy;
                    // Where the footprint is no longer flat (a pole within
                    // it), each sample's own point.
                    if (n > 1 && (sv < 1.0 || sv > job.height - 1.0) &&
                        !PointAt(job, x + 0.5 + ox, row + 0.5 + oy, &su, &sv))
                        continue;
                    AddBilinear<T>(job, su, sv, sum);
                    taken++;
                }
            for (int b = 0; b < bands; b++)
                out[b] = (T)std::max(0.0, std::min(most, floor(sum[b] / std::max(1, taken) + 0.5)));
        }
        std::swap(u, nu);
        std::swap(v, nv);
    }
}

void FilteredBand(void* user, int32_t first, int32_t last) {
    const SampleJob& job = *static_cast<const SampleJob*>(user);
    if (job.depth == 16) FilteredRows<uint16_t>(job, job.top + first, job.top + last);
    else FilteredRows<uint8_t>(job, job.top + first, job.top + last);
}

}  // namespace

void RemapSampleProjectedRows(const void* panorama, int32_t width, int32_t height, int32_t bands, int32_t depth,
                              size_t rowBytes, const RemapProjection& p, int32_t top, int32_t bottom, void* out,
                              size_t outRowBytes) {
    SampleJob job{static_cast<const uint8_t*>(panorama), width, height, bands, depth, rowBytes, &p, top,
                  static_cast<uint8_t*>(out), outRowBytes};
    RemapInBands(bottom - top, SampleBand, &job);
}

void RemapFilterProjectedRows(const void* panorama, int32_t width, int32_t height, int32_t bands, int32_t depth,
                              size_t rowBytes, const RemapProjection& p, int32_t top, int32_t bottom, void* out,
                              size_t outRowBytes) {
    SampleJob job{static_cast<const uint8_t*>(panorama), width, height, bands, depth, rowBytes, &p, top,
                  static_cast<uint8_t*>(out), outRowBytes};
    RemapInBands(bottom - top, FilteredBand, &job);
}
