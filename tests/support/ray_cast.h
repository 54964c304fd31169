// An independent rendering of the preview, for comparing frames with: for
// each window pixel, the view ray through its centre under the frame's
// camera (vertical field of view, window aspect, looking along -Z with +Y
// up), turned back by the view's pitch and yaw into the sphere's frame, its
// longitude and latitude, and the equirectangular source image sampled there
// (bilinear between pixel centres, wrapping in longitude, clamped at the
// poles). Shares nothing with the renderer but the conventions of the view.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

struct RayCastView {
    double fov, pitch, yaw;  // degrees, as gFOV, gCubeRotX, gCubeRotY
    int width, height;       // window pixels
};

// A source image of w x h pixels, 4 bytes each (A, R, G, B), rows top first.
struct RayCastImage {
    int w, h;
    const uint8_t* argb;
};

// Longitude in [0, 2 pi) and latitude in radians of the ray through the
// centre of window pixel (x, y), y counted from the top.
inline void RayCastDirection(const RayCastView& v, int x, int y, double* lon, double* lat) {
    const double f = tan(v.fov * M_PI / 360.0), aspect = (double)(float)((float)v.width / (float)v.height);
    double ex = (2.0 * (x + 0.5) / v.width - 1.0) * f * aspect;
    double ey = (1.0 - 2.0 * (y + 0.5) / v.height) * f;
    double ez = -1.0;
    // Undo the pitch (about X), then the yaw (about Y).
    const double cp = cos(v.pitch * M_PI / 180.0), sp = sin(v.pitch * M_PI / 180.0);
    const double py = ey * cp + ez * sp, pz = -ey * sp + ez * cp;
    const double cy = cos(v.yaw * M_PI / 180.0), sy = sin(v.yaw * M_PI / 180.0);
    const double dx = ex * cy - pz * sy, dz = ex * sy + pz * cy, dy = py;
    const double len = sqrt(dx * dx + dy * dy + dz * dz);
    *lat = asin(dy / len);
    double l = atan2(dz, dx);
    if (l < 0) l += 2 * M_PI;
    *lon = l;
}

// R, G, B of the image at a longitude and latitude, as doubles.
inline void RayCastSample(const RayCastImage& im, double lon, double lat, double rgb[3]) {
    const double u = lon / (2 * M_PI) * im.w - 0.5, v = (M_PI / 2 - lat) / M_PI * im.h - 0.5;
    const int x0 = (int)floor(u), y0 = (int)floor(v);
    const double wx = u - x0, wy = v - y0;
    auto px = [&](int x, int y) {
        x = ((x % im.w) + im.w) % im.w;
        y = y < 0 ? 0 : y >= im.h ? im.h - 1 : y;
        return im.argb + ((size_t)y * im.w + x) * 4;
    };
    const uint8_t *p00 = px(x0, y0), *p01 = px(x0 + 1, y0), *p10 = px(x0, y0 + 1), *p11 = px(x0 + 1, y0 + 1);
    for (int c = 0; c < 3; c++)
        rgb[c] = (p00[c + 1] * (1 - wx) + p01[c + 1] * wx) * (1 - wy) + (p10[c + 1] * (1 - wx) + p11[c + 1] * wx) * wy;
}

// The whole window as R, G, B bytes, rows top first.
inline std::vector<uint8_t> RayCastFrame(const RayCastView& v, const RayCastImage& im) {
    std::vector<uint8_t> out((size_t)v.width * v.height * 3);
    for (int y = 0; y < v.height; y++)
        for (int x = 0; x < v.width; x++) {
            double lon, lat, rgb[3];
            RayCastDirection(v, x, y, &lon, &lat);
            RayCastSample(im, lon, lat, rgb);
            for (int c = 0; c < 3; c++) out[((size_t)y * v.width + x) * 3 + c] = (uint8_t)(rgb[c] + 0.5);
        }
    return out;
}

