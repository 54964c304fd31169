// The largest document a run takes, at 8-bit gray so that it fits a small
// machine: its memory and time are printed, and Finish releases all of it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>

#include "tests/support/filter_run.h"
#include "tests/support/section_textures.h"

namespace {

static double Seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The largest document the 16-bit bounds take, at 8-bit gray: a composite
// of 32767 x 16384 x 4 bytes (2 GiB) beside the host's 512 MiB of samples.
TEST_F(ReliabilityTest, TheLargestDocumentFitsAndIsReleased) {
    HostImage image;
    image.width = 32767;
    image.height = 16384;
    image.channels = 1;
    image.pixels.resize((size_t)image.width * image.height);
    for (int y = 0; y < image.height; y++) memset(&image.pixels[(size_t)y * image.width], y * 255 / 16383, image.width);
    HostRunOptions options;  // 256 x 256 tiles: 128 x 64 of them
    SetUpDocument(std::move(image), options);

    const double start = Seconds();
    ASSERT_EQ(Call(filterSelectorPrepare), 0);
    ASSERT_EQ(Call(filterSelectorStart), 0) << out;
    const double started = Seconds();
    EXPECT_TRUE(HasLine("imageSize = 32767 x 16384")) << out;
    EXPECT_EQ(gCompBuffHeight, 16384);
    EXPECT_EQ(gImageYOffset, 0);
    EXPECT_EQ(HostDeliveryCount(), 128 * 64);
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    LiveObjects l = Live();
    EXPECT_EQ(l.textureNames, kNumSections);
    EXPECT_EQ(l.glTextures, kNumSections);
    EXPECT_FALSE(l.composite);

    // The document runs from black at the top to white at the bottom: the
    // first texel of section 0 and the last of section 31 (smoothed).
    ASSERT_TRUE(aglSetCurrentContext(gAGLContext));
    EXPECT_LE(SectionTexels(0).front() >> 16 & 0xFF, 2u);  // red
    EXPECT_GE(SectionTexels(31).back() >> 16 & 0xFF, 253u);

    EXPECT_EQ(ContinueWhileWanted(), 0);
    EXPECT_EQ(Call(filterSelectorFinish), 0);
    EXPECT_TRUE(Live().None()) << Live();

    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    RecordProperty("peak_rss_mib", (int)(ru.ru_maxrss / 1024));
    RecordProperty("start_ms", (int)((started - start) * 1000));
    printf("32767 x 16384 gray: peak resident %ld MiB, Prepare and Start %.2f s\n", ru.ru_maxrss / 1024,
           started - start);
}

}  // namespace
