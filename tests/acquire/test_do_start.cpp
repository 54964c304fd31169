// Start: the composite's geometry, the order of the tile requests, the sample
// placement, and its early ends.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include <GL/gl.h>

#include "acquire/acquire.h"
#include "platform/faults.h"
#include "render/render.h"
#include "tests/support/test_document.h"
#include "window/window.h"

namespace {

// Drives the Start selector with synthetic documents and checks the tile requests, the log lines,
// the result and the module's globals. Most tests end Start early: a bad record stops it at once,
// an armed fault stops it before reading or just after, and a failing delivery stops it in
// between. The fault after reading leaves the composite in memory, where its pixels can be
// compared with the document's samples. Because the module keeps its state in globals, the fixture
// cleans up after each test. The last test stands outside the fixture and runs two complete Starts
// in a row.
class DoStartTest : public ::testing::Test {
   protected:
    // The order matters: faults are disarmed first so that none can fire during Finish, and the
    // globals are reset last because Finish needs them to find what it has to release.
    void TearDown() override {
        PlatformDisarmAllFaults();
        doc.Call(filterSelectorFinish);
        ResetModuleStateForTest();
    }
    TestDocument doc;
};

// Runs Start with output captured.
static std::string StartCaptured(TestDocument& d, int16_t* result) {
    // Google Test allows one stdout capture at a time, so a caller must not have its own capture
    // open. The result is stored before the text is returned, so both can be checked together.
    testing::internal::CaptureStdout();
    *result = d.Call(filterSelectorStart);
    return testing::internal::GetCapturedStdout();
}

TEST_F(DoStartTest, CompositeGeometryFromDocumentSize) {
    // The expected height is the larger of the document's height and half its width, rounded down:
    // 4001 / 2 gives 2000. The offset is half of the rows added, also rounded down, so 4000 x 1999
    // gains one row but keeps offset 0.
    struct Case { int w, h, compHeight, offset; } cases[] = {
        {4000, 2000, 2000, 0}, {4000, 1000, 2000, 500}, {4001, 1000, 2000, 500},
        {4000, 1999, 2000, 0}, {1000, 1000, 1000, 0},   {10, 7, 7, 0},
    };
    for (const Case& k : cases) {
        doc.width = k.w;
        doc.height = k.h;
        doc.planes = 3;
        doc.Setup();
        doc.record.outTileWidth = 256;
        doc.record.outTileHeight = 64;
        // The geometry is already computed and printed when this fault strikes, so the globals and
        // the log can be checked without any tile being requested.
        PlatformArmFault(kFaultInstallHandler, 1);  // stop before reading
        int16_t result = 0;
        std::string out = StartCaptured(doc, &result);
        EXPECT_EQ(result, filterBadParameters);
        EXPECT_EQ(gCompBuffHeight, k.compHeight) << k.w << "x" << k.h;
        EXPECT_EQ(gImageYOffset, k.offset) << k.w << "x" << k.h;
        char lines[256];
        // The tile counts round up, so a partial tile counts as one: 10 x 7 gives (10 + 255) / 256
        // = 1 by (7 + 63) / 64 = 1. The four lines are searched for as one string, so they must
        // follow each other in this order.
        snprintf(lines, sizeof lines, "imageSize = %d x %d\ntileSize = 256 x 64\n# tiles = %d x %d\n# planes / channels = 3\n",
                 k.w, k.h, (k.w + 255) / 256, (k.h + 63) / 64);
        EXPECT_NE(out.find(lines), std::string::npos) << out;
        EXPECT_TRUE(doc.requests.empty());
        doc.Call(filterSelectorFinish);
    }
}

// Reads the whole document, keeping the composite: the atlas cannot be made.
static void ReadKeepingComposite(TestDocument& d, int16_t* result) {
    // The atlas is allocated after the last tile is read, so this failure ends Start with the
    // finished composite still in gCompositeImageBuffer. It stays readable until Finish.
    PlatformArmFault(kFaultAtlasAlloc, 1);
    std::string out = StartCaptured(d, result);
    EXPECT_NE(out.find("Compositing tiles..."), std::string::npos) << out;
    EXPECT_NE(out.find("gCompositeImageBuffer malloc failed!"), std::string::npos) << out;
}

// Here y counts rows of the composite, not of the document: with a band on top, document row 0
// lies at y = gImageYOffset.
static void ExpectPixel(int x, int y, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t* p = gCompositeImageBuffer + ((size_t)y * gImageWidth + x) * 4;
    EXPECT_EQ(p[0], a) << x << "," << y;
    EXPECT_EQ(p[1], r) << x << "," << y;
    EXPECT_EQ(p[2], g) << x << "," << y;
    EXPECT_EQ(p[3], b) << x << "," << y;
}

TEST_F(DoStartTest, ReadsEveryPlaneAndTileInOrder) {
    doc.Fill(10, 3, 3, 8);  // less than half as high as wide: a band
    int16_t result = -1;
    ReadKeepingComposite(doc, &result);
    ASSERT_EQ(result, memFullErr);

    // Width 10, tiles 4 x 3: three columns, the last 2 wide; one row.
    ASSERT_EQ(gNumTilesWide, 3);
    ASSERT_EQ(gNumTilesHigh, 1);
    ASSERT_EQ(doc.requests.size(), 9u);
    // Planes form the outer loop: all tiles of one plane are requested before the next plane
    // begins, so plane p starts at request p * 3. The last tile is cut at the document's edge, 8
    // to 10 instead of 8 to 12.
    for (int p = 0; p < 3; p++) {
        EXPECT_EQ(doc.requests[p * 3 + 0].plane, p);
        EXPECT_EQ(doc.requests[p * 3 + 2].rect.left, 8);
        EXPECT_EQ(doc.requests[p * 3 + 2].rect.right, 10);
        EXPECT_EQ(doc.requests[p * 3 + 2].rect.bottom, 3);
    }
    // Progress counts one step for each row of tiles in each plane, here 3 x 1, plus 32 for the
    // work after reading. That later work is never reached, so 3 of 35 steps are complete.
    EXPECT_EQ(gProgress_total, 3 * 1 + 32);
    EXPECT_EQ(gProgress_complete, 3);
    // The host's out rectangle is left at the last tile.
    EXPECT_EQ(doc.big.outRect32.left, 8);
    EXPECT_EQ(doc.big.outRect32.right, 10);

    // Half the width is 5 rows against 3 in the document. The two extra rows are split (5 - 3) / 2
    // = 1 above and 1 below, so document row y is found at composite row y + 1.
    ASSERT_EQ(gCompBuffHeight, 5);
    ASSERT_EQ(gImageYOffset, 1);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 10; x++) {
            const uint8_t* p = gCompositeImageBuffer + ((size_t)(y + 1) * 10 + x) * 4;
            EXPECT_EQ(p[1], doc.samples[0][y * 10 + x]);
            EXPECT_EQ(p[2], doc.samples[1][y * 10 + x]);
            EXPECT_EQ(p[3], doc.samples[2][y * 10 + x]);
        }
    // The bands above and below are not written: black.
    ExpectPixel(0, 0, 0, 0, 0, 0);
    ExpectPixel(9, 4, 0, 0, 0, 0);
}

