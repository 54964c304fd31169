// The editor's side of the filter protocol, shared by every host program: the
// filter record, the suites, advanceState and the order of the selector calls.
// It knows nothing of image files: each host hands it a document source, which
// it asks for one rectangle of planes at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sdk/orbi_filter.h"

// ---- Document sources ----------------------------------------------------------

// Copies planes lo .. lo + n - 1 of rectangle r (document pixels, inside the
// document, not empty) into dst: samples interleaved, rows rowBytes apart.
// 16-bit samples are in the editor's range 0..32768, in the processor's byte
// order. A source may block here until the rows have been decoded. noErr, or
// the code that becomes the delivery's result (the source keeps its reason).
typedef OSErr (*HostCopyRectProc)(void* source, const VRect& r, int32_t lo, int32_t n, uint8_t* dst,
                                  size_t rowBytes);

// What a host serves: the document's description and its copy. Nothing here
// needs the document in memory.
struct HostDocument {
    int32_t width = 0, height = 0;
    int32_t planes = 0;  // samples a pixel: 1 gray, 2 gray+alpha, 3 RGB, 4 RGBA
    int32_t depth = 8;   // bits a sample: 8 or 16
    bool alpha = false;  // the last plane is transparency: offered as a layer
    HostCopyRectProc copyRect = nullptr;
    void* source = nullptr;
};

// ---- document_source.cpp: helpers for sources -------------------------------------

// Planes lo .. lo + n - 1 of rows of interleaved samples (channels a pixel),
// gathered into dst: what every source of interleaved samples copies.
void HostGatherPlanes(const uint8_t* src, size_t srcRowBytes, int32_t channels, int32_t depth, int32_t cols,
                      int32_t rows, int32_t lo, int32_t n, uint8_t* dst, size_t dstRowBytes);
// A 16-bit sample 0..65535 (a file's, a decoder's) in the editor's range
// 0..32768, rounded.
inline uint16_t HostSample16ToEditor(uint16_t s) { return (uint16_t)(((uint32_t)s * 32768u + 32767u) / 65535u); }

inline int32_t HostDocumentColourPlanes(const HostDocument& d) { return d.alpha ? d.planes - 1 : d.planes; }

// ---- filter_host.cpp: the filter record, the suites, advanceState, the run ------

// Following the document, for a host that can tell when its document changed
// and describe it anew: offered to the plug-in as the re-read suite while a
// run has it. changed answers at once, from a signal of the host's own
// (occasion: kOrbiRereadTick, ...Focus, ...Asked). reopen gives the document
// as it is now (it must live until the next reopen or the run's end), or
// false with a one-line reason; ended tells how its reading went, and may
// give the reason of a failed delivery. reopen may set the area to read anew
// (a selection the user changed): hasSelection and selection as the run's
// options have them, given it the run's own.
struct HostDocumentFollower {
    bool (*changed)(void* info, int32_t occasion) = nullptr;
    bool (*reopen)(void* info, const HostDocument** document, bool* hasSelection, VRect* selection,
                   std::string* reason) = nullptr;
    void (*ended)(void* info, OSErr result, std::string* reason) = nullptr;
    void* info = nullptr;
};

struct HostRunOptions {
    bool hasSelection = false;
    VRect selection{};  // top, left, bottom, right in document pixels
    int16_t tileWidth = 256, tileHeight = 256;
    bool bigDocument = true;
    int cancelAtTile = 0;  // 1-based delivery that returns userCanceledErr
    int errorAtTile = 0;   // 1-based delivery that returns an I/O error
    // One picture of a view instead of the preview: the view-picture suite is
    // offered, with this request.
    bool wantsViewPicture = false;
    OrbiViewRequest viewRequest{0, 0.0f, 0.0f, 0.0f, 800, 600, 0};
    // Where the picture goes when set: handed the plug-in's own pixels while
    // the plug-in waits, so that no copy of them is made, and its result is
    // the plug-in's. Unset: the picture is kept (HostTakenViewPicture).
    OSErr (*viewPictureSink)(void* user, const uint8_t* rgb, int32_t width, int32_t height,
                             int32_t rowBytes) = nullptr;
    void* viewPictureUser = nullptr;
    // The document's title, offered through the document-title suite when set.
    std::string documentTitle;
    // Offered as the re-read suite when set; it must outlive the run.
    const HostDocumentFollower* follower = nullptr;
    // Offered as the companion suite when set; it must outlive the run.
    const OrbiCompanionSuite2* companion = nullptr;
    // Offered as the exact-view suite when set; it must outlive the run.
    const OrbiExactViewSuite1* exactView = nullptr;
    // Offered as the exposure suite when set; it must outlive the run.
    const OrbiExposureSuite1* exposure = nullptr;
    // Offered as the pixel-value suite when set; it must outlive the run.
    const OrbiPixelValueSuite1* pixelValue = nullptr;
    // Offered as the window-place suite when set; it must outlive the run.
    const OrbiWindowPlaceSuite1* windowPlace = nullptr;
    // Offered as the level suite when set; it must outlive the run.
    const OrbiLevelSuite1* level = nullptr;
};

