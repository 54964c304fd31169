// Start's atlas made as its 32 section blocks and uploaded by two contexts,
// read back texel by texel against the plain steps: the whole atlas by the
// plain scaled copy, cut, reversed and uploaded section by section.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "platform/gl_worker.h"
#include "platform/threads.h"
#include "render_test_support.h"
#include "tests/support/section_textures.h"

namespace {

// One entry per section, each holding that texture's texels as 32-bit words with alpha in the high
// byte.
typedef std::vector<std::vector<uint32_t>> TextureSet;

// Makes the same atlas by two routes from one random composite. Plain and Fast both read the
// composite through the gCompositeImage globals and hand back the section textures' texels, so a
// test can compare the two sets directly.
class AtlasSectionsTest : public GLContextTest {
   protected:
    // gCompositeImageBuffer points into composite_, a vector's storage, so the globals are cleared
    // before the base class resets the module state. The texture limits and the thread count are
    // put back too, since the tests change them.
    void TearDown() override {
        OGL_EndSectionUploads();
        ReleaseComposite();
        gNonPower2 = 1;
        gMaxTextureSizeH = gMaxTextureSizeV = 2048;
        gTextureWidth = gTextureHeight = 2048;
        PlatformSetThreadCount(0);
        GLContextTest::TearDown();
    }
    // A composite of random pixels, the document in a band of it.
    void MakeComposite(int32_t w, int32_t h, uint32_t seed) {
        // The old world goes first because the resize below may move the storage it was made over.
        ReleaseComposite();
        composite_.resize((size_t)w * h * 4);
        std::mt19937 rng(seed);
        // Alpha bytes are random as well, so an opaque texel later on cannot simply have been
        // copied from here.
        for (uint8_t& b : composite_) b = (uint8_t)rng();
        gCompositeImageRect = Rect{0, 0, (int16_t)h, (int16_t)w};
        ASSERT_EQ(QTNewGWorldFromPtr(&gCompositeImageGWorld, k32ARGBPixelFormat, &gCompositeImageRect, nullptr,
                                     nullptr, 0, composite_.data(), w * 4),
                  0);
        gCompositeImageBuffer = composite_.data();
    }
    void ReleaseComposite() {
        DisposeGWorld(gCompositeImageGWorld);
        gCompositeImageGWorld = nullptr;
        gCompositeImageBuffer = nullptr;
    }
    // The written steps: the plain scaled copy into one atlas, then the plain cut.
    TextureSet Plain(int32_t aw, int32_t ah, uint8_t smooth) {
        // The world made below draws straight into this local vector, so it is disposed of before
        // the function returns.
        std::vector<uint8_t> atlas((size_t)aw * ah * 4, 0);
        Rect ar = {0, 0, (int16_t)ah, (int16_t)aw};
        GWorldPtr world = nullptr;
        EXPECT_EQ(QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &ar, nullptr, nullptr, 0, atlas.data(), aw * 4), 0);
        ScaledCopy copy;
        EXPECT_TRUE(PrepareScaledCopy(gCompositeImageGWorld, world, &gCompositeImageRect, &ar, smooth, &copy));
        ScaledCopyPlain(&copy);
        // The cut works on the gCompositeImage globals, so the atlas stands in for the composite
        // during it. The composite is put back afterwards because Fast scales from it next.
        GWorldPtr composite = gCompositeImageGWorld;
        const Rect compositeRect = gCompositeImageRect;
        gCompositeImageGWorld = world;
        gCompositeImageBuffer = atlas.data();
        gCompositeImageRect = ar;
        testing::internal::CaptureStdout();
        ChopEquirectangularIntoTexturesPlain(gCompositeImageGWorld, StepProgress);
        testing::internal::GetCapturedStdout();
        gCompositeImageGWorld = composite;
        gCompositeImageBuffer = composite_.data();
        gCompositeImageRect = compositeRect;
        DisposeGWorld(world);
        return ReadBackAndDeleteSections();
    }
    // The order matters: the uploads must be started before AtlasFitsInSectionTextures can say
    // yes, and the atlas is made before it is uploaded. The output captured over both steps goes
    // to out.
    TextureSet Fast(int32_t aw, int32_t ah, uint8_t smooth, std::string* out) {
        OGL_StartSectionUploads();
        EXPECT_TRUE(PlatformGLWorkerCount() > 0);
        EXPECT_TRUE(AtlasFitsInSectionTextures(aw, ah));
        // Counted from zero so that the check below sees this run's steps alone, one for each
        // section.
        gProgress_complete = 0;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(MakeAtlasInSections(gCompositeImageGWorld, aw, ah, smooth));
        UploadAtlasSections(StepProgress);
        *out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(gProgress_complete, kNumSections);
        // Ended before the read-back, so no upload worker remains when the texels are fetched.
        OGL_EndSectionUploads();
        EXPECT_EQ(PlatformGLWorkerCount(), 0);
        return ReadBackAndDeleteSections();
    }
    std::vector<uint8_t> composite_;
};

