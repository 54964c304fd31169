// The retoucher's round trip: a view of the panorama taken out as a flat
// picture (--extract), the edited picture put back (--put-back), changing only
// the panorama pixels whose view pixels were edited, and the panorama turned
// (--rotate). Samples stay in the document's own format (8 or 16-bit, float).
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <vips/vips.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/file/file_host.h"
#include "host/file/image_file.h"
#include "host/remap/held_image.h"
#include "host/remap/remap.h"
#include "platform/whole_file.h"

namespace {

// Gives false back whatever the reason, so a caller can set the message and leave in one return
// statement.
bool Failed(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

// Returns an empty string when libvips recorded no loader, so callers can compare prefixes without
// a null check. The text belongs to the image and is valid only while the image holds it.
const char* LoaderOf(VipsImage* image) {
    const char* loader = nullptr;
    return vips_image_get_typeof(image, "vips-loader") && !vips_image_get_string(image, "vips-loader", &loader) && loader
               ? loader
               : "";
}

// The file's pixels as they are stored, read as they are asked for. Only the
// formats the host reads, in 8 or 16-bit integer or float samples; Radiance's
// shared exponents as the floats they code (coded again as they were where
// nothing changed them).
bool OpenSamples(const char* path, Held* out, std::string* error) {
    // libvips has to be ready before the first image is opened; every path that reads samples
    // comes through here.
    if (!HostImageInit(error)) return false;
    // Random access, because the remapping does not read rows strictly from top to bottom.
    Held image(vips_image_new_from_file(path, "access", VIPS_ACCESS_RANDOM, nullptr));
    if (!image.image) return Failed(error, std::string(path) + ": " + TakeVipsError());
    const std::string loader = LoaderOf(image.image);
    // compare gives 0 on a match, so this fails only when no prefix fits. Only the start of the
    // name is compared, which also accepts a loader's variants, such as pngload_source beside
    // pngload.
    if (loader.compare(0, 7, "pngload") && loader.compare(0, 8, "jpegload") && loader.compare(0, 8, "tiffload") &&
        loader.compare(0, 8, "webpload") && loader.compare(0, 7, "radload") && loader.compare(0, 11, "openexrload"))
        return Failed(error, std::string(path) + ": not a JPEG, PNG, TIFF, WebP, Radiance or OpenEXR file");
    // Coded Radiance pixels are four bytes each and would pass the 8-bit test below as ordinary
    // channels. Decoding first turns them into three float channels; the loader's name stays in
    // the metadata, so SuffixForLoader still recognises the file.
    if (image.image->Coding == VIPS_CODING_RAD) {
        VipsImage* decoded = nullptr;
        if (vips_rad2float(image.image, &decoded, nullptr)) return Failed(error, std::string(path) + ": " + TakeVipsError());
        image.Reset(decoded);
    }
    VipsImage* i = image.image;
    if (i->BandFmt != VIPS_FORMAT_UCHAR && i->BandFmt != VIPS_FORMAT_USHORT && i->BandFmt != VIPS_FORMAT_FLOAT)
        return Failed(error, std::string(path) + ": only 8 or 16-bit integer and 32-bit float samples are remapped");
    if (i->Bands < 1 || i->Bands > 4) return Failed(error, std::string(path) + ": 1 to 4 channels only");
    // The size is worked out from the header, before the samples are copied into memory: 20000 x
    // 10000 with three 16-bit channels counts as 1.2 billion bytes.
    if (VIPS_IMAGE_SIZEOF_IMAGE(i) > ImageByteLimit())
        return Failed(error, std::string(path) + ": " + std::to_string(i->Xsize) + " x " + std::to_string(i->Ysize) +
                                 " is more than this machine's memory holds");
    // The reference moves to the caller. Clearing the local holder keeps its destructor from
    // releasing the image just handed over.
    out->Reset(image.image);
    image.image = nullptr;
    return true;
}

// The same decoded whole into memory of our own (a view, which put-back
// writes into).
bool LoadSamples(const char* path, Held* out, std::string* error) {
    Held file;
    if (!OpenSamples(path, &file, error)) return false;
    // The copy holds its own samples, so the file's pipeline can be released on return. A null
    // result becomes the error on the next line.
    out->Reset(vips_image_copy_memory(file.image));
    return out->image || Failed(error, std::string(path) + ": " + TakeVipsError());
}

// Declared ahead because LoadPanorama needs it before its definition further down.
std::string SuffixForLoader(VipsImage* image);

// A panorama read once into its padded copy in memory, the one copy of it
// held; suffix: how to write it again.
bool LoadPanorama(const char* path, Held* padded, std::string* suffix, std::string* error) {
    Held file;
    if (!OpenSamples(path, &file, error)) return false;
    *suffix = SuffixForLoader(file.image);
    // The suffix is taken from the opened file above, where the loader's name is certain to be
    // present. After this call the padded copy is what callers work on, and the unpadded image is
    // released on return.
    padded->Reset(RemapPadPanorama(file.image, error));
    if (!padded->image) *error = std::string(path) + ": " + *error;
    return padded->image != nullptr;
}

// The panorama's own pixel (x, y) in its padded copy.
inline uint8_t* PanoramaAt(VipsImage* padded, int32_t x, int32_t y) {
    // Needs an image whose pixels are in memory. A row in the padded copy is longer than the
    // panorama's own by two margins, so step between rows by calling this again, not by adding the
    // panorama's width.
    return (uint8_t*)VIPS_IMAGE_ADDR(padded, x + kRemapMargin, y + kRemapMargin);
}
inline int32_t PanoramaWidth(VipsImage* padded) { return padded->Xsize - 2 * kRemapMargin; }
inline int32_t PanoramaHeight(VipsImage* padded) { return padded->Ysize - 2 * kRemapMargin; }

// ---- The checksum of a document's samples ------------------------------------

enum { kChecksumRows = 64 };

// Multiplying by an odd number and folding the high bits down can both be undone, so for the same
// h two different words never give the same result. The order of the words counts too.
uint64_t Mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// Takes eight bytes at a time and then the leftovers one by one: a 10-byte row makes one word and
// two single bytes. The hash passes from row to row, so rows must come in the same order and
// length each time for checksums to compare.
uint64_t HashBytes(uint64_t h, const uint8_t* p, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        // Copied rather than read through a cast pointer, since a row of 3-byte pixels need not
        // start on an 8-byte boundary.
        uint64_t w;
        memcpy(&w, p + i, 8);
        h = Mix(h, w);
    }
    for (; i < size; i++) h = Mix(h, p[i]);
    return h;
}

// Shared by all the workers: the first three fields are only read while they run, and each band
// writes its own slot, so no lock is taken.
struct ChecksumJob {
    VipsImage* padded;
    int32_t height;
    size_t rowBytes;
    std::vector<uint64_t> bands;  // one a kChecksumRows rows
};

// Here top and bottom count bands, not pixel rows.
void ChecksumRows(void* user, int32_t top, int32_t bottom) {
    ChecksumJob& job = *static_cast<ChecksumJob*>(user);
    for (int32_t band = top; band < bottom; band++) {
        // The band's number goes into its seed, so equal rows in two different bands start from
        // different states.
        uint64_t h = 0x6A09E667F3BCC908ull ^ (uint64_t)band;
        // The last band may be short: with 1000 rows, band 15 covers rows 960 to 999.
        for (int32_t y = band * kChecksumRows; y < std::min<int32_t>(job.height, (band + 1) * kChecksumRows); y++)
            h = HashBytes(h, PanoramaAt(job.padded, 0, y), job.rowBytes);
        job.bands[band] = h;
    }
}

// 64 bits over every sample of the panorama, in bands of rows on all cores
// (the same bands whatever the cores).
uint64_t Checksum(VipsImage* padded) {
    ChecksumJob job;
    job.padded = padded;
    job.height = PanoramaHeight(padded);
    // Only the panorama's own width is hashed; the margins are left out of the checksum.
    job.rowBytes = VIPS_IMAGE_SIZEOF_PEL(padded) * PanoramaWidth(padded);
    // Rounded up so that a partial band is counted: 1000 rows give (1000 + 63) / 64 = 16 bands.
    const int32_t bands = (job.height + kChecksumRows - 1) / kChecksumRows;
    job.bands.assign(bands, 0);
    RemapInBands(bands, ChecksumRows, &job);
    // Size, channels and sample format are mixed in as well, so the same bytes under another shape
    // give another start. Three 16-bit channels, for instance, enter as 3 * 256 + 2 = 770.
    uint64_t h = Mix((uint64_t)PanoramaWidth(padded) << 32 | (uint32_t)job.height,
                     (uint64_t)padded->Bands << 8 | padded->BandFmt);
    // Combined in band order after all the workers are done, which keeps the result independent of
    // which band finished first.
    for (uint64_t b : job.bands) h = Mix(h, b);
    return h;
}

// ---- The view's note in the extracted file -------------------------------------

const char kNoteKey[] = "orbisphericon";  // the PNG text chunk's keyword
const char kNotePrefix[] = "orbisphericon view ";

// Ties an extracted view to its panorama: where the view looked and its size, plus the size and
// checksum of the document it came from. HostExtractView fills it and HostPutViewBack checks it.
struct ViewNote {
    RemapView view;
    int32_t documentWidth = 0, documentHeight = 0;
    unsigned long long checksum = 0;
};

// Seventeen significant digits bring each double back exactly, so put-back can compute the very
// same view. The layout must stay in step with the sscanf pattern in ParseNote, or views already
// extracted can no longer be read.
std::string NoteText(const ViewNote& n) {
    char text[256];
    snprintf(text, sizeof text, "%syaw=%.17g pitch=%.17g roll=%.17g fov=%.17g size=%dx%d document=%dx%d checksum=%016llx",
             kNotePrefix, n.view.yaw, n.view.pitch, n.view.roll, n.view.fov, (int)n.view.width, (int)n.view.height,
             (int)n.documentWidth, (int)n.documentHeight, n.checksum);
    return text;
}

// May leave some fields filled when it returns false, so the note counts only on true.
// HostPutViewBack relies on its --view branch to overwrite the whole view in that case.
bool ParseNote(const char* text, ViewNote* n) {
    if (strncmp(text, kNotePrefix, sizeof kNotePrefix - 1) != 0) return false;
    int w, h, dw, dh;
    // All nine values must be read; a note cut short is refused.
    if (sscanf(text + sizeof kNotePrefix - 1, "yaw=%lf pitch=%lf roll=%lf fov=%lf size=%dx%d document=%dx%d checksum=%llx",
               &n->view.yaw, &n->view.pitch, &n->view.roll, &n->view.fov, &w, &h, &dw, &dh, &n->checksum) != 9)
        return false;
    n->view.width = w, n->view.height = h, n->documentWidth = dw, n->documentHeight = dh;
    // The text may have passed through other programs, so the values are checked before any
    // geometry is computed from them: finite angles, a field of view strictly between 0 and 180,
    // and positive sizes.
    return isfinite(n->view.yaw) && isfinite(n->view.pitch) && isfinite(n->view.roll) && n->view.fov > 0.0 &&
           n->view.fov < 180.0 && w > 0 && h > 0 && dw > 0 && dh > 0;
}

// Callback for vips_image_map, which stops at the first non-null result; returning the image just
// means found. A field that does not parse lets the search go on.
void* FindNote(VipsImage* image, const char* field, GValue*, void* a) {
    const char* text = nullptr;
    const std::string name = field;
    // PNG text fields are named png-comment-, a number, a dash and the keyword. The number is
    // ignored, because an editor that adds or reorders comments can change it.
    const bool png = name.compare(0, 12, "png-comment-") == 0 && name.size() > sizeof kNoteKey &&
                     name.compare(name.size() - (sizeof kNoteKey - 1), std::string::npos, kNoteKey) == 0;
    if ((png || name == VIPS_META_IMAGEDESCRIPTION) && !vips_image_get_string(image, field, &text) && text &&
        ParseNote(text, static_cast<ViewNote*>(a)))
        return image;
    return nullptr;
}

// ---- Files written whole -------------------------------------------------------

// The image encoded as suffix says (".png[bitdepth=16]") straight into the
// file that takes path's name once it is complete.
bool WriteEncoded(VipsImage* image, const char* path, const std::string& suffix, std::string* error) {
    // The encoder reads its source while this file is being written. As path gets its new content
    // only at the commit, a picture can be written over the file it is still being read from.
    PlatformWholeFile file;
    if (!PlatformWholeFileBegin(&file, path)) return Failed(error, std::string(path) + ": " + strerror(file.error));
    VipsTarget* target = vips_target_new_to_descriptor(file.fd);
    const bool encoded = target && !vips_image_write_to_target(image, suffix.c_str(), target, nullptr);
    // Released before the commit or the abandon, so the target is finished with the descriptor by
    // then.
    if (target) g_object_unref(target);
    if (!encoded) {
        PlatformWholeFileAbandon(&file);
        return Failed(error, std::string(path) + ": " + TakeVipsError());
    }
    if (PlatformWholeFileCommit(&file, nullptr, true)) return true;
    PlatformWholeFileAbandon(&file);
    return Failed(error, std::string(path) + ": " + strerror(file.error));
}

// The same file's bytes, as they are, at path.
bool CopyFile(const char* from, const char* path, std::string* error) {
    // Everything is read before the output is begun, so a read error leaves nothing at path
    // touched.
    std::vector<uint8_t> bytes;
    FILE* in = fopen(from, "rb");
    if (!in) return Failed(error, std::string(from) + ": " + strerror(errno));
    uint8_t buffer[1 << 16];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it must be asked before fclose.
    const bool readError = ferror(in);
    fclose(in);
    if (readError) return Failed(error, std::string(from) + ": could not be read");
    PlatformWholeFile file;
    if (PlatformWholeFileBegin(&file, path) && PlatformWholeFileWrite(&file, bytes.data(), bytes.size()) &&
        PlatformWholeFileCommit(&file, nullptr, true))
        return true;
    PlatformWholeFileAbandon(&file);
    return Failed(error, std::string(path) + ": " + strerror(file.error));
}

// Ignores case, so view.PNG counts as .png. The length test keeps the pointer from starting before
// a name shorter than the ending.
bool EndsWith(const char* path, const char* end) {
    const size_t n = strlen(path), m = strlen(end);
    return n >= m && strcasecmp(path + n - m, end) == 0;
}

// The saver for a document of that loader, in its depth: a JPEG at a high
// quality (its samples were never exact), WebP lossless; none for OpenEXR,
// which libvips reads but cannot write.
std::string SuffixForLoader(VipsImage* image) {
    const std::string loader = LoaderOf(image);
    if (loader.compare(0, 11, "openexrload") == 0) return "";
    if (loader.compare(0, 7, "radload") == 0) return ".hdr";
    if (loader.compare(0, 7, "pngload") == 0)
        return image->BandFmt == VIPS_FORMAT_USHORT ? ".png[bitdepth=16]" : ".png[bitdepth=8]";
    if (loader.compare(0, 8, "jpegload") == 0) return ".jpg[Q=95]";
    if (loader.compare(0, 8, "webpload") == 0) return ".webp[lossless]";
    // Only TIFF is left here for an image from OpenSamples, which refuses other loaders.
    return ".tif";
}

// A Radiance panorama written back: the file's own RGBE where the put-back
// left a pixel's floats as they were (the floats coded again need not give
// the same bytes), the new ones coded elsewhere.
bool KeepRadianceBytes(const char* imagePath, VipsImage* written, Held* out, std::string* error) {
    // Opened again because the panorama in memory holds only decoded floats; the original coded
    // bytes come from the file itself.
    Held coded(vips_image_new_from_file(imagePath, nullptr));
    if (!coded.image) return Failed(error, std::string(imagePath) + ": " + TakeVipsError());
    // Without matching coded pixels there is nothing to keep, so the floats go out as they are.
    // The extra reference matters: the caller's Reset releases its old one on this same image.
    if (coded.image->Coding != VIPS_CODING_RAD || coded.image->Xsize != written->Xsize ||
        coded.image->Ysize != written->Ysize) {
        g_object_ref(written);
        out->Reset(written);
        return true;
    }
    // Each call returns 0 on success, so the chain stops at the first failure. A pixel whose red
    // alone differs compares as 255, 0, 0, which bandor folds into one 255 and so picks the new
    // bytes. All four bytes are chosen together because the channels share an exponent. Marking
    // both sides as uncoded lets them be chosen as plain bytes; the last copy marks the result as
    // Radiance again.
    Held decoded, differs, changed, recoded, fresh, kept, chosen;
    if (vips_rad2float(coded.image, &decoded.image, nullptr) ||
        vips_notequal(written, decoded.image, &differs.image, nullptr) ||
        vips_bandor(differs.image, &changed.image, nullptr) || vips_float2rad(written, &recoded.image, nullptr) ||
        vips_copy(recoded.image, &fresh.image, "coding", VIPS_CODING_NONE, nullptr) ||
        vips_copy(coded.image, &kept.image, "coding", VIPS_CODING_NONE, nullptr) ||
        vips_ifthenelse(changed.image, fresh.image, kept.image, &chosen.image, nullptr) ||
        vips_copy(chosen.image, &out->image, "coding", VIPS_CODING_RAD, nullptr))
        return Failed(error, std::string(imagePath) + ": " + TakeVipsError());
    return true;
}

// One line for a document no panorama of can be written in its format.
bool Unwritable(const char* imagePath, const std::string& saver, std::string* error) {
    if (!saver.empty()) return false;
    *error = std::string(imagePath) + " is an OpenEXR file, which libvips cannot write: nothing written (save it as "
             "a float TIFF first)";
    return true;
}

const char* DepthName(VipsImage* i) {
    return i->BandFmt == VIPS_FORMAT_UCHAR ? "8-bit" : i->BandFmt == VIPS_FORMAT_USHORT ? "16-bit" : "float";
}

}  // namespace

