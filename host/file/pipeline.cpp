// The pipeline that brings a file's samples to ours: gray or RGB, with or
// without alpha, 8 or 16 bits in sRGB or float in linear light, upright,
// placed by its GPano XMP.
#include <stdio.h>
#include <string.h>
#include <vips/vips.h>

#include <algorithm>
#include <string>

#include "host/file/image_file.h"

static bool IsGrayInterpretation(VipsInterpretation i) {
    return i == VIPS_INTERPRETATION_B_W || i == VIPS_INTERPRETATION_GREY16;
}

static bool IsRGBInterpretation(VipsInterpretation i) {
    return i == VIPS_INTERPRETATION_sRGB || i == VIPS_INTERPRETATION_RGB16 || i == VIPS_INTERPRETATION_RGB;
}

static bool IsSixteenBitFormat(VipsBandFormat f) { return f == VIPS_FORMAT_USHORT || f == VIPS_FORMAT_SHORT; }
static bool IsFloatFormat(VipsBandFormat f) { return f == VIPS_FORMAT_FLOAT || f == VIPS_FORMAT_DOUBLE; }

// The loaders we read, by nickname.
static bool IsOurLoader(const char* n) {
    for (const char* ours : {"jpegload", "pngload", "tiffload", "webpload", "radload", "openexrload"})
        if (!strcmp(n, ours)) return true;
    return false;
}
static const char kFormatsRead[] = "JPEG, PNG, TIFF, WebP, Radiance HDR or OpenEXR";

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
    if (!strcmp(nickname, "radload")) return vips_radload(path, out, "fail_on", VIPS_FAIL_ON_ERROR, "access", once, NULL);
    // Scanline and tiled files, through OpenEXR's RGBA interface: one part,
    // its R, G, B, A (or Y) channels at half precision; no deep data, no
    // further layers or channels.
    if (!strcmp(nickname, "openexrload"))
        return vips_openexrload(path, out, "fail_on", VIPS_FAIL_ON_ERROR, "access", once, NULL);
    return -1;
}

// The loader's nickname for a file we read (IsOurLoader), found from its
// first bytes; null with the reason otherwise.
static const char* FindLoader(const char* path, const OpenFile& file, std::string* error) {
    unsigned char head[512];
    size_t headBytes = 0;
    std::string why;
    if (!ReadFileHead(file.fd, head, sizeof head, &headBytes, &why)) {
        Fail(error, path, why);
        return nullptr;
    }
    if (const char* name = UnsupportedFormatName(head, headBytes)) {
        Fail(error, path, std::string("unsupported image format (") + name + "); use " + kFormatsRead);
        return nullptr;
    }
    if (!HostImageInit(error)) return nullptr;

    const char* loader = vips_foreign_find_load(file.loadPath.c_str());
    const char* nickname = loader ? vips_nickname_find(g_type_from_name(loader)) : nullptr;
    vips_error_clear();
    if (!nickname || !IsOurLoader(nickname)) {
        const std::string own = UnfinishedFileReason(file);
        Fail(error, path, !own.empty() ? own : std::string("not an image file of a known format (") + kFormatsRead + ")");
        return nullptr;
    }
    return nickname;
}

// The file's header loaded into *ref.
static bool LoadHeader(const char* path, const OpenFile& file, const char* nickname, VipsRef* ref,
                       std::string* error) {
    VipsImage* loaded = nullptr;
    if (LoadWith(nickname, file.loadPath.c_str(), &loaded) != 0) return Fail(error, path, FailureReason(file, path));
    ref->Set(loaded);
    // Every step before the bands are cut to four works on all the file's
    // bands: a header of a few bytes can claim thousands, and rows that no
    // memory holds (libvips crashes where it cannot get them). Four bands
    // or fewer are weighed with the picture, later.
    const uint64_t loadedRowBytes = (uint64_t)ref->image->Xsize * (uint64_t)ref->image->Bands *
                                    (uint64_t)vips_format_sizeof(ref->image->BandFmt);
    if (ref->image->Bands > 4 && loadedRowBytes * kMinStripRows > ImageByteLimit() / 4)
        return Fail(error, path, "not enough memory for a " + std::to_string(ref->image->Xsize) + " x " +
                                     std::to_string(ref->image->Ysize) + " image of " +
                                     std::to_string(ref->image->Bands) + " channels");
    return true;
}

