// The editor's side of the filter protocol: the filter record, the basic,
// UI-hooks, view-picture and document-title suites, advanceState, and the
// order of the selector calls.
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/protocol/protocol.h"

// ---- State: the run's record and what the host keeps across runs ----------
// HostSetUpRecord starts a run's part afresh: the record, the big-document
// block, the document, the options, the deliveries and the picture. The
// plug-in's calls write them during the run and the host reads them after it
// (HostFilterRecord, HostTakenViewPicture, HostDeliveryCount), so they stay
// until the next run is set up; a re-read's BeginReread takes the new
// document. The failure reason is cleared by each HostRunFilter and written
// through the failure suite; the renderer report's suite and figures live
// within one HostRunRendererReport. The suites held count up and down with the
// plug-in's AcquireSuite and ReleaseSuite. For the process: the plug-in's data
// word (kept across runs, as an editor keeps it), the tile buffer (outData;
// grows, never shrinks) and the basic suite the record points at (never
// written, but the record's pointer to it is not const).
static FilterRecord gRecord;
static BigDocumentStruct gBig;
static const HostDocument* gDocument;
static HostRunOptions gOptions;
static int gDeliveries;
static HostViewPicture gPicture;  // offered only to a run that wants a picture
static std::string gFailureReason;  // in the plug-in's words; empty when it did not say
static OrbiRendererReportSuite1* gRendererReport;  // while HostRunRendererReport asks for it
static OrbiRendererReport gReport;
static bool gReported;
static int gSuitesHeld;
static intptr_t gHostData;
static std::vector<uint8_t> gTileBuffer;
static int32_t AcquireSuite(const char* name, int32_t version, const void** suite);
static int32_t ReleaseSuite(const char* name, int32_t version);
static SPBasicSuite gBasicSuite = {AcquireSuite, ReleaseSuite};

// Memory the host says it could lend the plug-in.
enum { kHostMaxSpace = 64 << 20 };

// ---- Suites ------------------------------------------------------------------

static void ProcessEvent(void*) {}  // no host windows to keep up to date
static void* MainAppWindow(void) { return nullptr; }
static const PSUIHooksSuite1 kUIHooks = {ProcessEvent, MainAppWindow};

// The view-picture suite, offered only to a run that wants a picture.
static void GetViewRequest(OrbiViewRequest* request) {
    if (request) *request = gOptions.viewRequest;
}

// The picture has 3 bytes a pixel, so a row of 100 pixels needs rowBytes of at least 300; more is
// allowed and is taken as padding.
static OSErr PutViewPicture(const uint8_t* rgb, int32_t width, int32_t height, int32_t rowBytes) {
    if (!rgb || width <= 0 || height <= 0 || rowBytes < width * 3) return filterBadParameters;
    gPicture.width = width;
    gPicture.height = height;
    // With a sink the rows go straight to it and its result back to the plug-in; gPicture then
    // keeps only the size.
    if (gOptions.viewPictureSink) return gOptions.viewPictureSink(gOptions.viewPictureUser, rgb, width, height, rowBytes);
    // The kept copy is packed: rows that arrive 304 bytes apart for a width of 100 are stored 300
    // apart.
    gPicture.rgb.resize((size_t)width * height * 3);
    for (int32_t y = 0; y < height; y++)
        memcpy(&gPicture.rgb[(size_t)y * width * 3], rgb + (size_t)y * rowBytes, (size_t)width * 3);
    return noErr;
}

static const OrbiViewPictureSuite1 kViewPictures = {GetViewRequest, PutViewPicture};

static void GetDocumentTitle(char* title, int32_t size) {
    if (!title || size <= 0) return;
    // A title that does not fit is cut to size - 1 bytes and still ends with a null.
    snprintf(title, (size_t)size, "%s", gOptions.documentTitle.c_str());
}

static const OrbiDocumentTitleSuite1 kDocumentTitles = {GetDocumentTitle};

static void DescribeDocumentInRecord(const HostDocument* image, const HostRunOptions& options);
static bool IsEmpty(const VRect& r);

