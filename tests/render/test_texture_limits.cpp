// The texture limits: the side from video memory, the power-of-two ladder,
// the GL limit, compression and rectangle textures, the 16-bit atlas clamp;
// as a table over injected figures, then on the real renderer.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "render_test_support.h"
#include "entry/entry.h"

namespace {

const int32_t kMiB = 1 << 20;

// What the fake GL implementation and renderer offer.
struct Hardware {
    const char* extensions;
    std::vector<int32_t> compressedFormats;
    int32_t maxTexture, maxRectangle;
    int32_t videoMemory;
    int16_t screenW, screenH;
};
const Hardware* sHW;
std::set<uint32_t> sAsked;

const TextureLimitSource kFake = {
    [] { return sHW->extensions; },
    [](uint32_t pname, int32_t* out) {
        sAsked.insert(pname);
        switch (pname) {
            case GL_NUM_COMPRESSED_TEXTURE_FORMATS: *out = (int32_t)sHW->compressedFormats.size(); break;
            case GL_COMPRESSED_TEXTURE_FORMATS:
                for (size_t i = 0; i < sHW->compressedFormats.size(); i++) out[i] = sHW->compressedFormats[i];
                break;
            case GL_MAX_TEXTURE_SIZE: *out = sHW->maxTexture; break;
            case GL_MAX_RECTANGLE_TEXTURE_SIZE_EXT: *out = sHW->maxRectangle; break;
            default: ADD_FAILURE() << "unexpected query " << pname;
        }
    },
    [] { return sHW->videoMemory; },
    [] { return Rect{0, 0, sHW->screenH, sHW->screenW}; },
};

const char* const kRect = "GL_ARB_multitexture GL_EXT_texture_rectangle GL_EXT_bgra";
const char* const kPlain = "GL_ARB_multitexture GL_EXT_bgra";
const char* const kCompressRect = "GL_ARB_texture_compression GL_EXT_texture_compression_s3tc GL_EXT_texture_rectangle";
const int32_t kDXT3 = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, kDXT1 = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;

TEST(TextureLimits, SideFromVideoMemory) {
    struct Case { int32_t memory, w, h, side; } cases[] = {
        {0, 1280, 1024, 128},
        {256 * kMiB, 1920, 1200, 1184},  // T = 1,464,864
        {64 * kMiB, 2560, 1600, 416},    // the 10,000,000 margin floor; T = 190,163
        {32 * kMiB, 2560, 1600, 128},    // nothing left after the screen and margin
        {INT32_MAX, 1920, 1200, 3520},   // the most a signed 32-bit figure gives
    };
    for (const Case& k : cases) EXPECT_EQ(TextureSideFromVideoMemory(k.memory, k.w, k.h), k.side) << k.memory;
}

TEST(TextureLimits, Table) {
    struct Case {
        const char* what;
        Hardware hw;
        uint8_t disableCompression;
        int32_t h, v;
        uint8_t nonPower2, compression;
    } cases[] = {
        {"no acceleration, rectangles", {kRect, {}, 16384, 16384, 0, 1280, 1024}, 1, 128, 128, 1, 0},
        {"no acceleration, powers of two", {kPlain, {}, 16384, 0, 0, 1280, 1024}, 1, 128, 128, 0, 0},
        {"256 MiB, rectangles", {kRect, {}, 8192, 8192, 256 * kMiB, 1920, 1200}, 1, 1184, 1184, 1, 0},
        {"256 MiB, powers of two", {kPlain, {}, 8192, 0, 256 * kMiB, 1920, 1200}, 1, 1024, 1024, 0, 0},
        {"64 MiB, rectangles", {kRect, {}, 8192, 8192, 64 * kMiB, 2560, 1600}, 1, 416, 416, 1, 0},
        {"64 MiB, ladder skips 256", {kPlain, {}, 8192, 0, 64 * kMiB, 2560, 1600}, 1, 128, 128, 0, 0},
        {"GL rectangle limit below the side", {kRect, {}, 8192, 1000, 256 * kMiB, 1920, 1200}, 1, 1000, 1000, 1, 0},
        {"GL limit below the rung", {kPlain, {}, 512, 0, 256 * kMiB, 1920, 1200}, 1, 512, 512, 0, 0},
        {"DXT3 offered, compression disabled", {kCompressRect, {kDXT1, kDXT3}, 8192, 8192, 256 * kMiB, 1920, 1200},
         1, 1184, 1184, 1, 0},
        {"compression wins over rectangles", {kCompressRect, {kDXT1, kDXT3}, 8192, 8192, 256 * kMiB, 1920, 1200},
         0, 1024, 1024, 0, 1},
        {"compression allowed, no DXT3", {kCompressRect, {kDXT1}, 8192, 8192, 256 * kMiB, 1920, 1200}, 0, 1184,
         1184, 1, 0},
        // The whole signed 32-bit range: within the atlas's 16-bit bounds on
        // both kinds of texture (8 x 2048 and 8 x 3520 <= 32767).
        {"8 GiB clamped, rectangles", {kRect, {}, 16384, 16384, INT32_MAX, 1920, 1200}, 1, 3520, 3520, 1, 0},
        {"8 GiB clamped, powers of two", {kPlain, {}, 16384, 0, INT32_MAX, 1920, 1200}, 1, 2048, 2048, 0, 0},
    };
    for (const Case& k : cases) {
        sHW = &k.hw;
        sAsked.clear();
        gDisableTextureCompression = k.disableCompression;
        testing::internal::CaptureStdout();
        CalcMaxTextureSizeFrom(&kFake);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(gMaxTextureSizeH, k.h) << k.what;
        EXPECT_EQ(gMaxTextureSizeV, k.v) << k.what;
        EXPECT_EQ(gNonPower2, k.nonPower2) << k.what;
        EXPECT_EQ(gSupportsCompression, k.compression) << k.what;
        EXPECT_LE(8 * gMaxTextureSizeH, 32767) << k.what;

        std::string expected = k.nonPower2 ? "GL_EXT_texture_rectangle extension found\n" : "";
        expected += "Max texture size we can afford = " + std::to_string(k.h) + " x " + std::to_string(k.v) + "\n";
        EXPECT_EQ(out, expected) << k.what;
        // The limit of the texture kind in use, and the formats only when
        // compression may be used.
        EXPECT_EQ(sAsked.count(GL_MAX_RECTANGLE_TEXTURE_SIZE_EXT), k.nonPower2 ? 1u : 0u) << k.what;
        EXPECT_EQ(sAsked.count(GL_MAX_TEXTURE_SIZE), k.nonPower2 ? 0u : 1u) << k.what;
        EXPECT_EQ(sAsked.count(GL_COMPRESSED_TEXTURE_FORMATS), k.disableCompression ? 0u : 1u) << k.what;
    }
    gDisableTextureCompression = 1;
}

// On the real renderer: the figures come through the renderer list, the GL
// limit and the screen from the implementation and SDL.
class RealLimits : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(PlatformInitVideo());
        unsetenv("ORBISPHERICON_VIDEO_MEMORY");
    }
    void TearDown() override {
        ResetModuleStateForTest();
        unsetenv("ORBISPHERICON_VIDEO_MEMORY");
    }
    // Creates the context and returns the limit line.
    std::string Create() {
        testing::internal::CaptureStdout();
        int rc = OGL_InitDrawContext(gPreviewWindow);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0) << out;
        size_t at = out.find("Max texture size we can afford = ");
        EXPECT_NE(at, std::string::npos) << out;
        std::string line = at == std::string::npos ? "" : out.substr(at, out.find('\n', at) + 1 - at);
        OGL_DisposeDrawContext();
        return line;
    }
    // The line expected for video memory m on this screen and GL.
    std::string Expected(int32_t m) {
        testing::internal::CaptureStdout();
        OGL_InitDrawContext(gPreviewWindow);
        testing::internal::GetCapturedStdout();
        int32_t limit = 0;
        glGetIntegerv(gNonPower2 ? GL_MAX_RECTANGLE_TEXTURE_SIZE_EXT : GL_MAX_TEXTURE_SIZE, &limit);
        OGL_DisposeDrawContext();
        Rect s = PlatformDeviceBounds(GetMainDevice());
        int32_t side = TextureSideFromVideoMemory(m, s.right - s.left, s.bottom - s.top);
        if (!gNonPower2) side = side >= 2048 ? 2048 : side >= 1024 ? 1024 : side >= 512 ? 512 : 128;
        if (side > 4095) side = 4095;
        if (limit < side) side = limit;
        return "Max texture size we can afford = " + std::to_string(side) + " x " + std::to_string(side) + "\n";
    }
};