// A photo taken sideways says so in its EXIF orientation: turned upright,
// which needs the whole picture, so it is loaded again for any order.
static bool TurnUpright(const char* path, const OpenFile& file, const char* nickname, VipsRef* ref,
                        std::string* error, bool* whole) {
    if (vips_image_get_orientation(ref->image) <= 1) return true;
    if (!Step(ref, path, error, [&](VipsImage*, VipsImage** out) { return LoadWith(nickname, file.loadPath.c_str(), out, false); }) ||
        !Step(ref, path, error, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, NULL); }))
        return false;
    if (whole) *whole = true;
    return true;
}

// Colours in the file's own profile become sRGB; without one they are
// taken as sRGB already. Gray stays gray, CMYK and Lab come later. The
// profile applied is kept in *plain.
static bool ApplyProfile(const char* path, VipsRef* ref, std::string* error, PlainJpeg* plain) {
    const void* profile = nullptr;
    size_t profileBytes = 0;
    // Float samples are taken as linear light as they are (their profiles
    // are rare, and a transform would clip them).
    if (!vips_image_get_typeof(ref->image, VIPS_META_ICC_NAME) || ref->image->Bands < 3 ||
        IsFloatFormat(ref->image->BandFmt) ||
        !IsRGBInterpretation(vips_image_guess_interpretation(ref->image)) ||
        (vips_image_get_blob(ref->image, VIPS_META_ICC_NAME, &profile, &profileBytes) == 0 &&
         IsTargetSRGB(static_cast<const uint8_t*>(profile), profileBytes)))
        return true;
    const int depth = IsSixteenBitFormat(ref->image->BandFmt) ? 16 : 8;
    plain->profile.assign(static_cast<const uint8_t*>(profile), static_cast<const uint8_t*>(profile) + profileBytes);
    return Step(ref, path, error, [&](VipsImage* in, VipsImage** out) {
        return vips_icc_transform(in, out, "srgb", "embedded", TRUE, "depth", depth, "intent", VIPS_INTENT_RELATIVE,
                                  NULL);
    });
}

// Packed codings (LabQ, Radiance) unpack to float; complex samples are refused.
static bool Unpack(const char* path, VipsRef* ref, std::string* error) {
    if (vips_band_format_iscomplex(ref->image->BandFmt)) return Fail(error, path, "complex-valued samples are not supported");
    return ref->image->Coding == VIPS_CODING_NONE ||
           Step(ref, path, error, [](VipsImage* in, VipsImage** out) { return vips_image_decode(in, out); });
}

// Every colour space other than gray and RGB (CMYK, Lab, XYZ, ...) becomes
// sRGB: 16 bits for 16-bit sources, else 8. Float gray and RGB (scRGB) stay
// as they are, linear. The interpretation the samples have then in *interp.
static bool ToGrayOrRGB(const char* path, VipsRef* ref, std::string* error, VipsInterpretation* interp) {
    *interp = vips_image_guess_interpretation(ref->image);
    if (IsFloatFormat(ref->image->BandFmt) && *interp == VIPS_INTERPRETATION_scRGB) return true;
    bool wide = IsSixteenBitFormat(ref->image->BandFmt) || *interp == VIPS_INTERPRETATION_scRGB ||
                *interp == VIPS_INTERPRETATION_LABS;
    if (IsGrayInterpretation(*interp) || IsRGBInterpretation(*interp) || *interp == VIPS_INTERPRETATION_MULTIBAND ||
        *interp == VIPS_INTERPRETATION_HISTOGRAM || *interp == VIPS_INTERPRETATION_MATRIX)
        return true;
    if (!vips_colourspace_issupported(ref->image))
        return Fail(error, path, std::string("unsupported colour space ") +
                                     vips_enum_nick(VIPS_TYPE_INTERPRETATION, *interp));
    VipsInterpretation target = wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    if (!Step(ref, path, error, [&](VipsImage* in, VipsImage** out) { return vips_colourspace(in, out, target, NULL); }))
        return false;
    *interp = target;
    return true;
}

