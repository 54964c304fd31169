// A cropped panorama's place in the whole sphere, from its GPano properties
// (Google's photo-sphere XMP): the full panorama's size and where the
// picture's rectangle lies in it.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/common/host_common.h"

// A whole number of pixels, blanks around it allowed.
static bool PixelCount(std::string text, long* out) {
    while (!text.empty() && strchr(" \t\r\n", text.back())) text.pop_back();
    size_t first = text.find_first_not_of(" \t\r\n");
    // HostParseInt accepts nothing after the digits, hence the trimming above: "4000 " gives 4000,
    // while "4000.5", a negative number or blanks alone are refused.
    return first != std::string::npos && HostParseInt(text.c_str() + first, 0, 1L << 30, out);
}

HostGPanoResult HostGPanoPlacement(const HostGPanoLookup& lookup, int32_t width, int32_t height,
                                   HostPanoPlacement* placement, std::string* why) {
    static const char* const kNames[6] = {"FullPanoWidthPixels",        "FullPanoHeightPixels",
                                          "CroppedAreaImageWidthPixels", "CroppedAreaImageHeightPixels",
                                          "CroppedAreaLeftPixels",       "CroppedAreaTopPixels"};
    std::string text[6];
    bool has[6], any = false;
    for (int i = 0; i < 6; i++) any = (has[i] = lookup(kNames[i], &text[i])) || any;
    if (!any) return kHostGPanoNone;
    const auto ignored = [why](const std::string& reason) {
        *why = reason;
        return kHostGPanoIgnored;
    };
    long v[6];
    for (int i = 0; i < 6; i++) {
        if (!has[i]) return ignored(std::string("no GPano:") + kNames[i]);
        if (!PixelCount(text[i], &v[i]))
            return ignored(std::string("GPano:") + kNames[i] + " is '" + text[i] + "', not a number of pixels");
    }
    std::string projection;
    if (lookup("ProjectionType", &projection) && projection != "equirectangular")
        return ignored("GPano:ProjectionType is '" + projection + "', not equirectangular");
    const long fullW = v[0], fullH = v[1], cropW = v[2], cropH = v[3], left = v[4], top = v[5];
    if (cropW != width || cropH != height)
        return ignored("the GPano crop is " + std::to_string(cropW) + " x " + std::to_string(cropH) +
                       ", the picture " + std::to_string(width) + " x " + std::to_string(height));
    if (fullW < 1 || fullH < 1 || fullW > 32767 || fullH > 32767)
        return ignored("the GPano panorama is " + std::to_string(fullW) + " x " + std::to_string(fullH) +
                       " (1 to 32767 pixels a side)");
    if (cropW > fullW || top + cropH > fullH || left >= fullW)
        return ignored("the GPano crop (" + std::to_string(cropW) + " x " + std::to_string(cropH) + " at " +
                       std::to_string(left) + ", " + std::to_string(top) + ") does not fit in its panorama (" +
                       std::to_string(fullW) + " x " + std::to_string(fullH) + ")");
    if (fullW == width && fullH == height) return kHostGPanoNone;  // the whole sphere already
    // A whole sphere is twice as wide as high (an odd width rounds either
    // way): any other full size would stretch the picture.
    if (fullW < 2 * fullH - 1 || fullW > 2 * fullH + 1)
        return ignored("the GPano panorama is " + std::to_string(fullW) + " x " + std::to_string(fullH) +
                       ", not twice as wide as high");
    *placement = HostPanoPlacement{(int32_t)fullW, (int32_t)fullH, (int32_t)left, (int32_t)top};
    return kHostGPanoPlaced;
}