TEST_F(DoStartTest, GraySixteenBitsFillsWholePixels) {
    doc.Fill(5, 4, 1, 16);
    // These samples replace generated ones to hit the edges of the conversion: 32768 is capped at
    // 255, 128 is the smallest that gives 1, and 127 still gives 0.
    doc.samples[0][0] = 32768;
    doc.samples[0][1] = 128;
    doc.samples[0][2] = 127;
    int16_t result = -1;
    ReadKeepingComposite(doc, &result);
    ASSERT_EQ(result, memFullErr);
    ExpectPixel(0, 0, 255, 255, 255, 255);
    ExpectPixel(1, 0, 255, 1, 1, 1);
    ExpectPixel(2, 0, 255, 0, 0, 0);
    // Sample 19 is the last one, 3 * 5 + 4, at x = 4, y = 3. The cap is applied before the cast,
    // which would otherwise wrap 256 to 0.
    uint8_t v = (uint8_t)std::min(255, doc.samples[0][19] >> 7);
    ExpectPixel(4, 3, 255, v, v, v);
}

TEST_F(DoStartTest, SelectionIsReadFromItsOwnArea) {
    doc.Fill(12, 9, 3, 8);
    doc.SetFilterRect(VRect{2, 3, 8, 10});  // 7 wide, 6 high
    doc.record.filterCase = 2;
    int16_t result = -1;
    ReadKeepingComposite(doc, &result);
    ASSERT_EQ(result, memFullErr);
    EXPECT_EQ(gImageWidth, 7);
    EXPECT_EQ(gImageHeight, 6);
    // Requests use document coordinates, not coordinates relative to the selection, so each
    // rectangle must lie inside the selected area.
    for (const TestRequest& r : doc.requests) {
        EXPECT_GE(r.rect.top, 2);
        EXPECT_GE(r.rect.left, 3);
        EXPECT_LE(r.rect.bottom, 8);
        EXPECT_LE(r.rect.right, 10);
    }
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 7; x++) {
            const uint8_t* p = gCompositeImageBuffer + ((size_t)y * 7 + x) * 4;
            // Composite pixel (0, 0) is document pixel (3, 2), sample 2 * 12 + 3 = 27. Six rows
            // exceed half of the width 7, so there is no band to skip.
            EXPECT_EQ(p[1], doc.samples[0][(y + 2) * 12 + x + 3]) << x << "," << y;
        }
}