// Samples to 8 or 16 bits or float: 32-bit integers keep their top 16 bits,
// double samples become float, signed samples lose their negatives.
static bool ToEightOrSixteenBits(const char* path, VipsRef* ref, std::string* error) {
    switch (ref->image->BandFmt) {
        case VIPS_FORMAT_UCHAR:
        case VIPS_FORMAT_USHORT:
        case VIPS_FORMAT_FLOAT:
            return true;
        case VIPS_FORMAT_CHAR:
            return Step(ref, path, error, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, NULL); });
        case VIPS_FORMAT_SHORT:
            return Step(ref, path, error, [](VipsImage* in, VipsImage** out) { return vips_cast_ushort(in, out, NULL); });
        case VIPS_FORMAT_UINT:
        case VIPS_FORMAT_INT:
            return Step(ref, path, error,
                        [](VipsImage* in, VipsImage** out) { return vips_rshift_const1(in, out, 16, NULL); }) &&
                   Step(ref, path, error, [](VipsImage* in, VipsImage** out) { return vips_cast_ushort(in, out, NULL); });
        default:  // double
            return Step(ref, path, error, [](VipsImage* in, VipsImage** out) { return vips_cast_float(in, out, NULL); });
    }
}

// Gray or colour, with or without alpha; further bands are dropped.
static bool KeepFourBands(const char* path, VipsRef* ref, std::string* error, VipsInterpretation interp) {
    int bands = ref->image->Bands;
    bool gray = IsGrayInterpretation(interp) || bands < 3;
    int keep = gray ? std::min(bands, 2) : std::min(bands, 4);
    return keep == bands ||
           Step(ref, path, error, [&](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", keep, NULL); });
}

// Whether the band decoder may read the file: a JPEG of 8-bit gray or colour
// whose pipeline is its decode and at most the profile's transform.
static PlainJpeg PlainJpegOf(const char* nickname, const VipsRef& ref, PlainJpeg plain) {
    plain.plain = !strcmp(nickname, "jpegload") && ref.steps == (plain.profile.empty() ? 1 : 2) &&
                  (ref.image->Bands == 1 || ref.image->Bands == 3) && ref.image->BandFmt == VIPS_FORMAT_UCHAR;
    if (!plain.plain) plain.profile.clear();
    return plain;
}

// Opens the file and adds the steps that bring its samples to gray or RGB,
// with or without alpha, at 8 or 16 bits in sRGB or float, upright. Only the
// header is read here; the pixels are decoded as the result's rows are asked
// for (all at once, by libvips, for a photo that must be turned). Messages
// name the file as path; libvips reads it as file.loadPath.
static bool OpenPipeline(const char* path, const OpenFile& file, VipsRef* ref, std::string* error, bool* whole,
                         std::string* note, PlainJpeg* jpeg) {
    if (whole) *whole = false;
    PlainJpeg plain;
    VipsInterpretation interp;
    const char* nickname = FindLoader(path, file, error);
    if (!nickname || !LoadHeader(path, file, nickname, ref, error) ||
        !TurnUpright(path, file, nickname, ref, error, whole) || !ApplyProfile(path, ref, error, &plain) ||
        !Unpack(path, ref, error) || !ToGrayOrRGB(path, ref, error, &interp) ||
        !ToEightOrSixteenBits(path, ref, error) || !KeepFourBands(path, ref, error, interp) ||
        !PlaceByGPano(path, file, nickname, ref, error, note))
        return false;
    if (jpeg) *jpeg = PlainJpegOf(nickname, *ref, plain);
    return true;
}

void NoteLine(const std::string& note) {
    if (!note.empty()) fprintf(stderr, "orbisphericon: %s\n", note.c_str());
}

bool OpenPipelineShown(const char* path, const OpenFile& file, VipsRef* ref, std::string* error, bool* whole,
                       std::string* note, PlainJpeg* jpeg) {
    if (OpenPipeline(path, file, ref, error, whole, note, jpeg)) return true;
    *error = ShownAs(*error, file, path);
    return false;
}