bool HostExtractView(const char* imagePath, const char* outPath, const HostRetouchView& asked, std::string* error) {
    if (HostSameFile(outPath, imagePath))
        return Failed(error, std::string("--extract ") + outPath + " would write over the image itself: name another file");
    const bool png = EndsWith(outPath, ".png"), tiff = EndsWith(outPath, ".tif") || EndsWith(outPath, ".tiff");
    if (!png && !tiff) return Failed(error, std::string("--extract writes PNG or TIFF files: name it .png or .tif, not '") +
                                                outPath + "'");
    // Asked before the panorama is loaded, so an unusable output name fails early.
    if (!HostCanWritePictureFile(outPath, error)) return false;
    Held panorama;
    std::string saver;
    if (!LoadPanorama(imagePath, &panorama, &saver, error)) return false;
    VipsImage* doc = panorama.image;
    if (png && doc->BandFmt == VIPS_FORMAT_FLOAT)
        return Failed(error, std::string(imagePath) + " has float samples, which PNG cannot hold: name the view .tif");
    ViewNote note;
    note.view.yaw = asked.yaw, note.view.pitch = asked.pitch, note.view.fov = asked.fov;
    // Width and height asked for are taken as a pair; otherwise the size follows from the
    // panorama's height and the field of view.
    if (asked.width > 0) note.view.width = asked.width, note.view.height = asked.height;
    else RemapViewSizeForPanorama(PanoramaHeight(doc), note.view.fov, &note.view.width, &note.view.height);
    note.documentWidth = PanoramaWidth(doc), note.documentHeight = PanoramaHeight(doc);
    note.checksum = Checksum(doc);
    Held view(RemapExtractView(doc, note.view, error));
    if (!view.image) return false;
    const std::string text = NoteText(note);
    if (png) vips_image_set_string(view.image, (std::string("png-comment-0-") + kNoteKey).c_str(), text.c_str());
    else vips_image_set_string(view.image, VIPS_META_IMAGEDESCRIPTION, text.c_str());
    // The view keeps the panorama's depth, since put-back refuses one whose sample format differs.
    const std::string suffix = png ? (doc->BandFmt == VIPS_FORMAT_USHORT ? ".png[bitdepth=16]" : ".png[bitdepth=8]")
                                   : ".tif";
    if (!WriteEncoded(view.image, outPath, suffix, error)) return false;
    printf("extracted a %d x %d %s view of %s: yaw %g, pitch %g, fov %g\n", (int)note.view.width, (int)note.view.height,
           DepthName(doc), imagePath, note.view.yaw, note.view.pitch, note.view.fov);
    return true;
}

