// Shared helpers of the renderer tests: the GL context made as Start makes
// it, an 800 x 600 preview window to attach, and stdout capture.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "acquire/acquire.h"
#include "entry/entry.h"
#include "platform/agl.h"
#include "platform/faults.h"
#include "platform/window_system.h"
#include "render/render.h"
#include "window/window.h"

inline std::string Captured(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// An 800 x 600 window of the preview window's kind, shown, as gPreviewWindow.
inline WindowRef MakePreviewLikeWindow() {
    Rect r = {100, 100, 700, 900};
    WindowRef w = nullptr;
    const WindowAttributes attrs = kWindowCloseBoxAttribute | kWindowHorizontalZoomAttribute |
                                   kWindowVerticalZoomAttribute | kWindowResizableAttribute |
                                   kWindowMetalAttribute | kWindowStandardHandlerAttribute;
    EXPECT_EQ(CreateNewWindow(kFloatingWindowClass, attrs, &r, &w), 0);
    if (w) ShowWindow(w);
    return w;
}

// The context of Start, current and without drawable, on a renderer that
// reports the given figures.
class GLContextTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetModuleStateForTest();
        ASSERT_TRUE(PlatformInitVideo());
        PlatformSetRendererFiguresForTest(true, accelerated_, videoMemory_);
        testing::internal::CaptureStdout();
        int rc = OGL_InitDrawContext(gPreviewWindow);
        initOutput_ = testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0) << initOutput_;
        ASSERT_NE(gAGLContext, nullptr);
    }
    // Textures, context and window go as Finish would take them.
    void TearDown() override { ResetModuleStateForTest(); }
    int32_t accelerated_ = 0, videoMemory_ = 0;
    std::string initOutput_;
};

// A 512 x 256 panorama of 16 x 8 sectors of 22.5 degrees, cut into the 32
// section textures of 64 x 64: red tells the longitude sector (0 from
// longitude 0), green the latitude band (0 at the north pole).
inline int SectorRed(int sector) { return 16 * sector + 8; }
inline int BandGreen(int band) { return 32 * band + 16; }
const int kPanoramaBlue = 77;

// An atlas of 8 x 4 sections of side x side pixels (A, R, G, B bytes, rows
// top first) cut into the section textures as Start cuts it, rectangle
// textures or 2D ones.
inline void CutImageIntoSections(const std::vector<uint8_t>& argb, int side, uint8_t rectangle) {
    const int w = 8 * side, h = 4 * side;
    gCompositeImageBuffer = static_cast<uint8_t*>(malloc(argb.size()));
    memcpy(gCompositeImageBuffer, argb.data(), argb.size());
    gCompositeImageRect = Rect{0, 0, (int16_t)h, (int16_t)w};
    ASSERT_EQ(QTNewGWorldFromPtr(&gCompositeImageGWorld, k32ARGBPixelFormat, &gCompositeImageRect, nullptr, nullptr,
                                 0, gCompositeImageBuffer, w * 4),
              0);
    gNonPower2 = rectangle;
    gMaxTextureSizeH = gMaxTextureSizeV = side;
    testing::internal::CaptureStdout();
    ChopEquirectangularIntoTextures(gCompositeImageGWorld, StepProgress);
    testing::internal::GetCapturedStdout();
    DisposeGWorld(gCompositeImageGWorld);
    gCompositeImageGWorld = nullptr;
    free(gCompositeImageBuffer);
    gCompositeImageBuffer = nullptr;
}

// The sector panorama above, cut into its sections.
inline void MakeSectorPanoramaTextures() {
    const int w = 512, h = 256;
    std::vector<uint8_t> argb((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &argb[((size_t)y * w + x) * 4];
            p[0] = 0;
            p[1] = (uint8_t)SectorRed(x / 32);
            p[2] = (uint8_t)BandGreen(y / 32);
            p[3] = kPanoramaBlue;
        }
    CutImageIntoSections(argb, 64, gNonPower2);  // the texture kind the fixture chose
}

// The texel the cut makes at (tx, ty) of section i's tw x th texture from an
// atlas of 8 x 4 sections of sw x sh pixels (A, R, G, B bytes), as a word
// A R G B from the high byte down: the atlas pixel under the texel's centre,
// and along the texture's edges the mean with the pixel across the border
// (of four at a corner), wrapping at 0/360 degrees, never across a pole.
inline uint32_t ExpectedSectionTexel(const uint8_t* atlas, int sw, int sh, int i, int tw, int th, int tx, int ty) {
    const int left = (i % 8) * sw, top = (i / 8) * sh, w = 8 * sw;
    int xs[2] = {left + (int)((tx + 0.5) * sw / tw), -1}, ys[2] = {top + (int)((ty + 0.5) * sh / th), -1};
    if (tx == 0) xs[0] = left, xs[1] = (left + w - 1) % w;
    if (tx == tw - 1) xs[0] = left + sw - 1, xs[1] = (left + sw) % w;
    if (ty == 0) ys[0] = top, ys[1] = top > 0 ? top - 1 : -1;
    if (ty == th - 1) ys[0] = top + sh - 1, ys[1] = top + sh < 4 * sh ? top + sh : -1;
    int sum[3] = {0, 0, 0}, count = 0;
    for (int x : xs)
        for (int y : ys) {
            if (x < 0 || y < 0) continue;
            for (int c = 0; c < 3; c++) sum[c] += atlas[((size_t)y * w + x) * 4 + 1 + c];
            count++;
        }
    uint32_t word = 0xFF000000u;
    for (int c = 0; c < 3; c++) word |= (uint32_t)((sum[c] + count / 2) / count) << (16 - 8 * c);
    return word;
}