// The re-read suite, offered to a run with a follower.
static int32_t DocumentChanged(int32_t occasion) {
    // Without a follower, or with one that has no changed callback, the answer is 0: nothing has
    // changed.
    const HostDocumentFollower* f = gOptions.follower;
    return f && f->changed && f->changed(f->info, occasion) ? 1 : 0;
}

static void CopyReason(const std::string& text, char* reason, int32_t size) {
    if (reason && size > 0) snprintf(reason, (size_t)size, "%s", text.c_str());
}

static OSErr BeginReread(char* reason, int32_t size) {
    CopyReason("", reason, size);
    const HostDocumentFollower* f = gOptions.follower;
    const HostDocument* document = nullptr;
    std::string why;
    // The follower gets copies that start from the current selection. One that leaves them alone
    // keeps it, and a failed reopen changes nothing in gOptions.
    bool hasSelection = gOptions.hasSelection;
    VRect selection = gOptions.selection;
    if (!f || !f->reopen || !f->reopen(f->info, &document, &hasSelection, &selection, &why) || !document) {
        CopyReason(why.empty() ? "the document cannot be read" : why, reason, size);
        return kHostIOErr;
    }
    // The new selection has to be in gOptions before the check below, which tests it against the
    // new document's size.
    gOptions.hasSelection = hasSelection;
    gOptions.selection = selection;
    why = HostCheckDocument(*document, gOptions);
    if (!why.empty()) {
        CopyReason(why, reason, size);
        return filterBadParameters;
    }
    // Document and record change together; otherwise the plug-in would ask for rectangles by the
    // old size while HostAdvanceState tests them against the new one.
    gDocument = document;
    DescribeDocumentInRecord(document, gOptions);
    return noErr;
}

// The follower is told the outcome either way, but its words replace the plug-in's reason buffer
// only after a failure.
static void EndReread(OSErr result, char* reason, int32_t size) {
    const HostDocumentFollower* f = gOptions.follower;
    std::string why;
    if (f && f->ended) f->ended(f->info, result, &why);
    if (result != noErr && !why.empty()) CopyReason(why, reason, size);
}

static const OrbiRereadSuite1 kRereadSuite = {DocumentChanged, BeginReread, EndReread};

// The failure suite: why the last filter run failed.
static void TakeFailureReason(const char* reason) { gFailureReason = reason ? reason : ""; }
static const OrbiFailureSuite1 kFailureSuite = {TakeFailureReason};

// This refers to the live string, which the next HostRunFilter clears; copy it to keep it longer.
const std::string& HostFailureReason(void) { return gFailureReason; }

// The suite of that name and version this host has now, or null.
static const void* OfferedSuite(const char* name, int32_t version) {
    if (!name) return nullptr;
    if (strcmp(name, kPSUIHooksSuiteName) == 0 && version == kPSUIHooksSuiteVersion1) return &kUIHooks;
    if (strcmp(name, kOrbiFailureSuiteName) == 0 && version == kOrbiFailureSuiteVersion1) return &kFailureSuite;
    if (gRendererReport && strcmp(name, kOrbiRendererReportSuiteName) == 0 &&
        version == kOrbiRendererReportSuiteVersion1)
        return gRendererReport;
    if (gOptions.wantsViewPicture && strcmp(name, kOrbiViewPictureSuiteName) == 0 &&
        version == kOrbiViewPictureSuiteVersion1)
        return &kViewPictures;
    if (gOptions.follower && strcmp(name, kOrbiRereadSuiteName) == 0 && version == kOrbiRereadSuiteVersion1)
        return &kRereadSuite;
    if (gOptions.companion && strcmp(name, kOrbiCompanionSuiteName) == 0 && version == kOrbiCompanionSuiteVersion2)
        return gOptions.companion;
    if (gOptions.companion && strcmp(name, kOrbiCompanionSuiteName) == 0 && version == kOrbiCompanionSuiteVersion1)
        return &gOptions.companion->v1;
    if (gOptions.exactView && strcmp(name, kOrbiExactViewSuiteName) == 0 && version == kOrbiExactViewSuiteVersion1)
        return gOptions.exactView;
    if (gOptions.exposure && strcmp(name, kOrbiExposureSuiteName) == 0 && version == kOrbiExposureSuiteVersion1)
        return gOptions.exposure;
    if (gOptions.pixelValue && strcmp(name, kOrbiPixelValueSuiteName) == 0 && version == kOrbiPixelValueSuiteVersion1)
        return gOptions.pixelValue;
    if (gOptions.windowPlace && strcmp(name, kOrbiWindowPlaceSuiteName) == 0 &&
        version == kOrbiWindowPlaceSuiteVersion1)
        return gOptions.windowPlace;
    if (gOptions.level && strcmp(name, kOrbiLevelSuiteName) == 0 && version == kOrbiLevelSuiteVersion1)
        return gOptions.level;
    if (!gOptions.documentTitle.empty() && strcmp(name, kOrbiDocumentTitleSuiteName) == 0 &&
        version == kOrbiDocumentTitleSuiteVersion1)
        return &kDocumentTitles;
    return nullptr;
}

