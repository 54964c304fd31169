// The editor's side of the filter protocol: the filter record, the basic and
// UI-hooks suites, advanceState, and the order of the selector calls.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "host/host.h"

// Drives a plug-in through its selector calls against one shared filter record and serves its
// pixel requests from the image in between. HostSetUpRecord resets the record and must come before
// any request; HostRunFilter does this itself, then calls Parameters, Prepare, Start, Continue
// while a rectangle is still pending, and Finish. During those calls the plug-in sets rectangles
// and planes in the record and calls HostAdvanceState, which copies that part into the tile buffer
// and points outData at it. All of this state is file-level, so runs cannot overlap.
static FilterRecord gRecord;
static BigDocumentStruct gBig;
static const HostImage* gImage;
static HostRunOptions gOptions;
// A later request overwrites the contents and, when it needs more room, may move the storage, so
// outData holds good only until the next request.
static std::vector<uint8_t> gTileBuffer;  // outData; grows, never shrinks
// Counts requests that are non-empty and lie within the image, including one then refused by
// cancelAtTile or errorAtTile.
static int gDeliveries;
static int gSuitesHeld;
static intptr_t gHostData;  // the plug-in's data word, kept across runs

// Memory the host says it could lend the plug-in.
enum { kHostMaxSpace = 64 << 20 };

// ---- Suites ------------------------------------------------------------------

static void ProcessEvent(void*) {}  // no host windows to keep up to date
static void* MainAppWindow(void) { return nullptr; }
static PSUIHooksSuite1 gUIHooks = {ProcessEvent, MainAppWindow};

// Name and version must both match exactly. The caller's pointer is cleared first, so a refused
// request leaves null behind, and each success adds one to the count that ReleaseSuite takes down.
static int32_t AcquireSuite(const char* name, int32_t version, const void** suite) {
    if (suite) *suite = nullptr;
    if (!name || !suite || strcmp(name, kPSUIHooksSuiteName) != 0 || version != kPSUIHooksSuiteVersion1)
        return kHostSuiteNotFoundErr;
    *suite = &gUIHooks;
    gSuitesHeld++;
    return 0;
}

static int32_t ReleaseSuite(const char* name, int32_t version) {
    if (!name || strcmp(name, kPSUIHooksSuiteName) != 0 || version != kPSUIHooksSuiteVersion1 || gSuitesHeld == 0)
        return kHostSuiteNotFoundErr;
    gSuitesHeld--;
    return 0;
}

static SPBasicSuite gBasicSuite = {AcquireSuite, ReleaseSuite};

// Setting up a new run does not reset this count, so a suite left unreleased still shows after
// later runs.
int HostSuitesHeld(void) { return gSuitesHeld; }

// ---- Rectangles ----------------------------------------------------------------

static int16_t Clamp16(int32_t v) { return (int16_t)std::max<int32_t>(SHRT_MIN, std::min<int32_t>(SHRT_MAX, v)); }
// Values out of 16-bit range saturate instead of wrapping: 40000 becomes 32767, not -25536.
static Rect Narrow(const VRect& r) { return Rect{Clamp16(r.top), Clamp16(r.left), Clamp16(r.bottom), Clamp16(r.right)}; }
static VRect Widen(const Rect& r) { return VRect{r.top, r.left, r.bottom, r.right}; }
// Inverted rectangles count as empty too, as do the zeroed ones a fresh record starts with.
static bool IsEmpty(const VRect& r) { return r.top >= r.bottom || r.left >= r.right; }

// Takes both the host offering the block and the plug-in setting the flag. Setup zeroes the flag,
// so the plug-in has to set it again in each run.
static bool PluginUses32Bit(void) { return gRecord.bigDocumentData && gBig.PluginUsing32BitCoordinates; }

// Reads one of the plug-in's rectangles by the big-document rule and brings
// its other form in step.
static VRect ReadRect(Rect* r16, VRect* r32) {
    // The 32-bit form leads here, and the 16-bit one becomes a clamped copy that may have lost
    // range.
    if (PluginUses32Bit()) {
        *r16 = Narrow(*r32);
        return *r32;
    }
    if (gRecord.bigDocumentData) *r32 = Widen(*r16);
    return Widen(*r16);
}

