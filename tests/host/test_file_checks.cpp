// What the file host makes of a file before and while it serves it: photos
// turned upright by their EXIF orientation, colours in an embedded profile
// brought to sRGB, and the memory a run needs weighed before anything is
// allocated. Files written by libvips into a temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <vips/vips.h>

#include <string>
#include <vector>

#include "host/file/file_host.h"

namespace {

class FileChecksTest : public ::testing::Test {
   protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(HostImageInit(&error)) << error;
        char tmpl[] = "/tmp/orbi-file-checks-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }

    // An 8-bit image from samples, to be changed and saved by the caller.
    static VipsImage* FromSamples(const std::vector<uint8_t>& samples, int width, int height, int bands) {
        VipsImage* image =
            vips_image_new_from_memory_copy(samples.data(), samples.size(), width, height, bands, VIPS_FORMAT_UCHAR);
        image->Type = VIPS_INTERPRETATION_sRGB;
        return image;
    }
    void Save(VipsImage* image, const std::string& target) {
        ASSERT_EQ(vips_image_write_to_file(image, target.c_str(), NULL), 0) << vips_error_buffer();
    }

    // Every sample the host serves of the file, planes interleaved.
    std::vector<uint8_t> Served(const std::string& path, HostDocument* document) {
        std::string error;
        HostImageFile* file = HostOpenImageFile(path.c_str(), document, &error);
        EXPECT_NE(file, nullptr) << error;
        if (!file) return {};
        const size_t bytes = document->depth / 8, rowBytes = (size_t)document->width * document->planes * bytes;
        std::vector<uint8_t> samples(rowBytes * document->height);
        VRect all = {0, 0, document->height, document->width};
        EXPECT_EQ(document->copyRect(document->source, all, 0, document->planes, samples.data(), rowBytes), noErr);
        // Again from the top, as the next plane's pass reads it.
        std::vector<uint8_t> again(samples.size());
        EXPECT_EQ(document->copyRect(document->source, all, 0, document->planes, again.data(), rowBytes), noErr);
        EXPECT_EQ(again, samples);
        HostCloseImageFile(file);
        return samples;
    }

