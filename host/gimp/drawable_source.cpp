// A GIMP drawable as a document source: tiles read from its GeglBuffer as the
// plug-in asks for them, in the perceptual formats the user sees; a half or
// float layer through the exposure, as the file host serves an HDR file.
#include "host/gimp/gimp_host.h"

#include <string.h>

#include <algorithm>

// GIMP's 8-bit precisions are served at 8 bits; every other one at 16.
static bool IsEightBit(GimpPrecision precision) {
    return precision == GIMP_PRECISION_U8_LINEAR || GimpIsEightBitPerceptual(precision);
}

// The babl format a drawable is read in: indexed as RGB, alpha kept where
// the drawable has it, every layer perceptual as the user sees it. A channel
// or layer mask is gray in its own encoding (GIMP keeps masks linear, new
// channels perceptual): its values are what it holds, not a colour.
static const char* FormatName(GimpDrawableRef drawable, bool eightBit, int32_t* planes, bool* alpha) {
    const bool channel = GimpDrawableIsChannel(drawable);
    *alpha = !channel && gimp_drawable_has_alpha(drawable);
    const bool gray = channel || gimp_drawable_is_gray(drawable);
    *planes = (gray ? 1 : 3) + (*alpha ? 1 : 0);
    if (channel && !strncmp(babl_get_name(gimp_drawable_get_format(drawable)), "Y ", 2))
        return eightBit ? "Y u8" : "Y u16";
    if (gray) {
        if (*alpha) return eightBit ? "Y'A u8" : "Y'A u16";
        return eightBit ? "Y' u8" : "Y' u16";
    }
    if (*alpha) return eightBit ? "R'G'B'A u8" : "R'G'B'A u16";
    return eightBit ? "R'G'B' u8" : "R'G'B' u16";
}

// A layer of half, float or double samples: read as linear float in the
// drawable's own colour space (values above 1.0 kept), for the exposure;
// null for any other drawable. A mask or channel holds no light: read as
// the others are.
static const char* FloatFormatName(GimpDrawableRef drawable) {
    if (GimpDrawableIsChannel(drawable)) return nullptr;
    const Babl* type = babl_format_get_type(gimp_drawable_get_format(drawable), 0);
    if (type != babl_type("half") && type != babl_type("float") && type != babl_type("double")) return nullptr;
    const bool alpha = gimp_drawable_has_alpha(drawable);
    if (gimp_drawable_is_gray(drawable)) return alpha ? "YA float" : "Y float";
    return alpha ? "RGBA float" : "RGB float";
}

static void ShowProgress(GimpDrawableSource* s) {
    s->deliveries++;
    const double fraction = s->expectedDeliveries > 0 ? std::min(1.0, (double)s->deliveries / s->expectedDeliveries) : 1.0;
    // Each update is a message to GIMP: one a percent is enough to follow.
    if (fraction - s->shownFraction >= 0.01 || (fraction == 1.0 && s->shownFraction < 1.0)) {
        gimp_progress_update(fraction);
        s->shownFraction = fraction;
    }
}

// Rectangle r of the drawable, planes lo .. lo + n - 1, into dst.
static void ReadDrawable(GimpDrawableSource* s, const VRect& r, int32_t lo, int32_t n, uint8_t* dst, size_t rowBytes) {
    const int32_t cols = r.right - r.left, rows = r.bottom - r.top;
    const size_t pixelBytes = (size_t)s->planes * (s->depth / 8);
    const GeglRectangle rect = {r.left, r.top, cols, rows};
    if (s->floatSamples) {
        // Float pixels beside the tile, served at 8 bits through the exposure.
        const size_t floatRowBytes = (size_t)cols * s->planes * sizeof(float);
        if (s->scratch.size() < floatRowBytes * rows) s->scratch.resize(floatRowBytes * rows);
        gegl_buffer_get(s->buffer, &rect, 1.0, s->format, s->scratch.data(), (gint)floatRowBytes, GEGL_ABYSS_NONE);
        HostExposeFloatPlanes(s->scratch.data(), floatRowBytes, s->planes, cols, rows, lo, n, dst, rowBytes);
        return;
    }
    if (lo == 0 && n == s->planes) {
        gegl_buffer_get(s->buffer, &rect, 1.0, s->format, dst, (gint)rowBytes, GEGL_ABYSS_NONE);
    } else {
        // GEGL gives whole pixels: read them beside the tile, then take the planes.
        const size_t scratchRowBytes = (size_t)cols * pixelBytes;
        if (s->scratch.size() < scratchRowBytes * rows) s->scratch.resize(scratchRowBytes * rows);
        gegl_buffer_get(s->buffer, &rect, 1.0, s->format, s->scratch.data(), (gint)scratchRowBytes, GEGL_ABYSS_NONE);
        HostGatherPlanes(s->scratch.data(), scratchRowBytes, s->planes, s->depth, cols, rows, lo, n, dst, rowBytes);
    }
    if (s->depth == 16) {
        for (int32_t y = 0; y < rows; y++) {
            uint16_t* row = reinterpret_cast<uint16_t*>(dst + (size_t)y * rowBytes);
            for (size_t i = 0, count = (size_t)cols * n; i < count; i++) row[i] = HostSample16ToEditor(row[i]);
        }
    }
}

