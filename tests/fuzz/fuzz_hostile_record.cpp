// Fuzz target: a filter record handed over by a hostile host. Any selectors
// in any order, with the record's sizes, planes, rectangles, depth, tile
// size and big-document block as the input says, end with a result word and
// touch nothing outside what the host handed over (the sanitizers watch); the tile conversion the
// plug-in runs on each delivery gives what its byte-by-byte reference gives,
// whatever the plane, the plane count, the depth and the row bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acquire/acquire.h"
#include "entry/entry.h"

static const uint8_t* gIn;
static size_t gLeft;

template <typename T>
static T Take(void) {
    T v;
    memset(&v, 0, sizeof v);
    const size_t n = gLeft < sizeof v ? gLeft : sizeof v;
    memcpy(&v, gIn, n);
    gIn += n;
    gLeft -= n;
    return v;
}

static std::vector<uint8_t> gTile;
static FilterRecord gRecord;

// Hands over a tile as large as asked, its row bytes as the input says (at
// least what the rectangle needs: the buffer is the host's own).
static OSErr AdvanceState(void) {
    const int32_t cols = gRecord.outRect.right - gRecord.outRect.left, rows = gRecord.outRect.bottom - gRecord.outRect.top;
    const int32_t planes = gRecord.outHiPlane - gRecord.outLoPlane + 1;
    if (cols <= 0 || rows <= 0 || planes <= 0 || cols > 4096 || rows > 4096) {
        gRecord.outData = nullptr;
        return Take<uint8_t>() & 1 ? -36 : noErr;
    }
    const int32_t bytes = gRecord.depth == 16 ? 2 : 1;
    gRecord.outRowBytes = cols * planes * bytes + (Take<uint8_t>() & 15);
    gTile.assign((size_t)gRecord.outRowBytes * rows, 0x5A);
    gRecord.outData = gTile.data();
    return noErr;
}

static int32_t AcquireSuite(const char*, int32_t, const void** suite) {
    if (suite) *suite = nullptr;
    return Take<uint8_t>() & 1 ? 0 : 1;  // now and then "found", with no suite
}
static int32_t ReleaseSuite(const char*, int32_t) { return 0; }
static SPBasicSuite gBasic = {AcquireSuite, ReleaseSuite};

// The preferences folder of the runs, removed with what they wrote at exit.
static char sFolder[] = "/tmp/orbi-fuzz-record-XXXXXX";
static void RemoveFolder(void) { std::filesystem::remove_all(sFolder); }

static void SetUpOnce(void) {
    if (!freopen("/dev/null", "w", stdout)) abort();
    if (!mkdtemp(sFolder)) abort();
    atexit(RemoveFolder);
    setenv("XDG_CONFIG_HOME", sFolder, 1);
    setenv("ORBISPHERICON_UPDATE_URLS", "", 1);  // no network
    unsetenv("DISPLAY");                         // Start ends where the preview would open
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("ORBISPHERICON_OFFSCREEN");
}

// The conversion of one tile against its reference.
static void ConvertBothWays(void) {
    const int32_t cols = Take<uint8_t>() % 40 + 1, rows = Take<uint8_t>() % 8 + 1;
    const int32_t numPlanes = Take<uint8_t>() % 6 + 1, plane = Take<uint8_t>() % 7;
    const int32_t depth = Take<uint8_t>() & 1 ? 16 : 8;
    const int32_t rowBytes = cols * (depth / 8) + Take<uint8_t>() % 9;
    std::vector<uint8_t> src((size_t)rowBytes * rows);
    for (uint8_t& b : src) b = Take<uint8_t>();
    std::vector<uint8_t> fast((size_t)cols * rows * 4 + 8, 0xC3), plain = fast;
    ConvertTileToComposite(fast.data(), (size_t)cols * 4, src.data(), rowBytes, cols, rows, plane, numPlanes, depth);
    ConvertTileToCompositePlain(plain.data(), (size_t)cols * 4, src.data(), rowBytes, cols, rows, plane, numPlanes,
                                depth);
    if (fast != plain) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool sReady = (SetUpOnce(), true);
    (void)sReady;
    gIn = data;
    gLeft = size;
    ResetModuleStateForTest();

    memset(&gRecord, 0, sizeof gRecord);
    BigDocumentStruct big;
    memset(&big, 0, sizeof big);
    gRecord.imageSize = Take<Point16>();
    gRecord.planes = Take<int16_t>();
    gRecord.filterRect = Take<Rect>();
    gRecord.depth = Take<int32_t>();
    gRecord.filterCase = Take<int16_t>();
    gRecord.outLayerPlanes = Take<int16_t>();
    gRecord.outTileWidth = Take<int16_t>();
    gRecord.outTileHeight = Take<int16_t>();
    gRecord.maxSpace = Take<int32_t>();
    const uint8_t flags = Take<uint8_t>();
    gRecord.advanceState = flags & 1 ? AdvanceState : nullptr;
    gRecord.sSPBasic = flags & 2 ? &gBasic : nullptr;
    if (flags & 4) {
        big.imageSize32 = Take<VPoint>();
        big.filterRect32 = Take<VRect>();
        gRecord.bigDocumentData = &big;
    }
    ConvertBothWays();

    intptr_t pluginData = 0;
    for (int call = 0; call < 6 && gLeft; call++) {
        const int16_t selector = (int16_t)(Take<uint8_t>() % 8) - 1;
        int16_t result = 0;
        AboutRecord about;
        memset(&about, 0, sizeof about);
        PluginMain(selector, selector == filterSelectorAbout ? (void*)&about : (void*)&gRecord, &pluginData, &result);
    }
    int16_t result = 0;
    PluginMain(filterSelectorFinish, &gRecord, &pluginData, &result);
    return 0;
}