// ---- The document ---------------------------------------------------------------

std::string HostCheckDocument(const HostImage& image, const HostRunOptions& options) {
    char line[256];
    if (image.width <= 0 || image.height <= 0) return "the image is empty";
    if (options.hasSelection) {
        const VRect& s = options.selection;
        // Right and bottom are exclusive, so a selection may end exactly at the image's width and
        // height.
        if (s.left < 0 || s.top < 0 || s.right <= s.left || s.bottom <= s.top || s.right > image.width ||
            s.bottom > image.height) {
            // Printed as left, top, width, height: left 20, top 10, right 70, bottom 40 reads
            // "20,10,50,30". The differences are taken in 64 bits because a rejected selection can
            // hold extreme values.
            snprintf(line, sizeof line, "the selection %d,%d,%lld,%lld does not lie within the %d x %d image",
                     s.left, s.top, (long long)s.right - s.left, (long long)s.bottom - s.top, image.width,
                     image.height);
            return line;
        }
    }
    if (!options.bigDocument && (image.width > SHRT_MAX || image.height > SHRT_MAX)) {
        snprintf(line, sizeof line,
                 "the %d x %d image is larger than 32767 pixels a side, which only the big-document block can "
                 "describe (drop --no-big-document)",
                 image.width, image.height);
        return line;
    }
    // HostRunFilter divides by these sizes without checking them itself.
    if (options.tileWidth <= 0 || options.tileHeight <= 0) return "the tile size must be at least 1 x 1";
    return "";
}

void HostSetUpRecord(const HostImage* image, const HostRunOptions& options) {
    // Zeroing empties every rectangle, so nothing is pending until the plug-in asks. gHostData is
    // left alone on purpose: it has to outlast the run.
    memset(&gRecord, 0, sizeof gRecord);
    memset(&gBig, 0, sizeof gBig);
    // Only the pointer is kept, so the image must stay alive and unchanged in size for as long as
    // requests may arrive.
    gImage = image;
    gOptions = options;
    gDeliveries = 0;

    const bool layer = HostImageHasAlpha(*image);
    const VRect filter = options.hasSelection ? options.selection : VRect{0, 0, image->height, image->width};

    gRecord.imageSize = Point16{Clamp16(image->height), Clamp16(image->width)};
    gRecord.planes = (int16_t)image->channels;
    gRecord.filterRect = Narrow(filter);
    gRecord.maxSpace = kHostMaxSpace;
    gRecord.advanceState = HostAdvanceState;
    gRecord.depth = image->depth;
    gRecord.filterCase = layer ? (options.hasSelection ? filterCaseEditableTransparencyWithSelection
                                                       : filterCaseEditableTransparencyNoSelection)
                               : (options.hasSelection ? filterCaseFlatImageWithSelection
                                                       : filterCaseFlatImageNoSelection);
    gRecord.outLayerPlanes = (int16_t)HostImageColourPlanes(*image);
    gRecord.outTileWidth = options.tileWidth;
    gRecord.outTileHeight = options.tileHeight;
    gRecord.sSPBasic = &gBasicSuite;

    gBig.imageSize32 = VPoint{image->height, image->width};
    gBig.filterRect32 = filter;
    // With a null block PluginUses32Bit is false, and every rectangle is read from its 16-bit
    // form.
    gRecord.bigDocumentData = options.bigDocument ? &gBig : nullptr;
}

FilterRecord* HostFilterRecord(void) { return &gRecord; }
BigDocumentStruct* HostBigDocument(void) { return &gBig; }
int HostDeliveryCount(void) { return gDeliveries; }

// ---- advanceState ------------------------------------------------------------------

