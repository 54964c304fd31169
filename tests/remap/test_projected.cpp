// The projected views in bands of rows: a picture made band by band is the
// picture made whole, in each projection and by both samplers (the host draws
// large pictures so);
// the host's cubic sampler against the value a smooth panorama has in each
// pixel's direction, across the seam and over the poles.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/remap/projected.h"

namespace {

TEST(RemapProjected, BandsOfRowsMakeTheWholePicture) {
    // A panorama of fine detail everywhere, so that any band's sampling shows.
    const int pw = 720, ph = 360;
    std::vector<uint8_t> pixels((size_t)pw * ph * 3);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (uint8_t)((i * 2654435761u) >> 24);
    for (auto sampler : {RemapSampleProjectedRows, RemapFilterProjectedRows}) {
        for (int projection : {kRemapPerspective, kRemapStereographic, kRemapFisheye}) {
            SCOPED_TRACE(projection);
            RemapProjectedView v;
            v.projection = projection;
            v.view.yaw = 80, v.view.pitch = 50, v.view.fov = projection ? 250 : 120;
            v.view.width = 160, v.view.height = 120;
            const RemapProjection p = RemapProjectionOf(v);
            const size_t row = 160 * 3;
            std::vector<uint8_t> whole(row * 120), band(row * 37);
            sampler(pixels.data(), pw, ph, 3, 8, (size_t)pw * 3, p, 0, 120, whole.data(), row);
            for (int32_t top = 0; top < 120; top += 37) {
                const int32_t bottom = std::min(120, top + 37);
                sampler(pixels.data(), pw, ph, 3, 8, (size_t)pw * 3, p, top, bottom, band.data(), row);
                for (int32_t y = top; y < bottom; y++)
                    ASSERT_EQ(memcmp(&band[(y - top) * row], &whole[y * row], row), 0) << "row " << y;
            }
        }
    }
}

// A smooth function of the direction, continuous across the seam and the
// poles, as an 8-bit and a 16-bit panorama: each view pixel must hold the
// value of its own direction.
TEST(RemapProjected, OneCubicSampleAPixelHoldsItsDirectionsValue) {
    auto value = [](const double d[3]) { return 128.0 + 70.0 * d[0] + 40.0 * d[2] + 15.0 * d[1]; };
    // Coarse, so that the rows next to a pole lie well off it.
    const int pw = 72, ph = 36;
    std::vector<uint8_t> eight((size_t)pw * ph * 3);
    std::vector<uint16_t> sixteen((size_t)pw * ph);
    for (int j = 0; j < ph; j++)
        for (int i = 0; i < pw; i++) {
            double d[3];
            RemapPanoramaDirection(pw, ph, i + 0.5, j + 0.5, d);
            for (int b = 0; b < 3; b++) eight[((size_t)j * pw + i) * 3 + b] = (uint8_t)lround(value(d) + 10 * b);
            sixteen[(size_t)j * pw + i] = (uint16_t)lround(value(d) * 100);
        }
    struct Case {
        const char* name;
        int projection;
        double yaw, pitch, fov;
    };
    const Case cases[] = {
        {"perspective across the seam", kRemapPerspective, 90, 0, 60},
        {"perspective at the zenith", kRemapPerspective, 30, -90, 20},
        {"the little planet", kRemapStereographic, 0, 90, 280},
        {"fisheye, the whole sphere", kRemapFisheye, 90, 20, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemapProjectedView v;
        v.projection = c.projection;
        v.view.yaw = c.yaw, v.view.pitch = c.pitch, v.view.fov = c.fov, v.view.width = 200, v.view.height = 150;
        const RemapProjection p = RemapProjectionOf(v);
        std::vector<uint8_t> out8(200u * 150u * 3u);
        std::vector<uint16_t> out16(200u * 150u);
        RemapSampleProjectedRows(eight.data(), pw, ph, 3, 8, (size_t)pw * 3, p, 0, 150, out8.data(), 200 * 3);
        RemapSampleProjectedRows(sixteen.data(), pw, ph, 1, 16, (size_t)pw * 2, p, 0, 150, out16.data(), 200 * 2);
        double most = 0;
        int beyond = 0;
        for (int y = 0; y < 150; y++)
            for (int x = 0; x < 200; x++) {
                double d[3];
                const size_t k = (size_t)y * 200 + x;
                if (!RemapProjectedDirection(p, x + 0.5, y + 0.5, d)) {
                    beyond++;
                    ASSERT_EQ(out8[3 * k] + out8[3 * k + 1] + out8[3 * k + 2] + out16[k], 0) << x << ", " << y;
                    continue;
                }
                for (int b = 0; b < 3; b++) most = std::max(most, fabs(out8[3 * k + b] - value(d) - 10 * b));
                most = std::max(most, fabs(out16[k] / 100.0 - value(d)));
            }
        EXPECT_LT(most, 1.5);
        EXPECT_EQ(beyond > 0, c.projection == kRemapFisheye);
    }
}

}  // namespace
