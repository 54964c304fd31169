// Documents at the edges of what a run takes, odd tile sizes and failing
// deliveries, through the host's filter record: each gives its result and
// its line, and Finish leaves nothing behind.
#include <gtest/gtest.h>

#include "tests/support/filter_run.h"
#include "tests/support/section_textures.h"

namespace {

struct DocumentRow {
    const char* name;
    int width, height, channels, depth;
    int tileWidth, tileHeight;
    int cancelAt, errorAt;  // 1-based delivery, 0 for none
    int16_t result;
    const char* line;  // a whole line Start writes, or null
    int deliveries;
    bool preview;  // Start made the textures and Continue showed them
};

void PrintTo(const DocumentRow& row, std::ostream* os) { *os << row.name; }

const DocumentRow kDocuments[] = {
    // One pixel and two: the composite of 1 x 1 and of 2 x 1 scaled into the atlas.
    {"OnePixel", 1, 1, 3, 8, 256, 256, 0, 0, 0, "imageSize = 1 x 1", 3, true},
    {"TwoByOne", 2, 1, 3, 8, 256, 256, 0, 0, 0, "imageSize = 2 x 1", 3, true},
    {"OneByTwo16BitLayer", 1, 2, 4, 16, 256, 256, 0, 0, 0, "imageSize = 1 x 2", 3, true},
    {"OneWideAndAsTallAsTheyGo", 1, 32767, 1, 8, 256, 256, 0, 0, 0, "# tiles = 1 x 128", 128, true},
    {"TooWide", 32768, 2, 1, 8, 256, 256, 0, 0, filterBadParameters,
     "DoStart: image size 32768 x 2 is outside 1 x 1 to 32767 x 32767", 0, false},
    {"TooTall", 2, 32768, 1, 8, 256, 256, 0, 0, filterBadParameters,
     "DoStart: image size 2 x 32768 is outside 1 x 1 to 32767 x 32767", 0, false},
    {"NoTileSize", 64, 32, 3, 8, 0, 16, 0, 0, filterBadParameters, "tile width/height == 0", 0, false},
    {"OnePixelTiles", 64, 32, 3, 8, 1, 1, 0, 0, 0, "# tiles = 64 x 32", 64 * 32 * 3, true},
    {"OneTileIsTheDocument", 64, 32, 3, 8, 64, 32, 0, 0, 0, "# tiles = 1 x 1", 3, true},
    {"TilesLargerThanTheDocument", 64, 32, 3, 8, 32767, 32767, 0, 0, 0, "# tiles = 1 x 1", 3, true},
    // 64 x 32 in 16 x 16 tiles, three planes: 24 deliveries.
    {"ErrorAtTheFirstTile", 64, 32, 3, 8, 16, 16, 0, 1, kHostIOErr, nullptr, 1, false},
    {"ErrorAtAMiddleTile", 64, 32, 3, 8, 16, 16, 0, 13, kHostIOErr, nullptr, 13, false},
    {"ErrorAtTheLastTile", 64, 32, 3, 8, 16, 16, 0, 24, kHostIOErr, nullptr, 24, false},
    {"UserCancels", 64, 32, 3, 8, 16, 16, 5, 0, userCanceledErr, nullptr, 5, false},
};

class DocumentTest : public ReliabilityTest, public ::testing::WithParamInterface<DocumentRow> {};

TEST_P(DocumentTest, GivesItsResultAndLeavesNothing) {
    const DocumentRow& row = GetParam();
    HostRunOptions options;
    options.tileWidth = (int16_t)row.tileWidth;
    options.tileHeight = (int16_t)row.tileHeight;
    options.cancelAtTile = row.cancelAt;
    options.errorAtTile = row.errorAt;
    SetUpDocument(MakePatternImage(row.width, row.height, row.channels, row.depth), options);

    ASSERT_EQ(Call(filterSelectorPrepare), 0);
    EXPECT_EQ(Call(filterSelectorStart), row.result) << out;
    if (row.line) {
        EXPECT_TRUE(HasLine(row.line)) << out;
    }
    EXPECT_EQ(HostDeliveryCount(), row.deliveries);
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;

    const LiveObjects started = Live();
    SCOPED_TRACE(testing::Message() << "after Start: " << started);
    if (row.preview) {
        EXPECT_EQ(started.textureNames, kNumSections);
        EXPECT_EQ(started.glTextures, kNumSections);
        EXPECT_FALSE(started.composite);
        EXPECT_EQ(started.worlds, 0);
    } else {
        EXPECT_EQ(started.textureNames, 0);
    }
    // A refused document makes nothing at all.
    if (row.result == filterBadParameters) {
        EXPECT_TRUE(started.None());
    }

    // The host calls Continue only after a Start that succeeded.
    int continues = 0;
    if (row.result == noErr) {
        EXPECT_EQ(ContinueWhileWanted(&continues), 0);
    }
    EXPECT_EQ(continues, row.preview ? 1 : 0);

    EXPECT_EQ(Call(filterSelectorFinish), 0);
    EXPECT_TRUE(Live().None()) << "after Finish: " << Live();
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentTest, ::testing::ValuesIn(kDocuments),
                         [](const testing::TestParamInfo<DocumentRow>& info) { return std::string(info.param.name); });

// A composite of one pixel, or of two side by side, scaled into the whole
// atlas: every texel of a section shows the pixel under it (but where the
// edges meet at 0/360 degrees: there both pixels blend).
TEST_F(ReliabilityTest, OneAndTwoPixelDocumentsFillEverySection) {
    for (int width : {1, 2}) {
        SCOPED_TRACE(testing::Message() << width << " x 1");
        SetUpDocument(MakePatternImage(width, 1, 3), HostRunOptions());
        ASSERT_EQ(Call(filterSelectorStart), 0) << out;
        ASSERT_TRUE(aglSetCurrentContext(gAGLContext));
        // Columns 0 and 1 lie wholly over the left pixel, 6 and 7 over the right one.
        for (int i : {0, 1, 9, 16, 30, 31}) {
            const int column = i % 8;
            if (width == 2 && column > 1 && column < 6) continue;
            const uint8_t* p = &document.pixels[width == 2 && column >= 6 ? 3 : 0];
            const uint32_t want = 0xFF000000u | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
            const std::vector<uint32_t> texels = SectionTexels(i);
            size_t wrong = 0;
            for (size_t t = 0; t < texels.size(); t++) {
                const int tx = (int)(t % gTextureWidth);
                if (width == 2 && ((column == 0 && tx == 0) || (column == 7 && tx == gTextureWidth - 1))) continue;
                wrong += texels[t] != want;
            }
            EXPECT_EQ(wrong, 0u) << "section " << i;
        }
        EXPECT_EQ(Call(filterSelectorFinish), 0);
        EXPECT_TRUE(Live().None()) << Live();
    }
}

}  // namespace
