// Image files read with libvips: JPEG, PNG, TIFF and WebP, as gray,
// gray+alpha, RGB or RGBA samples of 8 or 16 bits; read whole, or served to
// the plug-in strip by strip as it asks for rows.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/common/host_common.h"
#include "host/file/file_host.h"

static bool gVipsStarted;
static size_t gImageByteLimit;

void HostSetImageByteLimit(size_t bytes) { gImageByteLimit = bytes; }

// A file of a few bytes can claim any size: what the machine cannot hold is
// refused before its pages are touched.
static size_t ImageByteLimit(void) {
    if (gImageByteLimit) return gImageByteLimit;
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? (size_t)pages * (size_t)pageSize : SIZE_MAX;
}

// libvips's error buffer, first line, without its trailing newline.
static std::string TakeVipsError(void) {
    std::string text = vips_error_buffer();
    vips_error_clear();
    size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return text.empty() ? std::string("unknown libvips error") : text;
}

// A failed read says why in one line of our own; libvips's warnings about the
// same damage would only repeat it.
static void DropVipsWarning(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool HostImageInit(std::string* error) {
    if (gVipsStarted) return true;
    if (VIPS_INIT("orbisphericon") != 0) {
        *error = "libvips could not start: " + TakeVipsError();
        return false;
    }
    // Only the four loaders below are ever called; this keeps every other one
    // (scripted, network or rarely fuzzed formats) shut as well.
    vips_block_untrusted_set(TRUE);
    // One file is read once: a cache would only hold its pixels twice.
    vips_cache_set_max(0);
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, DropVipsWarning, nullptr);
    gVipsStarted = true;
    return true;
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

static bool Fail(std::string* error, const char* path, const std::string& why) {
    *error = std::string(path) + ": " + why;
    return false;
}

// Runs one libvips step on *ref; on success the result replaces it.
template <typename Op>
static bool Step(VipsRef* ref, const char* path, std::string* error, Op op) {
    VipsImage* out = nullptr;
    if (op(ref->image, &out) != 0) return Fail(error, path, TakeVipsError());
    ref->Set(out);
    return true;
}

static bool IsGrayInterpretation(VipsInterpretation i) {
    return i == VIPS_INTERPRETATION_B_W || i == VIPS_INTERPRETATION_GREY16;
}

static bool IsRGBInterpretation(VipsInterpretation i) {
    return i == VIPS_INTERPRETATION_sRGB || i == VIPS_INTERPRETATION_RGB16 || i == VIPS_INTERPRETATION_RGB;
}

static bool IsSixteenBitFormat(VipsBandFormat f) { return f == VIPS_FORMAT_USHORT || f == VIPS_FORMAT_SHORT; }

static int LoadWith(const char* nickname, const char* path, VipsImage** out, bool sequential = true) {
    // Truncated or damaged data fails the load rather than giving a grey band.
    // Read once from top to bottom: decoded straight into our buffer or strip,
    // with no whole-image copy of libvips's own in between.
    const VipsAccess once = sequential ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM;
    // libjpeg only warns of a damaged scan ("Corrupt JPEG data") and fills
    // the rest with grey: for JPEG a warning is the damage.
    if (!strcmp(nickname, "jpegload"))
        return vips_jpegload(path, out, "fail_on", VIPS_FAIL_ON_WARNING, "access", once, NULL);
    if (!strcmp(nickname, "pngload")) return vips_pngload(path, out, "fail_on", VIPS_FAIL_ON_ERROR, "access", once, NULL);
    if (!strcmp(nickname, "tiffload"))
        return vips_tiffload(path, out, "fail_on", VIPS_FAIL_ON_ERROR, "access", once, NULL);
    if (!strcmp(nickname, "webpload"))
        return vips_webpload(path, out, "fail_on", VIPS_FAIL_ON_ERROR, "access", once, NULL);
    return -1;
}

// The common name of a format we do not read, from the file's first bytes,
// or null. libvips keeps most of these loaders shut (or has none), so it
// could not name them.
static const char* UnsupportedFormatName(const unsigned char* b, size_t n) {
    struct Magic {
        std::string bytes;
        const char* name;
    };
    static const Magic kMagic[] = {
        {"GIF87a", "GIF"},
        {"GIF89a", "GIF"},
        {"%PDF", "PDF"},
        {std::string("\x00\x00\x00\x0cjP  ", 8), "JPEG 2000"},
        {"\xff\x4f\xff\x51", "JPEG 2000"},
        {"\xff\x0a", "JPEG XL"},
        {std::string("\x00\x00\x00\x0cJXL ", 8), "JPEG XL"},
        {"\x76\x2f\x31\x01", "OpenEXR"},
        {"#?RADIANCE", "Radiance HDR"},
        {"#?RGBE", "Radiance HDR"},
        {"SIMPLE  =", "FITS"},
        {"8BPS", "Photoshop (PSD)"},
        {std::string("\x00\x00\x01\x00", 4), "ICO"},
    };
    const std::string head(reinterpret_cast<const char*>(b), n);
    for (const Magic& m : kMagic)
        if (head.compare(0, m.bytes.size(), m.bytes) == 0) return m.name;
    // "BM", the file size, then two reserved words that are zero.
    if (n >= 26 && head.compare(0, 2, "BM") == 0 && head.compare(6, 4, std::string(4, '\0')) == 0) return "BMP";
    if (n >= 12 && head.compare(4, 4, "ftyp") == 0) {
        const std::string brand = head.substr(8, 4);
        if (brand == "avif" || brand == "avis") return "AVIF";
        for (const char* heif : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
            if (brand == heif) return "HEIF";
    }
    if (n >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' && n > 2 && isspace(b[2])) return "PNM";
    if (head.find("<svg") != std::string::npos) return "SVG";
    return nullptr;
}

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
static bool OpenRegularFile(const char* path, OpenFile* file, std::string* error) {
    struct stat st;
    if (stat(path, &st) != 0) return Fail(error, path, strerror(errno));
    if (S_ISDIR(st.st_mode)) return Fail(error, path, "is a folder, not an image file");
    if (!S_ISREG(st.st_mode)) return Fail(error, path, "is not a regular file (a FIFO, a device or a socket)");
    // Without blocking, should a FIFO have taken the file's place since.
    file->fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file->fd < 0) return Fail(error, path, strerror(errno));
    if (fstat(file->fd, &file->st) != 0) return Fail(error, path, strerror(errno));
    if (!S_ISREG(file->st.st_mode)) return Fail(error, path, "is not a regular file (a FIFO, a device or a socket)");
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(file->fd);
    struct stat same;
    const bool procNames = stat(byDescriptor.c_str(), &same) == 0 && same.st_dev == file->st.st_dev &&
                           same.st_ino == file->st.st_ino;
    file->loadPath = procNames ? byDescriptor : path;
    return true;
}

// Whether the file is as it was opened: the same size and time of change.
static bool FileUnchanged(const OpenFile& file) {
    struct stat now;
    if (fstat(file.fd, &now) != 0) return false;
    return now.st_size == file.st.st_size && now.st_mtim.tv_sec == file.st.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == file.st.st_mtim.tv_nsec;
}

// A libvips message about the file, naming it as the user did.
static std::string ShownAs(std::string text, const OpenFile& file, const std::string& path) {
    if (file.loadPath == path) return text;
    for (size_t at; (at = text.find(file.loadPath)) != std::string::npos;) text.replace(at, file.loadPath.size(), path);
    return text;
}

// Why a file that failed to load cannot be read, in the file's own terms
// where its framing shows them: a PNG whose chunks, a WebP whose RIFF size or
// a TIFF whose image directory lie beyond its end, or a TIFF that has no
// directory yet (libtiff writes it last). Empty otherwise: the decoder's
// reason stands. Only asked after a failure, so a walk through the PNG's
// chunks costs a good file nothing.
static std::string UnfinishedFileReason(const OpenFile& file) {
    struct stat now;
    if (fstat(file.fd, &now) != 0) return std::string();
    const uint64_t size = (uint64_t)now.st_size;
    const std::string endsEarly =
        "the file ends early (" + std::to_string(size) + " bytes): cut short, or still being written";
    unsigned char b[16];
    auto read = [&](uint64_t at, size_t n) { return at + n <= size && pread(file.fd, b, n, (off_t)at) == (ssize_t)n; };
    auto be32 = [&](int at) { return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3]; };
    if (!read(0, size < 16 ? (size_t)size : 16)) return std::string();
    if (size >= 8 && !memcmp(b, "\x89PNG\r\n\x1a\n", 8)) {
        // A damaged length is the decoder's to name; so is a file of a
        // million chunks that all fit.
        uint64_t at = 8;
        for (int chunks = 0; chunks < (1 << 20); chunks++) {
            if (!read(at, 8)) return endsEarly;
            const uint32_t length = be32(0);
            if (length > 0x7FFFFFFFu) return std::string();
            at += 12 + (uint64_t)length;
            if (at > size) return endsEarly;
            if (!memcmp(b + 4, "IEND", 4)) return std::string();
        }
        return std::string();
    }
    if (size >= 4 && (!memcmp(b, "II*\0", 4) || !memcmp(b, "MM\0*", 4) || !memcmp(b, "II+\0", 4) ||
                      !memcmp(b, "MM\0+", 4))) {
        const bool little = b[0] == 'I', big = b[2] == '+' || b[3] == '+';
        auto number = [&](int at, int bytes) {
            uint64_t v = 0;
            for (int i = 0; i < bytes; i++) v |= (uint64_t)b[at + i] << (8 * (little ? i : bytes - 1 - i));
            return v;
        };
        if (size < (big ? 16u : 8u)) return endsEarly;
        const uint64_t directory = big ? number(8, 8) : number(4, 4);
        if (directory == 0) return "the file is being written: its TIFF header points to no image directory yet";
        const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, nextBytes = big ? 8 : 4;
        if (directory > size || !read(directory, (size_t)countBytes)) return endsEarly;
        const uint64_t count = number(0, countBytes);
        if (count > size || directory + countBytes + count * entryBytes + nextBytes > size) return endsEarly;
        return std::string();
    }
    if (size >= 12 && !memcmp(b, "RIFF", 4) && !memcmp(b + 8, "WEBP", 4)) {
        const uint64_t riff = (uint64_t)b[4] | (uint64_t)b[5] << 8 | (uint64_t)b[6] << 16 | (uint64_t)b[7] << 24;
        return 8 + riff > size ? endsEarly : std::string();
    }
    return std::string();
}

// libvips's reason for a failed step on the file, unless the file's own says
// more; libvips's buffer is cleared either way.
static std::string FailureReason(const OpenFile& file, const std::string& path) {
    const std::string vips = ShownAs(TakeVipsError(), file, path);
    const std::string own = UnfinishedFileReason(file);
    return own.empty() ? vips : own;
}

// The file's first bytes, which also shows it can be read at all: the
// system's reason when it cannot.
static bool ReadFileHead(int fd, unsigned char* head, size_t size, size_t* got, std::string* why) {
    ssize_t n = pread(fd, head, size, 0);
    if (n < 0) {
        *why = strerror(errno);
        return false;
    }
    *got = (size_t)n;
    return true;
}

// One tag's data in an ICC profile, or an empty string when the profile
// has no such tag or names bytes it does not hold.
static std::string ProfileTag(const uint8_t* p, size_t n, const char* sig) {
    auto word = [p](size_t at) { return (uint32_t)p[at] << 24 | (uint32_t)p[at + 1] << 16 | (uint32_t)p[at + 2] << 8 | p[at + 3]; };
    if (n < 132) return std::string();
    const uint32_t count = word(128);
    for (uint32_t i = 0; i < count && 132 + 12 * (size_t)i + 12 <= n; i++) {
        const size_t entry = 132 + 12 * (size_t)i;
        const size_t at = word(entry + 4), size = word(entry + 8);
        if (memcmp(p + entry, sig, 4) == 0)
            return at <= n && size <= n - at ? std::string(reinterpret_cast<const char*>(p) + at, size) : std::string();
    }
    return std::string();
}

// Whether a file's RGB profile describes the very colours of libvips's
// sRGB, the transform's target: the same colorants and tone curves, and no
// table of its own (which would be used in their place). The transform
// between the two is then the identity, sample for sample, and is left out.
// A profile that is sRGB by another maker's numbers (slightly other
// colorants) still goes through the transform, whose rounding differs from
// the identity by one in some dark samples.
static const char* const kProfileTags[] = {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
static std::vector<std::string> gSRGBTags;  // the target's tags, read once

static bool IsTargetSRGB(const uint8_t* p, size_t n) {
    if (gSRGBTags.empty()) {
        VipsBlob* blob = nullptr;
        if (vips_profile_load("srgb", &blob, NULL) != 0 || !blob) {
            vips_error_clear();
            return false;
        }
        size_t size = 0;
        const uint8_t* data = static_cast<const uint8_t*>(vips_blob_get(blob, &size));
        for (const char* tag : kProfileTags) gSRGBTags.push_back(ProfileTag(data, size, tag));
        vips_area_unref(VIPS_AREA(blob));
    }
    if (n < 132 || memcmp(p + 16, "RGB ", 4) != 0 || memcmp(p + 20, "XYZ ", 4) != 0) return false;
    for (const char* table : {"A2B0", "A2B1", "A2B2", "B2A0", "B2A1", "B2A2", "D2B0", "D2B1", "D2B2", "D2B3"})
        if (!ProfileTag(p, n, table).empty()) return false;
    for (size_t i = 0; i < gSRGBTags.size(); i++)
        if (gSRGBTags[i].empty() || ProfileTag(p, n, kProfileTags[i]) != gSRGBTags[i]) return false;
    return true;
}

// Opens the file and adds the steps that bring its samples to gray or RGB,
// with or without alpha, at 8 or 16 bits, upright and in sRGB. Only the
// header is read here; the pixels are decoded as the result's rows are asked
// for (all at once, by libvips, for a photo that must be turned). Messages
// name the file as path; libvips reads it as file.loadPath.
// A cropped panorama whose GPano XMP says where it lies in the sphere is
// set there in its full panorama, the rest empty (zero, and transparent with
// alpha); one that spans the 0/360 seam goes on at the left edge. Values
// that are at odds, or a packet that cannot be parsed, leave the picture as
// it is, with a line in *note. exiv2 reads the packet from the file as GIMP
// does, but for a TIFF, whose one packet libvips has read already: exiv2 maps
// a TIFF into memory, and a file cut short under the mapping would end the
// host on a bus error.
static bool PlaceByGPano(const char* path, const OpenFile& file, const char* nickname, VipsRef* ref,
                         std::string* error, std::string* note) {
    std::string packet;
    if (strcmp(nickname, "tiffload") != 0) {
        packet = HostFileXMPPacket(file.loadPath);
    } else if (vips_image_get_typeof(ref->image, VIPS_META_XMP_NAME)) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (vips_image_get_blob(ref->image, VIPS_META_XMP_NAME, &data, &bytes) == 0 && data)
            packet.assign(static_cast<const char*>(data), bytes);
    }
    HostGPanoValues values;
    std::string why;
    if (!HostGPanoOfPacket(packet, &values, &why)) {
        if (note) *note = std::string(path) + ": its XMP cannot be read (" + why + "); shown as it is";
        return true;
    }
    HostPanoPlacement at;
    const HostGPanoResult result = HostGPanoPlacement(
        [&](const char* name, std::string* value) {
            const auto found = values.find(name);
            if (found == values.end()) return false;
            *value = found->second;
            return true;
        },
        ref->image->Xsize, ref->image->Ysize, &at, &why);
    if (result == kHostGPanoIgnored && note)
        *note = std::string(path) + ": its GPano placement is ignored (" + why + "); shown as it is";
    if (result != kHostGPanoPlaced) return true;
    const bool seam = at.left + ref->image->Xsize > at.fullWidth;
    return Step(ref, path, error,
                [&](VipsImage* in, VipsImage** out) {
                    return vips_embed(in, out, seam ? 0 : at.left, at.top, at.fullWidth, at.fullHeight, "extend",
                                      VIPS_EXTEND_BLACK, NULL);
                }) &&
           (!seam ||
            Step(ref, path, error, [&](VipsImage* in, VipsImage** out) { return vips_wrap(in, out, "x", at.left, "y", 0, NULL); }));
}

static bool OpenPipeline(const char* path, const OpenFile& file, VipsRef* ref, std::string* error,
                         bool* whole = nullptr, std::string* note = nullptr, PlainJpeg* jpeg = nullptr) {
    if (whole) *whole = false;
    PlainJpeg plain;
    unsigned char head[512];
    size_t headBytes = 0;
    std::string why;
    if (!ReadFileHead(file.fd, head, sizeof head, &headBytes, &why)) return Fail(error, path, why);
    if (const char* name = UnsupportedFormatName(head, headBytes))
        return Fail(error, path, std::string("unsupported image format (") + name + "); use JPEG, PNG, TIFF or WebP");
    if (!HostImageInit(error)) return false;

    const char* loader = vips_foreign_find_load(file.loadPath.c_str());
    const char* nickname = loader ? vips_nickname_find(g_type_from_name(loader)) : nullptr;
    vips_error_clear();
    if (!nickname || (strcmp(nickname, "jpegload") && strcmp(nickname, "pngload") && strcmp(nickname, "tiffload") &&
                      strcmp(nickname, "webpload"))) {
        const std::string own = UnfinishedFileReason(file);
        return Fail(error, path, !own.empty() ? own : "not an image file of a known format (JPEG, PNG, TIFF or WebP)");
    }

    VipsImage* loaded = nullptr;
    if (LoadWith(nickname, file.loadPath.c_str(), &loaded) != 0) return Fail(error, path, FailureReason(file, path));
    ref->Set(loaded);
    // Every step before the bands are cut to four works on all the file's
    // bands: a header of a few bytes can claim thousands, and rows that no
    // memory holds (libvips crashes where it cannot get them). Four bands
    // or fewer are weighed with the picture, below.
    const uint64_t loadedRowBytes = (uint64_t)ref->image->Xsize * (uint64_t)ref->image->Bands *
                                    (uint64_t)vips_format_sizeof(ref->image->BandFmt);
    if (ref->image->Bands > 4 && loadedRowBytes * kMinStripRows > ImageByteLimit() / 4)
        return Fail(error, path, "not enough memory for a " + std::to_string(ref->image->Xsize) + " x " +
                                     std::to_string(ref->image->Ysize) + " image of " +
                                     std::to_string(ref->image->Bands) + " channels");

    // A photo taken sideways says so in its EXIF orientation: turned upright,
    // which needs the whole picture, so it is loaded again for any order.
    if (vips_image_get_orientation(ref->image) > 1) {
        if (!Step(ref, path, error, [&](VipsImage*, VipsImage** out) { return LoadWith(nickname, file.loadPath.c_str(), out, false); }) ||
            !Step(ref, path, error, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, NULL); }))
            return false;
        if (whole) *whole = true;
    }

    // Colours in the file's own profile become sRGB; without one they are
    // taken as sRGB already. Gray stays gray, CMYK and Lab come below.
    const void* profile = nullptr;
    size_t profileBytes = 0;
    if (vips_image_get_typeof(ref->image, VIPS_META_ICC_NAME) && ref->image->Bands >= 3 &&
        IsRGBInterpretation(vips_image_guess_interpretation(ref->image)) &&
        !(vips_image_get_blob(ref->image, VIPS_META_ICC_NAME, &profile, &profileBytes) == 0 &&
          IsTargetSRGB(static_cast<const uint8_t*>(profile), profileBytes))) {
        const int depth = IsSixteenBitFormat(ref->image->BandFmt) ? 16 : 8;
        plain.profile.assign(static_cast<const uint8_t*>(profile), static_cast<const uint8_t*>(profile) + profileBytes);
        if (!Step(ref, path, error, [&](VipsImage* in, VipsImage** out) {
                return vips_icc_transform(in, out, "srgb", "embedded", TRUE, "depth", depth, "intent",
                                          VIPS_INTENT_RELATIVE, NULL);
            }))
            return false;
    }

    VipsBandFormat format = ref->image->BandFmt;
    if (vips_band_format_iscomplex(format)) return Fail(error, path, "complex-valued samples are not supported");

    // Packed codings (LabQ, Radiance) unpack to float first.
    if (ref->image->Coding != VIPS_CODING_NONE &&
        !Step(ref, path, error, [](VipsImage* in, VipsImage** out) { return vips_image_decode(in, out); }))
        return false;

    // Every colour space other than gray and RGB (CMYK, Lab, XYZ, scRGB, ...)
    // becomes sRGB: 16 bits for 16-bit and linear float sources, else 8.
    VipsInterpretation interp = vips_image_guess_interpretation(ref->image);
    bool wide = IsSixteenBitFormat(ref->image->BandFmt) || interp == VIPS_INTERPRETATION_scRGB ||
                interp == VIPS_INTERPRETATION_LABS;
    if (!IsGrayInterpretation(interp) && !IsRGBInterpretation(interp) && interp != VIPS_INTERPRETATION_MULTIBAND &&
        interp != VIPS_INTERPRETATION_HISTOGRAM && interp != VIPS_INTERPRETATION_MATRIX) {
        if (!vips_colourspace_issupported(ref->image))
            return Fail(error, path, std::string("unsupported colour space ") +
                                         vips_enum_nick(VIPS_TYPE_INTERPRETATION, interp));
        VipsInterpretation target = wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
        if (!Step(ref, path, error,
                  [&](VipsImage* in, VipsImage** out) { return vips_colourspace(in, out, target, NULL); }))
            return false;
        interp = target;
    }

    // Samples to 8 or 16 bits: 32-bit integers keep their top 16 bits, float
    // samples (0..1) are scaled to 16 bits, signed samples lose their negatives.
    switch (ref->image->BandFmt) {
        case VIPS_FORMAT_UCHAR:
        case VIPS_FORMAT_USHORT:
            break;
        case VIPS_FORMAT_CHAR:
            if (!Step(ref, path, error, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, NULL); }))
                return false;
            break;
        case VIPS_FORMAT_SHORT:
            if (!Step(ref, path, error, [](VipsImage* in, VipsImage** out) { return vips_cast_ushort(in, out, NULL); }))
                return false;
            break;
        case VIPS_FORMAT_UINT:
        case VIPS_FORMAT_INT:
            if (!Step(ref, path, error,
                      [](VipsImage* in, VipsImage** out) { return vips_rshift_const1(in, out, 16, NULL); }) ||
                !Step(ref, path, error, [](VipsImage* in, VipsImage** out) { return vips_cast_ushort(in, out, NULL); }))
                return false;
            break;
        default:  // float, double
            if (!Step(ref, path, error,
                      [](VipsImage* in, VipsImage** out) { return vips_linear1(in, out, 65535.0, 0.0, NULL); }) ||
                !Step(ref, path, error, [](VipsImage* in, VipsImage** out) { return vips_cast_ushort(in, out, NULL); }))
                return false;
            break;
    }

    // Gray or colour, with or without alpha; further bands are dropped.
    int bands = ref->image->Bands;
    bool gray = IsGrayInterpretation(interp) || bands < 3;
    int keep = gray ? std::min(bands, 2) : std::min(bands, 4);
    if (keep != bands &&
        !Step(ref, path, error, [&](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", keep, NULL); }))
        return false;
    if (!PlaceByGPano(path, file, nickname, ref, error, note)) return false;
    if (jpeg) {
        plain.plain = !strcmp(nickname, "jpegload") && ref->steps == (plain.profile.empty() ? 1 : 2) &&
                      (ref->image->Bands == 1 || ref->image->Bands == 3) && ref->image->BandFmt == VIPS_FORMAT_UCHAR;
        if (!plain.plain) plain.profile.clear();
        *jpeg = plain;
    }
    return true;
}

static void NoteLine(const std::string& note) {
    if (!note.empty()) fprintf(stderr, "orbisphericon: %s\n", note.c_str());
}

static bool OpenPipelineShown(const char* path, const OpenFile& file, VipsRef* ref, std::string* error,
                              bool* whole = nullptr, std::string* note = nullptr, PlainJpeg* jpeg = nullptr) {
    if (OpenPipeline(path, file, ref, error, whole, note, jpeg)) return true;
    *error = ShownAs(*error, file, path);
    return false;
}

static void MapSamplesToEditor(uint16_t* s, size_t n) {
    for (size_t i = 0; i < n; i++) s[i] = HostSample16ToEditor(s[i]);
}

bool ReadImageFile(const char* path, HostImage* image, std::string* error) {
    *image = HostImage();
    OpenFile file;
    if (!OpenRegularFile(path, &file, error)) return false;
    VipsRef ref;
    std::string note;
    if (!OpenPipelineShown(path, file, &ref, error, nullptr, &note)) return false;
    NoteLine(note);

    image->width = ref.image->Xsize;
    image->height = ref.image->Ysize;
    image->channels = ref.image->Bands;
    image->depth = ref.image->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8;
    size_t bytes = HostImageRowBytes(*image) * (size_t)image->height;
    if (bytes > ImageByteLimit()) {
        *image = HostImage();
        return Fail(error, path, "not enough memory for a " + std::to_string(ref.image->Xsize) + " x " +
                                     std::to_string(ref.image->Ysize) + " image");
    }
    try {
        image->pixels.resize(bytes);
    } catch (const std::bad_alloc&) {
        *image = HostImage();
        return Fail(error, path, "not enough memory for a " + std::to_string(ref.image->Xsize) + " x " +
                                     std::to_string(ref.image->Ysize) + " image");
    }

    // Decode straight into our buffer. libvips 8.14's worker pool can lose a
    // loader's failure (about one cut-short PNG in a hundred came back done,
    // its rows never written), but not its message: a write said to be done
    // while an error was recorded failed.
    VipsImage* memory = vips_image_new_from_memory(image->pixels.data(), bytes, image->width, image->height,
                                                   image->channels, ref.image->BandFmt);
    vips_error_clear();
    bool written = memory && vips_image_write(ref.image, memory) == 0 && !vips_error_buffer()[0];
    if (memory) g_object_unref(memory);
    if (!written) {
        std::string why = FailureReason(file, path);
        *image = HostImage();
        return Fail(error, path, why);
    }

    if (image->depth == 16) MapSamplesToEditor(reinterpret_cast<uint16_t*>(image->pixels.data()), bytes / 2);
    return true;
}

// ---- The file served on demand ------------------------------------------------------


struct HostImageFile {
    std::string path;
    OpenFile file;                // open until the pipelines made from it are gone
    VipsRef image;                // the pipeline, read once from the top
    VipsRegion* strip = nullptr;  // the rows decoded last: the strip cache
    int32_t stripTop = 0, stripBottom = 0;
    int32_t nextRow = 0;  // the first row the pipeline has not given yet
    int32_t width = 0, height = 0, bands = 0, depth = 8;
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
    bool failed = false, stopping = false;
    std::string decodeError;
};

static void DropStrip(HostImageFile* f) {
    if (f->strip) g_object_unref(f->strip);
    f->strip = nullptr;
    f->stripTop = f->stripBottom = 0;
}

static bool StripFailed(HostImageFile* f, const std::string& why) {
    f->error = f->path + ": " + ShownAs(why, f->file, f->path);
    DropStrip(f);
    return false;
}

// Decodes rows top .. at least bottom into the strip. A pipeline read
// sequentially cannot go back: rows above the last strip (the next plane's
// pass starts at the top again) are read by a new one from the file.
static bool ReadStrip(HostImageFile* f, int32_t top, int32_t bottom) {
    // A picture turned upright is held whole: read again from the top as it is.
    if (top < f->nextRow && !f->whole) {
        DropStrip(f);
        // The same file, but written to since it was opened: its rows would
        // not match the ones already served.
        if (!FileUnchanged(f->file)) return StripFailed(f, "the file changed while it was read");
        VipsRef fresh;
        std::string why;
        if (!OpenPipelineShown(f->path.c_str(), f->file, &fresh, &why)) {
            f->error = why;
            return false;
        }
        if (fresh.image->Xsize != f->width || fresh.image->Ysize != f->height || fresh.image->Bands != f->bands ||
            (fresh.image->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8) != f->depth)
            return StripFailed(f, "the file changed while it was read");
        f->image.Set(fresh.image);
        fresh.image = nullptr;
        f->nextRow = 0;
    }
    if (!f->strip) f->strip = vips_region_new(f->image.image);
    if (!f->strip) return StripFailed(f, TakeVipsError());
    const int32_t end = std::min(f->height, std::max(bottom, top + (int32_t)kMinStripRows));
    VipsRect rect = {0, top, f->width, end - top};
    if (vips_region_prepare(f->strip, &rect) != 0) return StripFailed(f, FailureReason(f->file, f->path));
    f->stripTop = top;
    f->stripBottom = end;
    f->nextRow = end;
    return true;
}

static size_t FileRowBytes(const HostImageFile* f) { return (size_t)f->width * f->bands * (f->depth / 8); }

// Waits for the rows of r and copies them from the picture decoded ahead.
static OSErr CopyDecodedRect(HostImageFile* f, const VRect& r, int32_t lo, int32_t n, uint8_t* dst, size_t rowBytes) {
    {
        std::unique_lock<std::mutex> hold(f->lock);
        f->changed.wait(hold, [&] { return f->rowsDecoded >= r.bottom || f->failed; });
        if (f->rowsDecoded < r.bottom) {
            f->error = f->decodeError;
            return kHostIOErr;
        }
    }
    const size_t srcRowBytes = FileRowBytes(f);
    const uint8_t* src = f->pixels.get() + (size_t)r.top * srcRowBytes + (size_t)r.left * f->bands * (f->depth / 8);
    HostGatherPlanes(src, srcRowBytes, f->bands, f->depth, r.right - r.left, r.bottom - r.top, lo, n, dst, rowBytes);
    return noErr;
}

static OSErr CopyFileRect(void* source, const VRect& r, int32_t lo, int32_t n, uint8_t* dst, size_t rowBytes) {
    HostImageFile* f = static_cast<HostImageFile*>(source);
    if (!f->error.empty()) return kHostIOErr;  // damaged: nothing further is served
    if (f->ahead) return CopyDecodedRect(f, r, lo, n, dst, rowBytes);
    if (!(f->strip && r.top >= f->stripTop && r.bottom <= f->stripBottom) && !ReadStrip(f, r.top, r.bottom))
        return kHostIOErr;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(VIPS_REGION_ADDR(f->strip, 0, r.top));
    const size_t srcRowBytes = VIPS_REGION_LSKIP(f->strip);
    const int32_t cols = r.right - r.left, rows = r.bottom - r.top;
    HostGatherPlanes(src + (size_t)r.left * f->bands * (f->depth / 8), srcRowBytes, f->bands, f->depth, cols, rows,
                     lo, n, dst, rowBytes);
    if (f->depth == 16)
        for (int32_t y = 0; y < rows; y++)
            MapSamplesToEditor(reinterpret_cast<uint16_t*>(dst + (size_t)y * rowBytes), (size_t)cols * n);
    return noErr;
}

HostImageFile* HostOpenImageFile(const char* path, HostDocument* document, std::string* error) {
    HostImageFile* f = new HostImageFile;
    f->path = path;
    std::string note;
    if (!OpenRegularFile(path, &f->file, error) ||
        !OpenPipelineShown(path, f->file, &f->image, error, &f->whole, &note, &f->jpeg)) {
        delete f;
        return nullptr;
    }
    NoteLine(note);
    f->width = f->image.image->Xsize;
    f->height = f->image.image->Ysize;
    f->bands = f->image.image->Bands;
    f->depth = f->image.image->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8;
    // A header can claim any size: the first rows show whether the data
    // behind it is there, before anything the size calls for is allocated.
    // (A picture to be turned is decoded whole, later, once its memory is
    // known to be there.)
    if (!f->whole && !ReadStrip(f, 0, 1)) {
        *error = f->error;
        HostCloseImageFile(f);
        return nullptr;
    }
    *document = HostDocument();
    document->width = f->width;
    document->height = f->height;
    document->planes = f->bands;
    document->depth = f->depth;
    document->alpha = f->bands == 2 || f->bands == 4;
    document->copyRect = CopyFileRect;
    document->source = f;
    return f;
}

void HostCloseImageFile(HostImageFile* file) {
    if (!file) return;
    if (file->decoder.joinable()) {
        {
            std::lock_guard<std::mutex> hold(file->lock);
            file->stopping = true;
        }
        file->decoder.join();
    }
    DropStrip(file);
    delete file;
}

// ---- The file decoded ahead ---------------------------------------------------------

// Rows top .. bottom of the strip into the picture, in the editor's range.
static void KeepStripRows(HostImageFile* f, int32_t top, int32_t bottom) {
    const size_t rowBytes = FileRowBytes(f);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(VIPS_REGION_ADDR(f->strip, 0, top));
    const size_t lskip = VIPS_REGION_LSKIP(f->strip);
    for (int32_t y = top; y < bottom; y++) {
        uint8_t* row = f->pixels.get() + (size_t)y * rowBytes;
        memcpy(row, src + (size_t)(y - top) * lskip, rowBytes);
        if (f->depth == 16) MapSamplesToEditor(reinterpret_cast<uint16_t*>(row), rowBytes / 2);
    }
}

// The trace mark of the whole picture decoded (what start-up benchmarks read).
static void TraceDecoded(void) {
    if (!getenv("ORBISPHERICON_TRACE")) return;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    fprintf(stderr, "orbi-trace file-decoded %lld -1 -1\n", (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
}

// Rows of the picture from a region libvips computed, in the editor's range;
// made known to the copies waiting for them. False stops the reading.
static int KeepDecodedRows(VipsRegion* region, VipsRect* area, void* a) {
    HostImageFile* f = static_cast<HostImageFile*>(a);
    const size_t rowBytes = FileRowBytes(f);
    const int32_t skipped = f->height - region->im->Ysize;  // the rows read at opening
    for (int32_t y = area->top; y < VIPS_RECT_BOTTOM(area); y++) {
        uint8_t* row = f->pixels.get() + (size_t)(skipped + y) * rowBytes;
        memcpy(row, VIPS_REGION_ADDR(region, 0, y), rowBytes);
        if (f->depth == 16) MapSamplesToEditor(reinterpret_cast<uint16_t*>(row), rowBytes / 2);
    }
    std::lock_guard<std::mutex> hold(f->lock);
    f->rowsDecoded = skipped + VIPS_RECT_BOTTOM(area);
    f->changed.notify_all();
    return f->stopping ? -1 : 0;
}

// The decoder's end made known: the whole picture, or the failure (why, or
// a stop) that the copies waiting for later rows fail with.
static void EndDecoding(HostImageFile* f, const std::string& why) {
    std::lock_guard<std::mutex> hold(f->lock);
    if (f->rowsDecoded >= f->height) {
        TraceDecoded();
    } else {
        f->failed = true;
        f->decodeError = f->stopping || why.empty() ? f->path + ": the reading was stopped" : why;
    }
    f->changed.notify_all();
}

// On the decoder's thread: the rows below the strip read at opening, in
// order from the top. libvips's workers run the steps after the decoder (a
// colour transform above all) on all cores, each band beside the decoding of
// the next. A failure is made known too; the copies then fail with its reason.
static void DecodeAhead(HostImageFile* f) {
    std::string why;
    const int32_t top = f->rowsDecoded;  // no other thread writes it while this one runs
    VipsImage* rest = nullptr;
    if (top < f->height) {
        bool failed = vips_extract_area(f->image.image, &rest, 0, top, f->width, f->height - top, NULL) != 0 ||
                      vips_sink_disc(rest, KeepDecodedRows, f) != 0;
        if (!failed) {
            // A loader's failure lost by libvips 8.14's workers (see
            // ReadImageFile): rows short of the end, and its message kept.
            std::lock_guard<std::mutex> hold(f->lock);
            failed = f->rowsDecoded < f->height && !f->stopping && vips_error_buffer()[0];
        }
        if (failed) why = f->path + ": " + FailureReason(f->file, f->path);
        if (rest) g_object_unref(rest);
    }
    // A thread of ours that used libvips gives back its buffers as it ends.
    vips_thread_shutdown();
    EndDecoding(f, why);
}

// On the decoder's thread: a plain JPEG decoded in bands on all cores, each
// band put through the profile's transform (where there is one) on the
// thread that decoded it, by the same libvips step as the pipeline's.
static void DecodeJpegAhead(HostImageFile* f) {
    VipsRef transformed;
    std::string why;
    const size_t rowBytes = FileRowBytes(f);
    if (!f->jpeg.profile.empty()) {
        VipsImage* memory = vips_image_new_from_memory(f->pixels.get(), rowBytes * (size_t)f->height, f->width,
                                                       f->height, f->bands, VIPS_FORMAT_UCHAR);
        if (memory) {
            memory->Type = VIPS_INTERPRETATION_sRGB;
            vips_image_set_blob_copy(memory, VIPS_META_ICC_NAME, f->jpeg.profile.data(), f->jpeg.profile.size());
            if (vips_icc_transform(memory, &transformed.image, "srgb", "embedded", TRUE, "depth", 8, "intent",
                                   VIPS_INTENT_RELATIVE, NULL) != 0)
                transformed.image = nullptr;
            g_object_unref(memory);
        }
        if (!transformed.image) why = f->path + ": " + TakeVipsError();
    }
    std::vector<VipsRegion*> regions(kHostJpegMaxThreads, nullptr);  // each used by its worker alone
    HostJpegBandCalls calls;
    calls.decoded = [&](int worker, int32_t top, int32_t bottom, std::string* failed) {
        if (!transformed.image) return true;
        VipsRegion*& region = regions[worker];
        if (!region) region = vips_region_new(transformed.image);
        VipsRect rect = {0, top, f->width, bottom - top};
        if (!region || vips_region_prepare(region, &rect) != 0) {
            *failed = TakeVipsError();
            return false;
        }
        for (int32_t y = top; y < bottom; y++)
            memcpy(f->pixels.get() + (size_t)y * rowBytes, VIPS_REGION_ADDR(region, 0, y), rowBytes);
        return true;
    };
    calls.published = [f](int32_t rows) {
        std::lock_guard<std::mutex> hold(f->lock);
        f->rowsDecoded = rows;
        f->changed.notify_all();
        return !f->stopping;
    };
    calls.finished = [&](int worker) {
        if (regions[worker]) g_object_unref(regions[worker]);
        regions[worker] = nullptr;
        vips_thread_shutdown();
    };
    calls.unchanged = [f] { return FileUnchanged(f->file); };
    std::string bandWhy;
    if (why.empty() &&
        !HostDecodeJpegInBands(f->file.fd, (size_t)f->file.st.st_size, f->pixels.get(), rowBytes, f->height, calls, &bandWhy))
        why = f->path + ": " + bandWhy;
    transformed.Set(nullptr);
    vips_thread_shutdown();
    EndDecoding(f, why);
}

static void AdviseHugePages(void* base, size_t bytes) {
    const uintptr_t huge = 2 << 20;
    const uintptr_t first = ((uintptr_t)base + huge - 1) & ~(huge - 1), end = ((uintptr_t)base + bytes) & ~(huge - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

bool HostDecodeImageFileAhead(HostImageFile* f, std::string* error) {
    if (f->whole || f->ahead) return true;  // a turned picture is decoded whole when first asked
    if (f->jpeg.plain && !HostJpegDecodesInBands(f->file.fd)) f->jpeg = PlainJpeg();
    const size_t bytes = FileRowBytes(f) * (size_t)f->height;
    if (bytes > ImageByteLimit()) return Fail(error, f->path.c_str(), "not enough memory for a " + std::to_string(f->width) + " x " + std::to_string(f->height) + " image");
    try {
        // Not cleared: every row is written before it is served, its pages
        // mapped by the decoder's thread as it goes, two megabytes a fault
        // where the system has huge pages.
        f->pixels.reset(new uint8_t[bytes]);
        AdviseHugePages(f->pixels.get(), bytes);
        // The rows read at opening, with the region of this thread that
        // holds them; decoded in bands, the JPEG's are decoded again with the rest.
        if (f->strip) {
            if (!f->jpeg.plain) KeepStripRows(f, f->stripTop, f->stripBottom);
            f->rowsDecoded = f->jpeg.plain ? 0 : f->stripBottom;
            DropStrip(f);
        }
        f->ahead = true;
        f->decoder = std::thread(f->jpeg.plain ? DecodeJpegAhead : DecodeAhead, f);
    } catch (const std::exception&) {
        f->ahead = false;
        f->pixels.reset();
        return Fail(error, f->path.c_str(), "not enough memory for a " + std::to_string(f->width) + " x " + std::to_string(f->height) + " image");
    }
    return true;
}

const std::string& HostImageFileError(const HostImageFile* file) { return file->error; }

uint64_t HostImageFileHeldBytes(const HostImageFile* f, int32_t tileHeight) {
    const uint64_t row = (uint64_t)f->width * f->bands * (f->depth / 8);
    // Decoded in bands, the file's own bytes are held as well.
    const uint64_t file = f->jpeg.plain && f->ahead ? (uint64_t)f->file.st.st_size : 0;
    return file + row * (f->whole || f->ahead ? (uint64_t)f->height : (uint64_t)std::max<int32_t>(tileHeight, kMinStripRows));
}
