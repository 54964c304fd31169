// A cropped panorama's place in the whole sphere, from its GPano properties
// (Google's photo-sphere XMP): the full panorama's size and where the
// picture's rectangle lies in it.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/common/host_common.h"

// Turns the GPano properties of a picture into its rectangle within the full panorama, or into a
// reason why they can't be used. HostXMPGPanoValue gets one property's raw text out of an XMP
// packet by plain string search, not XML parsing. HostGPanoPlacement takes its values through a
// lookup callback, so it doesn't depend on where they are stored. It checks them in stages, and
// fills the placement only once all have passed.
static const char kGPanoNamespace[] = "http://ns.google.com/photos/1.0/panorama/";

// The prefix the packet binds to the GPano namespace ("GPano" by custom).
static std::string GPanoPrefix(const std::string& xmp) {
    for (const char quote : {'"', '\''}) {
        // The quotes are part of the search, so a longer URI that merely begins with this one
        // doesn't match.
        const std::string uri = std::string(1, quote) + kGPanoNamespace + quote;
        size_t at = xmp.find(uri);
        if (at == std::string::npos) continue;
        // Walks back from the URI: in xmlns:GPano="..." the nearest '=' ends the prefix, the
        // nearest colon before it starts it, and the five characters before that must read xmlns.
        size_t eq = xmp.rfind('=', at);
        size_t colon = eq == std::string::npos ? eq : xmp.rfind(':', eq);
        if (colon == std::string::npos || xmp.compare(colon - 5, 5, "xmlns") != 0) continue;
        std::string prefix = xmp.substr(colon + 1, eq - colon - 1);
        while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '\t')) prefix.pop_back();
        if (!prefix.empty()) return prefix;
    }
    return "GPano";
}

bool HostXMPGPanoValue(const std::string& xmp, const char* name, std::string* value) {
    const std::string qualified = GPanoPrefix(xmp) + ":" + name;
    // As an attribute, prefix:Name="value", or as an element,
    // <prefix:Name>value</prefix:Name>.
    for (size_t at = xmp.find(qualified); at != std::string::npos; at = xmp.find(qualified, at + 1)) {
        const size_t end = at + qualified.size();
        // The character before must open a tag or separate attributes. This passes over closing
        // tags, where it is '/', and longer prefixes that end in this one.
        const bool named = at > 0 && (xmp[at - 1] == '<' || xmp[at - 1] == ' ' || xmp[at - 1] == '\t' ||
                                      xmp[at - 1] == '\n' || xmp[at - 1] == '\r');
        if (!named || end >= xmp.size()) continue;
        size_t p = end;
        while (p < xmp.size() && (xmp[p] == ' ' || xmp[p] == '\t' || xmp[p] == '\n' || xmp[p] == '\r')) p++;
        // A longer property name that starts with this one has neither '=' nor '>' next, so it
        // fails both tests and the search goes on.
        if (xmp[at - 1] != '<' && p < xmp.size() && xmp[p] == '=') {
            p++;
            while (p < xmp.size() && (xmp[p] == ' ' || xmp[p] == '\t')) p++;
            if (p >= xmp.size() || (xmp[p] != '"' && xmp[p] != '\'')) continue;
            // The value ends at the same kind of quote that opened it; the other kind may occur
            // inside.
            const size_t close = xmp.find(xmp[p], p + 1);
            if (close == std::string::npos) continue;
            *value = xmp.substr(p + 1, close - p - 1);
            return true;
        }
        if (xmp[at - 1] == '<' && p < xmp.size() && xmp[p] == '>') {
            const size_t close = xmp.find('<', p + 1);
            if (close == std::string::npos) continue;
            *value = xmp.substr(p + 1, close - p - 1);
            return true;
        }
    }
    return false;
}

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
    // The lookup stands left of the || so that it runs for all six names; with any first, the
    // lookups after the first hit would be skipped.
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
    // A missing ProjectionType is accepted; only a different one rules the placement out.
    if (lookup("ProjectionType", &projection) && projection != "equirectangular")
        return ignored("GPano:ProjectionType is '" + projection + "', not equirectangular");
    const long fullW = v[0], fullH = v[1], cropW = v[2], cropH = v[3], left = v[4], top = v[5];
    // The offsets count pixels of the crop as described, so they hold only while the picture still
    // has exactly that size.
    if (cropW != width || cropH != height)
        return ignored("the GPano crop is " + std::to_string(cropW) + " x " + std::to_string(cropH) +
                       ", the picture " + std::to_string(width) + " x " + std::to_string(height));
    if (fullW < 1 || fullH < 1 || fullW > 32767 || fullH > 32767)
        return ignored("the GPano panorama is " + std::to_string(fullW) + " x " + std::to_string(fullH) +
                       " (1 to 32767 pixels a side)");
    // Only the top and bottom must fit. Left plus width may exceed the full width: 3000 pixels at
    // left 6000 of 8000 pass, with the last 1000 wrapping round.
    if (cropW > fullW || top + cropH > fullH || left >= fullW)
        return ignored("the GPano crop (" + std::to_string(cropW) + " x " + std::to_string(cropH) + " at " +
                       std::to_string(left) + ", " + std::to_string(top) + ") does not fit in its panorama (" +
                       std::to_string(fullW) + " x " + std::to_string(fullH) + ")");
    if (fullW == width && fullH == height) return kHostGPanoNone;  // the whole sphere already
    *placement = HostPanoPlacement{(int32_t)fullW, (int32_t)fullH, (int32_t)left, (int32_t)top};
    return kHostGPanoPlaced;
}
