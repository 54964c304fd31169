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
// the preview shows it), dropped by GimpDropExactPicture: the subject read
// again, the run's end.
static std::unique_ptr<uint8_t[]> gPixels;
static int32_t gWidth, gHeight, gBands;

void GimpDropExactPicture(void) {
    gPixels.reset();
    gWidth = gHeight = gBands = 0;
}

// The subject's pixels, read now if not held: noErr, memFullErr, or
// kHostIOErr where the reading left no buffer.
static OSErr HeldPixels(const GimpFollower* f) {
    if (gPixels) return noErr;
    if (!f->source.buffer) return kHostIOErr;
    const int32_t width = f->source.width, height = f->source.height;
    // A channel or mask in its own encoding, gray in the preview; every
    // other drawable perceptual, alpha left out as the preview leaves it.
    const bool gray = HostDocumentColourPlanes(f->document) == 1;
    const bool linear = gray && !strncmp(babl_get_name(f->source.format), "Y ", 2);
    const int32_t bands = gray ? 1 : 3;
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[(size_t)width * height * bands]);
    if (!pixels) return memFullErr;
    const GeglRectangle all = {0, 0, width, height};
    gegl_buffer_get(f->source.buffer, &all, 1.0, babl_format(gray ? (linear ? "Y u8" : "Y' u8") : "R'G'B' u8"),
                    pixels.get(), (gint)((size_t)width * bands), GEGL_ABYSS_NONE);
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