// The picture a run's plug-in handed over: height rows of width RGB pixels,
// packed; empty when none came (only its size when it went to a sink).
struct HostViewPicture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

enum { kHostIOErr = -36 };
// Returned by the basic suite for a suite the host does not have.
enum { kHostSuiteNotFoundErr = 0x53214664 };

// One line: the document cannot be served as asked (a selection outside the
// image, a document too large for the 16-bit rectangles), or empty when it can.
std::string HostCheckDocument(const HostDocument& document, const HostRunOptions& options);

// The memory the machine has free now, in bytes.
uint64_t HostMemoryAvailable(void);
// One line when the machine lacks the memory a run of the document needs: the
// plug-in's composite of the area and hostBytes of samples the host will
// hold; empty when it has it. available 0: what the machine has free now.
std::string HostCheckMemory(const HostDocument& document, const HostRunOptions& options, uint64_t hostBytes,
                            uint64_t available = 0);

// One line when the process's address-space limit (ulimit -v) leaves too
// little for a run: the composite of the document's area (none without a
// document) and the address space the GL driver's threads take; empty when
// there is no limit or room within it. A GL driver may crash where it is
// refused its address space, so the run must not start then.
std::string HostCheckAddressSpace(const HostDocument* document, const HostRunOptions& options);

// Fills the filter record for the document. The document (and its source)
// must outlive the run.
void HostSetUpRecord(const HostDocument* document, const HostRunOptions& options);
FilterRecord* HostFilterRecord(void);
BigDocumentStruct* HostBigDocument(void);
// The host's advanceState: the out rectangle of the planes asked for.
OSErr HostAdvanceState(void);
// Deliveries counted since the record was set up.
int HostDeliveryCount(void);
// Suites acquired and not yet released.
int HostSuitesHeld(void);
// The picture of the latest run (cleared when its record is set up).
const HostViewPicture& HostTakenViewPicture(void);

// Parameters, Prepare, Start, Continue while a rectangle is non-empty, and
// Finish. Returns the filter's result; a host-side failure (too many Continue
// calls) is reported in error with filterBadParameters.
int16_t HostRunFilter(PluginMainProc plugin, const HostDocument& document, const HostRunOptions& options,
                      std::string* error);
// Parameters with the renderer report suite offered: the renderer and the
// texture limits the plug-in would choose, without a preview. False when the
// plug-in gave no report (it could not make a GL context, or lacks the suite).
bool HostRunRendererReport(PluginMainProc plugin, OrbiRendererReport* report);
// The report as lines for a person: the screen, the figures, the GL limits
// and the texture kind (the plug-in logs the renderer line itself).
std::string HostRendererReportText(const OrbiRendererReport& report);
// The About selector with an About record.
int16_t HostRunAbout(PluginMainProc plugin);
// "noErr", "memFullErr", "userCanceledErr", "filterBadParameters", "ioErr" or
// "unknown".
const char* HostResultName(int16_t result);
// The plug-in's reason for the last run's failure, through the failure suite
// (a step of Start's own that failed); empty when it gave none.
const std::string& HostFailureReason(void);
// The line a host shows for a failed run: the plug-in's reason when it gave
// one, and the result.
std::string HostFailureLine(int16_t result);