TEST_F(RealLimits, RendererFiguresAndTheSetting) {
    // Only accelerated renderers count.
    PlatformSetRendererFiguresForTest(true, 0, 512 * kMiB);
    EXPECT_EQ(Create(), "Max texture size we can afford = 128 x 128\n");
    PlatformSetRendererFiguresForTest(true, 1, 256 * kMiB);
    std::string line = Create();
    EXPECT_EQ(line, Expected(256 * kMiB));
    EXPECT_NE(line, "Max texture size we can afford = 128 x 128\n");

    // The setting stands in for the renderer's own figures and counts it as
    // accelerated; figures beyond the signed 32-bit range are clamped.
    PlatformSetRendererFiguresForTest(false, 0, 0);
    struct Case { const char* setting; int32_t bytes; } cases[] = {
        {"268435456", 256 * kMiB}, {"262144K", 256 * kMiB}, {"256M", 256 * kMiB},
        {"256m", 256 * kMiB},      {"1G", 1024 * kMiB},     {"8G", INT32_MAX},
        {"99999999999999", INT32_MAX},
    };
    for (const Case& k : cases) {
        setenv("ORBISPHERICON_VIDEO_MEMORY", k.setting, 1);
        EXPECT_EQ(Create(), Expected(k.bytes)) << k.setting;
    }
    // Not a figure, or none: the renderer's own figures, as if unset.
    unsetenv("ORBISPHERICON_VIDEO_MEMORY");
    std::string own = Create();
    for (const char* bad : {"", "lots", "256X", "-5", "12 M B", "0"}) {
        setenv("ORBISPHERICON_VIDEO_MEMORY", bad, 1);
        EXPECT_EQ(Create(), own) << bad;
    }
}

