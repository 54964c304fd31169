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
#include "host/remap/view_picture.h"

namespace {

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

}  // namespace

// The view into rgb (rows rowBytes apart) from picture; false, nothing
// drawn, where memory is short.
static bool DrawView(VipsImage* picture, int shift, const RemapProjection& p, bool filtered, uint8_t* rgb,
                     size_t rowBytes) {
    return RemapDrawViewRGB(VIPS_IMAGE_ADDR(picture, 0, 0), picture->Xsize, picture->Ysize, picture->Bands,
                            picture->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8, VIPS_IMAGE_SIZEOF_LINE(picture), shift,
                            p, filtered, rgb, rowBytes);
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
    const bool drawn = DrawView(picture, shift, RemapProjectionOf(RemapViewOfRequest(request)), true, rgb, rowBytes);
    g_object_unref(picture);
    return drawn ? noErr : memFullErr;
}

bool HostDrawExactView(HostImageFile* file, const HostImage* image, const OrbiViewRequest& request, bool filtered,
                       OSErr (*sink)(void*, const uint8_t*, int32_t, int32_t, int32_t), void* user,
                       void (*trace)(const char* label), std::string* error, OSErr* result) {
    *result = noErr;
    if (!HostImageInit(error)) return false;
    const RemapProjection p = RemapProjectionOf(RemapViewOfRequest(request));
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
