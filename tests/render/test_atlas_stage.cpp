// Start from the document to the section textures: the atlas sized by the
// renderer's figures, the smoothing threshold, the textures' contents and
// order, and nothing of the image left behind.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_test_support.h"
#include "tests/support/section_textures.h"
#include "tests/support/test_document.h"

namespace {

class AtlasStage : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_TRUE(PlatformInitVideo()); }
    void TearDown() override {
        doc.Call(filterSelectorFinish);
        ResetModuleStateForTest();
    }
    // An accelerated renderer whose video memory gives sections of `side` on
    // this screen.
    void RendererForSide(int side) {
        Rect s = PlatformDeviceBounds(GetMainDevice());
        for (int32_t mib = 0; mib < 2048; mib++)
            if (TextureSideFromVideoMemory(mib << 20, s.right - s.left, s.bottom - s.top) == side) {
                PlatformSetRendererFiguresForTest(true, 1, mib << 20);
                return;
            }
        FAIL() << "no video memory gives " << side;
    }
    std::string Start(OSErr expected = noErr) {
        doc.record.outTileWidth = 256;
        doc.record.outTileHeight = 256;
        testing::internal::CaptureStdout();
        int16_t result = doc.Call(filterSelectorStart);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, expected) << out;
        return out;
    }
    std::vector<uint32_t> Texels(int i) {
        aglSetCurrentContext(gAGLContext);
        return SectionTexels(i);
    }
    TestDocument doc;
};

// A 1024 x 512 document on a renderer that affords 128: the atlas is the
// composite at scale 1, and texture i is the document's section i.
TEST_F(AtlasStage, TexturesHoldTheDocumentsSectionsInOrder) {
    PlatformSetRendererFiguresForTest(true, 0, 0);  // no acceleration: 128
    doc.Fill(1024, 512, 3, 8);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            doc.samples[0][y * 1024 + x] = (uint16_t)((y / 128) * 8 + x / 128);
            doc.samples[1][y * 1024 + x] = (uint16_t)(x % 128);
            doc.samples[2][y * 1024 + x] = (uint16_t)(y % 128);
        }
    std::string out = Start();
    EXPECT_NE(out.find("Max texture size we can afford = 128 x 128\nRenderer: "), std::string::npos) << out;
    EXPECT_NE(out.find(" for larger ones\nCompositing tiles...\nsection size = 128 x 128\n"), std::string::npos)
        << out;
    EXPECT_EQ(gProgress_complete, gProgress_total);
    EXPECT_EQ(gProgress_total, 3 * 2 + 32);
    // Nothing of the image is left, only the textures.
    EXPECT_EQ(gCompositeImageBuffer, nullptr);
    EXPECT_EQ(gCompositeImageGWorld, nullptr);
    EXPECT_EQ(PlatformGWorldCount(), 0);
    std::vector<uint8_t> atlas((size_t)1024 * 512 * 4);
    for (size_t p = 0; p < (size_t)1024 * 512; p++)
        for (int c = 0; c < 3; c++) atlas[p * 4 + 1 + c] = (uint8_t)doc.samples[c][p];
    for (int i = 0; i < kNumSections; i++) {
        std::vector<uint32_t> t = Texels(i);
        for (int ty = 0; ty < 128; ty += 7)
            for (int tx = 0; tx < 128; tx += 5)
                ASSERT_EQ(t[(size_t)ty * 128 + tx], ExpectedSectionTexel(atlas.data(), 128, 128, i, 128, 128, tx, ty))
                    << "texture " << i << " at " << tx << "," << ty;
        // Inside the edges, exactly the section.
        EXPECT_EQ(t[(size_t)64 * 128 + 126], 0xFF000000u | (uint32_t)i << 16 | 126u << 8 | 64u) << i;
    }
}

// Atlases narrower than 6000 pixels are smoothed, wider ones are not:
// columns of black and white give grey only when smoothed.
TEST_F(AtlasStage, SmoothsOnlyAtlasesNarrowerThan6000) {
    struct Case { int side; bool smoothed; } cases[] = {{736, true}, {768, false}};  // 5888 and 6144 wide
    for (const Case& k : cases) {
        RendererForSide(k.side);
        doc.Fill(1000, 500, 1, 8);
        for (int y = 0; y < 500; y++)
            for (int x = 0; x < 1000; x++) doc.samples[0][y * 1000 + x] = (uint16_t)((x % 2) * 255);
        std::string out = Start();
        const std::string line = "section size = " + std::to_string(k.side) + " x " + std::to_string(k.side);
        EXPECT_NE(out.find(line), std::string::npos) << out;
        // Inside its edges, which blend with the neighbouring sections.
        std::vector<uint32_t> t = Texels(9);
        int grey = 0;
        for (int ty = 1; ty < gTextureHeight - 1; ty++)
            for (int tx = 1; tx < gTextureWidth - 1; tx++) {
                uint32_t r = (t[(size_t)ty * gTextureWidth + tx] >> 16) & 0xFF;
                if (r != 0 && r != 255) grey++;
            }
        EXPECT_EQ(grey > 0, k.smoothed) << k.side << ": " << grey << " grey texels";
        doc.Call(filterSelectorFinish);
    }
}

// A 4096 x 2048 document with a 2-pixel white meridian, on a renderer with
// no acceleration (sections of 128, an atlas of 1024 x 512): shrunk 4 to 1,
// the line keeps its weight in every row of the texture, wherever it falls
// among the pixels each atlas pixel covers.
TEST_F(AtlasStage, AThinLineKeepsItsWeightOnASmallAtlas) {
    PlatformSetRendererFiguresForTest(true, 0, 0);
    for (int line : {1003, 1001}) {  // the first lies between the taps of a 2-tap bilinear
        doc.Fill(4096, 2048, 3, 8);
        for (auto& plane : doc.samples)
            for (int y = 0; y < 2048; y++)
                for (int x = 0; x < 4096; x++) plane[y * 4096 + x] = (uint16_t)(x == line || x == line + 1 ? 255 : 0);
        std::string out = Start();
        EXPECT_NE(out.find("section size = 128 x 128\n"), std::string::npos) << out;
        // Atlas columns 128..255 are section 1 (and 9, 17, 25) down the sphere.
        for (int i : {1, 9, 17, 25}) {
            std::vector<uint32_t> t = Texels(i);
            for (int ty = 0; ty < 128; ty += 9) {
                int sum = 0;
                for (int tx = 1; tx < 127; tx++) sum += (t[(size_t)ty * 128 + tx] >> 16) & 0xFF;
                EXPECT_NEAR(sum * 4, 2 * 255, 8) << "line at " << line << ", texture " << i << ", row " << ty;
            }
        }
        doc.Call(filterSelectorFinish);
    }
}

TEST_F(AtlasStage, ASectionAllocationFailureKeepsTheFirstTenAndFreesTheAtlas) {
    PlatformSetRendererFiguresForTest(true, 0, 0);
    doc.Fill(256, 128, 3, 8);
    PlatformArmFault(kFaultSectionAlloc, 11);
    std::string out = Start(memFullErr);
    EXPECT_NE(out.find("ChopEquirectangularIntoTextures: malloc failed!\n"), std::string::npos) << out;
    for (int i = 0; i < kNumSections; i++) EXPECT_EQ(gTextureNames[i] != 0, i < 10) << i;
    EXPECT_EQ(gCompositeImageBuffer, nullptr);
    EXPECT_EQ(gCompositeImageGWorld, nullptr);
    EXPECT_EQ(PlatformGWorldCount(), 0);
}

}  // namespace
