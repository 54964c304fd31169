// What the pieces of the image-file reader share: libvips's start and its
// errors, the file held open, the pipeline that brings its samples to ours,
// and the file served on demand. Private to host/file/; the host's own
// interface is file_host.h.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/common/host_common.h"
#include "host/file/file_host.h"

// ---- vips_start.cpp: libvips, its errors, the memory a picture may take -------

// The most bytes of samples one picture may take (HostSetImageByteLimit).
size_t ImageByteLimit(void);
// libvips's error buffer, first line, without its trailing newline.
std::string TakeVipsError(void);

inline bool Fail(std::string* error, const char* path, const std::string& why) {
    *error = std::string(path) + ": " + why;
    return false;
}

// Holds one reference; Set() drops the old one and counts the steps.
struct VipsRef {
    VipsImage* image = nullptr;
    int steps = 0;
    ~VipsRef() { Set(nullptr); }
    void Set(VipsImage* next) {
        if (image) g_object_unref(image);
        image = next;
        steps += next != nullptr;
    }
};

// A JPEG whose pipeline is its decode and at most the profile's transform
// can be decoded in bands beside it: the profile (empty when none is applied).
struct PlainJpeg {
    bool plain = false;
    std::vector<uint8_t> profile;
};

// Runs one libvips step on *ref; on success the result replaces it.
template <typename Op>
bool Step(VipsRef* ref, const char* path, std::string* error, Op op) {
    VipsImage* out = nullptr;
    if (op(ref->image, &out) != 0) return Fail(error, path, TakeVipsError());
    ref->Set(out);
    return true;
}

// Bits of one sample as the pipeline gives it: float samples (32) are
// served at 8 bits through the exposure.
inline int32_t SampleDepthOf(VipsBandFormat f) { return f == VIPS_FORMAT_USHORT ? 16 : f == VIPS_FORMAT_FLOAT ? 32 : 8; }
inline int32_t ServedDepth(int32_t depth) { return depth == 32 ? 8 : depth; }
// Planes of the file's samples as the document serves them.
inline void ServePlanes(const uint8_t* src, size_t srcRowBytes, int32_t channels, int32_t depth, int32_t cols,
                        int32_t rows, int32_t lo, int32_t n, uint8_t* dst, size_t dstRowBytes) {
    if (depth == 32)
        HostExposeFloatPlanes(src, srcRowBytes, channels, cols, rows, lo, n, dst, dstRowBytes);
    else
        HostGatherPlanes(src, srcRowBytes, channels, depth, cols, rows, lo, n, dst, dstRowBytes);
}

inline void MapSamplesToEditor(uint16_t* s, size_t n) {
    for (size_t i = 0; i < n; i++) s[i] = HostSample16ToEditor(s[i]);
}

// ---- open_file.cpp: the file held open while it is read -----------------------

// Rows decoded at a time at least: fewer, larger steps through the decoder.
enum { kMinStripRows = 64 };

// The file held open while it is read: every pass reads this very file,
// through a name of its descriptor, whatever happens to its path meanwhile.
struct OpenFile {
    int fd = -1;
    struct stat st {};
    std::string loadPath;  // what libvips opens
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
};

// Only a regular file is read: a FIFO or a device would never end.
bool OpenRegularFile(const char* path, OpenFile* file, std::string* error);
// Whether the file is as it was opened: the same size and time of change.
bool FileUnchanged(const OpenFile& file);
// A libvips message about the file, naming it as the user did.
std::string ShownAs(std::string text, const OpenFile& file, const std::string& path);
// The file's first bytes, which also shows it can be read at all: the
// system's reason when it cannot.
bool ReadFileHead(int fd, unsigned char* head, size_t size, size_t* got, std::string* why);

// ---- format_sniff.cpp: the formats we do not read, by their first bytes ------

// The common name of a format we do not read, or null.
const char* UnsupportedFormatName(const unsigned char* b, size_t n);

// ---- unfinished_file.cpp: a file's own reason for failing ---------------------

