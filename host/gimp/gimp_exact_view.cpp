// The exact-view suite in GIMP: the preview's picture at rest drawn from the
// drawable's own pixels, read whole once a reading and remapped as the file
// host remaps its picture.
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>

#include "host/gimp/gimp_host.h"
#include "host/remap/view_picture.h"

// ---- State: the drawable's pixels held for the picture at rest ----------------
// Read whole at the first request after a reading of the subject (8 bits, as
// the preview shows it: a half or float layer at the exposure it was read at), dropped by GimpDropExactPicture: the subject read
// again, the run's end.
static std::unique_ptr<uint8_t[]> gPixels;
static int32_t gWidth, gHeight, gBands;

void GimpDropExactPicture(void) {
    gPixels.reset();
    gWidth = gHeight = gBands = 0;
}

// Rows of a half or float drawable at a time: the float pixels are never
// whole beside the 8-bit ones.
enum { kFloatBandRows = 256 };

// The subject's pixels, read now if not held: noErr, memFullErr, or
// kHostIOErr where the reading left no buffer.
static OSErr HeldPixels(const GimpFollower* f) {
    if (gPixels) return noErr;
    const GimpDrawableSource& s = f->source;
    if (!s.buffer) return kHostIOErr;
    const int32_t width = s.width, height = s.height;
    // A channel or mask in its own encoding, gray in the preview; every
    // other drawable perceptual, alpha left out as the preview leaves it; a
    // half or float layer through the exposure, as it is served.
    const bool gray = HostDocumentColourPlanes(f->document) == 1;
    const int32_t bands = s.floatSamples ? s.planes : gray ? 1 : 3;
    const size_t rowBytes = (size_t)width * bands;
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[rowBytes * height]);
    if (!pixels) return memFullErr;
    if (s.floatSamples) {
        const size_t floatRowBytes = (size_t)width * s.planes * sizeof(float);
        const int32_t rows = std::min<int32_t>(height, kFloatBandRows);
        std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[floatRowBytes * rows]);
        if (!band) return memFullErr;
        for (int32_t top = 0; top < height; top += rows) {
            const int32_t n = std::min(rows, height - top);
            const GeglRectangle r = {0, top, width, n};
            gegl_buffer_get(s.buffer, &r, 1.0, s.format, band.get(), (gint)floatRowBytes, GEGL_ABYSS_NONE);
            HostExposeFloatPlanes(band.get(), floatRowBytes, s.planes, width, n, 0, s.planes,
                                  pixels.get() + (size_t)top * rowBytes, rowBytes);
        }
    } else {
        const bool linear = gray && !strncmp(babl_get_name(s.format), "Y ", 2);
        const GeglRectangle all = {0, 0, width, height};
        gegl_buffer_get(s.buffer, &all, 1.0, babl_format(gray ? (linear ? "Y u8" : "Y' u8") : "R'G'B' u8"),
                        pixels.get(), (gint)rowBytes, GEGL_ABYSS_NONE);
    }
    gPixels = std::move(pixels);
    gWidth = width, gHeight = height, gBands = bands;
    return noErr;
}

static OSErr DrawExactView(const OrbiViewRequest* request, uint8_t* rgb, int32_t rowBytes) {
    if (!request || !rgb || request->width <= 0 || request->height <= 0 || rowBytes < request->width * 3)
        return filterBadParameters;
    const GimpFollower* f = GimpCurrentFollower();
    // Only the drawable shown whole, as it is, has the preview's directions.
    if (!f || f->hasSelection || f->source.placed) return kHostIOErr;
    const OSErr held = HeldPixels(f);
    if (held != noErr) return held;
    const RemapProjection p = RemapProjectionOf(RemapViewOfRequest(*request));
    return RemapDrawViewRGB(gPixels.get(), gWidth, gHeight, gBands, 8, (size_t)gWidth * gBands, 8, p, true, rgb,
                            (size_t)rowBytes)
               ? (OSErr)noErr
               : (OSErr)memFullErr;
}

static const OrbiExactViewSuite1 kExactViewSuite = {DrawExactView};

const OrbiExactViewSuite1* GimpExactViewSuite(const GimpFollower* f) {
    return f->visible ? nullptr : &kExactViewSuite;
}