// The other projections' rays: the pixel's distance from the view's centre,
// in units of k = (height / 2) / g(fov / 2), is g(theta) of its angle theta
// off the axis, with g(theta) = 2 tan(theta / 2) (stereographic) or
// 2 sin(theta / 2) (equisolid fisheye). False for a fisheye pixel beyond
// the whole sphere's disc.
enum RayCastProjection { kRayCastStereographic = 1, kRayCastFisheye = 2 };
inline bool RayCastProjectedDirection(const RayCastView& v, int projection, int x, int y, double* lon, double* lat) {
    const double half = v.fov * M_PI / 360.0;
    const double g = projection == kRayCastStereographic ? 2 * tan(half / 2) : 2 * sin(half / 2);
    const double k = v.height / 2.0 / g;
    const double px = x + 0.5 - v.width / 2.0, py = v.height / 2.0 - (y + 0.5);
    const double rho = sqrt(px * px + py * py), u = rho / k;
    if (projection == kRayCastFisheye && u > 2.0) return false;
    const double theta = projection == kRayCastStereographic ? 2 * atan(u / 2) : 2 * asin(u / 2);
    double ex = 0, ey = 0;
    if (rho > 0) {
        ex = sin(theta) * px / rho;
        ey = sin(theta) * py / rho;
    }
    const double ez = -cos(theta);
    const double cp = cos(v.pitch * M_PI / 180.0), sp = sin(v.pitch * M_PI / 180.0);
    const double ry = ey * cp + ez * sp, rz = -ey * sp + ez * cp;
    const double cy = cos(v.yaw * M_PI / 180.0), sy = sin(v.yaw * M_PI / 180.0);
    const double dx = ex * cy - rz * sy, dz = ex * sy + rz * cy, dy = ry;
    *lat = asin(std::max(-1.0, std::min(1.0, dy)));
    double l = atan2(dz, dx);
    if (l < 0) l += 2 * M_PI;
    *lon = l;
    return true;
}

// The ray through sub-pixel (i, j) of 4 x 4 of window pixel (x, y), in a view
// four times as large; projection 0 is the perspective. False beyond the
// fisheye's disc.
inline bool RayCastSubDirection(const RayCastView& v, int projection, int x, int y, int i, int j, double* lon,
                                double* lat) {
    const RayCastView big = {v.fov, v.pitch, v.yaw, 4 * v.width, 4 * v.height};
    if (projection == 0) {
        RayCastDirection(big, 4 * x + i, 4 * y + j, lon, lat);
        return true;
    }
    return RayCastProjectedDirection(big, projection, 4 * x + i, 4 * y + j, lon, lat);
}

// Rows [top, bottom) of the window into out (R, G, B bytes of the whole
// window), each pixel the mean of 4 x 4 rays over it: the filtered picture of
// the view. beyond, when given (a byte a window pixel): 1 for each pixel
// wholly beyond the fisheye's disc.
inline void RayCastSupersampledRows(const RayCastView& v, int projection, const RayCastImage& image, int top,
                                    int bottom, uint8_t* out, uint8_t* beyond = nullptr) {
    for (int y = top; y < bottom; y++)
        for (int x = 0; x < v.width; x++) {
            double sum[3] = {0, 0, 0}, lon, lat, rgb[3];
            int outside = 0;
            for (int j = 0; j < 4; j++)
                for (int i = 0; i < 4; i++) {
                    if (!RayCastSubDirection(v, projection, x, y, i, j, &lon, &lat)) {
                        outside++;
                        continue;
                    }
                    RayCastSample(image, lon, lat, rgb);
                    for (int k = 0; k < 3; k++) sum[k] += rgb[k];
                }
            if (beyond) beyond[(size_t)y * v.width + x] = outside == 16;
            for (int k = 0; k < 3; k++) out[((size_t)y * v.width + x) * 3 + k] = (uint8_t)(sum[k] / 16 + 0.5);
        }
}

// The whole window so.
inline std::vector<uint8_t> RayCastSupersampled(const RayCastView& v, int projection, const RayCastImage& image,
                                                std::vector<uint8_t>* beyond = nullptr) {
    std::vector<uint8_t> out((size_t)v.width * v.height * 3);
    if (beyond) beyond->assign((size_t)v.width * v.height, 0);
    RayCastSupersampledRows(v, projection, image, 0, v.height, out.data(), beyond ? beyond->data() : nullptr);
    return out;
}