static int32_t AcquireSuite(const char* name, int32_t version, const void** suite) {
    // The pointer is cleared first, so a plug-in that overlooks the error finds null and not an
    // old suite.
    if (suite) *suite = nullptr;
    const void* offered = OfferedSuite(name, version);
    if (!offered || !suite) return kHostSuiteNotFoundErr;
    *suite = offered;
    gSuitesHeld++;
    return 0;
}

static int32_t ReleaseSuite(const char* name, int32_t version) {
    // The held count is one total for all suites. A release with nothing held is refused, which
    // keeps the count from going below zero.
    if (!OfferedSuite(name, version) || gSuitesHeld == 0) return kHostSuiteNotFoundErr;
    gSuitesHeld--;
    return 0;
}

int HostSuitesHeld(void) { return gSuitesHeld; }

const HostViewPicture& HostTakenViewPicture(void) { return gPicture; }

// ---- Rectangles ----------------------------------------------------------------

static int16_t Clamp16(int32_t v) { return (int16_t)std::max<int32_t>(SHRT_MIN, std::min<int32_t>(SHRT_MAX, v)); }
// Coordinates beyond 16 bits stop at the end of the range: a right edge of 40000 becomes 32767,
// where a plain cast would give -25536 and turn the rectangle inside out.
static Rect Narrow(const VRect& r) { return Rect{Clamp16(r.top), Clamp16(r.left), Clamp16(r.bottom), Clamp16(r.right)}; }
static VRect Widen(const Rect& r) { return VRect{r.top, r.left, r.bottom, r.right}; }
// Right and bottom are exclusive, so equal edges mean empty. A reversed rectangle counts as empty
// too, which is why HostAdvanceState refuses those before it asks.
static bool IsEmpty(const VRect& r) { return r.top >= r.bottom || r.left >= r.right; }

// The plug-in sets this flag itself, and it may do so during any selector, so it is looked up anew
// for each rectangle.
static bool PluginUses32Bit(void) { return gRecord.bigDocumentData && gBig.PluginUsing32BitCoordinates; }

// Reads one of the plug-in's rectangles by the big-document rule and brings
// its other form in step.
static VRect ReadRect(Rect* r16, VRect* r32) {
    // The form the plug-in says it uses is the one believed, and the other is overwritten from it.
    // A plug-in that writes 32-bit rectangles without setting the flag has them replaced by its
    // 16-bit ones.
    if (PluginUses32Bit()) {
        *r16 = Narrow(*r32);
        return *r32;
    }
    if (gRecord.bigDocumentData) *r32 = Widen(*r16);
    return Widen(*r16);
}

// ---- The document ---------------------------------------------------------------

