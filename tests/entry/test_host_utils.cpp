// The rectangle utilities: 32-bit rectangles only when the host has the block
// and the plug-in uses it.
#include <gtest/gtest.h>

#include "entry/entry.h"

namespace {

// Both records sit at file scope because gFilterRecord keeps pointing at r after a test returns.
// The tests share them, so each one zeroes both before it sets anything.
FilterRecord r;
BigDocumentStruct big;

TEST(HostUtils, RectanglesFollowTheBigDocumentFlag) {
    r = FilterRecord{};
    big = BigDocumentStruct{};
    r.filterRect = Rect{-2, 3, 400, 32767};
    r.outRect = Rect{1, 2, 3, 4};
    big.filterRect32 = VRect{0, 0, 20000, 40000};
    big.outRect32 = VRect{5, 6, 7, 8};
    gFilterRecord = &r;

    // 32767 is the largest 16-bit coordinate and 40000 fits only the 32-bit block, so the value
    // read shows its source. A block whose flag is off still gives 32767.
    struct Case { bool hasBlock, using32; int32_t filterRight, outTop; } cases[] = {
        {false, false, 32767, 1}, {true, false, 32767, 1}, {true, true, 40000, 5}};
    for (const Case& k : cases) {
        r.bigDocumentData = k.hasBlock ? &big : nullptr;
        big.PluginUsing32BitCoordinates = k.using32;
        VRect f = GetFilterRect();
        EXPECT_EQ(f.right, k.filterRight);
        EXPECT_EQ(GetOutRect().top, k.outTop);
        if (!k.using32) {
            EXPECT_EQ(f.top, -2);  // sign-extended
        }
    }
}

TEST(HostUtils, SetOutRectWritesOnlyTheRectangleInUse) {
    r = FilterRecord{};
    big = BigDocumentStruct{};
    gFilterRecord = &r;
    r.bigDocumentData = &big;

    big.PluginUsing32BitCoordinates = 1;
    SetOutRect(VRect{10, 20, 70000, 40});
    EXPECT_EQ(big.outRect32.bottom, 70000);
    EXPECT_EQ(r.outRect.bottom, 0);

    big.PluginUsing32BitCoordinates = 0;
    SetOutRect(VRect{1, 2, 0x12345, 4});
    // 0x12345 needs 17 bits, so the short field keeps 0x2345, which is 9029. The 70000 from the
    // first call stays in the block.
    EXPECT_EQ(r.outRect.bottom, (int16_t)0x2345);  // the low 16 bits
    EXPECT_EQ(big.outRect32.bottom, 70000);
}

}  // namespace
