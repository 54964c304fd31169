// The pictures the whole-process benchmarks read: the test panorama enlarged
// with camera-like noise, saved as a JPEG with or without a profile.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <vips/vips.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/file/file_host.h"
#include "tests/support/icc_profiles.h"

// The test panorama enlarged to width x width / 2; with camera-like noise
// unless smooth (a smooth picture decodes several times faster); with the
// profile given, if any.
inline bool MakePanorama(const std::string& path, int width, bool smooth,
                         const std::vector<uint8_t>& profile = std::vector<uint8_t>()) {
    const int height = width / 2;
    HostImage card;
    MakeTestCard(&card);
    VipsImage* in = vips_image_new_from_memory(card.pixels.data(), card.pixels.size(), card.width, card.height, 3,
                                               VIPS_FORMAT_UCHAR);
    VipsImage *big = nullptr, *noise = nullptr, *noise3 = nullptr, *sum = nullptr, *out = nullptr, *cut = nullptr;
    bool ok = in && !vips_resize(in, &big, (double)width / card.width, "vscale", (double)height / card.height, NULL) &&
              !vips_gaussnoise(&noise, width, height, "sigma", smooth ? 0.0 : 20.0, "mean", 0.0, NULL) &&
              !vips_bandjoin_const1(noise, &noise3, 0.0, NULL);
    if (ok) {
        // Noise in every band: the bandjoin above only sized the image.
        VipsImage* bands[3] = {noise, noise, noise};
        g_object_unref(noise3);
        noise3 = nullptr;
        ok = !vips_bandjoin(bands, &noise3, 3, NULL) && !vips_add(big, noise3, &sum, NULL) &&
             !vips_cast_uchar(sum, &out, NULL) && !vips_extract_area(out, &cut, 0, 0, width, height, NULL);
        if (ok && !profile.empty()) vips_image_set_blob_copy(cut, VIPS_META_ICC_NAME, profile.data(), profile.size());
        ok = ok && !vips_jpegsave(cut, path.c_str(), "Q", 90, NULL);
    }
    for (VipsImage* im : {in, big, noise, noise3, sum, out, cut})
        if (im) g_object_unref(im);
    if (!ok) fprintf(stderr, "cannot make %s: %s\n", path.c_str(), vips_error_buffer());
    return ok;
}

// The JPEG at from, saved again (same quality) with a profile, or without one.
inline bool SaveWithProfile(const std::string& from, const std::string& to, const std::vector<uint8_t>& profile) {
    VipsImage* in = vips_image_new_from_file(from.c_str(), NULL);
    VipsImage* copy = nullptr;
    bool ok = in && !vips_copy(in, &copy, NULL);
    if (ok) {
        vips_image_remove(copy, VIPS_META_ICC_NAME);
        if (!profile.empty()) vips_image_set_blob_copy(copy, VIPS_META_ICC_NAME, profile.data(), profile.size());
        ok = !vips_jpegsave(copy, to.c_str(), "Q", 90, NULL);
    }
    for (VipsImage* im : {in, copy})
        if (im) g_object_unref(im);
    if (!ok) fprintf(stderr, "cannot make %s: %s\n", to.c_str(), vips_error_buffer());
    return ok;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
