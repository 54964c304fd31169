// The host's side of the filter protocol: the record it offers, advanceState's
// rules, the basic suite, and the order of the selector calls.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/file/file_host.h"

namespace {

// A document whose sample of plane p at (x, y) is known from its place.
static HostImage MakeImage(int width, int height, int channels, int depth) {
    HostImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.depth = depth;
    image.pixels.resize(HostImageRowBytes(image) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < channels; c++) {
                size_t i = ((size_t)y * width + x) * channels + c;
                if (depth == 8) {
                    // Neighbouring planes, rows and columns differ by 100, 40 and 3, so a
                    // misplaced read shows; sums past 255 wrap. Plane 1 at (5, 2) is 80 + 15 + 100
                    // = 195.
                    image.pixels[i] = (uint8_t)(y * 40 + x * 3 + c * 100);
                } else {
                    // The remainder keeps samples in the range 0..32768; plane 1 at (1, 1) is 997
                    // + 31 + 5000 = 6028.
                    uint16_t s = (uint16_t)((y * 997 + x * 31 + c * 5000) % 32769);
                    memcpy(&image.pixels[i * 2], &s, 2);
                }
            }
    return image;
}

// Reads the expected value back from the stored samples with MakeImage's own index, widening 8-bit
// ones, so both depths compare as uint16_t.
static uint16_t SampleAt(const HostImage& image, int x, int y, int c) {
    size_t i = ((size_t)y * image.width + x) * image.channels + c;
    if (image.depth == 8) return image.pixels[i];
    uint16_t s;
    memcpy(&s, &image.pixels[i * 2], 2);
    return s;
}

// Reads one sample of the last delivery: x and y count from the requested rectangle's corner, k
// from outLoPlane, and n is the number of planes interleaved. Rows are stepped by outRowBytes,
// since a row may be longer than its samples.
static uint16_t Delivered(const FilterRecord* r, int depth, int n, int x, int y, int k) {
    const uint8_t* row = static_cast<const uint8_t*>(r->outData) + (size_t)y * r->outRowBytes;
    if (depth == 8) return row[x * n + k];
    uint16_t s;
    memcpy(&s, row + (x * n + k) * 2, 2);
    return s;
}

TEST(FilterHostRecord, DescribesTheDocumentAsAnEditorDoes) {
    // Case 1 is a whole document and 2 a selection; a channel beyond 1 or 3 adds 3 and is left out
    // of outLayerPlanes, so 4 channels with a selection give case 5, 4 planes and 3 layer planes.
    struct Case { int channels; bool selection; int16_t filterCase, planes, layerPlanes; } cases[] = {
        {1, false, 1, 1, 1}, {3, false, 1, 3, 3}, {1, true, 2, 1, 1},  {3, true, 2, 3, 3},
        {2, false, 4, 2, 1}, {4, false, 4, 4, 3}, {2, true, 5, 2, 1},  {4, true, 5, 4, 3},
    };
    for (const Case& k : cases) {
        for (int depth : {8, 16}) {
            SCOPED_TRACE(testing::Message() << k.channels << " channels, depth " << depth << ", selection "
                                            << k.selection);
            HostImage image = MakeImage(20, 9, k.channels, depth);
            HostRunOptions options;
            options.tileWidth = 7;
            options.tileHeight = 5;
            options.hasSelection = k.selection;
            options.selection = VRect{2, 3, 8, 17};
            HostSetUpRecord(&image, options);
            const FilterRecord* r = HostFilterRecord();
            const BigDocumentStruct* big = HostBigDocument();
            EXPECT_EQ(r->filterCase, k.filterCase);
            EXPECT_EQ(r->planes, k.planes);
            EXPECT_EQ(r->outLayerPlanes, k.layerPlanes);
            EXPECT_EQ(r->depth, depth);
            EXPECT_EQ(r->imageSize.h, 20);
            EXPECT_EQ(r->imageSize.v, 9);
            EXPECT_EQ(r->outTileWidth, 7);
            EXPECT_EQ(r->outTileHeight, 5);
            EXPECT_EQ(r->advanceState, &HostAdvanceState);
            ASSERT_NE(r->sSPBasic, nullptr);
            ASSERT_EQ(r->bigDocumentData, big);
            // The flag starts at 0: it is the plug-in that sets it to choose the 32-bit
            // rectangles, as Ask does with use32.
            EXPECT_EQ(big->PluginUsing32BitCoordinates, 0);
            VRect want = k.selection ? VRect{2, 3, 8, 17} : VRect{0, 0, 9, 20};
            EXPECT_EQ(memcmp(&big->filterRect32, &want, sizeof want), 0);
            EXPECT_EQ(r->filterRect.top, want.top);
            EXPECT_EQ(r->filterRect.left, want.left);
            EXPECT_EQ(r->filterRect.bottom, want.bottom);
            EXPECT_EQ(r->filterRect.right, want.right);
            EXPECT_EQ(big->imageSize32.h, 20);
            EXPECT_EQ(big->imageSize32.v, 9);
        }
    }
    HostImage image = MakeImage(4, 4, 3, 8);
    HostRunOptions options;
    // Without the block the record must carry a null pointer, which is how SetRect below tells
    // that it has to use the 16-bit rectangles.
    options.bigDocument = false;
    HostSetUpRecord(&image, options);
    EXPECT_EQ(HostFilterRecord()->bigDocumentData, nullptr);
}

TEST(FilterHostRecord, RefusesWhatItCannotDescribe) {
    HostImage wide;
    wide.width = 40000, wide.height = 20, wide.channels = 3;  // no pixels needed to judge
    HostImage small = wide;
    small.width = 10;
    // says is a part of the expected message, or null where the document must be accepted. The
    // pairs around 32767 and 32768, and right edges 10 and 11 of the 10-wide image, hold both
    // sides of each limit.
    struct Case { const HostImage* image; bool big, selection; VRect sel; const char* says; } cases[] = {
        // Past the plug-in's own limit: no setting helps, and none is advised.
        {&wide, false, false, {}, "the 40000 x 20 image is larger than 32767 pixels a side, the most the plug-in takes"},
        {&wide, true, false, {}, "the 40000 x 20 image is larger than 32767 pixels a side, the most the plug-in takes"},
        {&wide, true, true, {0, 0, 20, 32768}, "the 32768 x 20 selection is larger than 32767 pixels a side"},
        // A selection within the limit: only 32-bit rectangles describe it.
        {&wide, true, true, {0, 0, 20, 32767}, nullptr},
        {&wide, false, true, {0, 0, 20, 32767}, "only the big-document block can describe (drop --no-big-document)"},
        {&small, true, true, {0, 0, 20, 10}, nullptr},
        {&small, true, true, {0, 5, 20, 11}, "selection"},
        {&small, true, true, {-1, 0, 5, 5}, "selection"},
        {&small, true, true, {5, 5, 5, 8}, "selection"},  // no rows
        {&small, true, true, {0, 0, 21, 10}, "selection"},
    };
    for (const Case& k : cases) {
        HostRunOptions options;
        options.bigDocument = k.big;
        options.hasSelection = k.selection;
        options.selection = k.sel;
        std::string problem = HostCheckDocument(*k.image, options);
        if (k.says) {
            EXPECT_NE(problem.find(k.says), std::string::npos) << problem;
        } else {
            EXPECT_EQ(problem, "");
        }
        if (problem.find("the most the plug-in takes") != std::string::npos) {
            EXPECT_EQ(problem.find("--"), std::string::npos) << problem;
        }
    }
}

// One request: the rectangle in the form the plug-in writes it.
struct Request {
    const char* what;
    VRect rect;
    int lo, hi;
    // What a test expects back; Ask does not look at it.
    OSErr result;
};

// Puts the request into one form of rectangle and a decoy into the other, so a host reading the
// wrong one gives a wrong answer. Without use32 the coordinates must fit 16 bits. HostSetUpRecord
// must have run first, and Ask does not clear the 32-bit flag, so the two forms cannot be mixed
// after one setup.
static OSErr Ask(const Request& q, bool use32) {
    FilterRecord* r = HostFilterRecord();
    BigDocumentStruct* big = HostBigDocument();
    if (use32) {
        big->PluginUsing32BitCoordinates = 1;
        big->outRect32 = q.rect;
        r->outRect = Rect{0, 0, 0, 0};  // must not be what is read
    } else {
        r->outRect = Rect{(int16_t)q.rect.top, (int16_t)q.rect.left, (int16_t)q.rect.bottom, (int16_t)q.rect.right};
        if (r->bigDocumentData) big->outRect32 = VRect{0, 0, 1, 1};  // must not be what is read
    }
    r->outLoPlane = (int16_t)q.lo;
    r->outHiPlane = (int16_t)q.hi;
    // A non-null leftover, so finding null after a refusal or an empty rectangle proves that
    // advanceState cleared it.
    r->outData = reinterpret_cast<void*>(0x1);  // stale
    return r->advanceState();
}

TEST(FilterHostAdvanceState, ServesOnlyWhatTheDocumentHolds) {
    // For the 7 x 5 document of 3 planes made below: the last row, column and plane are 4, 6 and
    // 2, and bottom and right are exclusive.
    const Request requests[] = {
        {"one plane", {1, 2, 4, 6}, 0, 0, noErr},
        {"whole document, last plane", {0, 0, 5, 7}, 2, 2, noErr},
        {"one pixel at the far corner", {4, 6, 5, 7}, 1, 1, noErr},
        {"planes interleaved", {0, 1, 3, 4}, 0, 2, noErr},
        {"two planes interleaved", {2, 0, 5, 7}, 1, 2, noErr},
        {"empty rectangle", {2, 3, 2, 6}, 0, 0, noErr},
        {"empty at the origin", {0, 0, 0, 0}, 0, 0, noErr},
        {"below the document", {3, 0, 6, 7}, 0, 0, filterBadParameters},
        {"right of the document", {0, 5, 2, 8}, 0, 0, filterBadParameters},
        {"far outside", {100, 100, 104, 104}, 0, 0, filterBadParameters},
        {"negative top", {-1, 0, 2, 2}, 0, 0, filterBadParameters},
        {"negative left", {0, -3, 2, 2}, 0, 0, filterBadParameters},
        {"reversed rows", {4, 0, 1, 3}, 0, 0, filterBadParameters},
        {"reversed columns", {0, 5, 2, 1}, 0, 0, filterBadParameters},
        {"plane past the last", {0, 0, 2, 2}, 3, 3, filterBadParameters},
        {"negative plane", {0, 0, 2, 2}, -1, -1, filterBadParameters},
        {"hi plane past the last", {0, 0, 2, 2}, 1, 3, filterBadParameters},
        {"lo above hi", {0, 0, 2, 2}, 2, 1, filterBadParameters},
    };
    for (int depth : {8, 16}) {
        // No big-document block; the block, unused; the block's 32-bit rectangles.
        for (int mode = 0; mode < 3; mode++) {
            // Mode 1 offers the block but leaves its flag at 0, so the 16-bit rectangle must be
            // the one read.
            const bool use32 = mode == 2;
            HostImage image = MakeImage(7, 5, 3, depth);
            HostRunOptions options;
            options.bigDocument = mode > 0;
            HostSetUpRecord(&image, options);
            for (const Request& q : requests) {
                SCOPED_TRACE(testing::Message() << q.what << ", depth " << depth << ", mode " << mode);
                OSErr result = Ask(q, use32);
                EXPECT_EQ(result, q.result);
                const FilterRecord* r = HostFilterRecord();
                bool empty = q.rect.top >= q.rect.bottom || q.rect.left >= q.rect.right;
                if (result != noErr || empty) {
                    EXPECT_EQ(r->outData, nullptr);
                    continue;
                }
                ASSERT_NE(r->outData, nullptr);
                int n = q.hi - q.lo + 1;
                // At least the samples of one row: 3 columns of 3 planes at 16 bits need 18 bytes.
                // Padding beyond that is allowed.
                EXPECT_GE(r->outRowBytes, (q.rect.right - q.rect.left) * n * depth / 8);
                for (int y = q.rect.top; y < q.rect.bottom; y++)
                    for (int x = q.rect.left; x < q.rect.right; x++)
                        for (int k = 0; k < n; k++)
                            ASSERT_EQ(Delivered(r, depth, n, x - q.rect.left, y - q.rect.top, k),
                                      SampleAt(image, x, y, q.lo + k))
                                << x << "," << y << " plane " << q.lo + k;
            }
        }
    }
}

TEST(FilterHostAdvanceState, BigDocumentsAreServedThroughThe32BitRectangles) {
    // 40000 columns cannot be addressed in 16 bits, so requests go through outRect32; the last ten
    // columns are asked for, which end exactly at the document's edge.
    HostImage image = MakeImage(40000, 2, 1, 8);
    HostSetUpRecord(&image, HostRunOptions());
    EXPECT_EQ(HostFilterRecord()->imageSize.h, 32767);  // the 16-bit field saturates
    ASSERT_EQ(Ask(Request{"past 32767", {0, 39990, 2, 40000}, 0, 0, noErr}, true), noErr);
    const FilterRecord* r = HostFilterRecord();
    for (int x = 0; x < 10; x++) EXPECT_EQ(Delivered(r, 8, 1, x, 1, 0), SampleAt(image, 39990 + x, 1, 0));
    // One column too many must be refused; the noErr inside the request is not what is compared.
    EXPECT_EQ(Ask(Request{"beyond", {0, 39990, 2, 40001}, 0, 0, noErr}, true), filterBadParameters);
}

// Follows one count through seven requests: big 1, small 2, empty none, small 3 cancelled, small
// 4, small 5 failed, big 6. A delivery that fails therefore still takes a number, and each planned
// fault strikes once.
TEST(FilterHostAdvanceState, ReusesItsBufferAndCountsDeliveries) {
    HostImage image = MakeImage(16, 8, 1, 8);
    HostRunOptions options;
    options.cancelAtTile = 3;
    options.errorAtTile = 5;
    HostSetUpRecord(&image, options);
    const Request big = {"big", {0, 0, 8, 16}, 0, 0, noErr}, small = {"small", {1, 1, 3, 3}, 0, 0, noErr};
    const Request empty = {"empty", {0, 0, 0, 0}, 0, 0, noErr};
    // The largest request goes first, so the buffer it leaves is big enough for the small ones:
    // 128 bytes against 4.
    ASSERT_EQ(Ask(big, false), noErr);
    void* buffer = HostFilterRecord()->outData;
    EXPECT_EQ(Ask(small, false), noErr);
    EXPECT_EQ(HostFilterRecord()->outData, buffer);  // no new allocation for less
    EXPECT_EQ(Ask(empty, false), noErr);             // not a delivery
    EXPECT_EQ(Ask(small, false), userCanceledErr);   // the third delivery
    EXPECT_EQ(HostFilterRecord()->outData, nullptr);
    EXPECT_EQ(Ask(small, false), noErr);
    EXPECT_EQ(Ask(small, false), kHostIOErr);  // the fifth
    EXPECT_EQ(Ask(big, false), noErr);
    EXPECT_EQ(HostDeliveryCount(), 6);
}

TEST(FilterHostSuites, ServeTheUIHooksOnly) {
    HostImage image = MakeImage(4, 4, 3, 8);
    HostSetUpRecord(&image, HostRunOptions());
    SPBasicSuite* basic = HostFilterRecord()->sSPBasic;
    // A non-null start value, so the null below shows that a failed acquire clears it.
    const void* suite = reinterpret_cast<const void*>(0x1);
    EXPECT_NE(basic->AcquireSuite("orbi.host.Nothing", 1, &suite), 0);
    EXPECT_EQ(suite, nullptr);
    EXPECT_NE(basic->AcquireSuite(kPSUIHooksSuiteName, 2, &suite), 0);
    EXPECT_NE(basic->AcquireSuite(nullptr, 1, &suite), 0);
    EXPECT_NE(basic->ReleaseSuite(kPSUIHooksSuiteName, kPSUIHooksSuiteVersion1), 0);  // none held

    ASSERT_EQ(basic->AcquireSuite(kPSUIHooksSuiteName, kPSUIHooksSuiteVersion1, &suite), 0);
    ASSERT_NE(suite, nullptr);
    const PSUIHooksSuite1* hooks = static_cast<const PSUIHooksSuite1*>(suite);
    // There is no result to check: the call has to return with a null event and with a real
    // pointer.
    hooks->processEvent(nullptr);
    int event = 0;
    hooks->processEvent(&event);
    EXPECT_EQ(hooks->MainAppWindow(), nullptr);
    // One, not more: the three acquires refused above were not counted.
    EXPECT_EQ(HostSuitesHeld(), 1);
    EXPECT_EQ(basic->ReleaseSuite(kPSUIHooksSuiteName, kPSUIHooksSuiteVersion1), 0);
    EXPECT_EQ(HostSuitesHeld(), 0);
}

// A small scripted plug-in for the order of the calls: it records the
// selectors and does what the case asks at Start and Continue.
struct Script {
    // Returned by ScriptedPlugin from the call each is named for; 0 lets the run go on.
    int16_t prepareResult = 0, startResult = 0, continueResult = 0;
    // By default Start leaves an out rectangle pending and the first Continue clears it, which
    // makes one whole run.
    bool startSetsOut = true, startSetsIn = false, continueClears = true, use32 = false;
    std::string calls;
};
// ScriptedPlugin is a plain function and reads its orders from here; each test assigns a fresh
// Script before a run, or letters from an earlier one would stay in calls.
static Script gScript;

// Writes v in the one form the script uses and leaves the other untouched; a record without the
// block gets the 16-bit form even with use32 set.
static void SetRect(FilterRecord* r, Rect* r16, VRect* r32, VRect v) {
    if (gScript.use32 && r->bigDocumentData) *r32 = v;
    else *r16 = Rect{(int16_t)v.top, (int16_t)v.left, (int16_t)v.bottom, (int16_t)v.right};
}

static void ScriptedPlugin(int16_t selector, void* record, intptr_t*, int16_t* result) {
    FilterRecord* r = static_cast<FilterRecord*>(record);
    BigDocumentStruct* big = r->bigDocumentData;
    // The selector is the index and must be 0 to 5: About gives A, Start gives S and Finish gives
    // F.
    gScript.calls += "APPSCF"[selector];
    if (big && gScript.use32) big->PluginUsing32BitCoordinates = 1;
    switch (selector) {
        case filterSelectorPrepare: *result = gScript.prepareResult; break;
        case filterSelectorStart:
            if (gScript.startSetsOut) SetRect(r, &r->outRect, &big->outRect32, VRect{0, 0, 2, 2});
            if (gScript.startSetsIn) SetRect(r, &r->inRect, &big->inRect32, VRect{0, 0, 1, 1});
            *result = gScript.startResult;
            break;
        case filterSelectorContinue:
            // Empty rectangles on both sides tell the host the filter is done; left as they are,
            // they bring another Continue.
            if (gScript.continueClears) {
                SetRect(r, &r->outRect, &big->outRect32, VRect{0, 0, 0, 0});
                SetRect(r, &r->inRect, &big->inRect32, VRect{0, 0, 0, 0});
            }
            *result = gScript.continueResult;
            break;
        // Parameters and Finish land here and leave result as the host passed it.
        default: break;
    }
}

TEST(FilterHostRun, CallsTheSelectorsInTheEditorsOrder) {
    // After a failed Prepare no Finish follows, but once Start has been called Finish comes even
    // when Start or Continue fails. hostError is false in each case, since a code from the plug-in
    // is passed on without a message from the host.
    struct Case { const char* what; Script script; const char* calls; int16_t result; bool hostError; } cases[] = {
        {"a whole run", Script(), "PPSCF", 0, false},
        {"nothing pending after Start", [] { Script s; s.startSetsOut = false; return s; }(), "PPSF", 0, false},
        {"the in rectangle pending", [] { Script s; s.startSetsOut = false; s.startSetsIn = true; return s; }(),
         "PPSCF", 0, false},
        {"32-bit rectangles", [] { Script s; s.use32 = true; return s; }(), "PPSCF", 0, false},
        {"Prepare fails", [] { Script s; s.prepareResult = -36; return s; }(), "PP", -36, false},
        {"Start fails", [] { Script s; s.startResult = userCanceledErr; return s; }(), "PPSF", userCanceledErr, false},
        {"Continue fails", [] { Script s; s.continueResult = -36; s.continueClears = false; return s; }(), "PPSCF",
         -36, false},
    };
    HostImage image = MakeImage(8, 4, 3, 8);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        gScript = k.script;
        std::string error;
        EXPECT_EQ(HostRunFilter(ScriptedPlugin, image, HostRunOptions(), &error), k.result);
        // Parameters and Prepare share a letter: P.
        EXPECT_EQ(gScript.calls, k.calls);
        EXPECT_EQ(error.empty(), !k.hostError) << error;
    }
}

