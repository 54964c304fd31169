// The preview's projections as pixel mappings for the remap engine: each
// pixel's offset from the view's centre, in units of the projection, gives
// its angle off the axis (tan, 2 tan half, 2 sin half of it) and so its
// direction, turned by the view into the sphere's frame.
#include "host/remap/projected.h"

#include <math.h>
#include <string.h>

#include <algorithm>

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

static void Direction(const void* user, double x, double y, double d[3]) {
    RemapProjectedDirection(*static_cast<const RemapProjection*>(user), x, y, d);
}

VipsImage* RemapExtractProjectedRows(VipsImage* panorama, const RemapProjection& p, int32_t top, int32_t bottom,
                                     int32_t mostSamples, std::string* error) {
    VipsImage* out = RemapExtractMapped(panorama, p.v.view.width, p.v.view.height, top, bottom, Direction, &p,
                                        mostSamples, error);
    if (!out || p.v.projection != kRemapFisheye) return out;
    // Beyond the disc, by each pixel's centre, as the preview blackens it.
    const size_t pixel = VIPS_IMAGE_SIZEOF_PEL(out);
    const double cx = 0.5 * p.v.view.width, cy = 0.5 * p.v.view.height, disc = 2.0 * p.k;
    for (int32_t row = top; row < bottom; row++) {
        const double dy = row + 0.5 - cy;
        uint8_t* line = (uint8_t*)VIPS_IMAGE_ADDR(out, 0, row - top);
        for (int32_t x = 0; x < p.v.view.width; x++) {
            const double dx = x + 0.5 - cx;
            if (dx * dx + dy * dy > disc * disc) memset(line + pixel * x, 0, pixel);
        }
    }
    return out;
}