    std::string dir;
};

// A picture whose left half is red and right half blue, 64 x 32, saved with
// each orientation: served upright, the red half where the tag puts it.
TEST_F(FileChecksTest, EXIFOrientationIsApplied) {
    const int w = 64, h = 32;
    std::vector<uint8_t> rgb(w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &rgb[(y * w + x) * 3];
            p[0] = x < w / 2 ? 255 : 0;
            p[2] = x < w / 2 ? 0 : 255;
        }
    // Where the red half is once upright: the left, right, top or bottom.
    struct Case { int orientation; int width, height; char red; } cases[] = {
        {1, 64, 32, 'L'}, {2, 64, 32, 'R'}, {3, 64, 32, 'R'}, {4, 64, 32, 'L'},
        {5, 32, 64, 'T'}, {6, 32, 64, 'T'}, {7, 32, 64, 'B'}, {8, 32, 64, 'B'},
    };
    for (const Case& k : cases) {
        for (const char* suffix : {".jpg", ".tif"}) {
            SCOPED_TRACE(std::to_string(k.orientation) + suffix);
            std::string path = dir + "/turned" + std::to_string(k.orientation) + suffix;
            VipsImage* image = FromSamples(rgb, w, h, 3);
            vips_image_set_int(image, VIPS_META_ORIENTATION, k.orientation);
            Save(image, path + (std::string(suffix) == ".jpg" ? "[Q=100]" : ""));
            g_object_unref(image);

            HostDocument document;
            std::vector<uint8_t> s = Served(path, &document);
            ASSERT_EQ(document.width, k.width);
            ASSERT_EQ(document.height, k.height);
            auto red = [&](int x, int y) { return s[((size_t)y * document.width + x) * 3] > 128; };
            const int W = document.width, H = document.height;
            // A point well inside each half.
            bool left = red(W / 4, H / 2), right = red(3 * W / 4, H / 2), top = red(W / 2, H / 4),
                 bottom = red(W / 2, 3 * H / 4);
            const char where = left && !right ? 'L' : right && !left ? 'R' : top && !bottom ? 'T'
                               : bottom && !top ? 'B' : '?';
            EXPECT_EQ(where, k.red);
        }
    }
}

// Saturated colours kept in the P3 profile (as a camera or an editor writes
// them): served as the sRGB colours they are, alpha and depth kept.
TEST_F(FileChecksTest, EmbeddedProfilesBecomeSRGB) {
    const uint8_t colours[][3] = {{255, 0, 0}, {0, 200, 0}, {20, 40, 230}, {128, 128, 128}, {250, 220, 40}};
    const int n = sizeof colours / sizeof colours[0];
    std::vector<uint8_t> rgb;
    for (const auto& c : colours) rgb.insert(rgb.end(), c, c + 3);

    // Left in P3 the red would be (233, 51, 34): the tolerances (lcms's
    // 16-bit round trip, JPEG's own loss) stay well below that.
    struct Case { const char* name; bool alpha, sixteen; int tolerance; } cases[] = {
        {"p3.png", false, false, 4}, {"p3-alpha.png", true, false, 4}, {"p3.tif", false, false, 4},
        {"p3-16.tif", false, true, 12}, {"p3.jpg", false, false, 12},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        VipsImage* srgb = FromSamples(rgb, n, 1, 3);
        VipsImage* p3 = nullptr;
        ASSERT_EQ(vips_icc_transform(srgb, &p3, "p3", "input_profile", "srgb", "depth", k.sixteen ? 16 : 8, NULL), 0)
            << vips_error_buffer();
        g_object_unref(srgb);
        ASSERT_TRUE(vips_image_get_typeof(p3, VIPS_META_ICC_NAME));
        VipsImage* saved = p3;
        if (k.alpha) {
            VipsImage* withAlpha = nullptr;
            ASSERT_EQ(vips_bandjoin_const1(p3, &withAlpha, 77, NULL), 0);
            g_object_unref(p3);
            saved = withAlpha;
        }
        const std::string path = dir + "/" + k.name;
        Save(saved, path + (std::string(k.name).find(".jpg") != std::string::npos ? "[Q=100]" : ""));
        g_object_unref(saved);

        HostDocument document;
        std::vector<uint8_t> s = Served(path, &document);
        ASSERT_EQ(document.width, n);
        ASSERT_EQ(document.planes, k.alpha ? 4 : 3);
        ASSERT_EQ(document.depth, k.sixteen ? 16 : 8);
        for (int i = 0; i < n; i++) {
            for (int b = 0; b < 3; b++) {
                const size_t at = (size_t)i * document.planes + b;
                int got = s[at];
                if (k.sixteen) {
                    uint16_t v;
                    memcpy(&v, &s[at * 2], 2);
                    got = (v * 255 + 16384) / 32768;  // the editor's 0..32768 to 0..255
                }
                EXPECT_NEAR(got, colours[i][b], k.tolerance) << "colour " << i << " band " << b;
            }
            if (k.alpha) {
                EXPECT_EQ(s[(size_t)i * 4 + 3], 77) << i;
            }
        }
    }
}

// The machine's free memory against the plug-in's composite and the host's
// samples; a figure in the line when it is short.
TEST(FileChecks, TheMemoryARunNeedsIsWeighedFirst) {
    HostDocument lying;  // what a 65-byte PNG may claim
    lying.width = lying.height = 30000;
    lying.planes = 4;
    lying.depth = 16;
    HostRunOptions options;
    EXPECT_EQ(HostCheckMemory(lying, options, 15360000, 1000000000),
              "the 30000 x 30000 image needs 3.6 GB of memory (3.6 GB for the plug-in's composite, 0.0 GB for its "
              "samples), and 1.0 GB is available");
    EXPECT_EQ(HostCheckMemory(lying, options, 15360000, 4000000000), "");
    // A band: the composite is half as high as wide.
    HostDocument band;
    band.width = 20000;
    band.height = 100;
    band.planes = 3;
    EXPECT_NE(HostCheckMemory(band, options, 0, 700000000).find("needs 0.8 GB"), std::string::npos);
    // Only the selection is composited.
    options.hasSelection = true;
    options.selection = VRect{0, 0, 100, 200};
    EXPECT_EQ(HostCheckMemory(band, options, 0, 700000000), "");
}

}  // namespace
