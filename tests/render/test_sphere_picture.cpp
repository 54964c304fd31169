// The picture on the sphere as the user sees it: frames read back from a real
// GL context, zoomed in on section borders and looking at the poles, against
// the image itself and an independent ray-cast of the same view.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ray_cast.h"
#include "render_test_support.h"

namespace {

enum { kW = 800, kH = 600 };

class SpherePicture : public GLContextTest {
   protected:
    void SetUp() override {
        GLContextTest::SetUp();
        if (HasFatalFailure()) return;
        gPreviewWindow = MakePreviewLikeWindow();
        ASSERT_NE(gPreviewWindow, nullptr);
        ASSERT_TRUE(aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow)));
        OGL_UpdateDrawContext(gPreviewWindow);
        gShowGrid = 0;
    }
    void TearDown() override {
        DeleteTextures();
        gCubeRotX = gCubeRotY = 0.0f;
        gFOV = 85.0f;
        gSphereRez = 12.0;
        gNonPower2 = 1;
        gMaxTextureSizeH = gMaxTextureSizeV = 2048;
        gTextureWidth = gTextureHeight = 2048;
        GLContextTest::TearDown();
    }
    void DeleteTextures() {
        for (uint32_t& name : gTextureNames)
            if (name) {
                glDeleteTextures(1, &name);
                name = 0;
            }
    }
    // An atlas of 8 x 4 sections of side x side pixels, filled by fill(x, y,
    // pixel), cut into the section textures as Start cuts it.
    void CutAtlas(int side, uint8_t rectangle, const std::function<void(int, int, uint8_t*)>& fill) {
        DeleteTextures();
        w_ = 8 * side;
        h_ = 4 * side;
        image_.assign((size_t)w_ * h_ * 4, 0);
        for (int y = 0; y < h_; y++)
            for (int x = 0; x < w_; x++) fill(x, y, &image_[((size_t)y * w_ + x) * 4]);
        CutImageIntoSections(image_, side, rectangle);
    }
    // One frame drawn as the preview draws it, as R, G, B rows top first.
    std::vector<uint8_t> Frame(float fov, float pitch, float yaw, double n) {
        gFOV = fov;
        gCubeRotX = pitch;
        gCubeRotY = yaw;
        gSphereRez = n;
        std::string out = Captured(OGL_DrawScene);
        EXPECT_EQ(out, "");
        OGL_DrawFrame();
        std::vector<uint8_t> rgba((size_t)kW * kH * 4), rgb((size_t)kW * kH * 3);
        EXPECT_TRUE(OGL_ReadFrame(kW, kH, rgba.data()));
        for (size_t i = 0; i < (size_t)kW * kH; i++)
            for (int c = 0; c < 3; c++) rgb[i * 3 + c] = rgba[i * 4 + c];
        return rgb;
    }
    RayCastImage Image() const { return RayCastImage{w_, h_, image_.data()}; }
    int w_ = 0, h_ = 0;
    std::vector<uint8_t> image_;
};

// ---- Section borders ---------------------------------------------------------

