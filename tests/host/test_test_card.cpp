// The built-in test panorama.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/host/image_file_test.h"

namespace {

TEST(TestCard, ShowsItsOrientation) {
    HostImage card;
    MakeTestCard(&card);
    ASSERT_EQ(card.width, 4096);
    ASSERT_EQ(card.height, 2048);
    ASSERT_EQ(card.channels, 3);
    auto at = [&](int x, int y) { return card.pixels.data() + ((size_t)y * card.width + x) * 3; };
    auto sum = [&](int x, int y) { return at(x, y)[0] + at(x, y)[1] + at(x, y)[2]; };

    // Sector centres just south of the equator, clear of labels and lines:
    // the dominant channels name each sector's colour.
    const int y = 1024 + 40;
    const uint8_t* red = at(256, y);
    EXPECT_GT(red[0], 2 * red[1]);
    EXPECT_GT(red[0], 2 * red[2]);
    const uint8_t* cyan = at(4 * 512 + 256, y);
    EXPECT_GT(cyan[1], 2 * cyan[0]);
    EXPECT_GT(cyan[2], 2 * cyan[0]);
    const uint8_t* blue = at(5 * 512 + 256, y);
    EXPECT_GT(blue[2], 2 * blue[0]);
    EXPECT_GT(blue[2], 2 * blue[1]);
    for (int s = 0; s < 8; s++)
        for (int t = s + 1; t < 8; t++)
            EXPECT_NE(memcmp(at(s * 512 + 256, y), at(t * 512 + 256, y), 3), 0) << s << " and " << t;

    // The equator is white all the way round.
    for (int x = 0; x < 4096; x += 97) EXPECT_EQ(sum(x, 1024), 3 * 255) << x;
    // North lighter than south, in every sector.
    for (int s = 0; s < 8; s++) EXPECT_GT(sum(s * 512 + 256, 300), sum(s * 512 + 256, 2048 - 300)) << s;
    // A 45-degree meridian is black, a 15-degree one darker than beside it.
    EXPECT_EQ(sum(1024, 600), 0);
    EXPECT_LT(sum(4096 / 24 + 1, 600), sum(4096 / 24 + 20, 600));
    // The label "90" stands on its meridian just north of the equator: white
    // box and black strokes side by side.
    bool white = false, black = false;
    for (int x = 1024; x < 1024 + 160; x++) {
        white |= sum(x, 960) == 3 * 255;
        black |= sum(x, 960) == 0;
    }
    EXPECT_TRUE(white && black);
}

}  // namespace
