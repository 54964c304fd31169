// The projected views in bands of rows: a picture made band by band is the
// picture made whole, in each projection (the host draws large pictures so).
#include <gtest/gtest.h>
#include <string.h>
#include <vips/vips.h>

#include <string>
#include <vector>

#include "host/remap/projected.h"

namespace {

TEST(RemapProjected, BandsOfRowsMakeTheWholePicture) {
    ASSERT_EQ(vips_init("test_projected"), 0);
    // A panorama of fine detail everywhere, so that any band's sampling shows.
    const int pw = 720, ph = 360;
    std::vector<uint8_t> pixels((size_t)pw * ph * 3);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (uint8_t)((i * 2654435761u) >> 24);
    VipsImage* panorama = vips_image_new_from_memory(pixels.data(), pixels.size(), pw, ph, 3, VIPS_FORMAT_UCHAR);
    ASSERT_TRUE(panorama);
    for (int projection : {kRemapPerspective, kRemapStereographic, kRemapFisheye}) {
        SCOPED_TRACE(projection);
        RemapProjectedView v;
        v.projection = projection;
        v.view.yaw = 80, v.view.pitch = 50, v.view.fov = projection ? 250 : 120;
        v.view.width = 160, v.view.height = 120;
        const RemapProjection p = RemapProjectionOf(v);
        std::string error;
        VipsImage* whole = RemapExtractProjectedRows(panorama, p, 0, 120, 2, &error);
        ASSERT_TRUE(whole) << error;
        const size_t row = VIPS_IMAGE_SIZEOF_LINE(whole);
        for (int32_t top = 0; top < 120; top += 37) {
            const int32_t bottom = std::min(120, top + 37);
            VipsImage* band = RemapExtractProjectedRows(panorama, p, top, bottom, 2, &error);
            ASSERT_TRUE(band) << error;
            ASSERT_EQ(band->Ysize, bottom - top);
            for (int32_t y = top; y < bottom; y++)
                ASSERT_EQ(memcmp(VIPS_IMAGE_ADDR(band, 0, y - top), VIPS_IMAGE_ADDR(whole, 0, y), row), 0) << "row " << y;
            g_object_unref(band);
        }
        g_object_unref(whole);
    }
    g_object_unref(panorama);
}

}  // namespace
