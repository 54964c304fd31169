// Colour profiles as bytes, for the pictures of the tests and benchmarks:
// the ones libvips knows by name, and sRGB by another maker's numbers.
#pragma once

#include <stdint.h>
#include <string.h>
#include <vips/vips.h>

#include <vector>

// A profile libvips knows by name ("srgb", "p3"); empty when it has none.
inline std::vector<uint8_t> NamedProfile(const char* name) {
    VipsBlob* blob = nullptr;
    if (vips_profile_load(name, &blob, NULL) != 0 || !blob) return {};
    size_t size = 0;
    const uint8_t* data = static_cast<const uint8_t*>(vips_blob_get(blob, &size));
    std::vector<uint8_t> bytes(data, data + size);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// libvips's sRGB with the colorants most cameras' "sRGB IEC61966-2.1"
// profile gives (s15.16): the same colours by other numbers.
inline std::vector<uint8_t> CameraSRGBProfile(void) {
    std::vector<uint8_t> p = NamedProfile("srgb");
    static const struct { const char* sig; uint32_t xyz[3]; } kColorants[] = {
        {"rXYZ", {0x6FA2, 0x38F5, 0x0390}}, {"gXYZ", {0x6299, 0xB785, 0x18DA}}, {"bXYZ", {0x24A0, 0x0F84, 0xB6CF}}};
    auto word = [&p](size_t at) { return (uint32_t)p[at] << 24 | (uint32_t)p[at + 1] << 16 | (uint32_t)p[at + 2] << 8 | p[at + 3]; };
    for (uint32_t i = 0; p.size() > 132 && i < word(128); i++)
        for (const auto& c : kColorants)
            if (!memcmp(&p[132 + 12 * i], c.sig, 4))
                for (int k = 0; k < 3; k++)
                    for (int b = 0; b < 4; b++) p[word(132 + 12 * i + 4) + 8 + 4 * k + b] = (uint8_t)(c.xyz[k] >> (24 - 8 * b));
    return p;
}
