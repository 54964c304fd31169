// The sphere mesh: counts, texture coordinates, the equirectangular mapping,
// closed poles and seams; then whole frames read back from a window.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "render_test_support.h"

namespace {

struct Strip {
    std::vector<float> xyz, st;
};

Strip StripOf(int section, double n, int j, uint8_t rect = 0, int tw = 0, int th = 0) {
    Strip s;
    s.xyz.resize((size_t)SphereVerticesPerStrip(n) * 3);
    s.st.resize((size_t)SphereVerticesPerStrip(n) * 2);
    FillSphereSectionStrip(section, n, j, rect, tw, th, s.xyz.data(), s.st.data());
    return s;
}

TEST(SphereMesh, CountsPerTessellation) {
    struct Case { double n; int strips, vertices, perFrame; } cases[] = {
        {4, 2, 10, 640}, {12, 6, 26, 4992}, {48, 24, 98, 75264},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(SphereStripsPerSection(k.n), k.strips);
        EXPECT_EQ(SphereVerticesPerStrip(k.n), k.vertices);
        EXPECT_EQ(kNumSections * SphereStripsPerSection(k.n) * SphereVerticesPerStrip(k.n), k.perFrame);
    }
}

TEST(SphereMesh, SectionTable) {
    for (int i = 0; i < kNumSections; i++) {
        const double* r = gSphereSectionTable[i];
        int row = i / 8, col = i % 8;
        EXPECT_DOUBLE_EQ(r[0], col * M_PI / 4);
        EXPECT_DOUBLE_EQ(r[1], (col + 1) * M_PI / 4);
        EXPECT_DOUBLE_EQ(r[2], (1 - row) * M_PI / 4);
        EXPECT_DOUBLE_EQ(r[3], (2 - row) * M_PI / 4);
    }
    EXPECT_EQ(gSphereSectionTable[1][0], 0.7853981633974483);
    EXPECT_EQ(gSphereSectionTable[0][3], 1.5707963267948966);
}

TEST(SphereMesh, TextureCoordinatesStepDownTheSection) {
    const float t12[7] = {1.0f, 0.8333333f, 0.6666667f, 0.5f, 0.33333334f, 0.16666667f, 0.0f};
    for (int j = 0; j < 6; j++) {
        Strip s = StripOf(9, 12, j);
        for (int k = 0; k <= 12; k++) {
            EXPECT_EQ(s.st[4 * k + 0], (float)(k / 12.0)) << j << "," << k;
            EXPECT_EQ(s.st[4 * k + 1], t12[j]) << j;
            EXPECT_EQ(s.st[4 * k + 2], s.st[4 * k]);
            EXPECT_EQ(s.st[4 * k + 3], t12[j + 1]) << j;
        }
    }
    // At n = 4 and 48 too, s runs 0..1 along a strip and t 1..0 down the section.
    for (double n : {4.0, 48.0}) {
        int strips = SphereStripsPerSection(n), last = SphereVerticesPerStrip(n) / 2 - 1;
        Strip first = StripOf(0, n, 0), end = StripOf(0, n, strips - 1);
        EXPECT_EQ(first.st[0], 0.0f);
        EXPECT_EQ(first.st[1], 1.0f);
        EXPECT_EQ(first.st[4 * last], 1.0f);
        EXPECT_NEAR(end.st[4 * last + 3], 0.0f, 1e-7);
    }
    // Rectangle textures count in texels.
    Strip top = StripOf(3, 12, 0, 1, 256, 128), bottom = StripOf(3, 12, 5, 1, 256, 128);
    EXPECT_EQ(top.st[0], 0.0f);
    EXPECT_EQ(top.st[1], 128.0f);
    EXPECT_EQ(top.st[4 * 12], 256.0f);
    EXPECT_EQ(top.st[3], 0.8333333f * 128.0f);
    EXPECT_NEAR(bottom.st[4 * 12 + 3], 0.0f, 1e-5);
}

// In the strip that touches a pole, each cell's one triangle with area has
// the pole vertex of its left column (north) or right column (south) as its
// apex; that vertex carries the middle of the cell's polar edge. The other
// vertices keep their column's coordinate.
TEST(SphereMesh, PoleVerticesTakeTheMiddleOfTheirCell) {
    for (double n : {4.0, 12.0, 48.0})
        for (uint8_t rect : {0, 1}) {
            const float width = rect ? 256.0f : 1.0f;
            const int strips = SphereStripsPerSection(n), columns = SphereVerticesPerStrip(n) / 2;
            for (int c = 0; c < 8; c++) {
                Strip north = StripOf(c, n, strips - 1, rect, 256, 128), south = StripOf(24 + c, n, 0, rect, 256, 128);
                Strip inner = StripOf(8 + c, n, 0, rect, 256, 128);
                for (int k = 0; k < columns; k++) {
                    const float edge = (float)(k / n) * width;
                    EXPECT_EQ(north.st[4 * k], edge);
                    EXPECT_EQ(north.st[4 * k + 2], k < n ? (float)((k + 0.5) / n) * width : edge) << n << " " << k;
                    EXPECT_EQ(south.st[4 * k], k > 0 ? (float)((k - 0.5) / n) * width : edge) << n << " " << k;
                    EXPECT_EQ(south.st[4 * k + 2], edge);
                    EXPECT_EQ(inner.st[4 * k], edge);
                    EXPECT_EQ(inner.st[4 * k + 2], edge);
                }
            }
        }
}

TEST(SphereMesh, FirstVertexOfSectionZero) {
    Strip s = StripOf(0, 12, 0);
    EXPECT_NEAR(s.xyz[0], 353.5534f, 1e-3);
    EXPECT_NEAR(s.xyz[1], 353.5534f, 1e-3);
    EXPECT_EQ(s.xyz[2], 0.0f);
    EXPECT_EQ(s.st[0], 0.0f);
    EXPECT_EQ(s.st[1], 1.0f);
}

// Every vertex lies where the equirectangular image puts its texel: image
// column x of W at longitude 2 pi x / W, row y of H (from the top) at
// latitude pi/2 - pi y / H. So the image is upright and not mirrored.
TEST(SphereMesh, TextureCoordinatesFollowTheEquirectangularMapping) {
    for (double n : {4.0, 12.0, 48.0})
        for (int i = 0; i < kNumSections; i++)
            for (int j = 0; j < SphereStripsPerSection(n); j++) {
                Strip s = StripOf(i, n, j);
                for (int v = 0; v < SphereVerticesPerStrip(n); v++) {
                    const float* p = &s.xyz[3 * v];
                    const double u = (i % 8 + s.st[2 * v]) / 8.0;           // across the image
                    const double w = (i / 8 + s.st[2 * v + 1]) / 4.0;  // down the image: t = 0 at the north edge
                    const double lat = M_PI / 2 - M_PI * w, lon = 2 * M_PI * u;
                    ASSERT_NEAR(p[0], 500 * cos(lon) * cos(lat), 2e-3) << i << " " << j << " " << v;
                    ASSERT_NEAR(p[1], 500 * sin(lat), 2e-3);
                    ASSERT_NEAR(p[2], 500 * cos(lat) * sin(lon), 2e-3);
                }
            }
}

TEST(SphereMesh, PolesCloseAndSectionsMeet) {
    for (double n : {4.0, 12.0, 48.0}) {
        const int strips = SphereStripsPerSection(n), verts = SphereVerticesPerStrip(n);
        for (int c = 0; c < 8; c++) {
            Strip north = StripOf(c, n, strips - 1), south = StripOf(24 + c, n, 0);
            for (int k = 0; k < verts / 2; k++) {
                const float* a = &north.xyz[3 * (2 * k + 1)];  // on the northern edge
                EXPECT_NEAR(a[0], 0, 1e-3);
                EXPECT_NEAR(a[1], 500, 1e-3);
                EXPECT_NEAR(a[2], 0, 1e-3);
                const float* b = &south.xyz[3 * (2 * k)];  // on the southern edge
                EXPECT_NEAR(b[0], 0, 1e-3);
                EXPECT_NEAR(b[1], -500, 1e-3);
                EXPECT_NEAR(b[2], 0, 1e-3);
            }
        }
        // East edge of each section on the west edge of the next, 315..360
        // on 0..45 included; north edge of each row on the south edge of the
        // row above.
        for (int i = 0; i < kNumSections; i++)
            for (int j = 0; j < strips; j++) {
                const int east = (i / 8) * 8 + (i % 8 + 1) % 8;
                Strip a = StripOf(i, n, j), b = StripOf(east, n, j);
                for (int q = 0; q < 6; q++) EXPECT_NEAR(a.xyz[3 * (verts - 2) + q], b.xyz[q], 1e-3);
            }
        for (int i = 8; i < kNumSections; i++) {
            Strip lower = StripOf(i, n, strips - 1), upper = StripOf(i - 8, n, 0);
            for (int k = 0; k < verts / 2; k++)
                for (int q = 0; q < 3; q++)
                    EXPECT_NEAR(lower.xyz[3 * (2 * k + 1) + q], upper.xyz[3 * (2 * k) + q], 1e-3);
        }
    }
}

// Frames drawn into a real window and read back from GL.
class SphereFrame : public GLContextTest {
   protected:
    void SetUp() override {
        GLContextTest::SetUp();
        if (HasFatalFailure()) return;
        MakeSectorPanoramaTextures();
        gPreviewWindow = MakePreviewLikeWindow();
        ASSERT_NE(gPreviewWindow, nullptr);
        ASSERT_TRUE(aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow)));
        OGL_UpdateDrawContext(gPreviewWindow);
        gFOV = 85.0f;
        gSphereRez = 12.0;
        gShowGrid = 0;
    }
    void TearDown() override {
        gCubeRotX = gCubeRotY = 0.0f;
        gShowGrid = 0;
        gSphereRez = 12.0;
        gMaxTextureSizeH = gMaxTextureSizeV = 2048;
        GLContextTest::TearDown();
    }
    // Draws one frame, then the same frame once more without showing it, and
    // reads that back.
    void Frame() {
        std::string out = Captured(OGL_DrawScene);
        EXPECT_EQ(out, "");
        OGL_DrawFrame();
        frame_.assign(800 * 600 * 4, 0);
        EXPECT_TRUE(OGL_ReadFrame(800, 600, frame_.data()));
    }
    const uint8_t* At(int x, int y) { return &frame_[((size_t)y * 800 + x) * 4]; }
    void ExpectSector(int x, int y, int sector, int band, const char* what) {
        const uint8_t* p = At(x, y);
        EXPECT_EQ(p[0], SectorRed(sector)) << what << " at " << x << "," << y;
        EXPECT_EQ(p[1], BandGreen(band)) << what << " at " << x << "," << y;
        EXPECT_EQ(p[2], kPanoramaBlue) << what;
    }
    std::vector<uint8_t> frame_;
};