TEST_F(DoStartTest, FourPlanesSetAlphaAndFifthIsIgnored) {
    doc.Fill(4, 2, 5, 8);
    doc.record.filterCase = 4;
    doc.record.outLayerPlanes = 5;
    int16_t result = -1;
    ReadKeepingComposite(doc, &result);
    ASSERT_EQ(result, memFullErr);
    EXPECT_EQ(gNumPlanes, 5);
    EXPECT_EQ(doc.requests.size(), 5u);  // the fifth is still requested
    // Alpha is 255 whatever the fourth plane's sample holds.
    ExpectPixel(0, 0, 255, doc.samples[0][0], doc.samples[1][0], doc.samples[2][0]);
}

TEST_F(DoStartTest, FailedDeliveryEndsStartWithHostCode) {
    for (OSErr code : {(OSErr)userCanceledErr, (OSErr)-36}) {
        doc.Fill(8, 6, 3, 8);  // 2 x 2 tiles per plane
        doc.failAt = 3;
        doc.failCode = code;
        int16_t result = 0;
        StartCaptured(doc, &result);
        EXPECT_EQ(result, code);
        EXPECT_EQ(doc.requests.size(), 3u);  // nothing after the failure
        // The third request is the first tile of the second row, so only one row of tiles of plane
        // 0 was completed.
        EXPECT_EQ(gProgress_complete, 1);
        for (int i = 0; i < kNumSections; i++) EXPECT_EQ(gTextureNames[i], 0u);
        doc.Call(filterSelectorFinish);
        // Checked after Finish, so Start may have made these objects before the failed delivery,
        // but none may outlast the run.
        EXPECT_EQ(gPreviewWindow, nullptr);
        EXPECT_EQ(gAGLContext, nullptr);
        EXPECT_EQ(gTimer, nullptr);
    }
}

TEST_F(DoStartTest, RefusesBadRecordsBeforeMakingAnything) {
    struct Case { int w, h, tileW, tileH; bool advance; const char* line; } cases[] = {
        {10, 5, 0, 3, true, "tile width/height == 0"},
        {10, 5, 4, 0, true, "tile width/height == 0"},
        {10, 5, 4, 3, false, "tile width/height == 0"},
        {0, 5, 4, 3, true, "outside 1 x 1 to 32767 x 32767"},
        {10, 0, 4, 3, true, "outside 1 x 1 to 32767 x 32767"},
        {32768, 5, 4, 3, true, "DoStart: image size 32768 x 5 is outside"},
        {5, 40000, 4, 3, true, "DoStart: image size 5 x 40000 is outside"},
    };
    for (const Case& k : cases) {
        doc.width = k.w;
        doc.height = k.h;
        doc.Setup();
        // Set after Setup, so that Start sees these values whatever Setup put into the record.
        doc.record.outTileWidth = (int16_t)k.tileW;
        doc.record.outTileHeight = (int16_t)k.tileH;
        if (!k.advance) doc.record.advanceState = nullptr;
        int16_t result = 0;
        std::string out = StartCaptured(doc, &result);
        EXPECT_EQ(result, filterBadParameters) << k.line;
        EXPECT_NE(out.find(k.line), std::string::npos) << out;
        EXPECT_EQ(gPreviewWindow, nullptr);
        EXPECT_TRUE(doc.requests.empty());
    }
}