static OSErr CopyDrawableRect(void* source, const VRect& r, int32_t lo, int32_t n, uint8_t* dst, size_t rowBytes) {
    GimpDrawableSource* s = static_cast<GimpDrawableSource*>(source);
    ReadDrawable(s, r, lo, n, dst, rowBytes);
    ShowProgress(s);
    return noErr;
}

// A rectangle of the full panorama: empty but where the drawable lies, the
// part of it past the right edge at the left.
static OSErr CopyPlacedRect(void* source, const VRect& r, int32_t lo, int32_t n, uint8_t* dst, size_t rowBytes) {
    GimpDrawableSource* s = static_cast<GimpDrawableSource*>(source);
    const HostPanoPlacement& at = s->placement;
    const size_t pixelBytes = (size_t)n * (s->depth / 8);
    for (int32_t y = r.top; y < r.bottom; y++) memset(dst + (size_t)(y - r.top) * rowBytes, 0, (r.right - r.left) * pixelBytes);
    const int32_t top = std::max(r.top, at.top), bottom = std::min(r.bottom, at.top + s->height);
    for (int32_t shift : {0, at.fullWidth}) {
        const int32_t left = at.left - shift;  // the drawable's left edge in this copy
        const int32_t x0 = std::max(r.left, left), x1 = std::min(r.right, left + s->width);
        if (top >= bottom || x0 >= x1) continue;
        ReadDrawable(s, VRect{top - at.top, x0 - left, bottom - at.top, x1 - left}, lo, n,
                     dst + (size_t)(top - r.top) * rowBytes + (size_t)(x0 - r.left) * pixelBytes, rowBytes);
    }
    ShowProgress(s);
    return noErr;
}

std::string GimpPlaceByGPano(GimpImageRef image, GimpDrawableSource* s, HostDocument* document) {
    GimpMetadata* metadata = gimp_image_get_metadata(image);
    if (!metadata) return std::string();
    gchar* serialized = gimp_metadata_serialize(metadata);
    g_object_unref(metadata);
    const std::string tags = serialized ? serialized : "";
    g_free(serialized);
    // GIMP keeps each XMP value as <tag name="Xmp.GPano.Name">value</tag>.
    const auto lookup = [&tags](const char* name, std::string* value) {
        const std::string open = std::string("<tag name=\"Xmp.GPano.") + name + "\">";
        const size_t at = tags.find(open);
        if (at == std::string::npos) return false;
        const size_t begin = at + open.size(), end = tags.find('<', begin);
        if (end == std::string::npos) return false;
        *value = tags.substr(begin, end - begin);
        return true;
    };
    std::string why;
    switch (HostGPanoPlacement(lookup, s->width, s->height, &s->placement, &why)) {
        case kHostGPanoPlaced:
            s->placed = true;
            document->width = s->placement.fullWidth;
            document->height = s->placement.fullHeight;
            document->copyRect = CopyPlacedRect;
            return std::string();
        case kHostGPanoIgnored: return "Orbisphericon ignores the image's GPano placement (" + why + ") and shows it as it is.";
        default: return std::string();
    }
}

bool GimpOpenDrawableSource(GimpImageRef image, GimpDrawableRef drawable, GimpDrawableSource* s,
                            HostDocument* document) {
    const bool eightBit = IsEightBit(gimp_image_get_precision(image));
    bool alpha = false;
    int32_t planes = 0;
    const char* name = FormatName(drawable, eightBit, &planes, &alpha);
    s->buffer = gimp_drawable_get_buffer(drawable);
    if (!s->buffer) return false;
    s->format = babl_format(name);
    s->floatSamples = false;
    const char* floatName = FloatFormatName(drawable);
    if (floatName) {
        s->format = babl_format_with_space(floatName, gimp_drawable_get_format(drawable));
        s->floatSamples = true;
    }
    s->planes = planes;
    s->depth = eightBit || s->floatSamples ? 8 : 16;
    s->deliveries = 0;
    s->shownFraction = 0;

    s->width = GimpDrawableWidth(drawable);
    s->height = GimpDrawableHeight(drawable);
    s->placed = false;

    *document = HostDocument();
    document->width = s->width;
    document->height = s->height;
    document->planes = planes;
    document->depth = s->depth;
    document->alpha = alpha;
    document->copyRect = CopyDrawableRect;
    document->source = s;
    return true;
}

bool GimpDrawablePixelOf(const GimpDrawableSource* s, int32_t* x, int32_t* y) {
    if (s->placed) {
        // The drawable's copy that holds the pixel, if one does.
        *x -= s->placement.left;
        if (*x < 0) *x += s->placement.fullWidth;
        *y -= s->placement.top;
    }
    return *x >= 0 && *y >= 0 && *x < s->width && *y < s->height;
}

bool GimpDocumentPixel(GimpDrawableSource* s, int32_t x, int32_t y, const Babl* format, void* pixel) {
    if (!s->buffer || !GimpDrawablePixelOf(s, &x, &y)) return false;
    const GeglRectangle rect = {x, y, 1, 1};
    gegl_buffer_get(s->buffer, &rect, 1.0, format, pixel, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    return true;
}

void GimpCloseDrawableSource(GimpDrawableSource* s) {
    if (s->buffer) g_object_unref(s->buffer);
    s->buffer = nullptr;
    s->scratch.clear();
    s->scratch.shrink_to_fit();
}
