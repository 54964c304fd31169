// --render's picture from the document's own pixels: the whole picture (the
// file decoded ahead on all cores, or the test panorama) remapped to the view
// by the host, at any size, with no plug-in and no GL. The view is brought
// within the preview's limits as the plug-in brings a view it is asked for.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <vips/vips.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "host/file/file_host.h"
#include "host/file/image_file.h"
#include "host/remap/projected.h"

namespace {

// The widest vertical field of view of each projection, and the narrowest.
const float kFOVMostOf[3] = {140.0f, 300.0f, 360.0f};
const float kFOVLeast = 10.0f, kFOVStart = 85.0f;
// Bytes of samples a band of rows may take before it becomes RGB.
const size_t kBandBytes = 64u << 20;

// The view the preview would draw for the request.
RemapProjectedView ViewOf(const OrbiViewRequest& r) {
    RemapProjectedView v;
    v.projection = r.projection < 3 ? (int)r.projection : (int)kRemapPerspective;
    const bool given = r.hasView != 0;
    v.view.yaw = given && isfinite(r.yaw) ? r.yaw : 0.0;
    v.view.pitch = given && isfinite(r.pitch) ? std::max(-90.0f, std::min(90.0f, r.pitch)) : 0.0;
    v.view.fov = given && !isnan(r.fieldOfView)
                     ? std::max(kFOVLeast, std::min(kFOVMostOf[v.projection], r.fieldOfView))
                     : kFOVStart;
    v.view.width = r.width;
    v.view.height = r.height;
    return v;
}

// A file's whole picture, waited for: decoded ahead (16-bit samples in the
// editor's range), or held whole by libvips where it was turned (16-bit
// samples as stored). shift: the right shift to 8 bits.
VipsImage* WholePicture(HostImageFile* f, int* shift, std::string* error) {
    if (f->whole) {
        VipsImage* memory = vips_image_copy_memory(f->image.image);
        if (!memory) *error = f->path + ": " + TakeVipsError();
        *shift = 8;
        return memory;
    }
    if (!f->ahead && !HostDecodeImageFileAhead(f, error)) return nullptr;
    {
        std::unique_lock<std::mutex> hold(f->lock);
        f->changed.wait(hold, [&] { return f->rowsDecoded >= f->height || f->failed; });
        if (f->rowsDecoded < f->height) {
            *error = f->decodeError.empty() ? f->path + ": the file could not be read to its end" : f->decodeError;
            return nullptr;
        }
    }
    if (f->depth == 32) {
        // Float samples: the picture as the exposure now shows it, as the
        // preview's reading serves it.
        const uint8_t* exposed = FileExposedPixels(f);
        if (!exposed) {
            *error = f->path + ": not enough memory for the exposed picture";
            return nullptr;
        }
        *shift = 0;
        VipsImage* image = vips_image_new_from_memory(exposed, (size_t)f->width * f->bands * (size_t)f->height,
                                                      f->width, f->height, f->bands, VIPS_FORMAT_UCHAR);
        if (!image) *error = f->path + ": " + TakeVipsError();
        return image;
    }
    *shift = 7;
    VipsImage* image = vips_image_new_from_memory(f->pixels.get(), FileRowBytes(f) * (size_t)f->height, f->width,
                                                  f->height, f->bands,
                                                  f->depth == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    if (!image) *error = f->path + ": " + TakeVipsError();
    return image;
}

// A 16-bit sample to the nearest 8-bit level; constant divisors, which the
// compiler makes a multiplication.
inline uint8_t Rounded(uint32_t v, int shift) {
    return (uint8_t)std::min<uint32_t>(255, shift == 7 ? (v * 255u + 16384u) >> 15 : (v * 255u + 32767u) / 65535u);
}

// Rows of a resampled band into 8-bit RGB: gray repeated, alpha left out
// (the preview shows the colour planes only), 16 bits shifted down, or
// rounded to the nearest level (shift 7: the editor's range, to 32768; 8: to
// 65535).
void ToRGB(const uint8_t* band, int32_t width, int32_t rows, int32_t bands, int32_t depth, int shift, bool rounded,
           uint8_t* rgb, size_t rowBytes) {
    const int colours = bands >= 3 ? 3 : 1;
    const size_t bandRowBytes = (size_t)width * bands * (depth / 8);
    for (int32_t y = 0; y < rows; y++) {
        const uint8_t* s8 = band + (size_t)y * bandRowBytes;
        const uint16_t* s16 = reinterpret_cast<const uint16_t*>(s8);
        uint8_t* d = rgb + (size_t)y * rowBytes;
        for (int32_t x = 0; x < width; x++, d += 3)
            for (int c = 0; c < 3; c++) {
                const int i = x * bands + (colours == 3 ? c : 0);
                d[c] = depth != 16 ? s8[i]
                       : rounded  ? Rounded(s16[i], shift)
                                  : (uint8_t)std::min(255, s16[i] >> shift);
            }
    }
}

}  // namespace

// The view into rgb (rows rowBytes apart) from picture, whose 16-bit samples
// come down to 8 bits by shift; filtered: averaged over each pixel's footprint
// (the preview at rest), else one cubic sample a pixel (--render). False,
// nothing drawn, where memory is short.
static bool DrawView(VipsImage* picture, int shift, const RemapProjection& p, bool filtered, uint8_t* rgb,
                     size_t rowBytes) {
    const int32_t width = p.v.view.width, height = p.v.view.height;
    // --render: one cubic sample at each pixel's centre, as Hugin's nona
    // takes, the photo's own detail, where averaged samples would soften it;
    // at rest, averaged, as a picture looked at closely must be (one sample a
    // pixel turns fine detail into a pattern where the view shrinks it). In
    // bands of rows, so that a large picture's samples in the panorama's format
    // are never whole beside its RGB.
    const int32_t bands = picture->Bands, depth = picture->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8;
    const size_t bandRowBytes = (size_t)width * bands * (depth / 8);
    const int32_t rows = (int32_t)std::max<size_t>(1, std::min<size_t>(height, kBandBytes / bandRowBytes));
    std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[bandRowBytes * rows]);
    if (!band) return false;
    for (int32_t top = 0; top < height; top += rows) {
        const int32_t bottom = std::min(height, top + rows);
        (filtered ? RemapFilterProjectedRows : RemapSampleProjectedRows)(
            VIPS_IMAGE_ADDR(picture, 0, 0), picture->Xsize, picture->Ysize, bands, depth,
            VIPS_IMAGE_SIZEOF_LINE(picture), p, top, bottom, band.get(), bandRowBytes);
        ToRGB(band.get(), width, bottom - top, bands, depth, shift, filtered, rgb + (size_t)top * rowBytes, rowBytes);
    }
    return true;
}

