// The exposure suite of the GIMP host: the followed drawable asked whether it
// is a half or float layer, and metered from its pixels. The drawable is read
// again at the new exposure through the re-read suite.
#include "host/gimp/gimp_host.h"

static bool FollowedIsFloat(void*) {
    const GimpFollower* f = GimpCurrentFollower();
    return f && f->source.buffer && f->source.floatSamples;
}

// The picture the plug-in shows: the selection when there is one.
struct MeteredArea {
    GimpDrawableSource* source;
    int32_t left, top;
};

static float PixelLuminance(void* info, int32_t x, int32_t y) {
    const MeteredArea* area = static_cast<const MeteredArea*>(info);
    float rgba[4] = {0, 0, 0, 0};
    const bool gray = area->source->planes < 3;
    const Babl* format = babl_format_with_space(gray ? "Y float" : "RGB float", area->source->format);
    if (!GimpDocumentPixel(area->source, area->left + x, area->top + y, format, rgba)) return 0;
    // Rec. 709 weights: the samples are linear.
    return gray ? rgba[0] : 0.2126f * rgba[0] + 0.7152f * rgba[1] + 0.0722f * rgba[2];
}

static bool MeterFollowed(void*, const HostExposureView& view, float* ev) {
    GimpFollower* f = GimpCurrentFollower();
    if (!f || !f->source.buffer || !f->source.floatSamples) return false;
    MeteredArea area = {&f->source, 0, 0};
    int32_t width = f->document.width, height = f->document.height;
    if (f->hasSelection) {
        area.left = f->selection.left;
        area.top = f->selection.top;
        width = f->selection.right - f->selection.left;
        height = f->selection.bottom - f->selection.top;
    }
    *ev = HostMeterExposure(view, PixelLuminance, &area, width, height);
    return true;
}

static const HostExposureSubject kFollowed = {FollowedIsFloat, MeterFollowed, nullptr};

const OrbiExposureSuite1* GimpExposureSuite(void) { return HostExposureSuiteFor(&kFollowed); }