TEST(FilterHostRun, StopsAFilterThatNeverFinishes) {
    gScript = Script();
    gScript.continueClears = false;
    HostImage image = MakeImage(8, 4, 3, 8);
    HostRunOptions options;
    // The tile size sets how long the host waits: 8 x 4 in tiles of 4 x 4 gives 2 tiles, times 3
    // planes, plus 16, so 22 Continues.
    options.tileWidth = 4;
    options.tileHeight = 4;
    std::string error;
    EXPECT_EQ(HostRunFilter(ScriptedPlugin, image, options, &error), filterBadParameters);
    EXPECT_NE(error.find("Continue"), std::string::npos);
    // 2 tiles in each of 3 planes, and some to spare; then Finish.
    EXPECT_EQ(gScript.calls, "PPS" + std::string(2 * 3 + 16, 'C') + "F");
}

TEST(FilterHostRun, AboutSendsAnAboutRecord) {
    // Static, so that the lambda can set it without a capture, which a plain function pointer
    // could not hold.
    static const void* sBasic;
    gScript = Script();
    PluginMainProc about = [](int16_t selector, void* record, intptr_t*, int16_t*) {
        gScript.calls += "APPSCF"[selector];
        sBasic = static_cast<AboutRecord*>(record)->sSPBasic;
    };
    EXPECT_EQ(HostRunAbout(about), 0);
    EXPECT_EQ(gScript.calls, "A");
    EXPECT_NE(sBasic, nullptr);
}

}  // namespace
