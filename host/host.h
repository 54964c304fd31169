// The host program: it plays the image editor's part. It reads an image file
// (or makes the test panorama), loads the plug-in bundle and drives it through
// the filter protocol.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "../sdk/orbi_filter.h"

// ---- The document in memory -------------------------------------------------

// Interleaved samples, rows top to bottom with no padding. 16-bit samples are
// in the editor's range 0..32768, in the processor's byte order.
struct HostImage {
    int32_t width = 0, height = 0;
    int32_t channels = 0;  // 1 gray, 2 gray+alpha, 3 RGB, 4 RGBA
    int32_t depth = 8;     // bits per sample: 8 or 16
    std::vector<uint8_t> pixels;
};

inline bool HostImageHasAlpha(const HostImage& image) { return image.channels == 2 || image.channels == 4; }
inline int32_t HostImageColourPlanes(const HostImage& image) { return HostImageHasAlpha(image) ? image.channels - 1 : image.channels; }
inline size_t HostImageRowBytes(const HostImage& image) {
    return (size_t)image.width * image.channels * (image.depth / 8);
}

// ---- image_file.cpp: reading files with libvips -----------------------------

// Starts libvips once; false (with the reason) when it cannot start.
bool HostImageInit(std::string* error);
// A 16-bit file sample 0..65535 in the editor's range 0..32768, rounded.
inline uint16_t HostSample16ToEditor(uint16_t s) { return (uint16_t)(((uint32_t)s * 32768u + 32767u) / 65535u); }
// Reads a JPEG, PNG, TIFF or WebP file whole. On failure returns false with a
// one-line reason in error.
bool ReadImageFile(const char* path, HostImage* image, std::string* error);
// The most bytes of samples a read may give; larger images are refused
// before they are decoded. 0 (the default): the machine's memory.
void HostSetImageByteLimit(size_t bytes);
// Writes an 8-bit image as PNG (the test panorama).
bool WritePNGFile(const char* path, const HostImage& image, std::string* error);

// ---- test_card.cpp: the built-in test panorama -------------------------------

enum { kTestCardWidth = 4096, kTestCardHeight = 2048 };
// Fills rgb (width x height x 3 bytes, rows packed) with the test panorama:
// a colour per 45-degree sector of longitude, lighter to the north, darker to
// the south, a graticule every 15 degrees, a white equator and longitude labels.
void FillTestCard(uint8_t* rgb, int32_t width, int32_t height);
void MakeTestCard(HostImage* image);

// ---- filter_host.cpp: the filter record, the suites, advanceState, the run ---

struct HostRunOptions {
    bool hasSelection = false;
    VRect selection{};  // top, left, bottom, right in document pixels
    int16_t tileWidth = 256, tileHeight = 256;
    bool bigDocument = true;
    int cancelAtTile = 0;  // 1-based delivery that returns userCanceledErr
    int errorAtTile = 0;   // 1-based delivery that returns an I/O error
};

enum { kHostIOErr = -36 };
// Returned by the basic suite for a suite the host does not have.
enum { kHostSuiteNotFoundErr = 0x53214664 };

// One line: the document cannot be served as asked (a selection outside the
// image, a document too large for the 16-bit rectangles), or empty when it can.
std::string HostCheckDocument(const HostImage& image, const HostRunOptions& options);

// Fills the filter record for the document. The image must outlive the run.
void HostSetUpRecord(const HostImage* image, const HostRunOptions& options);
FilterRecord* HostFilterRecord(void);
BigDocumentStruct* HostBigDocument(void);
// The host's advanceState: the out rectangle of the planes asked for.
OSErr HostAdvanceState(void);
// Deliveries counted since the record was set up.
int HostDeliveryCount(void);
// Suites acquired and not yet released.
int HostSuitesHeld(void);

// Parameters, Prepare, Start, Continue while a rectangle is non-empty, and
// Finish. Returns the filter's result; a host-side failure (too many Continue
// calls) is reported in error with filterBadParameters.
int16_t HostRunFilter(PluginMainProc plugin, const HostImage& image, const HostRunOptions& options,
                      std::string* error);
// The About selector with an About record.
int16_t HostRunAbout(PluginMainProc plugin);
// "noErr", "userCanceledErr", "filterBadParameters", "ioErr" or "unknown".
const char* HostResultName(int16_t result);

// ---- plugin_loader.cpp: finding and loading the bundle -----------------------

// The plug-in library to load: --plugin PATH, else ORBISPHERICON_PLUGIN, else
// the bundle beside the program, else the installed bundle. A bundle folder
// stands for its Linux/Orbisphericon.so. Empty (with the reason) when none.
std::string HostFindPlugin(const char* optionPath, std::string* error);
// dlopen()s the library and looks up PluginMain; null with the reason.
PluginMainProc HostLoadPlugin(const std::string& libraryPath, std::string* error);