#if defined(__x86_64__)
// One 8-bit plane of RGB samples, 16 at a time: three loads and three byte
// shuffles (SSSE3) where the plain loop takes one sample a step.
__attribute__((target("ssse3"))) static int32_t GatherRGBPlane(const uint8_t* src, uint8_t* dst, int32_t cols) {
    typedef char V16 __attribute__((vector_size(16)));
    // A -1 index makes the shuffle write zero, so the three results can simply be ORed. The first
    // load supplies samples 0 to 5, the second 6 to 10 and the third 11 to 15.
    static const V16 kA = {0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    static const V16 kB = {-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1};
    static const V16 kC = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13};
    int32_t x = 0;
    // The loads of 16 samples from 3 x reach byte 3 x + 47; one pixel to spare
    // keeps them inside the row for any plane.
    for (; x + 17 <= cols; x += 16) {
        V16 a, b, c;
        // The source has no 16-byte alignment in general; memcpy makes these unaligned loads.
        memcpy(&a, src + 3 * x, 16);
        memcpy(&b, src + 3 * x + 16, 16);
        memcpy(&c, src + 3 * x + 32, 16);
        V16 out = (V16)__builtin_ia32_pshufb128(a, kA) | (V16)__builtin_ia32_pshufb128(b, kB) |
                  (V16)__builtin_ia32_pshufb128(c, kC);
        memcpy(dst + x, &out, 16);
    }
    // The count done is a multiple of 16, and the caller finishes the row. With 40 columns the
    // loop runs at x = 0 and 16 and returns 32, leaving 8; with 16 columns it returns 0.
    return x;
}
// GatherRGBPlane is compiled for SSSE3 whatever the rest of the build targets, so it may be called
// only when this is true.
static const bool kHasSSSE3 = __builtin_cpu_supports("ssse3");
#endif

// Copies planes lo..hi of the rectangle, interleaved, into the tile buffer.
template <typename Sample>
static void CopyPlanes(const VRect& r, int lo, int n, size_t rowBytes) {
    const int32_t channels = gImage->channels, cols = r.right - r.left;
    for (int32_t y = r.top; y < r.bottom; y++) {
        // Source rows are packed, width times channels samples each, while destination rows step
        // by the padded rowBytes. The size_t cast keeps the offset of a large image from
        // overflowing 32 bits.
        const Sample* src = reinterpret_cast<const Sample*>(gImage->pixels.data()) +
                            ((size_t)y * gImage->width + r.left) * channels + lo;
        Sample* dst = reinterpret_cast<Sample*>(gTileBuffer.data() + (size_t)(y - r.top) * rowBytes);
        if (n == 1) {
            int32_t x = 0;
#if defined(__x86_64__)
            if (sizeof(Sample) == 1 && channels == 3 && kHasSSSE3) {
                x = GatherRGBPlane(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), cols);
                // Moves the source up to sample x, where the plain loop takes over.
                src += 3 * x;
            }
#endif
            for (; x < cols; x++, src += channels) dst[x] = *src;
        } else {
            // The n wanted planes lie side by side in each pixel, so one copy takes them and the
            // step of channels skips the others.
            for (int32_t x = 0; x < cols; x++, src += channels, dst += n) memcpy(dst, src, n * sizeof(Sample));
        }
    }
}

OSErr HostAdvanceState(void) {
    gRecord.outData = nullptr;  // nothing stale survives a refused request
    gRecord.outRowBytes = 0;
    if (!gImage) return filterBadParameters;

    const VRect r = ReadRect(&gRecord.outRect, &gBig.outRect32);
    // Only inverted or negative rectangles are refused here; equal edges pass on to the empty
    // case.
    if (r.top < 0 || r.left < 0 || r.bottom < r.top || r.right < r.left) return filterBadParameters;
    const int lo = gRecord.outLoPlane, hi = gRecord.outHiPlane;
    if (lo < 0 || hi < lo || hi >= gImage->channels) return filterBadParameters;
    // Tested before the image bounds, so an empty rectangle beyond the edge still succeeds, with
    // outData left null and no delivery counted.
    if (IsEmpty(r)) return noErr;  // nothing asked for
    if (r.bottom > gImage->height || r.right > gImage->width) return filterBadParameters;

    gDeliveries++;
    // Deliveries count from 1 and a setting of 0 turns the stop off. If both settings name the
    // same tile, the cancel wins.
    if (gOptions.cancelAtTile && gDeliveries == gOptions.cancelAtTile) return userCanceledErr;
    if (gOptions.errorAtTile && gDeliveries == gOptions.errorAtTile) return kHostIOErr;

    // Rows padded to 16 bytes, as an editor's tile buffers are: a plug-in
    // must follow outRowBytes, not assume packed rows.
    const int n = hi - lo + 1, bytesPerSample = gImage->depth / 8;
    // Five RGB pixels at 8 bits take 15 bytes and give a row of 16; at 16 bits they take 30 and
    // give 32.
    const size_t rowBytes = ((size_t)(r.right - r.left) * n * bytesPerSample + 15) & ~(size_t)15;
    // outRowBytes is a 32-bit field and could not hold a longer row.
    if (rowBytes > INT32_MAX) return filterBadParameters;
    const size_t need = rowBytes * (size_t)(r.bottom - r.top);
    if (gTileBuffer.size() < need) gTileBuffer.resize(need);

    if (bytesPerSample == 2) CopyPlanes<uint16_t>(r, lo, n, rowBytes);
    else CopyPlanes<uint8_t>(r, lo, n, rowBytes);
    gRecord.outData = gTileBuffer.data();
    gRecord.outRowBytes = (int32_t)rowBytes;
    return noErr;
}

