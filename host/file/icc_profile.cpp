// Whether a file's ICC profile is libvips's own sRGB, so that the transform
// to it can be left out.
#include <stdint.h>
#include <string.h>
#include <vips/vips.h>

#include <string>
#include <vector>

#include "host/file/image_file.h"

// The tags that give a profile's colours.
static const char* const kProfileTags[] = {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};

// ---- State: libvips's sRGB profile's kProfileTags, read on the first
// profile asked about, for the process -----------------------------------------
static std::vector<std::string> gSRGBTags;

// One tag's data in an ICC profile, or an empty string when the profile
// has no such tag or names bytes it does not hold.
static std::string ProfileTag(const uint8_t* p, size_t n, const char* sig) {
    auto word = [p](size_t at) { return (uint32_t)p[at] << 24 | (uint32_t)p[at + 1] << 16 | (uint32_t)p[at + 2] << 8 | p[at + 3]; };
    if (n < 132) return std::string();
    const uint32_t count = word(128);
    for (uint32_t i = 0; i < count && 132 + 12 * (size_t)i + 12 <= n; i++) {
        const size_t entry = 132 + 12 * (size_t)i;
        const size_t at = word(entry + 4), size = word(entry + 8);
        if (memcmp(p + entry, sig, 4) == 0)
            return at <= n && size <= n - at ? std::string(reinterpret_cast<const char*>(p) + at, size) : std::string();
    }
    return std::string();
}

// Whether a file's RGB profile describes the very colours of libvips's
// sRGB, the transform's target: the same colorants and tone curves, and no
// table of its own (which would be used in their place). The transform
// between the two is then the identity, sample for sample, and is left out.
// A profile that is sRGB by another maker's numbers (slightly other
// colorants) still goes through the transform, whose rounding differs from
// the identity by one in some dark samples.
bool IsTargetSRGB(const uint8_t* p, size_t n) {
    if (gSRGBTags.empty()) {
        VipsBlob* blob = nullptr;
        if (vips_profile_load("srgb", &blob, NULL) != 0 || !blob) {
            vips_error_clear();
            return false;
        }
        size_t size = 0;
        const uint8_t* data = static_cast<const uint8_t*>(vips_blob_get(blob, &size));
        for (const char* tag : kProfileTags) gSRGBTags.push_back(ProfileTag(data, size, tag));
        vips_area_unref(VIPS_AREA(blob));
    }
    if (n < 132 || memcmp(p + 16, "RGB ", 4) != 0 || memcmp(p + 20, "XYZ ", 4) != 0) return false;
    for (const char* table : {"A2B0", "A2B1", "A2B2", "B2A0", "B2A1", "B2A2", "D2B0", "D2B1", "D2B2", "D2B3"})
        if (!ProfileTag(p, n, table).empty()) return false;
    for (size_t i = 0; i < gSRGBTags.size(); i++)
        if (gSRGBTags[i].empty() || ProfileTag(p, n, kProfileTags[i]) != gSRGBTags[i]) return false;
    return true;
}