std::string HostCheckDocument(const HostDocument& image, const HostRunOptions& options) {
    char line[256];
    if (image.width <= 0 || image.height <= 0) return "the image is empty";
    if (options.hasSelection) {
        const VRect& s = options.selection;
        // The edges are exclusive, so a selection whose right equals the image's width still lies
        // within it.
        if (s.left < 0 || s.top < 0 || s.right <= s.left || s.bottom <= s.top || s.right > image.width ||
            s.bottom > image.height) {
            snprintf(line, sizeof line, "the selection %d,%d,%lld,%lld does not lie within the %d x %d image",
                     s.left, s.top, (long long)s.right - s.left, (long long)s.bottom - s.top, image.width,
                     image.height);
            return line;
        }
    }
    // No setting takes the plug-in past its own limit: refused before a
    // single row is decoded.
    const int64_t areaWidth = options.hasSelection ? (int64_t)options.selection.right - options.selection.left
                                                   : image.width;
    const int64_t areaHeight = options.hasSelection ? (int64_t)options.selection.bottom - options.selection.top
                                                    : image.height;
    // The limit is on the area previewed: a larger image passes when its selection is small
    // enough.
    if (areaWidth > kOrbiMaxImageSide || areaHeight > kOrbiMaxImageSide) {
        snprintf(line, sizeof line, "the %lld x %lld %s is larger than %d pixels a side, the most the plug-in takes",
                 (long long)areaWidth, (long long)areaHeight, options.hasSelection ? "selection" : "image",
                 (int)kOrbiMaxImageSide);
        return line;
    }
    // Here the whole image counts, selection or not, since rectangles are in image coordinates: a
    // small selection at x = 40000 could not be written in 16 bits.
    if (!options.bigDocument && (image.width > SHRT_MAX || image.height > SHRT_MAX)) {
        snprintf(line, sizeof line,
                 "the %d x %d image is larger than 32767 pixels a side, which only the big-document block can "
                 "describe (drop --no-big-document)",
                 image.width, image.height);
        return line;
    }
    // HostRunFilter divides by the tile sides, so a zero must not get that far.
    if (options.tileWidth <= 0 || options.tileHeight <= 0) return "the tile size must be at least 1 x 1";
    return "";
}

// What the machine can still give without swapping: MemAvailable, else the
// free pages.
// A number from a file of the system's ("max" and the like: none).
static bool ReadNumber(const std::string& path, uint64_t* value) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    unsigned long long v = 0;
    // A word such as "max" matches no digits, so the read count is 0 and the function returns
    // false.
    const bool read = fscanf(f, "%llu", &v) == 1;
    fclose(f);
    *value = v;
    return read;
}

// What the memory limits of the process's control groups (v2, or v1's
// memory controller) leave it, the tightest of its group and the groups
// above; UINT64_MAX where none is set.
static uint64_t ControlGroupMemoryLeft(void) {
    // Starting at the largest value lets each limit found lower it through min, and leaves it as
    // the answer when there is none.
    uint64_t left = UINT64_MAX;
    FILE* f = fopen("/proc/self/cgroup", "r");
    if (!f) return left;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        std::string entry(line, strcspn(line, "\n"));
        // A line reads number:controllers:path. "0::/a/b" has no controllers and is v2, with the
        // group /a/b; "5:cpu,memory:/a" is v1. Only the first two colons split, so a path may hold
        // more.
        const size_t first = entry.find(':'), second = first == std::string::npos ? first : entry.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = entry.substr(first + 1, second - first - 1);
        std::string group = entry.substr(second + 1);
        const bool v2 = controllers.empty();
        // Commas on both sides make this match a whole name: "cpu,memory" becomes ",cpu,memory,"
        // and is found, while a longer name that merely contains the word is not.
        if (!v2 && ("," + controllers + ",").find(",memory,") == std::string::npos) continue;
        const std::string base = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
        const char* limitName = v2 ? "/memory.max" : "/memory.limit_in_bytes";
        const char* usageName = v2 ? "/memory.current" : "/memory.usage_in_bytes";
        // Limits of parent groups bind as well, so the walk goes from /a/b to /a and then to /,
        // which stands for the base folder itself.
        for (;;) {
            const std::string folder = base + (group == "/" ? "" : group);
            uint64_t limit = 0, usage = 0;
            // Version 1 reports "no limit" as a number near 2^63, so anything from 2^62 up is
            // passed over. A limit of 4 GB with 1 GB in use leaves 3 GB; use above the limit
            // leaves 0 and does not wrap round.
            if (ReadNumber(folder + limitName, &limit) && limit < (1ull << 62) && ReadNumber(folder + usageName, &usage))
                left = std::min(left, limit > usage ? limit - usage : 0);
            if (group == "/" || group.empty()) break;
            const size_t slash = group.rfind('/');
            group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
        }
    }
    fclose(f);
    return left;
}

