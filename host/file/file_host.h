// The file host: it plays the image editor's part for an image file (or the
// test panorama), served to the plug-in through the protocol library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/common/host_exposure.h"
#include "host/protocol/protocol.h"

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

// ---- image_document.cpp: an image in memory served as a document -------------

// The image as a document source; the image must outlive it.
HostDocument HostImageDocument(const HostImage* image);
// The protocol's calls for an image in memory (tests, the test panorama).
std::string HostCheckDocument(const HostImage& image, const HostRunOptions& options);
void HostSetUpRecord(const HostImage* image, const HostRunOptions& options);
int16_t HostRunFilter(PluginMainProc plugin, const HostImage& image, const HostRunOptions& options,
                      std::string* error);

// ---- Reading files with libvips (the pieces in image_file.h) ------------------

// Starts libvips once; false (with the reason) when it cannot start.
bool HostImageInit(std::string* error);
// Reads a JPEG, PNG, TIFF or WebP file whole. On failure returns false with a
// one-line reason in error.
bool ReadImageFile(const char* path, HostImage* image, std::string* error);
// The most bytes of samples a whole read may give; larger images are refused
// before they are decoded. 0 (the default): the machine's memory.
void HostSetImageByteLimit(size_t bytes);

// A file served on demand: opened from its header, its rows decoded as the
// plug-in asks for them, so that the decoded image is never held whole.
struct HostImageFile;
// Opens the file and describes it in document (whose source it becomes);
// null with a one-line reason when it cannot be read.
HostImageFile* HostOpenImageFile(const char* path, HostDocument* document, std::string* error);
void HostCloseImageFile(HostImageFile* file);
// Decodes the whole file on a thread of the host's from now on, into memory
// held until the file is closed; a copy then waits for its rows and serves
// them from there, so that the plug-in works on the rows decoded so far while
// the rest are decoded. A damage found later fails the copy that waits for
// it. False (with a one-line reason) when the picture cannot be held.
bool HostDecodeImageFileAhead(HostImageFile* file, std::string* error);
// Why a copy failed (the file's damage, in one line), empty when none did.
const std::string& HostImageFileError(const HostImageFile* file);
// Bytes of samples the file holds while it is served in tiles tileHeight
// rows high: a strip, or the whole picture when it had to be turned or is
// decoded ahead.
uint64_t HostImageFileHeldBytes(const HostImageFile* file, int32_t tileHeight);
// ---- The exposure of float files (host/common/host_exposure.h) ---------------

// The same on a file's float picture decoded ahead (waiting for it); false,
// leaving *ev, for any other file.
bool HostMeterImageFile(HostImageFile* file, const HostExposureView& view, float* ev);
// A float file decoded whole: its picture exposed at the exposure now on a
// thread of the host's from now, while the plug-in begins to read it again;
// the first tile waits for it. Settle waits for that work (the exposure must
// not change under it).
void HostExposeImageFileAhead(HostImageFile* file);
void HostSettleImageFileExposure(HostImageFile* file);
// Whether the file's samples are float, served through the exposure.
bool HostImageFileIsFloat(const HostImageFile* file);
// The exposure suite (exposure_suite.cpp) for the runs of the file *file
// (which may change between them); the pointer must outlive the runs.
const OrbiExposureSuite1* HostExposureSuite(HostImageFile* const* file);
// The pixel-value suite (pixel_value.cpp) for the runs of the file *file:
// the values of its picture decoded ahead.
const OrbiPixelValueSuite1* HostPixelValueSuite(HostImageFile* const* file);

// The level suite (level_line.cpp) for the preview of the file imagePath
// (null, the test card: none): applying prints HostLevelCommand, writing
// nothing. The command turns IMAGE by --rotate's YAW,PITCH,ROLL into
// HostLevelledName (IMAGE-level.EXT beside it), each word quoted for the
// shell where it must be.
const OrbiLevelSuite1* HostLevelSuite(const char* imagePath);
std::string HostLevelCommand(const std::string& image, double yaw, double pitch, double roll);
std::string HostLevelledName(const std::string& image);
std::string HostShellWord(const std::string& word);

// ---- xmp_file.cpp: an image file's GPano properties, read with exiv2 ---------------

// GPano properties by name without prefix ("FullPanoWidthPixels"), as text.
typedef std::map<std::string, std::string> HostGPanoValues;
// The XMP packet exiv2 reads from the JPEG, PNG or WebP file at path (as GIMP
// does: the first of several); empty when it has none or exiv2 cannot read
// the file. On the host's main thread only, as the next.
std::string HostFileXMPPacket(const std::string& path);
// The GPano properties of an XMP packet (none for an empty one); false with
// exiv2's reason in one line when it cannot be parsed.
bool HostGPanoOfPacket(const std::string& packet, HostGPanoValues* values, std::string* why);

// ---- jpeg_bands.cpp: a sequential JPEG decoded on several threads ------------

// Whether the file is a JPEG the band decoder reads as libvips would: 8-bit
// Huffman-coded, sequential in one scan, gray or YCbCr/RGB, its header in its
// first 256 KB. Anything else (progressive, CMYK, ...) is left to libvips.
bool HostJpegDecodesInBands(int fd);
// What the band decoder calls. decoded: on the thread `worker` that decoded
// rows [top, bottom), before they are made known (false, with the reason,
// stops the decode there).
// published: the rows from the top that are done (serialised; false stops).
// finished: on each worker's thread as it ends. unchanged: once the whole
// file is read, whether it is still the file that was opened.
struct HostJpegBandCalls {
    std::function<bool(int worker, int32_t top, int32_t bottom, std::string* why)> decoded;
    std::function<bool(int32_t rows)> published;
    std::function<void(int worker)> finished;
    std::function<bool()> unchanged;
};
// Decodes the JPEG of size bytes read from fd into height rows of pixels,
// rowBytes apart, on the machine's cores. False with libjpeg's reason (or
// the system's) in one line; the rows above the damage are still decoded
// and published.
bool HostDecodeJpegInBands(int fd, size_t size, uint8_t* pixels, size_t rowBytes, int32_t height,
                           const HostJpegBandCalls& calls, std::string* why);
