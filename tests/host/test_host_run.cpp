// Whole filter runs in one process: the host's own code drives the plug-in's
// real entry point, and the composite it builds is compared with the
// document, byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acquire/acquire.h"
#include "entry/entry.h"
#include "host/file/file_host.h"
#include "platform/bundle.h"
#include "platform/faults.h"
#include "platform/runloop.h"
#include "render/render.h"
#include "tests/support/plugin_test.h"
#include "tests/support/test_images.h"
#include "window/window.h"

namespace {

// Drives the plug-in inside the test process in two ways. Run goes through HostRunFilter for a
// whole run, while a repeating timer quits the preview's modal loop, which would otherwise wait
// for a user. The composite test sends Start and Finish itself, so that it can look at the buffer
// between them. Both watch the plug-in through its globals, such as gPreviewWindow and
// gCompositeImageBuffer, and through what it prints. Those globals outlive a run, so a run has to
// be finished before the next one begins.
class HostRunTest : public PluginTest {
   protected:
    void SetUp() override {
        PluginTest::SetUp();
        // The preview's modal loop is ended as the close box would end it.
        ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0.05, 0.05, ClosePreview, nullptr, &closer), 0);
    }
    void TearDown() override {
        RemoveEventLoopTimer(closer);
        PluginTest::TearDown();
    }
    static void ClosePreview(EventLoopTimerRef, void*) {
        // The timer also fires before the window exists and after it is gone, so a tick without a
        // window does nothing and a later one ends the loop.
        if (gPreviewWindow) QuitAppModalLoopForWindow(gPreviewWindow);
    }

    // One run; its standard output is returned.
    std::string Run(const HostImage& image, const HostRunOptions& options, int16_t* result) {
        std::string error;
        testing::internal::CaptureStdout();
        *result = HostRunFilter(PluginMain, image, options, &error);
        // The capture ends before the checks, as a failure message printed to standard output
        // would otherwise land in the captured text.
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, "");
        // Finish released the run's objects, and the suites were given back.
        EXPECT_EQ(gPreviewWindow, nullptr);
        EXPECT_EQ(gAGLContext, nullptr);
        EXPECT_EQ(gTimer, nullptr);
        EXPECT_EQ(HostSuitesHeld(), 0);
        return out;
    }

    EventLoopTimerRef closer = nullptr;
};

// The composite the plug-in should build from the document's area: A, R, G,
// B per pixel, the area placed at the top-left, as a band centred vertically
// when it is less than half as high as wide; everything else zero.
static std::vector<uint8_t> ExpectedComposite(const HostImage& image, VRect area, int32_t* compHeight) {
    // A 20 x 4 area has half = 10, so the composite is 10 rows high and the picture starts at row
    // (10 - 4) / 2 = 3. A 10 x 7 area has half = 5 and keeps its own height, with offset 0.
    const int32_t w = area.right - area.left, h = area.bottom - area.top, half = w / 2;
    *compHeight = h < half ? half : h;
    const int32_t offset = h < half ? (half - h) / 2 : 0;
    const int colourPlanes = HostImageColourPlanes(image);
    std::vector<uint8_t> composite((size_t)w * *compHeight * 4, 0);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint8_t v[3];
            for (int c = 0; c < colourPlanes; c++) {
                // The index steps over all channels, alpha included, though only colour planes are
                // copied. In a 10-wide RGB document, the first sample of an area at top 2, left 1
                // is (2 * 10 + 1) * 3 = 63.
                size_t i = ((size_t)(area.top + y) * image.width + area.left + x) * image.channels + c;
                if (image.depth == 8) {
                    v[c] = image.pixels[i];
                } else {
                    uint16_t s;
                    memcpy(&s, &image.pixels[i * 2], 2);
                    // 16-bit samples run from 0 to 32768, so the top value shifts to 256 and has
                    // to be capped; 16384 gives 128.
                    v[c] = (uint8_t)std::min(255, s >> 7);
                }
            }
            uint8_t* p = &composite[((size_t)(y + offset) * w + x) * 4];
            // Gray fills all three colours and sets the first byte to 255; RGB leaves that byte 0.
            // Padding rows stay zero in both cases.
            if (colourPlanes == 1) p[0] = 255, p[1] = p[2] = p[3] = v[0];
            else p[1] = v[0], p[2] = v[1], p[3] = v[2];
        }
    return composite;
}

