// The fast paths on a real GL (Mesa): the cut atlas read back texel by texel
// against the plain cut, the sphere's vertex buffer against the strips as
// computed, and whole frames from the buffer against frames sent vertex by
// vertex.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "platform/threads.h"
#include "render_test_support.h"
#include "tests/support/section_textures.h"

namespace {

// Runs each quick routine and its slow counterpart on the same input and demands identical
// results, with no tolerance. The settings are globals, so a test writes them first and then cuts
// or draws. The base fixture owns a random atlas and puts the globals back afterwards; the derived
// one cuts such an atlas into section textures and attaches a window, so that whole frames and the
// vertex buffer can be read back. The buffer is brought up to date by drawing, so it is inspected
// only after a frame.
typedef std::vector<std::vector<uint32_t>> TextureSet;

class FastGLTest : public GLContextTest {
   protected:
    void TearDown() override {
        ReleaseAtlas();
        gNonPower2 = 1;
        gMaxTextureSizeH = gMaxTextureSizeV = 2048;
        gTextureWidth = gTextureHeight = 2048;
        gSphereRez = 12.0;
        gCubeRotX = gCubeRotY = 0.0f;
        gShowGrid = 0;
        PlatformSetThreadCount(0);
        GLContextTest::TearDown();
    }
    // An atlas of 8 x 4 sections of sw x sh with random pixels, first bytes
    // included (they must come out as 255).
    void MakeAtlas(int32_t sw, int32_t sh, uint32_t seed) {
        // Lets a test call this once per case without leaking the atlas before.
        ReleaseAtlas();
        const int32_t w = 8 * sw, h = 4 * sh;
        // From malloc, because ReleaseAtlas returns it with free. The GWorld made below wraps this
        // memory, so the buffer must outlive it.
        gCompositeImageBuffer = static_cast<uint8_t*>(malloc((size_t)w * h * 4));
        // A fixed seed gives the same pixels in every run, so a failure can be repeated.
        std::mt19937 rng(seed);
        for (size_t i = 0; i < (size_t)w * h * 4; i++) gCompositeImageBuffer[i] = (uint8_t)rng();
        atlasCopy_.assign(gCompositeImageBuffer, gCompositeImageBuffer + (size_t)w * h * 4);
        // Rect runs top, left, bottom, right, hence h before w. The sides must fit 16 bits:
        // sections of 300 x 200 give 2400 x 800.
        gCompositeImageRect = Rect{0, 0, (int16_t)h, (int16_t)w};
        ASSERT_EQ(QTNewGWorldFromPtr(&gCompositeImageGWorld, k32ARGBPixelFormat, &gCompositeImageRect, nullptr,
                                     nullptr, 0, gCompositeImageBuffer, w * 4),
                  0);
    }
    void ReleaseAtlas() {
        // The GWorld goes before the pixels it refers to. Clearing both pointers lets TearDown
        // call this again after a test has already released its atlas.
        DisposeGWorld(gCompositeImageGWorld);
        gCompositeImageGWorld = nullptr;
        free(gCompositeImageBuffer);
        gCompositeImageBuffer = nullptr;
    }
    // Cuts the atlas (restored first: the cut gives the bands it has read
    // back to the system) and reads every texture back as B, G, R, A words.
    TextureSet Cut(void (*chop)(GWorldPtr, ProgressStep)) {
        memcpy(gCompositeImageBuffer, atlasCopy_.data(), atlasCopy_.size());
        // The cut's output is captured only to keep it out of the test log.
        testing::internal::CaptureStdout();
        chop(gCompositeImageGWorld, nullptr);
        testing::internal::GetCapturedStdout();
        return ReadBackAndDeleteSections();
    }
    // The atlas as generated, from which each cut starts.
    std::vector<uint8_t> atlasCopy_;
};

TEST_F(FastGLTest, TheFastCutGivesThePlainCutsTexelsAtEveryThreadCount) {
    struct Case {
        uint8_t nonPower2;
        int32_t sw, sh, maxW, maxH;
        const char* what;
    } cases[] = {
        {1, 40, 24, 40, 24, "rectangle textures, scale 1"},
        {1, 1, 1, 1, 1, "sections of one pixel"},
        {1, 37, 5, 37, 5, "odd sizes"},
        {0, 128, 64, 128, 128, "power of two: each section enlarged twice across, four times down"},
        {0, 100, 60, 2048, 2048, "power of two: 100 x 60 into 256 x 256"},
        {1, 80, 50, 64, 32, "sections larger than the limit, shrunk"},
        {1, 300, 200, 300, 200, "sections larger than a thread's share"},
    };
    for (const Case& k : cases) {
        gNonPower2 = k.nonPower2;
        gMaxTextureSizeH = k.maxW;
        gMaxTextureSizeV = k.maxH;
        // Sections of one pixel make an atlas of 8 x 4, which has fewer rows than the largest
        // thread count tried below.
        MakeAtlas(k.sw, k.sh, 17);
        PlatformSetThreadCount(1);
        // The reference, cut once per case on one thread. Its texels alone are tested for opacity
        // at the end, since the fast ones have been found equal by then. Alpha is the last byte of
        // B, G, R, A and so the top byte of the word.
        const TextureSet plain = Cut(ChopEquirectangularIntoTexturesPlain);
        for (int32_t threads : {1, 2, 3, 16}) {
            PlatformSetThreadCount(threads);
            const TextureSet fast = Cut(ChopEquirectangularIntoTextures);
            // Checked first, so that the index into plain below stays in range.
            ASSERT_EQ(fast.size(), plain.size());
            for (size_t i = 0; i < fast.size(); i++)
                ASSERT_TRUE(fast[i] == plain[i]) << k.what << ": texture " << i << ", " << threads << " threads";
        }
        // Opaque: every first byte of the atlas was ignored.
        for (const auto& t : plain)
            for (uint32_t texel : t) ASSERT_EQ(texel >> 24, 0xFFu) << k.what;
    }
}

// ---- The mesh ----------------------------------------------------------------

class FastMeshTest : public FastGLTest {
   protected:
    void SetUp() override {
        FastGLTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be asked for here.
        if (HasFatalFailure()) return;
        MakeTextures(1);
        gPreviewWindow = MakePreviewLikeWindow();
        ASSERT_NE(gPreviewWindow, nullptr);
        ASSERT_TRUE(aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow)));
        OGL_UpdateDrawContext(gPreviewWindow);
    }
    // Random texels, so that any other texture coordinate shows.
    void MakeTextures(uint8_t rectangle) {
        for (uint32_t& name : gTextureNames)
            if (name) {
                glDeleteTextures(1, &name);
                name = 0;
            }
        gNonPower2 = rectangle;
        // The limit equals the section side, so the 512 x 256 atlas is cut without shrinking.
        gMaxTextureSizeH = gMaxTextureSizeV = 64;
        MakeAtlas(64, 64, 5);
        testing::internal::CaptureStdout();
        ChopEquirectangularIntoTextures(gCompositeImageGWorld, StepProgress);
        testing::internal::GetCapturedStdout();
        // The textures hold their own texels now; drawing no longer needs the atlas.
        ReleaseAtlas();
    }
    // The buffer's floats after a frame at the current settings.
    std::vector<float> BufferAfterAFrame(int32_t* strips, int32_t* vertices) {
        OGL_Camera_SetPlacementAndUpdateMatrices();
        DrawTheSphere();
        // Asked for after the draw, which brings the buffer up to date. The counts it writes size
        // the vector below, so both pointers must be valid here.
        const uint32_t buffer = OGL_SphereMeshBuffer(strips, vertices);
        EXPECT_NE(buffer, 0u);
        // Five floats a vertex: two texture coordinates, then three of position.
        std::vector<float> data((size_t)kNumSections * *strips * *vertices * 5);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        // Stays 0 if the query fails, which the size check then reports.
        GLint size = 0;
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        EXPECT_EQ((size_t)size, data.size() * sizeof(float));
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(data.size() * sizeof(float)), data.data());
        // While an array buffer is bound, GL takes vertex array pointers as offsets into it, so
        // none is left bound.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return data;
    }
    // Every strip of every section, bit for bit as FillSphereSectionStrip
    // gives it.
    void ExpectBufferHoldsTheStrips(const char* what) {
        int32_t strips = 0, vertices = 0;
        std::vector<float> data = BufferAfterAFrame(&strips, &vertices);
        const double n = gSphereRez;
        ASSERT_EQ(strips, SphereStripsPerSection(n)) << what;
        ASSERT_EQ(vertices, SphereVerticesPerStrip(n)) << what;
        std::vector<float> xyz((size_t)vertices * 3), st((size_t)vertices * 2);
        for (int32_t i = 0; i < kNumSections; i++)
            for (int32_t j = 0; j < strips; j++) {
                FillSphereSectionStrip(i, n, j, gNonPower2, gTextureWidth, gTextureHeight, xyz.data(), st.data());
                // Sections follow one another, each with its strips in order. With 3 strips of 8
                // vertices, strip 1 of section 2 starts at vertex (2 * 3 + 1) * 8 = 56, which is
                // float 280.
                const float* v = &data[((size_t)i * strips + j) * vertices * 5];
                for (int32_t k = 0; k < vertices; k++, v += 5) {
                    // Comparing bytes also tells -0 from 0, which == would not.
                    ASSERT_EQ(memcmp(v, &st[2 * k], 2 * sizeof(float)), 0)
                        << what << ": section " << i << ", strip " << j << ", vertex " << k;
                    ASSERT_EQ(memcmp(v + 2, &xyz[3 * k], 3 * sizeof(float)), 0)
                        << what << ": section " << i << ", strip " << j << ", vertex " << k;
                }
            }
    }
    std::vector<uint8_t> ReadFrame(void (*draw)(void)) {
        // The matrices come from the globals, so a view must be set before this call.
        OGL_Camera_SetPlacementAndUpdateMatrices();
        draw();
        std::vector<uint8_t> frame(800 * 600 * 4, 0);
        EXPECT_TRUE(OGL_ReadFrame(800, 600, frame.data()));
        return frame;
    }
};