// When neither source can be read and no group sets a limit, the result is UINT64_MAX, and
// HostCheckMemory then lets the image through.
uint64_t HostMemoryAvailable(void) {
    uint64_t available = UINT64_MAX;
    bool found = false;
    if (FILE* f = fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kb = 0;
        while (!found && fgets(line, sizeof line, f)) found = sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
        fclose(f);
        if (found) available = (uint64_t)kb * 1024;
    }
    if (!found) {
        // For a system whose meminfo has no MemAvailable line. sysconf gives -1 on failure, which
        // would become a huge number if it were cast before the test.
        long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0) available = (uint64_t)pages * (uint64_t)pageSize;
    }
    // A container's limit counts as much as the machine's free memory.
    return std::min(available, ControlGroupMemoryLeft());
}

static std::string Gigabytes(uint64_t bytes) {
    char text[32];
    // Decimal gigabytes: 1,610,612,736 bytes read "1.6 GB".
    snprintf(text, sizeof text, "%.1f GB", (double)bytes / 1e9);
    return text;
}

std::string HostCheckMemory(const HostDocument& document, const HostRunOptions& options, uint64_t hostBytes,
                            uint64_t available) {
    // This relies on HostCheckDocument having passed: with right below left the unsigned
    // subtraction would wrap to an enormous width.
    const uint64_t width = options.hasSelection ? (uint64_t)options.selection.right - options.selection.left
                                                : (uint64_t)document.width;
    const uint64_t height = options.hasSelection ? (uint64_t)options.selection.bottom - options.selection.top
                                                 : (uint64_t)document.height;
    // The plug-in's composite: at least half as high as wide, 4 bytes a pixel.
    const uint64_t composite = width * std::max(height, width / 2) * 4;
    // For 10000 x 4000 the height counts as 5000, so the composite takes 10000 x 5000 x 4 =
    // 200,000,000 bytes, and the samples the host holds are added to that.
    const uint64_t need = composite + hostBytes;
    // Zero means "ask the machine"; any other value is taken as the amount to check against.
    if (!available) available = HostMemoryAvailable();
    if (need <= available) return "";
    char line[320];
    snprintf(line, sizeof line,
             "the %d x %d image needs %s of memory (%s for the plug-in's composite, %s for its samples), and %s "
             "is available",
             document.width, document.height, Gigabytes(need).c_str(), Gigabytes(composite).c_str(),
             Gigabytes(hostBytes).c_str(), Gigabytes(available).c_str());
    return line;
}

// The address space a run takes besides its pictures: the GL driver's and
// the decoders' threads, each with its stack and its allocation arena
// (measured with llvmpipe at most about 370 MB and 270 MB a processor).
static uint64_t RunAddressSpace(int processors) { return (512ull << 20) + (uint64_t)processors * (256ull << 20); }

static int ProcessorsToRunOn(void) {
    cpu_set_t set;
    // The affinity mask comes first, so a process confined to a few processors is not charged for
    // all of them. The online count is the fallback, and the answer is at least 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (int)online : 1;
}

