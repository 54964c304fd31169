// Frames drawn apart from shown: the frame of the attached window read back
// before it is shown, and the same view drawn into an offscreen target of its
// own size, byte for byte.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "render_test_support.h"

namespace {

class FrameTargets : public GLContextTest {
   protected:
    void SetUp() override {
        GLContextTest::SetUp();
        MakeSectorPanoramaTextures();
        gPreviewWindow = MakePreviewLikeWindow();
        ASSERT_NE(gPreviewWindow, nullptr);
        ASSERT_TRUE(aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow)));
        OGL_UpdateDrawContext(gPreviewWindow);
    }
    void TearDown() override {
        gCubeRotX = gCubeRotY = 0.0f;
        gFOV = kFOVAtLoad;
        GLContextTest::TearDown();
    }
    std::vector<uint8_t> WindowFrame() {
        OGL_DrawFrame();
        std::vector<uint8_t> frame(800 * 600 * 4, 0);
        EXPECT_TRUE(OGL_ReadFrame(800, 600, frame.data()));
        return frame;
    }
    // The largest difference of two frames' bytes. Mesa rounds the odd pixel
    // of a window and of an offscreen target one level apart.
    static int MostApart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        if (a.size() != b.size()) return 256;
        int most = 0;
        for (size_t i = 0; i < a.size(); i++) most = std::max(most, abs(a[i] - b[i]));
        return most;
    }
    static const uint8_t* At(const std::vector<uint8_t>& frame, int width, int x, int y) {
        return &frame[((size_t)y * width + x) * 4];
    }
};

TEST_F(FrameTargets, TheOffscreenFrameIsTheWindowsFrameWithinOneLevel) {
    struct View { float pitch, yaw, fov; } views[] = {
        {0, 0, 85}, {0, 135, 85}, {-70, 20, 85}, {45, -60, 140}, {10, 200, 10},
    };
    for (const View& v : views) {
        gCubeRotX = v.pitch;
        gCubeRotY = v.yaw;
        gFOV = v.fov;
        std::vector<uint8_t> window = WindowFrame();
        std::vector<uint8_t> offscreen(800 * 600 * 4, 1);
        ASSERT_TRUE(OGL_DrawOffscreenFrame(800, 600, offscreen.data()));
        EXPECT_LE(MostApart(window, offscreen), 1) << "pitch " << v.pitch << ", yaw " << v.yaw << ", fov " << v.fov;
    }
    // The window's viewport and aspect ratio are back.
    int32_t w = 0, h = 0;
    OGL_FrameSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(gWindowAspectRatio, 800.0f / 600.0f);
}

TEST_F(FrameTargets, RowsComeTopFirstAndOtherSizesKeepTheirOwnAspect) {
    // Top row first: north (band 0 to 3) above the equator (band 4 on).
    std::vector<uint8_t> frame = WindowFrame();
    EXPECT_EQ(At(frame, 800, 440, 260)[1], BandGreen(3));
    EXPECT_EQ(At(frame, 800, 440, 340)[1], BandGreen(4));

    // A target four times as wide as high shows, at its right edge, about
    // 344 degrees of longitude, beyond the 321 of the window's 4:3.
    const int w = 1200, h = 300;
    std::vector<uint8_t> wide((size_t)w * h * 4, 0);
    ASSERT_TRUE(OGL_DrawOffscreenFrame(w, h, wide.data()));
    EXPECT_EQ(At(wide, w, 620, 140)[0], SectorRed(12));
    EXPECT_EQ(At(wide, w, 580, 140)[0], SectorRed(11));
    EXPECT_EQ(At(wide, w, 1180, 140)[0], SectorRed(15));
    EXPECT_EQ(At(frame, 800, 790, 260)[0], SectorRed(14));
    EXPECT_EQ(At(wide, w, 620, 140)[1], BandGreen(3));
}

// The picture a host gets, read back a band of rows at a time: the RGBA
// frame's colours, row for row, at sizes of one band and of bands and a
// part (an odd width, so rows are not four-byte aligned; the widest GL draws).
TEST_F(FrameTargets, ThePictureReadInBandsIsTheFramesRGB) {
    gCubeRotX = 30;
    gCubeRotY = 40;
    struct Size { int w, h; } sizes[] = {{800, 600}, {4099, 701}, {16384, 300}};
    for (const Size& z : sizes) {
        SCOPED_TRACE(std::to_string(z.w) + " x " + std::to_string(z.h));
        std::vector<uint8_t> rgba((size_t)z.w * z.h * 4, 0), rgb((size_t)z.w * z.h * 3, 7);
        ASSERT_TRUE(OGL_DrawOffscreenFrame(z.w, z.h, rgba.data()));
        ASSERT_TRUE(OGL_DrawOffscreenPicture(z.w, z.h, rgb.data()));
        size_t differ = 0;
        for (size_t i = 0; i < (size_t)z.w * z.h; i++)
            differ += memcmp(&rgba[i * 4], &rgb[i * 3], 3) != 0;
        EXPECT_EQ(differ, 0u);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(FrameTargets, ATargetBeyondTheGLIsRefusedWithALine) {
    std::string out;
    testing::internal::CaptureStdout();
    bool made = OGL_BeginOffscreenFrame(1 << 20, 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(made);
    EXPECT_NE(out.find("OGL_BeginOffscreenFrame: 1048576 x 1 is not a size this GL draws"), std::string::npos) << out;
    EXPECT_FALSE(OGL_BeginOffscreenFrame(0, 600));
    int32_t w = 0, h = 0;
    OGL_FrameSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