TEST_F(SphereFrame, TheViewLooksAtLongitude270OnTheEquator) {
    gCubeRotX = gCubeRotY = 0.0f;
    Frame();
    // 40 pixels are about 7 degrees here; sector 12 starts at 270 degrees,
    // band 4 at the equator.
    ExpectSector(440, 260, 12, 3, "right of centre, above");
    ExpectSector(360, 260, 11, 3, "left of centre, above");
    ExpectSector(440, 340, 12, 4, "right of centre, below");
    ExpectSector(360, 340, 11, 4, "left of centre, below");
    // Further right, longitude keeps growing; further up, latitude.
    ExpectSector(700, 300 - 40, 13, 3, "far right");
    ExpectSector(440, 60, 12, 2, "high up");
}

TEST_F(SphereFrame, YawAndPitchTurnTheView) {
    struct Case { float pitch, yaw; int sector, band; const char* what; } cases[] = {
        {0, 90, 0, 3, "yaw 90: longitude 0 in the centre"},
        {0, -45, 10, 3, "yaw -45: longitude 225"},
        {30, 0, 12, 5, "pitch 30 looks down"},
        {-60, 0, 12, 1, "pitch -60 looks up"},
    };
    for (const Case& k : cases) {
        gCubeRotX = k.pitch;
        gCubeRotY = k.yaw;
        Frame();
        ExpectSector(410, 290, k.sector, k.band, k.what);
    }
    // Straight along the seam: sector 15 on the left, 0 on the right.
    gCubeRotX = 0;
    gCubeRotY = 90;
    Frame();
    ExpectSector(360, 260, 15, 3, "west of the seam");
}

TEST_F(SphereFrame, TheGridDrawsTheEquatorAndMeridians) {
    gCubeRotX = gCubeRotY = 0.0f;
    gShowGrid = 1;
    Frame();
    auto white = [&](int x, int y) {
        const uint8_t* p = At(x, y);
        return p[0] == 255 && p[1] == 255 && p[2] == 255;
    };
    bool equator = false, meridian = false;
    for (int d = -2; d <= 2; d++) {
        equator |= white(600, 300 + d);
        meridian |= white(400 + d, 150);
    }
    EXPECT_TRUE(equator);
    EXPECT_TRUE(meridian);
    ExpectSector(440, 260, 12, 3, "between the lines");

    gShowGrid = 0;
    Frame();
    for (int d = -2; d <= 2; d++) EXPECT_FALSE(white(600, 300 + d));
}

}  // namespace