TEST_F(AtlasSectionsTest, TheSectionsHoldThePlainStepsTexelsAtEveryThreadCount) {
    // cw x ch is the composite and side the edge of a section, so the atlas is 8 * side by 4 *
    // side. In the first case, side 40 gives 320 x 160 from a 300 x 150 composite, a slight
    // enlargement.
    struct Case {
        uint8_t nonPower2, smooth;
        int32_t cw, ch, side;
        const char* what;
    } cases[] = {
        {1, 1, 300, 150, 40, "enlarged, smoothed"},
        {1, 0, 300, 150, 40, "enlarged, nearest"},
        {1, 1, 1000, 500, 16, "shrunk, smoothed"},
        {1, 0, 1000, 700, 16, "shrunk, nearest, taller than half"},
        {1, 1, 37, 19, 37, "odd sizes, scale 1"},
        {1, 0, 9, 5, 1, "sections of one pixel"},
        {0, 1, 600, 300, 256, "power-of-two textures as large as the sections"},
    };
    for (const Case& k : cases) {
        gNonPower2 = k.nonPower2;
        gMaxTextureSizeH = gMaxTextureSizeV = k.side;
        const int32_t aw = 8 * k.side, ah = 4 * k.side;
        MakeComposite(k.cw, k.ch, 23);
        // The reference is made once, on one thread, and every thread count below is held to it.
        PlatformSetThreadCount(1);
        const TextureSet plain = Plain(aw, ah, k.smooth);
        for (int32_t threads : {1, 2, 3, 16}) {
            PlatformSetThreadCount(threads);
            std::string out;
            const TextureSet fast = Fast(aw, ah, k.smooth, &out);
            // Compared whole, so any extra line printed by either step fails the test.
            EXPECT_EQ(out, "section size = " + std::to_string(k.side) + " x " + std::to_string(k.side) + "\n");
            EXPECT_EQ(gTextureWidth, k.side);
            // Stops here on a mismatch, since the loop below indexes both sets with the same i.
            ASSERT_EQ(fast.size(), plain.size());
            for (size_t i = 0; i < fast.size(); i++)
                ASSERT_TRUE(fast[i] == plain[i]) << k.what << ": texture " << i << ", " << threads << " threads";
        }
        for (const auto& t : plain)
            for (uint32_t texel : t) ASSERT_EQ(texel >> 24, 0xFFu) << k.what;
    }
}

TEST_F(AtlasSectionsTest, OnlyTexturesAsLargeAsTheirSectionsAreMadeThisWay) {
    OGL_StartSectionUploads();
    ASSERT_TRUE(PlatformGLWorkerCount() > 0);
    gNonPower2 = 0;
    gMaxTextureSizeH = gMaxTextureSizeV = 128;  // 128 x 128 sections into 256 x 256 textures
    EXPECT_FALSE(AtlasFitsInSectionTextures(8 * 128, 4 * 128));
    gMaxTextureSizeH = gMaxTextureSizeV = 512;
    EXPECT_TRUE(AtlasFitsInSectionTextures(8 * 512, 4 * 512));
    gNonPower2 = 1;
    gMaxTextureSizeH = gMaxTextureSizeV = 100;
    EXPECT_TRUE(AtlasFitsInSectionTextures(800, 400));
    // 1600 / 8 gives sections 200 wide, over the limit of 100 set above.
    EXPECT_FALSE(AtlasFitsInSectionTextures(1600, 800));  // larger than the limit: shrunk
    OGL_EndSectionUploads();
    EXPECT_FALSE(PlatformGLWorkerCount() > 0);
    EXPECT_FALSE(AtlasFitsInSectionTextures(800, 400));  // without the second context
}

}  // namespace
