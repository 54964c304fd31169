// The cutting of the atlas into the 32 section textures, read back from GL:
// placement, enlargement to powers of two, byte order, parameters and the
// early ends.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "acquire/acquire.h"
#include "render_test_support.h"
#include "tests/support/section_textures.h"

namespace {

class SectionsTest : public GLContextTest {
   protected:
    // An atlas of 8 x 4 sections of sw x sh: each pixel holds its section's
    // index and its place in the section, and a first byte to be ignored.
    void MakeAtlas(int sw, int sh) {
        const int w = 8 * sw, h = 4 * sh;
        gCompositeImageBuffer = static_cast<uint8_t*>(malloc((size_t)w * h * 4));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint8_t* p = gCompositeImageBuffer + ((size_t)y * w + x) * 4;
                p[0] = 0;
                p[1] = (uint8_t)((y / sh) * 8 + x / sw);
                p[2] = (uint8_t)(x % sw);
                p[3] = (uint8_t)(y % sh);
            }
        atlas_.assign(gCompositeImageBuffer, gCompositeImageBuffer + (size_t)w * h * 4);
        sw_ = sw;
        sh_ = sh;
        gCompositeImageRect = Rect{0, 0, (int16_t)h, (int16_t)w};
        ASSERT_EQ(QTNewGWorldFromPtr(&gCompositeImageGWorld, k32ARGBPixelFormat, &gCompositeImageRect, nullptr,
                                     nullptr, 0, gCompositeImageBuffer, w * 4),
                  0);
    }
    void TearDown() override {
        DisposeGWorld(gCompositeImageGWorld);
        gCompositeImageGWorld = nullptr;
        free(gCompositeImageBuffer);
        gCompositeImageBuffer = nullptr;
        gNonPower2 = 1;
        gMaxTextureSizeH = gMaxTextureSizeV = 2048;
        GLContextTest::TearDown();
    }
    std::string Chop() {
        testing::internal::CaptureStdout();
        ChopEquirectangularIntoTextures(gCompositeImageGWorld, StepProgress);
        return testing::internal::GetCapturedStdout();
    }
    // Every texture holds its own section, scaled by `enlarge`, opaque; its
    // edge texels blend with the neighbouring sections.
    void ExpectSections(int enlarge) {
        for (int i = 0; i < kNumSections; i++) {
            ASSERT_NE(gTextureNames[i], 0u) << i;
            std::vector<uint32_t> t = SectionTexels(i);
            const int tw = gTextureWidth, th = gTextureHeight;
            for (int ty = 0; ty < th; ty++)
                for (int tx = 0; tx < tw; tx++) {
                    const bool edge = tx == 0 || ty == 0 || tx == tw - 1 || ty == th - 1;
                    uint32_t want = 0xFF000000u | (uint32_t)i << 16 | (uint32_t)(tx / enlarge) << 8 |
                                    (uint32_t)(ty / enlarge);
                    if (edge) want = ExpectedSectionTexel(atlas_.data(), sw_, sh_, i, tw, th, tx, ty);
                    ASSERT_EQ(t[(size_t)ty * tw + tx], want) << "texture " << i << " at " << tx << "," << ty;
                }
        }
        // The east edge of section 9 meets the west edge of section 10, the
        // east edge of section 15 the west edge of 8, half way between.
        std::vector<uint32_t> a = SectionTexels(9), b = SectionTexels(10), c = SectionTexels(15), d = SectionTexels(8);
        const int tw = gTextureWidth, y = gTextureHeight / 2;
        EXPECT_EQ(a[(size_t)y * tw + tw - 1], b[(size_t)y * tw]);
        EXPECT_EQ((a[(size_t)y * tw + tw - 1] >> 16) & 0xFF, 10u);  // (9 + 10 + 1) / 2
        EXPECT_EQ(c[(size_t)y * tw + tw - 1], d[(size_t)y * tw]);
        EXPECT_EQ((c[(size_t)y * tw + tw - 1] >> 16) & 0xFF, 12u);  // (15 + 8 + 1) / 2
    }
    std::vector<uint8_t> atlas_;
    int sw_ = 0, sh_ = 0;
};