// ---- The run -------------------------------------------------------------------------

static int16_t Call(PluginMainProc plugin, int16_t selector, void* record) {
    // A plug-in that never writes its result is taken to have returned 0.
    int16_t result = 0;
    plugin(selector, record, &gHostData, &result);
    return result;
}

static bool AnyRectPending(void) {
    // Input and mask rectangles also keep the Continue loop going, though HostAdvanceState serves
    // only outRect. A plug-in ends the loop by emptying all three, in the form that
    // PluginUses32Bit selects.
    return !IsEmpty(ReadRect(&gRecord.inRect, &gBig.inRect32)) || !IsEmpty(ReadRect(&gRecord.outRect, &gBig.outRect32)) ||
           !IsEmpty(ReadRect(&gRecord.maskRect, &gBig.maskRect32));
}

int16_t HostRunFilter(PluginMainProc plugin, const HostImage& image, const HostRunOptions& options,
                      std::string* error) {
    error->clear();
    HostSetUpRecord(&image, options);

    int16_t result = Call(plugin, filterSelectorParameters, &gRecord);
    // A failure before Start returns at once, without a Finish call.
    if (result != noErr) return result;
    result = Call(plugin, filterSelectorPrepare, &gRecord);
    if (result != noErr) return result;

    // A plug-in may read one tile per Continue; more calls than tiles in every
    // plane means it never says it is done.
    const int64_t tiles = (int64_t)((image.width + options.tileWidth - 1) / options.tileWidth) *
                          ((image.height + options.tileHeight - 1) / options.tileHeight);
    // A 1000 x 600 image in 256 x 256 tiles has 4 x 3 = 12 tiles; with 3 channels the limit is 36
    // + 16 = 52 calls.
    const int64_t maxContinues = tiles * image.channels + 16;

    result = Call(plugin, filterSelectorStart, &gRecord);
    if (result == noErr) {
        // The test comes before the first Continue, so a plug-in that leaves nothing pending after
        // Start goes straight to Finish.
        for (int64_t n = 0; AnyRectPending(); n++) {
            if (n == maxContinues) {
                *error = "the filter still asked for more after " + std::to_string(maxContinues) +
                         " Continue calls; stopped";
                result = filterBadParameters;
                break;
            }
            result = Call(plugin, filterSelectorContinue, &gRecord);
            if (result != noErr) break;
        }
    }
    // Finish always follows Start: the plug-in releases there what Start made.
    int16_t finish = Call(plugin, filterSelectorFinish, &gRecord);
    // An earlier error outranks whatever Finish returns, so cleaning up cannot hide why the run
    // stopped.
    return result != noErr ? result : finish;
}

int16_t HostRunAbout(PluginMainProc plugin) {
    // About gets a record of its own and leaves the filter record untouched, but Call still hands
    // it the same gHostData word.
    AboutRecord about;
    memset(&about, 0, sizeof about);
    about.sSPBasic = &gBasicSuite;
    return Call(plugin, filterSelectorAbout, &about);
}

const char* HostResultName(int16_t result) {
    switch (result) {
        case noErr: return "noErr";
        case userCanceledErr: return "userCanceledErr";
        case filterBadParameters: return "filterBadParameters";
        case kHostIOErr: return "ioErr";
        default: return "unknown";
    }
}