bool HostPutViewBack(const char* viewPath, const char* imagePath, const char* outPath, const HostRetouchView& asked,
                     std::string* error) {
    // Only the view is protected here. The panorama itself may be the output, which updates it in
    // place.
    if (HostSameFile(outPath, viewPath))
        return Failed(error, std::string("--output ") + outPath + " is the view itself: name the panorama's file");
    if (!HostCanWritePictureFile(outPath, error)) return false;
    Held edited;
    if (!LoadSamples(viewPath, &edited, error)) return false;
    ViewNote note;
    const bool noted = vips_image_map(edited.image, FindNote, &note) != nullptr;
    if (!noted && !asked.given)
        return Failed(error, std::string(viewPath) + " holds no view of orbisphericon's (no --extract note): give its --view");
    // A --view given by hand overrides the noted direction, but a noted size stays, so a resized
    // view is still caught below.
    if (asked.given) {
        note.view.yaw = asked.yaw, note.view.pitch = asked.pitch, note.view.roll = 0.0, note.view.fov = asked.fov;
        if (!noted) note.view.width = edited.image->Xsize, note.view.height = edited.image->Ysize;
    }
    if (edited.image->Xsize != note.view.width || edited.image->Ysize != note.view.height)
        return Failed(error, std::string(viewPath) + " is " + std::to_string(edited.image->Xsize) + " x " +
                                 std::to_string(edited.image->Ysize) + ", the view was taken out at " +
                                 std::to_string(note.view.width) + " x " + std::to_string(note.view.height) +
                                 ": put back a view at its own size");
    Held panorama;
    std::string saver;
    if (!LoadPanorama(imagePath, &panorama, &saver, error) || Unwritable(imagePath, saver, error)) return false;
    VipsImage* doc = panorama.image;
    const int32_t width = PanoramaWidth(doc), height = PanoramaHeight(doc);
    const bool sized = width == note.documentWidth && height == note.documentHeight;
    // The checksum is computed only when the sizes agree. Once a put-back has changed the
    // panorama's samples, other views taken out earlier no longer match and have to be extracted
    // again. A view without a note skips this check.
    if (noted && (!sized || Checksum(doc) != note.checksum))
        return Failed(error, std::string(viewPath) + " was not taken out of " + imagePath + " as it is now (" +
                                 (!sized
                                      ? "its size differs"
                                      : "its pixels differ") +
                                 "): nothing written");
    VipsImage* e = edited.image;
    // Editors may add an alpha channel on saving, so one channel more is accepted: four in the
    // view for a three-channel panorama.
    const bool extraAlpha = e->Bands == doc->Bands + 1;
    if (e->BandFmt != doc->BandFmt || (e->Bands != doc->Bands && !extraAlpha))
        return Failed(error, std::string(viewPath) + " is " + DepthName(e) + " with " + std::to_string(e->Bands) +
                                 " channels, the document " + DepthName(doc) + " with " + std::to_string(doc->Bands) +
                                 ": save the view as it was taken out");

    // The untouched view, taken out again: what differs from it was edited.
    Held original(RemapExtractView(doc, note.view, error));
    if (!original.image) return false;
    int64_t edits = 0, changes = 0;
    // Writes the changed pixels into the padded panorama in memory; doc is what gets saved below.
    if (!RemapPutViewBack(doc, note.view, original.image, e, &edits, &changes, error)) return false;
    // With no edits the file is copied byte for byte instead of encoded again, which would cost a
    // JPEG some quality.
    if (edits == 0) {
        if (HostSameFile(outPath, imagePath)) {
            printf("no pixel of %s was edited: %s is left as it is\n", viewPath, imagePath);
            return true;
        }
        if (!CopyFile(imagePath, outPath, error)) return false;
        printf("no pixel of %s was edited: %s copied to %s as it is\n", viewPath, imagePath, outPath);
        return true;
    }
    // Both views are finished with, and their memory is freed before encoding. The pointer e must
    // not be used from here on.
    original.Reset(nullptr);
    edited.Reset(nullptr);
    Held written;
    // Cuts the margins off again, leaving the panorama at its own size.
    if (vips_extract_area(doc, &written.image, kRemapMargin, kRemapMargin, width, height, nullptr))
        return Failed(error, TakeVipsError());
    if (saver == ".hdr") {
        Held radiance;
        if (!KeepRadianceBytes(imagePath, written.image, &radiance, error)) return false;
        // Ownership moves from one holder to the other; without clearing the first, the image
        // would be released twice.
        written.Reset(radiance.image);
        radiance.image = nullptr;
    }
    if (!WriteEncoded(written.image, outPath, saver, error)) return false;
    printf("put back %lld edited view pixels: %lld panorama pixels changed, written to %s\n", (long long)edits,
           (long long)changes, outPath);
    return true;
}

// Every pixel is resampled, so unlike put-back nothing of the old coding is kept: a Radiance
// panorama is coded anew throughout.
bool HostRotatePanorama(const char* imagePath, const char* outPath, double yaw, double pitch, double roll,
                        std::string* error) {
    if (!HostCanWritePictureFile(outPath, error)) return false;
    Held panorama;
    std::string saver;
    if (!LoadPanorama(imagePath, &panorama, &saver, error) || Unwritable(imagePath, saver, error)) return false;
    Held turned(RemapRotatePanorama(panorama.image, yaw, pitch, roll, error));
    if (!turned.image) return false;
    // Drops this function's hold on the source before encoding, so that both panoramas need not
    // stay in memory on its account.
    panorama.Reset(nullptr);
    if (!WriteEncoded(turned.image, outPath, saver, error)) return false;
    printf("turned %s by yaw %g, pitch %g, roll %g: written to %s\n", imagePath, yaw, pitch, roll, outPath);
    return true;
}