// A hostile host's record: 32-bit sides too far apart for their difference
// to fit 32 bits, tiles of a negative size. Refused; nothing is made.
TEST_F(DoStartTest, RefusesRectanglesAndTilesNoEditorCouldMean) {
    // The rectangles are top, left, bottom, right, while the log gives width first. 1285362560 +
    // 2093078196 is 3378440756, which would turn negative in a signed 32-bit subtraction, and the
    // second width would become -1. The exact numbers in the log prove that the difference is
    // taken in a wider type.
    struct Case { VRect rect; int tileW, tileH; const char* line; } cases[] = {
        {{-2093078196, 0, 1285362560, 8}, 4, 3, "DoStart: image size 8 x 3378440756 is outside 1 x 1 to 32767 x 32767"},
        {{0, INT32_MIN, 5, INT32_MAX}, 4, 3, "DoStart: image size 4294967295 x 5 is outside 1 x 1 to 32767 x 32767"},
        {{0, 0, 5, 10}, -4, 3, "tile width/height == 0"},
        {{0, 0, 5, 10}, 4, -3, "tile width/height == 0"},
    };
    for (const Case& k : cases) {
        doc.width = 10;
        doc.height = 5;
        // A 16-bit filterRect cannot hold these sides, so they have to travel in the 32-bit block.
        doc.useBig = true;
        doc.Setup();
        doc.SetFilterRect(k.rect);
        doc.record.outTileWidth = (int16_t)k.tileW;
        doc.record.outTileHeight = (int16_t)k.tileH;
        int16_t result = 0;
        std::string out = StartCaptured(doc, &result);
        EXPECT_EQ(result, filterBadParameters) << k.line;
        EXPECT_NE(out.find(k.line), std::string::npos) << out;
        EXPECT_EQ(gPreviewWindow, nullptr);
        EXPECT_TRUE(doc.requests.empty());
    }
}

TEST_F(DoStartTest, NextStartReleasesWhatAnEarlyEndLeft) {
    doc.Fill(6, 3, 3, 8);
    int16_t result = -1;
    ReadKeepingComposite(doc, &result);
    ASSERT_NE(gCompositeImageBuffer, nullptr);
    ASSERT_NE(gCompositeImageGWorld, nullptr);
    // Counted while the first composite is still held. The second early end leaves a composite of
    // its own, so an equal count means that the first wrapper is gone.
    int worlds = PlatformGWorldCount();
    doc.Call(filterSelectorFinish);
    ReadKeepingComposite(doc, &result);
    EXPECT_EQ(PlatformGWorldCount(), worlds);  // the old wrapper went with its buffer
}

}  // namespace

namespace {

TEST(DoStartTwice, SecondStartReleasesWhatTheFirstLeft) {
    TestDocument doc;
    doc.Fill(16, 8, 3, 8);
    // One capture spans both Starts, so they call the document directly rather than through
    // StartCaptured.
    testing::internal::CaptureStdout();
    ASSERT_EQ(doc.Call(filterSelectorStart), 0);
    uint32_t first[kNumSections];
    // The names are copied because the second Start overwrites gTextureNames.
    memcpy(first, gTextureNames, sizeof first);
    ASSERT_NE(first[31], 0u);
    ASSERT_EQ(doc.Call(filterSelectorStart), 0);
    testing::internal::GetCapturedStdout();
    // No Finish ran between the two Starts, so a count of 2 would mean that the second left the
    // first one's window behind.
    EXPECT_EQ(PlatformWindowCount(), 1);
    EXPECT_EQ(RunLoopTimerCount(), 1);
    EXPECT_EQ(PlatformGWorldCount(), 0);
    for (int i = 0; i < kNumSections; i++) {
        EXPECT_NE(gTextureNames[i], 0u);
        // The old names were deleted, so none of them is a texture any more
        // unless the new run was given it again.
        bool reused = false;
        // All indices are compared, since GL may hand a deleted name out again for a different
        // section.
        for (int j = 0; j < kNumSections; j++) reused |= gTextureNames[j] == first[i];
        if (!reused) {
            EXPECT_FALSE(glIsTexture(first[i]));
        }
    }
    doc.Call(filterSelectorFinish);
    EXPECT_EQ(PlatformWindowCount(), 0);
    EXPECT_EQ(RunLoopTimerCount(), 0);
}

}  // namespace