// The threads it uses from now on; 0 (the default): one a core, up to twelve.
void HostSetJpegDecodeThreads(int threads);
enum { kHostJpegMaxThreads = 64 };

// ---- file_follower.cpp: opening the file for a run, and following it --------

// Opens the file for a run: from its header, decoded ahead on a thread where
// the picture fits beside the composite in half the free memory, else read
// on demand. False (file null) with a one-line reason.
bool HostOpenImageForRun(const char* path, const HostRunOptions& run, HostImageFile** file, HostDocument* document,
                         std::string* error);

// Watches path as given (its folder, and each link on the way to the file)
// for saves over the file and serves the re-read suite through the callbacks: each re-read closes *file and opens the file
// anew into *file and *document (both the caller's, and left null and empty
// after a failed one). Null with the reason when the folder cannot be watched.
struct HostFileFollower;
HostFileFollower* HostFollowImageFile(const char* path, const HostRunOptions& run, HostImageFile** file,
                                      HostDocument* document, std::string* error);
const HostDocumentFollower* HostFileFollowerCallbacks(HostFileFollower* follower);
void HostStopFollowing(HostFileFollower* follower);

// ---- picture_file.cpp: the PNG files the host writes -----------------------------

// height rows of width RGB pixels, rowBytes apart, as an 8-bit RGB PNG file at
// path, written whole before it takes the name (an old file there is
// replaced only then; through a link, the file it leads to). False with the
// one-line reason, "PATH: the system's reason".
bool HostWritePictureFile(const char* path, const uint8_t* rgb, int32_t width, int32_t height, int32_t rowBytes,
                          std::string* error);
// The same onto a descriptor already open (standard output), straight in and
// left open: a later run's picture follows it. The reason names name.
bool HostWritePictureStream(int fd, const char* name, const uint8_t* rgb, int32_t width, int32_t height,
                            int32_t rowBytes, std::string* error);
// Writes an 8-bit RGB image as PNG (the test panorama), as above.
bool WritePNGFile(const char* path, const HostImage& image, std::string* error);
// Whether a file could be written at path now (the folder is there and
// writable, the name no folder's): false with the reason, as above.
bool HostCanWritePictureFile(const char* path, std::string* error);
// Whether the two paths name one file (however linked); false when either
// is not there.
bool HostSameFile(const char* a, const char* b);

// ---- test_card.cpp: the built-in test panorama -------------------------------

enum { kTestCardWidth = 4096, kTestCardHeight = 2048 };
// Fills rgb (width x height x 3 bytes, rows packed) with the test panorama:
// a colour per 45-degree sector of longitude, lighter to the north, darker to
// the south, a graticule every 15 degrees, a white equator and longitude labels.
void FillTestCard(uint8_t* rgb, int32_t width, int32_t height);
void MakeTestCard(HostImage* image);

// ---- exact_view.cpp: --render's view from the document's own pixels -----------

// The view of request (brought within the preview's limits, as the plug-in
// brings it) remapped from the whole picture of file (decoded ahead, waited
// for), or of image without a file, in 8-bit RGB, handed to sink; filtered:
// the preview's picture at rest, each pixel averaged over its footprint. False
// with a one-line reason, or with sink's result in *result. trace marks the
// picture decoded.
bool HostDrawExactView(HostImageFile* file, const HostImage* image, const OrbiViewRequest& request, bool filtered,
                       OSErr (*sink)(void*, const uint8_t*, int32_t, int32_t, int32_t), void* user,
                       void (*trace)(const char* label), std::string* error, OSErr* result);

// The preview's picture at rest (the exact-view suite), filtered, into rgb,
// rows rowBytes apart: noErr; kOrbiExactViewNotYet while the file is still being
// decoded (never waited for); memFullErr where memory is short; another
// error for a file that cannot be read whole.
OSErr HostDrawExactViewInto(HostImageFile* file, const HostImage* image, const OrbiViewRequest& request, uint8_t* rgb,
                            int32_t rowBytes);

// ---- retouch.cpp: a view taken out to edit and put back; the panorama turned -----

// The view of --view and --size (width 0: the document's own resolution at
// its centre); given: --view was on the command line.
struct HostRetouchView {
    bool given = false;
    double yaw = 0.0, pitch = 0.0, fov = 85.0;
    int32_t width = 0, height = 0;
};
// Writes the view of the image at imagePath into outPath (PNG or TIFF by its
// name, in the image's own depth), noting the view, the document's size and
// a checksum of its samples in the file; never over the image itself. False
// with a one-line reason, nothing written.
bool HostExtractView(const char* imagePath, const char* outPath, const HostRetouchView& view, std::string* error);
// Puts the edited view at viewPath back into the image it was taken from,
// written whole in the image's format and depth to outPath (which may be the
// image): only the panorama pixels whose view pixels were edited change,
// blended over a feather of 2 view pixels. The view from the file's note,
// else from view (given). False with a one-line reason, nothing written.
bool HostPutViewBack(const char* viewPath, const char* imagePath, const char* outPath, const HostRetouchView& view,
                     std::string* error);
// The panorama turned so that its view at 0,0,0 shows what yaw, pitch, roll
// showed, written to outPath in the image's format and depth.
bool HostRotatePanorama(const char* imagePath, const char* outPath, double yaw, double pitch, double roll,
                        std::string* error);
