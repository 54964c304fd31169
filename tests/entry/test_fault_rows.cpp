// Every failure point of a filter run, one row each: the line it writes, what
// Start makes and reads after it, whether Continue runs the preview, and that
// Finish then releases exactly what exists, and a second Finish nothing.
#include <gtest/gtest.h>

#include "tests/support/filter_run.h"

namespace {

enum Has : uint8_t {
    kWindow = 1 << 0,
    kProgressBar = 1 << 1,
    kTimer = 1 << 2,
    kContext = 1 << 3,
    kRead = 1 << 4,       // every tile delivered
    kComposite = 1 << 5,  // the composite (its buffer) kept after Start
    kPreview = 1 << 6,    // Continue runs the modal loop
};
const uint8_t kAll = kWindow | kProgressBar | kTimer | kContext | kRead | kPreview;
const uint8_t kMade = kAll & ~kPreview;  // everything, but a step failed at the end
const uint8_t kBar = kWindow | kProgressBar;

struct FaultRow {
    const char* name;
    PlatformFaultPoint point;
    int nth;
    const char* line;  // exact, on standard output
    bool onStderr;     // the line goes through DebugStr instead
    uint8_t has;
    int textures;  // section textures made
    int worlds;    // offscreen wrappers alive after Start
    OSErr result;  // Start's result word
};

// The document: 64 x 32 RGB in 16 x 16 tiles, 24 deliveries. The textures are
// as large as the sections, so the atlas is made as its 32 sections' blocks:
// offscreen calls in order: 1 the composite, 2.. the sections; scaled copies:
// 1.. the sections (the atlas's copy, one a section).
const FaultRow kRows[] = {
    {"CreateWindow", kFaultCreateWindow, 1, "CreateNewWindow failed!  -108", false, 0, 0, 0, memFullErr},
    {"ProgressBar", kFaultProgressBar, 1, "CreateProgressBarControl failed!  -108", false, kAll & ~kProgressBar, 32, 0,
     noErr},
    {"ChoosePixelFormat", kFaultChoosePixelFormat, 1, "OGL_InitDrawContext: aglChoosePixelFormat failed!", false,
     kBar, 0, 0, filterBadParameters},
    {"CreateContext", kFaultCreateContext, 1, "OGL_InitDrawContext: aglCreateContext failed!", false, kBar, 0, 0,
     filterBadParameters},
    {"SetCurrentContext", kFaultSetCurrentContext, 1, "OGL_InitDrawContext: aglSetCurrentContext failed!", false,
     kBar | kContext, 0, 0, filterBadParameters},
    {"InstallHandler", kFaultInstallHandler, 1, "InstallWindowEventHandler FAILED! -108", false, kBar | kContext, 0,
     0, filterBadParameters},
    {"InstallTimer", kFaultInstallTimer, 1, "InstallEventLoopTimer FAILED!", true, kAll & ~kTimer, 32, 0, noErr},
    {"CompositeAlloc", kFaultCompositeAlloc, 1, "gCompositeImageBuffer malloc failed!", false,
     kBar | kTimer | kContext, 0, 0, memFullErr},
    {"CompositeOffscreen", kFaultGWorld, 1, "DoStart: QTNewGWorldFromPtr failed.  -108", false,
     kBar | kTimer | kContext | kComposite, 0, 0, memFullErr},
    {"AtlasAlloc", kFaultAtlasAlloc, 1, "gCompositeImageBuffer malloc failed!", false, kMade | kComposite, 0, 1,
     memFullErr},
    {"FirstSectionAlloc", kFaultSectionAlloc, 1, "ChopEquirectangularIntoTextures: malloc failed!", false, kMade, 0,
     0, memFullErr},
    {"EleventhSectionAlloc", kFaultSectionAlloc, 11, "ChopEquirectangularIntoTextures: malloc failed!", false, kMade,
     10, 0, memFullErr},
    {"LastSectionAlloc", kFaultSectionAlloc, 32, "ChopEquirectangularIntoTextures: malloc failed!", false, kMade, 31,
     0, memFullErr},
    {"FirstSectionOffscreen", kFaultGWorld, 2, "ChopEquirectangularIntoTextures: NewGWorld failed.  -108", false,
     kMade, 0, 0, memFullErr},
    {"LastSectionOffscreen", kFaultGWorld, 33, "ChopEquirectangularIntoTextures: NewGWorld failed.  -108", false,
     kMade, 31, 0, memFullErr},
    {"AtlasCopyColorSpace", kFaultColorSpace, 1,
     "CopyPixelsFromBufferToBuffer_Mac2:  CGColorSpaceCreateDeviceRGB() failed!", false, kAll, 32, 0, noErr},
    {"AtlasCopyDataProvider", kFaultDataProvider, 1,
     "CopyPixelsFromBufferToBuffer_Mac:  CGDataProviderCreateWithData() failed!", false, kAll, 32, 0, noErr},
    {"AtlasCopyImage", kFaultImage, 1, "CopyPixelsFromBufferToBuffer_Mac:  CGImageCreate() failed!", false, kAll, 32,
     0, noErr},
    {"AtlasCopyBitmapContext", kFaultBitmapContext, 1,
     "CopyPixelsFromBufferToBuffer_Mac2:  CGBitmapContextCreate() failed!", false, kAll, 32, 0, noErr},
    {"SectionCopyColorSpace", kFaultColorSpace, 2,
     "CopyPixelsFromBufferToBuffer_Mac2:  CGColorSpaceCreateDeviceRGB() failed!", false, kAll, 32, 0, noErr},
    {"SectionCopyBitmapContext", kFaultBitmapContext, 32,
     "CopyPixelsFromBufferToBuffer_Mac2:  CGBitmapContextCreate() failed!", false, kAll, 32, 0, noErr},
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class FaultRowTest : public ReliabilityTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(FaultRowTest, StartGoesOnAsItShouldAndFinishReleasesWhatExists) {
    const FaultRow& row = GetParam();
    SetUpDocument(MakePatternImage(64, 32, 3), [] {
        HostRunOptions o;
        o.tileWidth = o.tileHeight = 16;
        return o;
    }());
    // The limits a previous run on this renderer left; the load values would
    // make a 16384 x 8192 atlas on a run that has no context to ask.
    gMaxTextureSizeH = gMaxTextureSizeV = 128;

    ASSERT_EQ(Call(filterSelectorPrepare), 0);
    PlatformArmFault(row.point, row.nth);
    int16_t result = Call(filterSelectorStart);
    PlatformDisarmAllFaults();

    // A step of Start's own that failed is an error the host sees.
    EXPECT_EQ(result, row.result) << out;
    if (row.onStderr) {
        EXPECT_NE(("\n" + err).find("\n" + std::string(row.line) + "\n"), std::string::npos) << err;
    } else {
        EXPECT_TRUE(HasLine(row.line)) << out;
    }
    // One failure, and only its own line about it.
    size_t failedLines = 0;
    for (const char* word : {"failed", "FAILED"})
        for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + 1)) failedLines++;
    EXPECT_EQ(failedLines, row.onStderr ? 0u : 1u) << out;

