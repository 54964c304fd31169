// One frame as it reaches the screen: drawn by OGL_DrawScene into the
// attached preview window and read back from the X server.
#include <gtest/gtest.h>

#include "render_test_support.h"
#include "tests/window/window_test_support.h"

namespace {

class ScreenFrame : public GLContextTest {};

TEST_F(ScreenFrame, TheFirstFrameShowsLongitude270UprightOnScreen) {
    MakeSectorPanoramaTextures();
    gPreviewWindow = MakePreviewLikeWindow();
    ASSERT_NE(gPreviewWindow, nullptr);
    ASSERT_TRUE(aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow)));
    OGL_UpdateDrawContext(gPreviewWindow);
    gCubeRotX = gCubeRotY = 0.0f;
    gFOV = 85.0f;
    gSphereRez = 12.0;

    // Row 260 lies 40 pixels above the centre, in band 3 (0 to 22.5 north);
    // columns 360 and 440 lie either side of longitude 270.
    std::vector<Rgb> row;
    for (int attempt = 0; attempt < 20; attempt++) {  // until the window is on screen
        std::string out = Captured(OGL_DrawScene);
        ASSERT_EQ(out, "");
        row = ReadWindowRow(gPreviewWindow, 260, 0, 800);
        if (row.size() == 800 && row[440].b == kPanoramaBlue) break;
        SDL_Delay(50);
    }
    ASSERT_EQ(row.size(), 800u);
    EXPECT_EQ(row[440].r, SectorRed(12));
    EXPECT_EQ(row[360].r, SectorRed(11));
    EXPECT_EQ(row[700].r, SectorRed(13));
    EXPECT_EQ(row[440].g, BandGreen(3));
    std::vector<Rgb> below = ReadWindowRow(gPreviewWindow, 340, 440, 441);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].g, BandGreen(4));
    EXPECT_EQ(below[0].r, SectorRed(12));
}

}  // namespace