// The process's mapped address space now (VmSize).
static uint64_t AddressSpaceUsed(void) {
    // This stays 0 when the status file cannot be read, and HostCheckAddressSpace then treats the
    // whole limit as free.
    uint64_t used = 0;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned long long kb = 0;
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "VmSize: %llu kB", &kb) == 1) used = (uint64_t)kb * 1024;
        fclose(f);
    }
    return used;
}

std::string HostCheckAddressSpace(const HostDocument* document, const HostRunOptions& options) {
    rlimit limit;
    // Most of the work is needed only under a limit; with none set, or none that can be read,
    // there is nothing to refuse.
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return "";
    // The document may be null: then only the threads' share is checked.
    uint64_t composite = 0;
    if (document) {
        const uint64_t width = options.hasSelection ? (uint64_t)options.selection.right - options.selection.left
                                                    : (uint64_t)document->width;
        const uint64_t height = options.hasSelection ? (uint64_t)options.selection.bottom - options.selection.top
                                                     : (uint64_t)document->height;
        // The same sum as in HostCheckMemory; the two must change together.
        composite = width * std::max(height, width / 2) * 4;
    }
    const int processors = ProcessorsToRunOn();
    // On 4 processors the threads count for 512 MiB + 4 x 256 MiB = 1536 MiB, shown as 1.6 GB.
    const uint64_t threads = RunAddressSpace(processors), need = composite + threads;
    // The soft limit is the one that binds. Use already above it leaves 0, where the unsigned
    // subtraction would wrap.
    const uint64_t used = AddressSpaceUsed(), left = (uint64_t)limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    if (need <= left) return "";
    char line[400];
    snprintf(line, sizeof line,
             "the run needs %s of address space (%s for the plug-in's composite, %s for the GL driver's and the "
             "decoders' threads on %d processors), and the process may use only %s more (its address-space limit, "
             "ulimit -v)",
             Gigabytes(need).c_str(), Gigabytes(composite).c_str(), Gigabytes(threads).c_str(), processors,
             Gigabytes(left).c_str());
    return line;
}

void HostSetUpRecord(const HostDocument* image, const HostRunOptions& options) {
    // Clearing both blocks also drops the 32-bit flag and the rectangles of the last run, so the
    // plug-in has to set them again. The tile buffer and gHostData survive.
    memset(&gRecord, 0, sizeof gRecord);
    memset(&gBig, 0, sizeof gBig);
    gDocument = image;
    gOptions = options;
    gDeliveries = 0;
    // The last run's picture goes here, so whoever wants it must read HostTakenViewPicture before
    // the next run.
    gPicture = HostViewPicture();
    gRecord.sSPBasic = &gBasicSuite;
    gRecord.advanceState = HostAdvanceState;
    gRecord.maxSpace = kHostMaxSpace;
    // A null here tells the plug-in to keep to 16-bit rectangles, and PluginUses32Bit tests the
    // same pointer.
    gRecord.bigDocumentData = options.bigDocument ? &gBig : nullptr;
    DescribeDocumentInRecord(image, options);
}

// The document's part of the record; the plug-in's own settings (its 32-bit
// rectangles, its out rectangle) stay.
static void DescribeDocumentInRecord(const HostDocument* image, const HostRunOptions& options) {
    const bool layer = image->alpha;
    // VRect runs top, left, bottom, right, so the height comes before the width.
    const VRect filter = options.hasSelection ? options.selection : VRect{0, 0, image->height, image->width};

    // For an image 40000 wide this says 32767; the true size stands in imageSize32 below.
    gRecord.imageSize = Point16{Clamp16(image->height), Clamp16(image->width)};
    gRecord.planes = (int16_t)image->planes;
    gRecord.filterRect = Narrow(filter);
    gRecord.depth = image->depth;
    gRecord.filterCase = layer ? (options.hasSelection ? filterCaseEditableTransparencyWithSelection
                                                       : filterCaseEditableTransparencyNoSelection)
                               : (options.hasSelection ? filterCaseFlatImageWithSelection
                                                       : filterCaseFlatImageNoSelection);
    gRecord.outLayerPlanes = (int16_t)HostDocumentColourPlanes(*image);
    gRecord.outTileWidth = options.tileWidth;
    gRecord.outTileHeight = options.tileHeight;

    // Filled in even when the block is not offered, in which case the plug-in has no pointer to
    // it.
    gBig.imageSize32 = VPoint{image->height, image->width};
    gBig.filterRect32 = filter;
}

