// Image files read whole: small real files written with libvips into a
// temporary folder, read back through the host's reader.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vips/vips.h>

#include <string>
#include <vector>

#include "tests/host/image_file_test.h"

namespace {

TEST_F(ImageFileTest, EightBitLosslessFilesKeepTheirChannelsAndSamples) {
    struct Case { const char* name; int bands; VipsInterpretation interp; const char* options; } cases[] = {
        {"gray.png", 1, VIPS_INTERPRETATION_B_W, ""},
        {"gray-alpha.png", 2, VIPS_INTERPRETATION_B_W, ""},
        {"rgb.png", 3, VIPS_INTERPRETATION_sRGB, ""},
        {"rgba.png", 4, VIPS_INTERPRETATION_sRGB, ""},
        {"rgb.webp", 3, VIPS_INTERPRETATION_sRGB, "[lossless]"},
        {"rgba.webp", 4, VIPS_INTERPRETATION_sRGB, "[lossless]"},
        {"rgba.tif", 4, VIPS_INTERPRETATION_sRGB, ""},
    };
    for (const Case& k : cases) {
        const int w = 5, h = 3;
        std::vector<uint8_t> samples(w * h * k.bands);
        for (size_t i = 0; i < samples.size(); i++) samples[i] = (uint8_t)(i * 37 + 11);
        Write(Path(k.name), samples, w, h, k.bands, VIPS_FORMAT_UCHAR, k.interp, k.options);
        HostImage image = Read(Path(k.name));
        EXPECT_EQ(image.width, w) << k.name;
        EXPECT_EQ(image.height, h) << k.name;
        EXPECT_EQ(image.channels, k.bands) << k.name;
        EXPECT_EQ(image.depth, 8) << k.name;
        EXPECT_EQ(image.pixels, samples) << k.name;
    }
}

TEST_F(ImageFileTest, JPEGGivesThreePlanesOfItsSize) {
    std::vector<uint8_t> samples(31 * 17 * 3, 128);
    Write(Path("photo.jpg"), samples, 31, 17, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, "[Q=90]");
    HostImage image = Read(Path("photo.jpg"));
    EXPECT_EQ(image.width, 31);
    EXPECT_EQ(image.height, 17);
    EXPECT_EQ(image.channels, 3);
    EXPECT_EQ(image.depth, 8);
    EXPECT_EQ(image.pixels.size(), 31u * 17 * 3);
}

TEST_F(ImageFileTest, SixteenBitSamplesAreMappedToTheEditorsRange) {
    const std::vector<uint16_t> file = {0, 1, 2, 32767, 32768, 65534, 65535, 40000, 12345};
    // The exact map, checked at its ends and its middle.
    EXPECT_EQ(HostSample16ToEditor(0), 0);
    EXPECT_EQ(HostSample16ToEditor(65535), 32768);
    EXPECT_EQ(HostSample16ToEditor(32767), 16384);  // 16383.75 rounds up
    EXPECT_EQ(HostSample16ToEditor(1), 1);          // 0.5 rounds up

    struct Case { const char* name; int bands; VipsInterpretation interp; } cases[] = {
        {"rgb16.tif", 3, VIPS_INTERPRETATION_RGB16},
        {"gray16.png", 1, VIPS_INTERPRETATION_GREY16},
    };
    for (const Case& k : cases) {
        std::vector<uint16_t> samples;
        for (int i = 0; i < 3 * k.bands; i++) samples.push_back(file[i % file.size()]);
        Write(Path(k.name), samples, 3, 1, k.bands, VIPS_FORMAT_USHORT, k.interp);
        HostImage image = Read(Path(k.name));
        ASSERT_EQ(image.channels, k.bands) << k.name;
        EXPECT_EQ(image.depth, 16) << k.name;
        for (size_t i = 0; i < samples.size(); i++) {
            uint16_t want = (uint16_t)(((uint32_t)samples[i] * 32768 + 32767) / 65535);
            EXPECT_EQ(Sample16(image, i), want) << k.name << " sample " << samples[i];
        }
    }
}

TEST_F(ImageFileTest, OtherColourSpacesBecomeRGB) {
    // Paper white and full black ink, as CMYK at 8 and 16 bits, and Lab.
    struct Case { const char* name; VipsBandFormat format; VipsInterpretation interp; int depth; } cases[] = {
        {"cmyk.jpg", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK, 8},
        {"cmyk16.tif", VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_CMYK, 16},
        {"lab.tif", VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_LAB, 8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.format == VIPS_FORMAT_FLOAT) {
            std::vector<float> lab = {100, 0, 0, 0, 0, 0};  // white, black
            Write(Path(k.name), lab, 2, 1, 3, k.format, k.interp);
        } else if (k.format == VIPS_FORMAT_USHORT) {
            std::vector<uint16_t> cmyk = {0, 0, 0, 0, 0, 0, 0, 65535};
            Write(Path(k.name), cmyk, 2, 1, 4, k.format, k.interp);
        } else {
            std::vector<uint8_t> cmyk = {0, 0, 0, 0, 0, 0, 0, 255};
            Write(Path(k.name), cmyk, 2, 1, 4, k.format, k.interp, "[Q=100]");
        }
        HostImage image = Read(Path(k.name));
        ASSERT_EQ(image.channels, 3);
        ASSERT_EQ(image.depth, k.depth);
        // White stays light, black stays dark, whatever the profile.
        for (int c = 0; c < 3; c++) {
            double white = k.depth == 16 ? Sample16(image, c) / 32768.0 : image.pixels[c] / 255.0;
            double black = k.depth == 16 ? Sample16(image, 3 + c) / 32768.0 : image.pixels[3 + c] / 255.0;
            EXPECT_GT(white, 0.8) << "channel " << c;
            EXPECT_LT(black, 0.35) << "channel " << c;
        }
    }
}

// (Float samples are linear light, served through the exposure:
// test_hdr_files.cpp.)
TEST_F(ImageFileTest, ThirtyTwoBitIntegersBecomeSixteenBits) {
    // 32-bit integers keep their top 16 bits.
    std::vector<uint32_t> wide = {0, 0xFFFFFFFFu, 0x80000000u};
    Write(Path("uint32.tif"), wide, 3, 1, 1, VIPS_FORMAT_UINT, VIPS_INTERPRETATION_B_W);
    HostImage image = Read(Path("uint32.tif"));
    ASSERT_EQ(image.channels, 1);
    ASSERT_EQ(image.depth, 16);
    EXPECT_EQ(Sample16(image, 0), 0);
    EXPECT_EQ(Sample16(image, 1), 32768);
    EXPECT_EQ(Sample16(image, 2), HostSample16ToEditor(0x8000));
}

TEST_F(ImageFileTest, BadFilesGiveOneLineErrors) {
    FILE* f = fopen(Path("notes.png").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not an image at all\n", f);
    fclose(f);
    std::vector<uint8_t> one = {1, 2, 3};
    Write(Path("picture.gif"), one, 1, 1, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    // A PNG cut short after its header.
    std::vector<uint8_t> big(64 * 64 * 3, 7);
    for (size_t i = 0; i < big.size(); i++) big[i] = (uint8_t)(i * 13);
    Write(Path("whole.png"), big, 64, 64, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    Write(Path("whole.tif"), big, 64, 64, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    Write(Path("whole.webp"), big, 64, 64, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, "[lossless]");
    auto head = [&](const char* from, int bytes, const char* to) {
        const std::string cmd = "head -c " + std::to_string(bytes) + " '" + Path(from) + "' > '" + Path(to) + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    };
    head("whole.png", 300, "cut.png");
    head("whole.png", 8, "magic.png");   // its signature alone
    head("whole.tif", 4000, "cut.tif");  // libvips writes the directory last
    head("whole.webp", 100, "cut.webp");
    // What libtiff has on disk between opening a file and writing its first
    // directory: the header, pointing nowhere yet, then the strips.
    head("whole.tif", 4000, "writing.tif");
    const int fd = open(Path("writing.tif").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "\0\0\0\0", 4, 4), 4);
    close(fd);

    const std::string early = ": cut short, or still being written";
    struct Case { std::string path; std::string says; } cases[] = {
        {Path("missing.png"), "No such file or directory"},
        {Path("notes.png"), "not an image file"},
        {Path("picture.gif"), "unsupported image format"},
        {dir, "is a folder"},
        {Path("cut.png"), "the file ends early (300 bytes)" + early},
        {Path("magic.png"), "the file ends early (8 bytes)" + early},
        {Path("cut.tif"), "the file ends early (4000 bytes)" + early},
        {Path("cut.webp"), "the file ends early (100 bytes)" + early},
        {Path("writing.tif"), "the file is being written: its TIFF header points to no image directory yet"},
    };
    for (const Case& k : cases) {
        HostImage image;
        std::string error;
        EXPECT_FALSE(ReadImageFile(k.path.c_str(), &image, &error)) << k.path;
        EXPECT_NE(error.find(k.path), std::string::npos) << error;
        EXPECT_NE(error.find(k.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(image.pixels.empty());
        // Opened to be served, the same reason.
        HostDocument document;
        std::string served;
        EXPECT_EQ(HostOpenImageFile(k.path.c_str(), &document, &served), nullptr) << k.path;
        EXPECT_EQ(served, error);
    }
}

// A file can claim any size in a few bytes: an image beyond the limit (the
// machine's memory unless set) is refused from its header, before a byte of
// it is decoded or allocated.
TEST_F(ImageFileTest, AnImageBeyondTheMemoryLimitIsRefusedFromItsHeader) {
    std::vector<uint8_t> samples(64 * 32 * 3, 9);
    Write(Path("rgb.png"), samples, 64, 32, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    HostSetImageByteLimit(64 * 32 * 3 - 1);
    HostImage image;
    std::string error;
    EXPECT_FALSE(ReadImageFile(Path("rgb.png").c_str(), &image, &error));
    EXPECT_EQ(error, Path("rgb.png") + ": not enough memory for a 64 x 32 image");
    EXPECT_TRUE(image.pixels.empty());
    HostSetImageByteLimit(64 * 32 * 3);
    EXPECT_EQ(Read(Path("rgb.png")).pixels.size(), samples.size());
    HostSetImageByteLimit(0);
}

// Every step before the bands are cut to four works on all of a file's
// bands: a file of many bands whose strips would not fit is refused from its
// header, however small the picture the host would keep (a 339-byte TIFF
// that claimed 9985 bands once made libvips crash).
TEST_F(ImageFileTest, AFileOfMoreBandsThanMemoryHoldsIsRefused) {
    const int w = 1000, h = 4, bands = 200;
    std::vector<uint8_t> samples((size_t)w * h * bands, 3);
    Write(Path("bands.tif"), samples, w, h, bands, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_MULTIBAND);
    const std::string says = Path("bands.tif") + ": not enough memory for a 1000 x 4 image of 200 channels";
    HostSetImageByteLimit(4 * (size_t)w * bands * 64 - 1);  // a strip of 64 rows takes a quarter at most
    HostImage image;
    std::string error;
    EXPECT_FALSE(ReadImageFile(Path("bands.tif").c_str(), &image, &error));
    EXPECT_EQ(error, says);
    HostDocument document;
    EXPECT_EQ(HostOpenImageFile(Path("bands.tif").c_str(), &document, &error), nullptr);
    EXPECT_EQ(error, says);
    HostSetImageByteLimit(4 * (size_t)w * bands * 64);
    EXPECT_EQ(Read(Path("bands.tif")).channels, 4);  // its first four bands
    HostSetImageByteLimit(0);
}

}  // namespace