TEST_F(FastMeshTest, TheBufferHoldsEveryStripAsComputedAndFollowsTheSettings) {
    for (uint8_t rectangle : {1, 0}) {
        // The textures are not cut again for the other target: only the buffer's numbers are
        // compared here, not the picture.
        gNonPower2 = rectangle;
        for (double n : {4.0, 12.0, 48.0}) {
            gSphereRez = n;
            ExpectBufferHoldsTheStrips(rectangle ? "rectangle target" : "2D target");
        }
    }
    // Rectangle coordinates run in texels: a new texture size is a new mesh.
    gNonPower2 = 1;
    gSphereRez = 12.0;
    // Only the texel size changes from here on, so a mesh kept because the resolution and target
    // still match would fail.
    gTextureWidth = 256;
    gTextureHeight = 128;
    ExpectBufferHoldsTheStrips("256 x 128 texels");
    gTextureWidth = 64;
    gTextureHeight = 64;
    ExpectBufferHoldsTheStrips("64 x 64 texels");
}

TEST_F(FastMeshTest, FramesFromTheBufferEqualFramesSentVertexByVertex) {
    struct View { float pitch, yaw; double n; uint8_t grid, rectangle; } views[] = {
        {0, 0, 12, 0, 1}, {0, 0, 4, 0, 1}, {0, 0, 48, 0, 1}, {30, 60, 12, 1, 1},
        {-89, 200, 48, 0, 1}, {89, 10, 4, 0, 1}, {12, -135, 48, 1, 1},
        {0, 0, 12, 0, 0}, {-40, 300, 48, 0, 0}, {70, 45, 4, 1, 0},
    };
    for (const View& v : views) {
        // MakeTextures also sets gNonPower2. The views are grouped by target, so the textures are
        // cut again just once, at the first 2D view.
        if (v.rectangle != gNonPower2) MakeTextures(v.rectangle);
        gCubeRotX = v.pitch;
        gCubeRotY = v.yaw;
        gSphereRez = v.n;
        gShowGrid = v.grid;
        const std::vector<uint8_t> plain = ReadFrame(DrawTheSpherePlain);
        const std::vector<uint8_t> fast = ReadFrame(DrawTheSphere);
        size_t differ = 0;
        // Counts pixels, not bytes: one that is off in three channels adds 1.
        for (size_t p = 0; p < plain.size(); p += 4) differ += memcmp(&plain[p], &fast[p], 4) != 0;
        EXPECT_EQ(differ, 0u) << "pitch " << v.pitch << ", yaw " << v.yaw << ", n " << v.n << ", grid "
                              << (int)v.grid;
    }
}

TEST_F(FastMeshTest, TheBufferGoesWithItsReleaseAndIsMadeAgain) {
    int32_t strips = 0, vertices = 0;
    BufferAfterAFrame(&strips, &vertices);
    // Null pointers ask for the name alone.
    const uint32_t first = OGL_SphereMeshBuffer(nullptr, nullptr);
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(glIsBuffer(first));
    OGL_ReleaseSphereMesh();
    EXPECT_EQ(OGL_SphereMeshBuffer(nullptr, nullptr), 0u);
    // Tested before the next frame, since GL may hand a deleted name out again.
    EXPECT_FALSE(glIsBuffer(first));
    ExpectBufferHoldsTheStrips("made again");
}

}  // namespace