FilterRecord* HostFilterRecord(void) { return &gRecord; }
BigDocumentStruct* HostBigDocument(void) { return &gBig; }
int HostDeliveryCount(void) { return gDeliveries; }

// ---- advanceState ------------------------------------------------------------------

OSErr HostAdvanceState(void) {
    gRecord.outData = nullptr;  // nothing stale survives a refused request
    gRecord.outRowBytes = 0;
    // HostRunRendererReport leaves no document behind, so a request after it ends here and not in
    // a null source.
    if (!gDocument) return filterBadParameters;

    const VRect r = ReadRect(&gRecord.outRect, &gBig.outRect32);
    // Reversed edges must be caught before the empty test below, which would let them pass as
    // nothing asked for.
    if (r.top < 0 || r.left < 0 || r.bottom < r.top || r.right < r.left) return filterBadParameters;
    // Both plane numbers are inclusive: 0 to 2 asks for three planes.
    const int lo = gRecord.outLoPlane, hi = gRecord.outHiPlane;
    if (lo < 0 || hi < lo || hi >= gDocument->planes) return filterBadParameters;
    // An empty request succeeds with outData still null and does not count as a delivery.
    if (IsEmpty(r)) return noErr;  // nothing asked for
    if (r.bottom > gDocument->height || r.right > gDocument->width) return filterBadParameters;

    gDeliveries++;
    // Counting from 1 lets 0 mean "off": with cancelAtTile at 3 the first two deliveries go
    // through and the third returns the cancel.
    if (gOptions.cancelAtTile && gDeliveries == gOptions.cancelAtTile) return userCanceledErr;
    if (gOptions.errorAtTile && gDeliveries == gOptions.errorAtTile) return kHostIOErr;

    // Rows padded to 16 bytes, as an editor's tile buffers are: a plug-in
    // must follow outRowBytes, not assume packed rows.
    const int n = hi - lo + 1, bytesPerSample = gDocument->depth / 8;
    // Adding 15 and clearing the low four bits rounds up to 16: 100 pixels of three 8-bit planes
    // take 300 bytes and get rows of 304.
    const size_t rowBytes = ((size_t)(r.right - r.left) * n * bytesPerSample + 15) & ~(size_t)15;
    // outRowBytes is a 32-bit field, so a longer row could not be described to the plug-in.
    if (rowBytes > INT32_MAX) return filterBadParameters;
    const size_t need = rowBytes * (size_t)(r.bottom - r.top);
    // Growing may move the buffer and the next delivery overwrites it, so outData is good only
    // until the next call.
    if (gTileBuffer.size() < need) gTileBuffer.resize(need);

    // A source that cannot give the rows (a damaged file, a failed read)
    // fails the delivery with its own code.
    OSErr err = gDocument->copyRect(gDocument->source, r, lo, n, gTileBuffer.data(), rowBytes);
    // outData and outRowBytes are still cleared at this point, so the plug-in cannot take
    // half-filled rows for a delivery.
    if (err != noErr) return err;
    gRecord.outData = gTileBuffer.data();
    gRecord.outRowBytes = (int32_t)rowBytes;
    return noErr;
}

// ---- The run -------------------------------------------------------------------------

static int16_t Call(PluginMainProc plugin, int16_t selector, void* record) {
    // Preset to 0, so a plug-in that writes no result for a selector is taken to have succeeded.
    int16_t result = 0;
    plugin(selector, record, &gHostData, &result);
    return result;
}

