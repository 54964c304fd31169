// An image in memory as a document source: the test panorama, and the tests'
// documents. Planes are gathered from the interleaved samples.
#include <string.h>

#include "host/file/file_host.h"

static OSErr CopyImageRect(void* source, const VRect& r, int32_t lo, int32_t n, uint8_t* dst, size_t rowBytes) {
    const HostImage& image = *static_cast<const HostImage*>(source);
    const size_t srcRowBytes = HostImageRowBytes(image), sampleBytes = image.depth / 8;
    const uint8_t* src = image.pixels.data() + (size_t)r.top * srcRowBytes + (size_t)r.left * image.channels * sampleBytes;
    HostGatherPlanes(src, srcRowBytes, image.channels, image.depth, r.right - r.left, r.bottom - r.top, lo, n, dst,
                     rowBytes);
    return noErr;
}

HostDocument HostImageDocument(const HostImage* image) {
    HostDocument d;
    d.width = image->width;
    d.height = image->height;
    d.planes = image->channels;
    d.depth = image->depth;
    d.alpha = HostImageHasAlpha(*image);
    d.copyRect = CopyImageRect;
    d.source = const_cast<HostImage*>(image);
    return d;
}

std::string HostCheckDocument(const HostImage& image, const HostRunOptions& options) {
    return HostCheckDocument(HostImageDocument(&image), options);
}

// The record keeps a pointer to its document for the whole run.
static HostDocument gImageDocument;

void HostSetUpRecord(const HostImage* image, const HostRunOptions& options) {
    gImageDocument = HostImageDocument(image);
    HostSetUpRecord(&gImageDocument, options);
}

int16_t HostRunFilter(PluginMainProc plugin, const HostImage& image, const HostRunOptions& options,
                      std::string* error) {
    gImageDocument = HostImageDocument(&image);
    return HostRunFilter(plugin, gImageDocument, options, error);
}
