// HDR files (Radiance, OpenEXR scanline and tiled, float TIFF) made here with
// known linear values, 0 and above 1.0 among them, read through the host and
// served at 8 bits through the exposure: each sample against the exposure and
// view transform computed here on its own.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/host/exr_writer.h"
#include "tests/host/image_file_test.h"

namespace {

const float kValues[] = {0.0f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 0.125f};
const int kWidth = 8, kHeight = 4;

// R the column's value, G and B half of it: exact in Radiance's shared
// exponent too, but for its half-step rounding (a tenth of an 8-bit level).
std::vector<float> Samples() {
    std::vector<float> rgb;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) rgb.insert(rgb.end(), {kValues[x], kValues[x] / 2, kValues[x] / 2});
    return rgb;
}

// The transform written out again: exposure, curve, sRGB's encoding, 8 bits.
int Expected(double v, double ev, int tone) {
    double x = v * pow(2.0, ev);
    if (tone == kHostToneFilmic)
        x = x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
    x = x < 0 ? 0 : x > 1 ? 1 : x;
    const double e = x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1 / 2.4) - 0.055;
    return (int)floor(255 * e + 0.5);
}

class HDRFileTest : public ImageFileTest {
   protected:
    void TearDown() override {
        HostSetExposure(0, false, kHostToneClip);
        ImageFileTest::TearDown();
    }
    void WriteAll() {
        const std::vector<float> rgb = Samples();
        Write(Path("pano.hdr"), rgb, kWidth, kHeight, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_scRGB);
        Write(Path("pano.tif"), rgb, kWidth, kHeight, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_scRGB);
        WriteBytes("pano.exr", exr_writer::Encode(rgb, kWidth, kHeight));
        WriteBytes("tiled.exr", exr_writer::Encode(rgb, kWidth, kHeight, 3));
    }
    void WriteBytes(const char* name, const std::string& bytes) {
        FILE* f = fopen(Path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
    }
    const char* const kFiles[4] = {"pano.hdr", "pano.tif", "pano.exr", "tiled.exr"};
};

TEST_F(HDRFileTest, ValuesAboveOneReachTheExposureInEveryFormat) {
    WriteAll();
    struct Exposure { float ev; int tone; } exposures[] = {
        {0, kHostToneClip}, {-2, kHostToneClip}, {2, kHostToneClip}, {-2, kHostToneFilmic}, {0, kHostToneFilmic},
        {2, kHostToneFilmic}, {-1.0f / 3, kHostToneClip}};
    for (const char* name : kFiles)
        for (const Exposure& e : exposures) {
            SCOPED_TRACE(std::string(name) + " at EV " + std::to_string(e.ev) + " " + HostToneName(e.tone));
            HostSetExposure(e.ev, false, e.tone);
            HostImage image = Read(Path(name));
            ASSERT_EQ(image.depth, 8);
            ASSERT_GE(image.channels, 3);  // OpenEXR's RGBA interface adds an opaque alpha
            for (int y = 0; y < kHeight; y++)
                for (int x = 0; x < kWidth; x++) {
                    const uint8_t* p = &image.pixels[((size_t)y * kWidth + x) * image.channels];
                    EXPECT_NEAR(p[0], Expected(kValues[x], e.ev, e.tone), 1) << "R at " << x;
                    EXPECT_NEAR(p[1], Expected(kValues[x] / 2, e.ev, e.tone), 1) << "G at " << x;
                    EXPECT_EQ(p[2], p[1]) << "B at " << x;
                    if (image.channels == 4) {
                        EXPECT_EQ(p[3], 255);
                    }
                }
            // Served tile by tile, on demand and decoded ahead: the same samples.
            ExpectServedAsRead(Path(name), 3, PlaneOrder(kWidth, kHeight, 3, image.channels));
            ExpectServedAsRead(Path(name), 3, PlaneOrder(kWidth, kHeight, 3, image.channels), true);
        }
}

// A float gray TIFF is linear light too: 0.5 is sRGB's 188, not half of white.
TEST_F(HDRFileTest, FloatGrayIsLinearAndKeepsItsHighlights) {
    std::vector<float> gray = {0.0f, 1.0f, 0.5f, 2.0f, -1.0f, NAN, INFINITY};
    Write(Path("gray.tif"), gray, (int)gray.size(), 1, 1, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_B_W);
    HostImage image = Read(Path("gray.tif"));
    ASSERT_EQ(image.channels, 1);
    ASSERT_EQ(image.depth, 8);
    EXPECT_EQ(std::vector<uint8_t>(image.pixels.begin(), image.pixels.end()),
              (std::vector<uint8_t>{0, 255, (uint8_t)Expected(0.5, 0, 0), 255, 0, 0, 255}));
    HostSetExposure(-1, false, kHostToneClip);
    image = Read(Path("gray.tif"));
    EXPECT_EQ(image.pixels[3], 255);                      // 2.0 at EV -1 is white still
    EXPECT_EQ(image.pixels[1], Expected(1.0, -1, 0));     // 1.0 is not
}

// Metered on a view of a picture of a bright half (longitudes 0 to 180) and a
// dark one: each view's exposure brings its own half to middle grey.
TEST_F(HDRFileTest, AutomaticExposureMetersTheVisibleView) {
    const int w = 64, h = 32;
    std::vector<float> rgb;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const float v = x < w / 2 ? 4.0f : 0.01f;
            rgb.insert(rgb.end(), {v, v, v});
        }
    Write(Path("halves.hdr"), rgb, w, h, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_scRGB);
    HostDocument document;
    std::string error;
    HostImageFile* file = HostOpenImageFile(Path("halves.hdr").c_str(), &document, &error);
    ASSERT_NE(file, nullptr) << error;
    float ev = 99;
    EXPECT_FALSE(HostMeterImageFile(file, HostExposureView(), &ev));  // on demand: not metered
    ASSERT_TRUE(HostDecodeImageFileAhead(file, &error)) << error;
    HostExposureView bright, dark;
    bright.yaw = -180;  // the centre at longitude 90
    dark.yaw = 0;       // at 270
    ASSERT_TRUE(HostMeterImageFile(file, bright, &ev));
    EXPECT_NEAR(ev, log2(0.18 / 4.0), 0.05);
    ASSERT_TRUE(HostMeterImageFile(file, dark, &ev));
    EXPECT_NEAR(ev, log2(0.18 / 0.01), 0.05);
    // Looking along the seam between them: in between.
    HostExposureView seam;
    seam.yaw = -90;
    ASSERT_TRUE(HostMeterImageFile(file, seam, &ev));
    EXPECT_GT(ev, log2(0.18 / 4.0) + 1);
    EXPECT_LT(ev, log2(0.18 / 0.01) - 1);
    HostCloseImageFile(file);
}