// ReadRect also brings the two forms of a rectangle in step, and the test stops at the first one
// that is not empty. The plug-in ends the run by leaving all three empty.
static bool AnyRectPending(void) {
    return !IsEmpty(ReadRect(&gRecord.inRect, &gBig.inRect32)) || !IsEmpty(ReadRect(&gRecord.outRect, &gBig.outRect32)) ||
           !IsEmpty(ReadRect(&gRecord.maskRect, &gBig.maskRect32));
}

int16_t HostRunFilter(PluginMainProc plugin, const HostDocument& image, const HostRunOptions& options,
                      std::string* error) {
    error->clear();
    gFailureReason.clear();
    HostSetUpRecord(&image, options);

    int16_t result = Call(plugin, filterSelectorParameters, &gRecord);
    // Start has not run yet, so a failure in Parameters or Prepare returns without calling Finish.
    if (result != noErr) return result;
    result = Call(plugin, filterSelectorPrepare, &gRecord);
    if (result != noErr) return result;

    // A plug-in may read one tile per Continue; more calls than tiles in every
    // plane means it never says it is done.
    const int64_t tiles = (int64_t)((image.width + options.tileWidth - 1) / options.tileWidth) *
                          ((image.height + options.tileHeight - 1) / options.tileHeight);
    // Tiles are rounded up per side: 1000 x 600 with 256 x 256 tiles gives 4 x 3 = 12, and with 3
    // planes the limit is 12 x 3 + 16 = 52 calls.
    const int64_t maxContinues = tiles * image.planes + 16;

    result = Call(plugin, filterSelectorStart, &gRecord);
    if (result == noErr) {
        for (int64_t n = 0; AnyRectPending(); n++) {
            // The test comes before the call, so exactly maxContinues calls are allowed. A plug-in
            // that empties its rectangles in the last of them has finished in time.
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
    // The earlier failure wins; what Finish returns matters only when all before it went well.
    return result != noErr ? result : finish;
}

// The callback has no argument for its caller's data, so the report is left in file-level
// variables. It is copied because the plug-in's own may be gone after the call.
static void TakeRendererReport(const OrbiRendererReport* report) {
    gReport = *report;
    gReported = true;
}

// Success is judged by whether the report arrived, not by the selector's result, which is ignored.
// Prepare, Start and Finish are not called.
bool HostRunRendererReport(PluginMainProc plugin, OrbiRendererReport* report) {
    // Parameters comes before any document is described: only the suites
    // and the big-document block are set.
    memset(&gRecord, 0, sizeof gRecord);
    memset(&gBig, 0, sizeof gBig);
    gDocument = nullptr;
    gRecord.sSPBasic = &gBasicSuite;
    gRecord.bigDocumentData = &gBig;

    static OrbiRendererReportSuite1 suite = {TakeRendererReport};
    // Set only around the one call, so that OfferedSuite does not offer this suite to an ordinary
    // run.
    gRendererReport = &suite;
    gReported = false;
    Call(plugin, filterSelectorParameters, &gRecord);
    gRendererReport = nullptr;
    // The caller's report is left untouched when the plug-in gave none.
    if (gReported) *report = gReport;
    return gReported;
}

// About gets a record of its own with just the basic suite in it, so gRecord is neither read nor
// changed.
int16_t HostRunAbout(PluginMainProc plugin) {
    AboutRecord about;
    memset(&about, 0, sizeof about);
    about.sSPBasic = &gBasicSuite;
    return Call(plugin, filterSelectorAbout, &about);
}

const char* HostResultName(int16_t result) {
    switch (result) {
        case noErr: return "noErr";
        case memFullErr: return "memFullErr";
        case userCanceledErr: return "userCanceledErr";
        case filterBadParameters: return "filterBadParameters";
        case kHostIOErr: return "ioErr";
        default: return "unknown";
    }
}

// A reason from the plug-in goes first: "out of memory; the filter returned -36 (ioErr)". The line
// has no full stop, so that callers can set it inside a sentence.
std::string HostFailureLine(int16_t result) {
    std::string line = "the filter returned " + std::to_string(result) + " (" + HostResultName(result) + ")";
    return gFailureReason.empty() ? line : gFailureReason + "; " + line;
}
