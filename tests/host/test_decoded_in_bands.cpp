// JPEGs decoded ahead in bands on several threads, against libvips's samples.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <vips/vips.h>
// After stdio.h, which it needs.
#include <jpeglib.h>

#include <string>
#include <vector>

#include "tests/host/image_file_test.h"

namespace {

// An RGB JPEG by libjpeg itself, with chroma sampled hs x vs (libvips
// writes only 4:4:4 and 4:2:0), in one scan or in a scan per component.
static void WriteSampledJpeg(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h, int hs, int vs,
                             bool scanPerComponent = false) {
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = (JDIMENSION)w, c.image_height = (JDIMENSION)h, c.input_components = 3, c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    c.comp_info[0].h_samp_factor = hs, c.comp_info[0].v_samp_factor = vs;
    static const jpeg_scan_info kScans[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    if (scanPerComponent) c.scan_info = kScans, c.num_scans = 3;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(&rgb[(size_t)c.next_scanline * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(out);
}

// A JPEG decoded ahead on several threads, each taking every Nth block of
// rows and passing over the rest, gives libvips's samples wherever the blocks
// meet: chroma subsampled both ways (whose upsampling reads the rows around
// a block's edge), restart markers, sizes off the blocks and MCUs, gray;
// the kinds it leaves to libvips are served the same.
TEST_F(ImageFileTest, JPEGsDecodedInBandsGiveLibvipsSamples) {
    const int w = 333, h = 1001;  // neither a whole number of MCUs nor of 64-row blocks
    std::vector<uint8_t> rgb(w * h * 3), gray(w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &rgb[((size_t)y * w + x) * 3];
            // Smooth ramps with noise: colour edges across every block row.
            const unsigned noise = ((unsigned)(x * 7919 + y * 104729) * 2654435761u) >> 27;
            p[0] = (uint8_t)(x * 255 / w + noise), p[1] = (uint8_t)(y * 255 / h), p[2] = (uint8_t)((x ^ y) + noise);
            gray[(size_t)y * w + x] = p[0];
        }
    struct Case {
        const char* name;
        const char* options;
        bool bands;
    } cases[] = {
        {"444.jpg", "[Q=90,subsample-mode=off]", true},
        {"420.jpg", "[Q=75,subsample-mode=on]", true},
        {"restarts.jpg", "[Q=85,subsample-mode=on,restart-interval=5]", true},
        {"gray.jpg", "[Q=90]", true},
        {"422.jpg", "2x1", true},
        {"440.jpg", "1x2", true},
        {"411.jpg", "4x1", true},
        {"progressive.jpg", "[Q=90,interlace]", false},
        {"scans.jpg", "scans", false},
        {"cmyk.jpg", "[Q=90]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.options[0] != '[') {
            const bool scans = !strcmp(c.options, "scans");
            WriteSampledJpeg(Path(c.name), rgb, w, h, scans ? 2 : c.options[0] - '0', scans ? 2 : c.options[2] - '0', scans);
        } else if (!strcmp(c.name, "gray.jpg")) {
            Write(Path(c.name), gray, w, h, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, c.options);
        } else if (!strcmp(c.name, "cmyk.jpg")) {
            std::vector<uint8_t> cmyk(w * h * 4);
            for (size_t i = 0; i < cmyk.size(); i++) cmyk[i] = rgb[i * 3 / 4];
            Write(Path(c.name), cmyk, w, h, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK, c.options);
        } else {
            Write(Path(c.name), rgb, w, h, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, c.options);
        }
        EXPECT_EQ(DecodesInBands(Path(c.name)), c.bands);
        for (int threads : {1, 3, 16}) {
            HostSetJpegDecodeThreads(threads);
            ExpectServedAsRead(Path(c.name), 128, PlaneOrder(w, h, 128, 3), true);
        }
        HostSetJpegDecodeThreads(0);
    }
    // Not a JPEG at all, or one cut short in its header.
    Write(Path("not.png"), rgb, w, h, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    EXPECT_FALSE(DecodesInBands(Path("not.png")));
    ASSERT_EQ(system(("head -c 100 '" + Path("444.jpg") + "' > '" + Path("head.jpg") + "'").c_str()), 0);
    EXPECT_FALSE(DecodesInBands(Path("head.jpg")));
}

}  // namespace