// Cut short, lying or hostile: one line naming the file, read whole or served.
TEST_F(HDRFileTest, DamagedFilesGiveOneLine) {
    std::vector<float> big(256 * 128 * 3);
    for (size_t i = 0; i < big.size(); i++) big[i] = (float)(i % 97) / 13.0f;
    Write(Path("whole.hdr"), big, 256, 128, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_scRGB);
    std::string exr = exr_writer::Encode(big, 256, 128);
    WriteBytes("whole.exr", exr);
    WriteBytes("cut.exr", exr.substr(0, exr.size() / 2));
    WriteBytes("header.exr", exr.substr(0, 200));
    std::string offsets = exr;  // its offsets pointing past the end
    const size_t table = exr.find(std::string("screenWindowWidth")) + 18 + 6 + 4 + 4 + 1;
    for (size_t i = table; i < table + 128 * 8; i++) offsets[i] = '\x7f';
    WriteBytes("offsets.exr", offsets);
    WriteBytes("magic.exr", std::string("\x76\x2f\x31\x01\x02\0\0\0", 8));
    WriteBytes("huge.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 30000\n\x02\x02");
    auto head = [&](const char* from, int bytes, const char* to) {
        const std::string cmd = "head -c " + std::to_string(bytes) + " '" + Path(from) + "' > '" + Path(to) + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    };
    head("whole.hdr", 2000, "cut.hdr");
    head("whole.hdr", 40, "header.hdr");
    // A claim of 30000 x 30000 is refused before it is allocated, as the
    // machine's memory would refuse it (with a smaller limit, quicker).
    HostSetImageByteLimit(64u << 20);
    for (const char* name : {"cut.hdr", "header.hdr", "huge.hdr", "cut.exr", "header.exr", "offsets.exr", "magic.exr"}) {
        SCOPED_TRACE(name);
        HostImage image;
        std::string error;
        EXPECT_FALSE(ReadImageFile(Path(name).c_str(), &image, &error));
        EXPECT_EQ(error.rfind(Path(name) + ": ", 0), 0u) << error;
        EXPECT_NE(error.rfind(Path(name) + ": " + Path(name), 0), 0u) << error;  // not named twice over
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(image.pixels.empty());
        // Served: refused at opening, or its copies fail with one line.
        HostDocument document;
        HostImageFile* file = HostOpenImageFile(Path(name).c_str(), &document, &error);
        if (!file) continue;
        ASSERT_TRUE(HostDecodeImageFileAhead(file, &error)) << error;
        std::vector<uint8_t> tile((size_t)document.width * document.height);
        const VRect all = {0, 0, document.height, document.width};
        EXPECT_NE(document.copyRect(document.source, all, 0, 1, tile.data(), (size_t)document.width), noErr);
        EXPECT_EQ(HostImageFileError(file).find('\n'), std::string::npos);
        EXPECT_FALSE(HostImageFileError(file).empty());
        HostCloseImageFile(file);
    }
    HostSetImageByteLimit(0);
}

}  // namespace