TEST_F(HostRunTest, CompositeHoldsTheDocument) {
    // Tiles of 4 x 3 do not divide a 10 x 7 document: the last column is 2 wide and the last row 1
    // high, so cut-off tiles are covered too.
    struct Case {
        const char* what;
        int w, h, channels, depth, tileW, tileH;
        bool big;
        VRect selection;  // all zero: none
    } cases[] = {
        {"gray 8", 10, 7, 1, 8, 4, 3, true, {}},
        {"RGB 8", 10, 7, 3, 8, 4, 3, true, {}},
        {"gray 16", 10, 7, 1, 16, 4, 3, true, {}},
        {"RGB 16", 10, 7, 3, 16, 4, 3, false, {}},
        {"gray+alpha 8", 10, 7, 2, 8, 4, 3, true, {}},
        {"RGBA 16", 10, 7, 4, 16, 3, 5, true, {}},
        {"RGB band", 20, 4, 3, 8, 3, 3, true, {}},
        {"RGB 8 selection", 10, 7, 3, 8, 4, 3, true, {2, 1, 4, 10}},
        {"gray 16 selection", 10, 7, 1, 16, 4, 3, false, {1, 3, 6, 8}},
        {"RGBA selection", 10, 7, 4, 8, 2, 2, true, {3, 0, 7, 9}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        HostImage image = MakePatternImage(k.w, k.h, k.channels, k.depth);
        HostRunOptions options;
        options.tileWidth = (int16_t)k.tileW;
        options.tileHeight = (int16_t)k.tileH;
        options.bigDocument = k.big;
        options.hasSelection = k.selection.bottom != 0;
        options.selection = k.selection;
        ASSERT_EQ(HostCheckDocument(image, options), "");
        // VRect is ordered top, left, bottom, right, with the last two exclusive: {2, 1, 4, 10} is
        // 9 wide and 2 high, which makes it a band as well.
        VRect area = options.hasSelection ? k.selection : VRect{0, 0, k.h, k.w};

        // Without an atlas Start ends after reading, the composite kept
        // until Finish.
        PlatformArmFault(kFaultAtlasAlloc, 1);
        // The record is filled directly and Start is sent alone, without the Parameters and
        // Prepare calls of a whole run.
        HostSetUpRecord(&image, options);
        int16_t result = -1;
        intptr_t data = 0;
        testing::internal::CaptureStdout();
        PluginMain(filterSelectorStart, HostFilterRecord(), &data, &result);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, memFullErr) << out;
        ASSERT_NE(out.find("gCompositeImageBuffer malloc failed!"), std::string::npos) << out;

        int32_t compHeight = 0;
        std::vector<uint8_t> want = ExpectedComposite(image, area, &compHeight);
        // The size is asserted first because the comparison below reads want.size() bytes, width x
        // height x 4, from the plug-in's buffer.
        ASSERT_EQ(gImageWidth, area.right - area.left);
        ASSERT_EQ(gCompBuffHeight, compHeight);
        ASSERT_NE(gCompositeImageBuffer, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(gCompositeImageBuffer, gCompositeImageBuffer + want.size()), want);
        EXPECT_EQ(gNumPlanes, HostImageColourPlanes(image));

        // Finish is needed even after a failed Start: it releases the composite, and it gets the
        // same data value that Start was given.
        PluginMain(filterSelectorFinish, HostFilterRecord(), &data, &result);
        EXPECT_EQ(gCompositeImageBuffer, nullptr);
        EXPECT_EQ(gCompositeImageGWorld, nullptr);
    }
}

// Returns the selector names in the order they were printed, without their 13-character prefix.
// Other lines are dropped, a last line without a newline still counts, and empty output gives an
// empty list.
static std::vector<std::string> SelectorLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        if (line.compare(0, 13, "PluginMain - ") == 0) lines.push_back(line.substr(13));
        start = end + 1;
    }
    return lines;
}

TEST_F(HostRunTest, WholeRunsAndCancelledOnes) {
    HostImage image = MakePatternImage(64, 32, 3, 8);
    HostRunOptions options;
    options.tileWidth = 16;
    options.tileHeight = 16;
    const std::vector<std::string> whole = {"filterSelectorParameters", "filterSelectorPrepare", "filterSelectorStart",
                                            "filterSelectorContinue", "filterSelectorFinish"};
    // Twice with the plug-in kept loaded: textures made, shown, released.
    for (int run = 0; run < 2; run++) {
        int16_t result = -1;
        std::string out = Run(image, options, &result);
        EXPECT_EQ(result, 0) << out;
        EXPECT_EQ(SelectorLines(out), whole) << out;
        // Three planes of 4 x 2 tiles: 64 / 16 across and 32 / 16 down, 24 deliveries a run.
        EXPECT_EQ(HostDeliveryCount(), 3 * 4 * 2);
        for (int i = 0; i < kNumSections; i++) EXPECT_EQ(gTextureNames[i], 0u);
    }

    // A delivery that fails ends Start; Finish still comes, Continue does not.
    const std::vector<std::string> cut = {"filterSelectorParameters", "filterSelectorPrepare", "filterSelectorStart",
                                          "filterSelectorFinish"};
    // Tile numbers count from 1 and 0 turns that failure off. Each case sets both options, so the
    // cancel of the first does not carry over to the second.
    struct Case { int cancelAt, errorAt; int16_t result; } cases[] = {{2, 0, userCanceledErr}, {0, 5, kHostIOErr}};
    for (const Case& k : cases) {
        options.cancelAtTile = k.cancelAt;
        options.errorAtTile = k.errorAt;
        int16_t result = 0;
        std::string out = Run(image, options, &result);
        EXPECT_EQ(result, k.result) << out;
        EXPECT_EQ(SelectorLines(out), cut) << out;
        // The failing delivery is counted and none follows it: 2 for the cancel, 5 for the error.
        // The maximum picks whichever number is not 0.
        EXPECT_EQ(HostDeliveryCount(), std::max(k.cancelAt, k.errorAt));
    }
}

}  // namespace