// Zoomed in to 10 degrees on the corner of sections 13, 14, 21 and 22
// (longitude 270 on the equator), over an image whose red rises by step
// levels a pixel eastward and green by step a pixel southward across it.
// Along a screen row and a screen column through the borders, no step
// between neighbouring screen pixels at the border may exceed the step
// between neighbouring texels.
TEST_F(SpherePicture, SectionBordersStepNoMoreThanNeighbouringTexels) {
    struct Case { int side; uint8_t rectangle; int step; } cases[] = {
        {128, 1, 6}, {1216, 1, 2}, {128, 0, 6}, {512, 0, 2},
    };
    for (const Case& k : cases) {
        const int side = k.side, step = k.step;
        auto ramp = [&](int i, int mid) {
            int v = 128 + step * (i - mid) + step / 2;
            return (uint8_t)std::min(255, std::max(0, v));
        };
        CutAtlas(side, k.rectangle, [&](int x, int y, uint8_t* p) {
            p[0] = 255;
            p[1] = ramp(x, 6 * side);
            p[2] = ramp(y, 2 * side);
            p[3] = 60;
        });
        for (double n : {12.0, 48.0}) {
            const std::vector<uint8_t> f = Frame(10.0f, 0.0f, 0.0f, n);
            const RayCastView view = {10.0, 0.0, 0.0, kW, kH};
            // The screen row 30 pixels below the equator, red across
            // longitude 270; the screen column 30 pixels east of longitude
            // 270, green across the equator.
            struct Line { bool alongRow; int fixed, channel; } lines[] = {{true, kH / 2 + 30, 0}, {false, kW / 2 + 30, 1}};
            for (const Line& line : lines) {
                int borderStep = -1, insideMax = 0, at = -1;
                for (int i = 100; i < (line.alongRow ? kW : kH) - 100; i++) {
                    const int x0 = line.alongRow ? i : line.fixed, y0 = line.alongRow ? line.fixed : i;
                    const int x1 = line.alongRow ? i + 1 : x0, y1 = line.alongRow ? y0 : i + 1;
                    const int a = f[((size_t)y0 * kW + x0) * 3 + line.channel];
                    const int b = f[((size_t)y1 * kW + x1) * 3 + line.channel];
                    double lon0, lat0, lon1, lat1;
                    RayCastDirection(view, x0, y0, &lon0, &lat0);
                    RayCastDirection(view, x1, y1, &lon1, &lat1);
                    const bool crosses = line.alongRow ? (lon0 < 1.5 * M_PI) != (lon1 < 1.5 * M_PI)
                                                       : (lat0 > 0) != (lat1 > 0);
                    if (crosses) {
                        borderStep = abs(b - a);
                        at = i;
                    } else {
                        insideMax = std::max(insideMax, abs(b - a));
                    }
                }
                ASSERT_GE(at, 0);
                EXPECT_LE(borderStep, insideMax) << "a step of " << borderStep << " at the border against " << insideMax
                                                 << " inside; sections of " << side << (k.rectangle ? " (rectangle)" : " (2D)")
                                                 << ", n " << n << (line.alongRow ? ", along a row" : ", down a column");
            }
        }
    }
}

// ---- Poles -------------------------------------------------------------------

// Looking straight up and straight down at 24 smooth spokes (red varies with
// longitude only), against the ray-cast of the same view. A triangle that
// closes on a pole cannot show the whole width of its cell, but it must not
// shear it: the spokes in the strip that touches the pole may narrow toward
// their cell's middle, not drift sideways. The drift is the error's
// projection on the pattern's slope (error = slope x shift), as a part of
// one cell's width, in the pole strip and, for comparison, elsewhere.
TEST_F(SpherePicture, SpokesReachThePolesUnsheared) {
    CutAtlas(128, 1, [](int x, int, uint8_t* p) {
        const double lon = 2 * M_PI * (x + 0.5) / 1024;
        p[0] = 255;
        p[1] = (uint8_t)lround(128 + 100 * cos(24 * lon));
        p[2] = 90;
        p[3] = 60;
    });
    for (double n : {4.0, 12.0, 48.0})
        for (float pitch : {-90.0f, 90.0f}) {
            const std::vector<uint8_t> f = Frame(85.0f, pitch, 30.0f, n);
            const RayCastView view = {85.0, pitch, 30.0, kW, kH};
            const double edge = (90.0 - 90.0 / n) * M_PI / 180;  // the pole strip's outer latitude
            const double cell = M_PI / 4 / n;
            double absError[2] = {0, 0}, errorSlope[2] = {0, 0}, slope2[2] = {0, 0};
            int count[2] = {0, 0};
            for (int y = 0; y < kH; y++)
                for (int x = 0; x < kW; x++) {
                    double lon, lat, rgb[3];
                    RayCastDirection(view, x, y, &lon, &lat);
                    RayCastSample(Image(), lon, lat, rgb);
                    const int strip = fabs(lat) > edge ? 1 : 0;
                    const double error = f[((size_t)y * kW + x) * 3] - rgb[0], slope = -2400 * sin(24 * lon);
                    absError[strip] += fabs(error);
                    errorSlope[strip] += error * slope;
                    slope2[strip] += slope * slope;
                    count[strip]++;
                }
            const double drift[2] = {errorSlope[0] / slope2[0] / cell, errorSlope[1] / slope2[1] / cell};
            std::ostringstream what;
            what << (pitch < 0 ? "north pole" : "south pole") << ", n " << n << ": drift " << drift[1]
                 << " of a cell and mean error " << absError[1] / count[1] << " in the pole strip, " << drift[0]
                 << " and " << absError[0] / count[0] << " elsewhere";
            EXPECT_LT(fabs(drift[1]), 0.03) << what.str();
            EXPECT_LE(fabs(drift[1]), fabs(drift[0]) + 0.01) << what.str();
        }
}

}  // namespace