// Why a file that failed to load cannot be read, in the file's own terms
// where its framing shows them; empty when the decoder's reason stands.
std::string UnfinishedFileReason(const OpenFile& file);
// libvips's reason for a failed step on the file, unless the file's own says
// more; libvips's buffer is cleared either way.
std::string FailureReason(const OpenFile& file, const std::string& path);

// ---- icc_profile.cpp: profiles that are libvips's sRGB already ----------------

// Whether an RGB profile describes the very colours of libvips's sRGB, so
// that the transform to it is the identity and is left out.
bool IsTargetSRGB(const uint8_t* p, size_t n);

// ---- gpano_place.cpp: a cropped panorama set in its full sphere ---------------

// Sets the picture of *ref where its GPano XMP says it lies; values at odds
// or a packet that cannot be parsed leave it as it is, with a line in *note.
bool PlaceByGPano(const char* path, const OpenFile& file, const char* nickname, VipsRef* ref, std::string* error,
                  std::string* note);

// ---- pipeline.cpp: the file's samples brought to ours -------------------------

// Opens the file as a pipeline of gray or RGB samples, with or without
// alpha, at 8 or 16 bits, upright and in sRGB, from its header only. Messages
// name the file as path. whole: the picture had to be turned, so libvips
// holds it whole; note: a line about the XMP; jpeg: whether the band decoder
// may read it.
bool OpenPipelineShown(const char* path, const OpenFile& file, VipsRef* ref, std::string* error,
                       bool* whole = nullptr, std::string* note = nullptr, PlainJpeg* jpeg = nullptr);
// A line about the file (its XMP) on standard error; none when empty.
void NoteLine(const std::string& note);

// ---- served_file.cpp: the file served on demand, strip by strip ---------------

struct HostImageFile {
    std::string path;
    OpenFile file;                // open until the pipelines made from it are gone
    VipsRef image;                // the pipeline, read once from the top
    VipsRegion* strip = nullptr;  // the rows decoded last: the strip cache
    int32_t stripTop = 0, stripBottom = 0;
    int32_t nextRow = 0;  // the first row the pipeline has not given yet
    int32_t width = 0, height = 0, bands = 0, depth = 8;  // 8, 16, or 32 for float
    bool whole = false;  // turned upright: libvips holds the decoded picture
    PlainJpeg jpeg;      // decoded ahead in bands where libjpeg reads it so
    std::string error;
    // Decoded ahead (HostDecodeImageFileAhead): the picture, filled from the
    // top by a thread of the host's while the plug-in reads what is there.
    bool ahead = false;
    std::unique_ptr<uint8_t[]> pixels;
    std::thread decoder;
    std::mutex lock;
    std::condition_variable changed;
    int32_t rowsDecoded = 0;  // the rows of pixels that hold the picture (guarded by lock)
    // Float samples once decoded whole: their 8-bit samples at the exposure
    // of that generation, made on all cores, a plane a channel (channel c's
    // width x height bytes at c x width x height).
    std::unique_ptr<uint8_t[]> exposed;
    unsigned exposedGeneration = 0;
    std::thread exposer;  // exposing the picture ahead (HostExposeImageFileAhead)
    // The same interleaved, for the exact view's draw, made once it is asked for.
    std::unique_ptr<uint8_t[]> exposedPixels;
    unsigned exposedPixelsGeneration = 0;
    bool failed = false, stopping = false;
    std::string decodeError;
};

void DropStrip(HostImageFile* f);
// Decodes rows top .. at least bottom into the strip; false with f->error.
bool ReadStrip(HostImageFile* f, int32_t top, int32_t bottom);
// A float file decoded whole, at the exposure now, in 8-bit planes (held
// until the exposure changes); null where memory is short.
const uint8_t* FileExposedPicture(HostImageFile* f);
// The same as interleaved 8-bit pixels (held as well); null where memory is short.
const uint8_t* FileExposedPixels(HostImageFile* f);
inline size_t FileRowBytes(const HostImageFile* f) { return (size_t)f->width * f->bands * (f->depth / 8); }