TEST_F(SectionsTest, RectangleTexturesHoldTheirSections) {
    gNonPower2 = 1;
    gMaxTextureSizeH = 40;
    gMaxTextureSizeV = 24;
    MakeAtlas(40, 24);
    const int32_t before = gProgress_complete;
    std::string out = Chop();
    EXPECT_EQ(out, "section size = 40 x 24\n");
    EXPECT_EQ(gTextureWidth, 40);
    EXPECT_EQ(gTextureHeight, 24);
    EXPECT_EQ(gProgress_complete, before + 32);
    ExpectSections(1);

    // Linear filtering, clamped at the edges; nothing rejected by GL (the
    // storage hint is only sent where it exists).
    GLint p = 0;
    glBindTexture(GL_TEXTURE_RECTANGLE_EXT, gTextureNames[31]);
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE_EXT, GL_TEXTURE_MIN_FILTER, &p);
    EXPECT_EQ(p, GL_LINEAR);
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE_EXT, GL_TEXTURE_MAG_FILTER, &p);
    EXPECT_EQ(p, GL_LINEAR);
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE_EXT, GL_TEXTURE_WRAP_S, &p);
    EXPECT_EQ(p, GL_CLAMP_TO_EDGE);
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE_EXT, GL_TEXTURE_WRAP_T, &p);
    EXPECT_EQ(p, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Sections of 128 go into textures of 256, each texel doubled both ways.
TEST_F(SectionsTest, PowerOfTwoTexturesEnlargeSmallSections) {
    gNonPower2 = 0;
    gMaxTextureSizeH = gMaxTextureSizeV = 128;
    MakeAtlas(128, 128);
    std::string out = Chop();
    EXPECT_EQ(out, "section size = 128 x 128\n");
    EXPECT_EQ(gTextureWidth, 256);
    EXPECT_EQ(gTextureHeight, 256);
    ExpectSections(2);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(SectionsTest, TextureSizeRule) {
    struct Case { uint8_t nonPower2; int32_t maxH, maxV, sw, sh, tw, th; } cases[] = {
        {0, 512, 512, 100, 300, 256, 512}, {0, 2048, 2048, 513, 257, 1024, 512},
        {1, 100, 100, 33, 17, 33, 17},     {1, 20, 10, 33, 17, 20, 10},  // the limit when a section exceeds it
        {0, 200, 200, 300, 300, 200, 200},
    };
    for (const Case& k : cases) {
        gNonPower2 = k.nonPower2;
        gMaxTextureSizeH = k.maxH;
        gMaxTextureSizeV = k.maxV;
        MakeAtlas(k.sw, k.sh);
        PlatformArmFault(kFaultSectionAlloc, 1);  // the sizes alone
        std::string out = Chop();
        EXPECT_EQ(gTextureWidth, k.tw) << k.sw;
        EXPECT_EQ(gTextureHeight, k.th) << k.sh;
        DisposeGWorld(gCompositeImageGWorld);
        gCompositeImageGWorld = nullptr;
        free(gCompositeImageBuffer);
        gCompositeImageBuffer = nullptr;
    }
}

TEST_F(SectionsTest, ASectionThatCannotBeAllocatedStopsTheCutting) {
    gNonPower2 = 1;
    gMaxTextureSizeH = gMaxTextureSizeV = 16;
    MakeAtlas(16, 16);
    PlatformArmFault(kFaultSectionAlloc, 11);  // section 10
    std::string out = Chop();
    EXPECT_EQ(out, "section size = 16 x 16\nChopEquirectangularIntoTextures: malloc failed!\n");
    for (int i = 0; i < kNumSections; i++) EXPECT_EQ(gTextureNames[i] != 0, i < 10) << i;
    EXPECT_EQ(PlatformGWorldCount(), 1);  // only the atlas's wrapper
}

TEST_F(SectionsTest, ASectionOffscreenThatCannotBeMadeStopsTheCutting) {
    gNonPower2 = 1;
    gMaxTextureSizeH = gMaxTextureSizeV = 16;
    MakeAtlas(16, 16);
    PlatformArmFault(kFaultGWorld, 3);  // section 2
    std::string out = Chop();
    EXPECT_EQ(out, "section size = 16 x 16\nChopEquirectangularIntoTextures: NewGWorld failed.  -108\n");
    for (int i = 0; i < kNumSections; i++) EXPECT_EQ(gTextureNames[i] != 0, i < 2) << i;
}

TEST(Swizzle, ReversesTheBytesOfEachPixel) {
    uint32_t px[6];
    const uint8_t argb[4] = {0x11, 0x22, 0x33, 0x44};
    for (uint32_t& p : px) memcpy(&p, argb, 4);
    SwizzleARGBtoBGRA(3, 2, px);
    for (uint32_t& p : px) {
        uint8_t b[4];
        memcpy(b, &p, 4);
        EXPECT_EQ(b[0], 0x44);
        EXPECT_EQ(b[1], 0x33);
        EXPECT_EQ(b[2], 0x22);
        EXPECT_EQ(b[3], 0x11);
    }
}

}  // namespace