// The renderer list can be read with and without a current context.
TEST_F(RealLimits, RendererInfoNeedsNoCurrentContext) {
    setenv("ORBISPHERICON_VIDEO_MEMORY", "3M", 1);
    GDHandle dev = GetMainDevice();
    AGLRendererInfo info = aglQueryRendererInfo(&dev, 1);
    ASSERT_NE(info, nullptr);
    int32_t accelerated = -1, memory = -1;
    EXPECT_TRUE(aglDescribeRenderer(info, AGL_ACCELERATED, &accelerated));
    EXPECT_TRUE(aglDescribeRenderer(info, AGL_VIDEO_MEMORY, &memory));
    EXPECT_EQ(accelerated, 1);
    EXPECT_EQ(memory, 3 * kMiB);
    EXPECT_EQ(aglNextRendererInfo(info), nullptr);
    aglDestroyRendererInfo(info);

    // The implementation's own figures, through a context borrowed for the query.
    unsetenv("ORBISPHERICON_VIDEO_MEMORY");
    info = aglQueryRendererInfo(&dev, 1);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(aglDescribeRenderer(info, AGL_ACCELERATED, &accelerated));
    EXPECT_TRUE(aglDescribeRenderer(info, AGL_VIDEO_MEMORY, &memory));
    EXPECT_TRUE(accelerated == 0 || accelerated == 1);
    EXPECT_GE(memory, 0);
    EXPECT_FALSE(aglDescribeRenderer(info, 12345, &memory));
    EXPECT_EQ(aglGetError(), (uint32_t)AGL_BAD_PROPERTY);
    aglDestroyRendererInfo(info);
}

}  // namespace
