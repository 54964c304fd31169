// Files with ICC profiles: every sample what the transform to sRGB gives.
#include <gtest/gtest.h>
#include <string.h>
#include <vips/vips.h>

#include <string>
#include <vector>

#include "tests/host/image_file_test.h"
#include "tests/support/icc_profiles.h"

namespace {

// What the reader gave before it left any profile out: the file's profile
// to libvips's sRGB, on one thread.
static std::vector<uint8_t> TransformedAsBefore(const std::string& path) {
    VipsImage* in = vips_image_new_from_file(path.c_str(), NULL);
    VipsImage* out = nullptr;
    std::vector<uint8_t> samples;
    const int depth = in && in->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8;
    if (in && vips_icc_transform(in, &out, "srgb", "embedded", TRUE, "depth", depth, "intent", VIPS_INTENT_RELATIVE,
                                 NULL) == 0) {
        size_t bytes = 0;
        void* data = vips_image_write_to_memory(out, &bytes);
        samples.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + bytes);
        g_free(data);
        if (depth == 16)
            for (size_t i = 0; i < bytes / 2; i++) {
                uint16_t s;
                memcpy(&s, &samples[2 * i], 2);
                s = HostSample16ToEditor(s);
                memcpy(&samples[2 * i], &s, 2);
            }
    }
    if (out) g_object_unref(out);
    if (in) g_object_unref(in);
    return samples;
}

}  // namespace

// A profile that is libvips's own sRGB is left out, the others converted on
// libvips's workers as the file is decoded: either way every sample is what
// the transform on one thread gave, read whole, on demand and decoded ahead.
TEST_F(ImageFileTest, ProfiledFilesGiveTheSamplesOfTheirTransform) {
    std::vector<uint8_t> srgb = NamedProfile("srgb"), p3 = NamedProfile("p3");
    ASSERT_FALSE(srgb.empty());
    ASSERT_FALSE(p3.empty());
    // sRGB by another maker's numbers: the colorants of the common camera profile.
    const std::vector<uint8_t> camera = CameraSRGBProfile();

    // Every red and green level beside 16 blues, dark tones included; taller
    // than a strip of the decoder.
    const int w = 1024, h = 1024;
    std::vector<uint8_t> rgb(w * h * 3);
    std::vector<uint16_t> rgb16(w * h * 3);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        rgb[3 * i] = (uint8_t)i, rgb[3 * i + 1] = (uint8_t)(i >> 8), rgb[3 * i + 2] = (uint8_t)((i >> 16) * 16 + i % 16);
        for (int c = 0; c < 3; c++) rgb16[3 * i + c] = (uint16_t)(rgb[3 * i + c] * 257 + (i * 31 + c) % 257);
    }
    struct Profile { const char* name; const std::vector<uint8_t>* bytes; } profiles[] = {
        {"srgb", &srgb}, {"camera", &camera}, {"p3", &p3}};
    for (const Profile& pr : profiles) {
        // A JPEG decoded in bands runs the transform on each band.
        for (const char* suffix : {".png", ".tif", ".jpg"}) {
            const int depth = strcmp(suffix, ".tif") ? 8 : 16;
            const std::string name = std::string(pr.name) + suffix;
            SCOPED_TRACE(name);
            VipsImage* image = depth == 8 ? vips_image_new_from_memory_copy(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR)
                                          : vips_image_new_from_memory_copy(rgb16.data(), rgb16.size() * 2, w, h, 3, VIPS_FORMAT_USHORT);
            ASSERT_NE(image, nullptr);
            image->Type = depth == 8 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_RGB16;
            vips_image_set_blob_copy(image, VIPS_META_ICC_NAME, pr.bytes->data(), pr.bytes->size());
            ASSERT_EQ(vips_image_write_to_file(image, Path(name.c_str()).c_str(), NULL), 0) << vips_error_buffer();
            g_object_unref(image);

            const std::vector<uint8_t> before = TransformedAsBefore(Path(name.c_str()));
            ASSERT_EQ(before.size(), rgb.size() * depth / 8);
            HostImage read = Read(Path(name.c_str()));
            EXPECT_TRUE(read.pixels == before);
            if (!strcmp(pr.name, "p3") && !strcmp(suffix, ".png")) {
                EXPECT_FALSE(read.pixels == rgb) << "P3 must change the colours";
            }
            for (bool ahead : {false, true}) ExpectServedAsRead(Path(name.c_str()), 256, PlaneOrder(w, h, 256, 1), ahead);
            if (!strcmp(suffix, ".jpg")) {
                EXPECT_TRUE(DecodesInBands(Path(name.c_str())));
                HostSetJpegDecodeThreads(3);
                ExpectServedAsRead(Path(name.c_str()), 256, PlaneOrder(w, h, 256, 3), true);
                HostSetJpegDecodeThreads(0);
            }
        }
    }
}