    const LiveObjects started = Live();
    SCOPED_TRACE(testing::Message() << "after Start: " << started);
    EXPECT_EQ(started.windows, (row.has & kWindow) ? 1 : 0);
    EXPECT_EQ(gPreviewWindow != nullptr, (row.has & kWindow) != 0);
    EXPECT_EQ(started.progressBar, (row.has & kProgressBar) != 0);
    EXPECT_EQ(started.timers, (row.has & kTimer) ? 1 : 0);
    EXPECT_EQ(gTimer != nullptr, (row.has & kTimer) != 0);
    EXPECT_EQ(started.contexts, (row.has & kContext) ? 1 : 0);
    EXPECT_EQ(gAGLContext != nullptr, (row.has & kContext) != 0);
    EXPECT_EQ(HostDeliveryCount(), (row.has & kRead) ? 24 : 0);
    EXPECT_EQ(started.textureNames, row.textures);
    // Every name made is a texture of the plug-in's context, and no other one is.
    EXPECT_EQ(started.glTextures, row.textures);
    EXPECT_EQ(started.composite, (row.has & kComposite) != 0);
    EXPECT_EQ(started.worlds, row.worlds);
    // Textures come only in index order, with no gap.
    for (int i = 0; i < kNumSections; i++) EXPECT_EQ(gTextureNames[i] != 0, i < row.textures) << i;

    int continues = 0;
    const int clicks = sCloseClicks;
    EXPECT_EQ(ContinueWhileWanted(&continues), 0);
    EXPECT_EQ(continues, (row.has & kRead) ? 1 : 0);
    // The preview ran until its close box, or not at all: never after a
    // failed Start, even for a host that calls Continue all the same.
    EXPECT_EQ(sCloseClicks > clicks, (row.has & kPreview) != 0);
    EXPECT_EQ(ContinueWanted(), false);

    out.clear();
    EXPECT_EQ(Call(filterSelectorFinish), 0);
    const LiveObjects finished = Live();
    EXPECT_TRUE(finished.None()) << "after Finish: " << finished;
    EXPECT_EQ(gPreviewWindow, nullptr);
    EXPECT_EQ(gTimer, nullptr);
    EXPECT_EQ(gAGLContext, nullptr);
    EXPECT_EQ(gPreviewWinEvtHandler, nullptr);
    EXPECT_EQ(out, "PluginMain - filterSelectorFinish\n");

    // Nothing is left for a second Finish, which says nothing else either.
    out.clear();
    EXPECT_EQ(Call(filterSelectorFinish), 0);
    EXPECT_TRUE(Live().None());
    EXPECT_EQ(out, "PluginMain - filterSelectorFinish\n");
}

INSTANTIATE_TEST_SUITE_P(EachFailurePoint, FaultRowTest, ::testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

}  // namespace