// The whole picture of file, or of image without one: null with the reason.
static VipsImage* PictureOf(HostImageFile* file, const HostImage* image, int* shift, std::string* error) {
    if (file) return WholePicture(file, shift, error);
    VipsImage* picture = vips_image_new_from_memory(image->pixels.data(), image->pixels.size(), image->width,
                                                    image->height, image->channels,
                                                    image->depth == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    *shift = 7;
    if (!picture) *error = TakeVipsError();
    return picture;
}

OSErr HostDrawExactViewInto(HostImageFile* file, const HostImage* image, const OrbiViewRequest& request, uint8_t* rgb,
                            int32_t rowBytes) {
    if (request.width <= 0 || request.height <= 0 || rowBytes < request.width * 3) return filterBadParameters;
    std::string error;
    if (!HostImageInit(&error)) return kHostIOErr;
    if (file) {
        // The preview never waits for the decoder: it asks again.
        std::lock_guard<std::mutex> hold(file->lock);
        if (!file->whole && (!file->ahead || file->failed || file->rowsDecoded < file->height))
            return file->ahead && !file->failed ? (OSErr)kOrbiExactViewNotYet : (OSErr)kHostIOErr;
    }
    int shift = 8;
    VipsImage* picture = PictureOf(file, image, &shift, &error);
    if (!picture) return kHostIOErr;
    const bool drawn = DrawView(picture, shift, RemapProjectionOf(ViewOf(request)), true, rgb, rowBytes);
    g_object_unref(picture);
    return drawn ? noErr : memFullErr;
}

bool HostDrawExactView(HostImageFile* file, const HostImage* image, const OrbiViewRequest& request, bool filtered,
                       OSErr (*sink)(void*, const uint8_t*, int32_t, int32_t, int32_t), void* user,
                       void (*trace)(const char* label), std::string* error, OSErr* result) {
    *result = noErr;
    if (!HostImageInit(error)) return false;
    const RemapProjection p = RemapProjectionOf(ViewOf(request));
    const int32_t width = p.v.view.width, height = p.v.view.height;
    int shift = 8;
    VipsImage* picture = PictureOf(file, image, &shift, error);
    if (!picture) return false;
    trace("picture-decoded");
    const size_t rowBytes = (size_t)width * 3;
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[rowBytes * height]);
    const bool drawn = rgb && DrawView(picture, shift, p, filtered, rgb.get(), rowBytes);
    g_object_unref(picture);
    if (!drawn) {
        *error = "not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " picture";
        return false;
    }
    *result = sink(user, rgb.get(), width, height, (int32_t)rowBytes);
    return *result == noErr;
}
