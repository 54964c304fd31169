// The pixel-value suite of the GIMP host: a pixel of the followed drawable
// read as the preview reads it (8 or 16-bit as served, a float layer linear
// in its own colour space), and guides put through a pixel of its image.
#include "host/gimp/gimp_host.h"

static int32_t PixelValue(int32_t x, int32_t y, OrbiPixelValue* value) {
    GimpFollower* f = GimpCurrentFollower();
    if (!f || !value || !f->source.buffer) return 0;
    GimpDrawableSource* s = &f->source;
    const int32_t planes = s->planes > 4 ? 4 : s->planes;
    value->planes = planes;
    value->alpha = f->document.alpha;
    if (s->floatSamples) {
        float pixel[4] = {0, 0, 0, 0};
        if (!GimpDocumentPixel(s, x, y, s->format, pixel)) return 0;
        value->kind = kOrbiPixelLinearFloat;
        for (int32_t p = 0; p < planes; p++) value->values[p] = pixel[p];
    } else if (s->depth == 16) {
        uint16_t pixel[4] = {0, 0, 0, 0};
        if (!GimpDocumentPixel(s, x, y, s->format, pixel)) return 0;
        value->kind = kOrbiPixelSixteenBit;
        for (int32_t p = 0; p < planes; p++) value->values[p] = pixel[p];
    } else {
        uint8_t pixel[4] = {0, 0, 0, 0};
        if (!GimpDocumentPixel(s, x, y, s->format, pixel)) return 0;
        value->kind = kOrbiPixelEightBit;
        for (int32_t p = 0; p < planes; p++) value->values[p] = pixel[p];
    }
    return 1;
}

// Guides lie between pixels: these cross at the pixel's top left corner, in
// the image's coordinates (the drawable's offsets added).
static int32_t PutGuides(int32_t x, int32_t y) {
    GimpFollower* f = GimpCurrentFollower();
    if (!f || !f->source.buffer || !gimp_image_is_valid(f->image)) return 0;
    if (!GimpDrawablePixelOf(&f->source, &x, &y)) return 0;
    gint left = 0, top = 0;
    if (!f->visible && GimpDrawableIsValid(f->drawable)) GimpDrawableOffsets(f->drawable, &left, &top);
    gimp_image_undo_group_start(f->image);
    const bool put = gimp_image_add_hguide(f->image, top + y) && gimp_image_add_vguide(f->image, left + x);
    gimp_image_undo_group_end(f->image);
    gimp_displays_flush();
    return put ? 1 : 0;
}

static const OrbiPixelValueSuite1 kPixelValueSuite = {PixelValue, PutGuides};

const OrbiPixelValueSuite1* GimpPixelValueSuite(void) { return &kPixelValueSuite; }
