// Reading image files: small real files written with libvips into a temporary
// folder, read back through the host's reader.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>
// After stdio.h, which it needs.
#include <jpeglib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/file/file_host.h"
#include "tests/support/icc_profiles.h"

namespace {

class ImageFileTest : public ::testing::Test {
   protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(HostImageInit(&error)) << error;
        char tmpl[] = "/tmp/orbi-host-image-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    std::string Path(const char* name) const { return dir + "/" + name; }

    // Writes samples (width x height x bands, interleaved) with a saver
    // chosen by the file's suffix and its options.
    template <typename Sample>
    void Write(const std::string& path, const std::vector<Sample>& samples, int width, int height, int bands,
               VipsBandFormat format, VipsInterpretation interp, const char* options = "") {
        VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size() * sizeof(Sample), width,
                                                           height, bands, format);
        ASSERT_NE(image, nullptr);
        image->Type = interp;
        std::string target = path + options;
        ASSERT_EQ(vips_image_write_to_file(image, target.c_str(), NULL), 0) << vips_error_buffer();
        g_object_unref(image);
    }

    HostImage Read(const std::string& path) {
        HostImage image;
        std::string error;
        EXPECT_TRUE(ReadImageFile(path.c_str(), &image, &error)) << error;
        return image;
    }

    std::string dir;
};

static uint16_t Sample16(const HostImage& image, size_t i) {
    uint16_t s;
    memcpy(&s, image.pixels.data() + i * 2, 2);
    return s;
}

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

TEST_F(ImageFileTest, FloatAndThirtyTwoBitSamplesBecomeSixteenBits) {
    std::vector<float> gray = {0.0f, 1.0f, 0.5f};
    Write(Path("float.tif"), gray, 3, 1, 1, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_B_W);
    HostImage image = Read(Path("float.tif"));
    ASSERT_EQ(image.channels, 1);
    ASSERT_EQ(image.depth, 16);
    EXPECT_EQ(Sample16(image, 0), 0);
    EXPECT_EQ(Sample16(image, 1), 32768);
    EXPECT_NEAR(Sample16(image, 2), 16384, 1);

    // 32-bit integers keep their top 16 bits.
    std::vector<uint32_t> wide = {0, 0xFFFFFFFFu, 0x80000000u};
    Write(Path("uint32.tif"), wide, 3, 1, 1, VIPS_FORMAT_UINT, VIPS_INTERPRETATION_B_W);
    image = Read(Path("uint32.tif"));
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

TEST(TestCard, ShowsItsOrientation) {
    HostImage card;
    MakeTestCard(&card);
    ASSERT_EQ(card.width, 4096);
    ASSERT_EQ(card.height, 2048);
    ASSERT_EQ(card.channels, 3);
    auto at = [&](int x, int y) { return card.pixels.data() + ((size_t)y * card.width + x) * 3; };
    auto sum = [&](int x, int y) { return at(x, y)[0] + at(x, y)[1] + at(x, y)[2]; };

    // Sector centres just south of the equator, clear of labels and lines:
    // the dominant channels name each sector's colour.
    const int y = 1024 + 40;
    const uint8_t* red = at(256, y);
    EXPECT_GT(red[0], 2 * red[1]);
    EXPECT_GT(red[0], 2 * red[2]);
    const uint8_t* cyan = at(4 * 512 + 256, y);
    EXPECT_GT(cyan[1], 2 * cyan[0]);
    EXPECT_GT(cyan[2], 2 * cyan[0]);
    const uint8_t* blue = at(5 * 512 + 256, y);
    EXPECT_GT(blue[2], 2 * blue[0]);
    EXPECT_GT(blue[2], 2 * blue[1]);
    for (int s = 0; s < 8; s++)
        for (int t = s + 1; t < 8; t++)
            EXPECT_NE(memcmp(at(s * 512 + 256, y), at(t * 512 + 256, y), 3), 0) << s << " and " << t;

    // The equator is white all the way round.
    for (int x = 0; x < 4096; x += 97) EXPECT_EQ(sum(x, 1024), 3 * 255) << x;
    // North lighter than south, in every sector.
    for (int s = 0; s < 8; s++) EXPECT_GT(sum(s * 512 + 256, 300), sum(s * 512 + 256, 2048 - 300)) << s;
    // A 45-degree meridian is black, a 15-degree one darker than beside it.
    EXPECT_EQ(sum(1024, 600), 0);
    EXPECT_LT(sum(4096 / 24 + 1, 600), sum(4096 / 24 + 20, 600));
    // The label "90" stands on its meridian just north of the equator: white
    // box and black strokes side by side.
    bool white = false, black = false;
    for (int x = 1024; x < 1024 + 160; x++) {
        white |= sum(x, 960) == 3 * 255;
        black |= sum(x, 960) == 0;
    }
    EXPECT_TRUE(white && black);
}

}  // namespace

namespace {

// Every tile of every plane delivered from the file on demand (or decoded
// ahead on the host's thread), in the order given, against the file read whole.
static void ExpectServedAsRead(const std::string& path, int16_t tile, const std::vector<VRect>& order,
                               bool ahead = false) {
    HostImage whole;
    std::string error;
    ASSERT_TRUE(ReadImageFile(path.c_str(), &whole, &error)) << error;
    HostDocument document;
    HostImageFile* file = HostOpenImageFile(path.c_str(), &document, &error);
    ASSERT_NE(file, nullptr) << error;
    if (ahead) {
        ASSERT_TRUE(HostDecodeImageFileAhead(file, &error)) << error;
        // A JPEG decoded in bands holds its file's bytes too.
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        const uint64_t held = HostImageFileHeldBytes(file, tile), pixels = whole.pixels.size();
        EXPECT_TRUE(held == pixels || held == pixels + (uint64_t)st.st_size) << held;
    }
    EXPECT_EQ(document.width, whole.width);
    EXPECT_EQ(document.height, whole.height);
    EXPECT_EQ(document.planes, whole.channels);
    EXPECT_EQ(document.depth, whole.depth);
    EXPECT_EQ(document.alpha, HostImageHasAlpha(whole));

    HostRunOptions options;
    options.tileWidth = options.tileHeight = tile;
    HostSetUpRecord(&document, options);
    FilterRecord* record = HostFilterRecord();
    HostBigDocument()->PluginUsing32BitCoordinates = 1;
    const int bytes = whole.depth / 8;
    for (const VRect& q : order) {
        // Each plane alone, and each run of planes to the last, interleaved.
        for (int lo = 0; lo < whole.channels; lo++) {
            for (int n : {1, whole.channels - lo}) {
                record->outLoPlane = (int16_t)lo;
                record->outHiPlane = (int16_t)(lo + n - 1);
                HostBigDocument()->outRect32 = q;
                ASSERT_EQ(record->advanceState(), noErr) << HostImageFileError(file);
                const uint8_t* tileData = static_cast<const uint8_t*>(record->outData);
                for (int y = q.top; y < q.bottom; y++)
                    for (int x = q.left; x < q.right; x++) {
                        const uint8_t* want = &whole.pixels[(((size_t)y * whole.width + x) * whole.channels + lo) * bytes];
                        const uint8_t* got = tileData + (size_t)(y - q.top) * record->outRowBytes + (x - q.left) * n * bytes;
                        ASSERT_EQ(memcmp(want, got, (size_t)n * bytes), 0)
                            << path << " planes " << lo << "+" << n << " at " << x << "," << y;
                    }
            }
        }
    }
    EXPECT_EQ(HostImageFileError(file), "");
    HostCloseImageFile(file);
}

// The plug-in's order: each plane from the top, tile row by tile row.
static std::vector<VRect> PlaneOrder(int width, int height, int tile, int planes) {
    std::vector<VRect> order;
    for (int p = 0; p < planes; p++)
        for (int top = 0; top < height; top += tile)
            for (int left = 0; left < width; left += tile)
                order.push_back(VRect{top, left, std::min(top + tile, height), std::min(left + tile, width)});
    return order;
}

TEST_F(ImageFileTest, AFileIsServedOnDemandAsItReadsWhole) {
    const int w = 150, h = 300;  // taller than a strip
    std::vector<uint8_t> rgb(w * h * 3), ga(w * h * 2);
    std::vector<uint16_t> rgb16(w * h * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (uint8_t)(i * 37 + i / 611);
    for (size_t i = 0; i < ga.size(); i++) ga[i] = (uint8_t)(i * 13 + 5);
    for (size_t i = 0; i < rgb16.size(); i++) rgb16[i] = (uint16_t)(i * 2711 + 9);
    Write(Path("rgb.png"), rgb, w, h, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    Write(Path("ga.png"), ga, w, h, 2, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W);
    Write(Path("rgb16.tif"), rgb16, w, h, 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16);
    Write(Path("photo.jpg"), rgb, w, h, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, "[Q=90]");

    for (const char* name : {"rgb.png", "ga.png", "rgb16.tif", "photo.jpg"}) {
        SCOPED_TRACE(name);
        for (int tile : {16, 100, 512})
            for (bool ahead : {false, true})
                ExpectServedAsRead(Path(name), (int16_t)tile, PlaneOrder(w, h, tile, 1), ahead);
    }
    // Out of order: back within the strip, back past it (a new read from the
    // top), a jump forward over rows, one row, the whole image.
    const std::vector<VRect> jumps = {{40, 10, 50, 60}, {0, 0, 10, 150}, {20, 5, 30, 7},  {250, 0, 300, 150},
                                      {100, 30, 101, 31}, {299, 149, 300, 150}, {0, 0, 300, 150}};
    for (bool ahead : {false, true}) {
        ExpectServedAsRead(Path("rgb.png"), 16, jumps, ahead);
        ExpectServedAsRead(Path("rgb16.tif"), 16, jumps, ahead);
    }
    // Closed while its thread still decodes: it stops there.
    for (int i = 0; i < 3; i++) {
        HostDocument document;
        std::string error;
        HostImageFile* file = HostOpenImageFile(Path("photo.jpg").c_str(), &document, &error);
        ASSERT_NE(file, nullptr) << error;
        ASSERT_TRUE(HostDecodeImageFileAhead(file, &error)) << error;
        HostCloseImageFile(file);
    }
}

// Read on demand, each plane's pass reads the file from the top again: the
// file opened, not whatever its name holds by then. A file renamed over it
// does not mix in; one written to in place ends the reading with one line.
TEST_F(ImageFileTest, EveryPassReadsTheFileThatWasOpened) {
    const int w = 64, h = 200;
    std::vector<uint8_t> first(w * h * 3), second(w * h * 3);
    for (size_t i = 0; i < first.size(); i++) {
        first[i] = (uint8_t)(i * 37 + i / 611);
        second[i] = (uint8_t)(255 - first[i]);
    }
    Write(Path("pano.png"), first, w, h, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    Write(Path("other.png"), second, w, h, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);

    HostDocument document;
    std::string error;
    HostImageFile* file = HostOpenImageFile(Path("pano.png").c_str(), &document, &error);
    ASSERT_NE(file, nullptr) << error;
    HostRunOptions options;
    options.tileWidth = 64;
    options.tileHeight = 50;
    HostSetUpRecord(&document, options);
    FilterRecord* record = HostFilterRecord();
    auto pass = [&](int plane) {
        record->outLoPlane = record->outHiPlane = (int16_t)plane;
        for (int top = 0; top < h; top += 50) {
            record->outRect = Rect{(int16_t)top, 0, (int16_t)(top + 50), (int16_t)w};
            if (record->advanceState() != noErr) return false;
            const uint8_t* rows = static_cast<const uint8_t*>(record->outData);
            for (int y = 0; y < 50; y++)
                for (int x = 0; x < w; x++)
                    if (rows[(size_t)y * record->outRowBytes + x] != first[((size_t)(top + y) * w + x) * 3 + plane]) {
                        ADD_FAILURE() << "plane " << plane << " differs at " << x << "," << top + y;
                        return true;
                    }
        }
        return true;
    };
    EXPECT_TRUE(pass(0));
    ASSERT_EQ(rename(Path("other.png").c_str(), Path("pano.png").c_str()), 0);
    EXPECT_TRUE(pass(1));

    // What happens to the file that took its name is not ours.
    ASSERT_EQ(system(("truncate -s +1 '" + dir + "/pano.png'").c_str()), 0);
    EXPECT_TRUE(pass(2));
    HostCloseImageFile(file);

    // Written to in place: no further pass is served from it.
    Write(Path("pano.png"), first, w, h, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    file = HostOpenImageFile(Path("pano.png").c_str(), &document, &error);
    ASSERT_NE(file, nullptr) << error;
    HostSetUpRecord(&document, options);
    record = HostFilterRecord();
    EXPECT_TRUE(pass(0));
    ASSERT_EQ(system(("truncate -s +1 '" + dir + "/pano.png'").c_str()), 0);
    EXPECT_FALSE(pass(1));
    EXPECT_EQ(HostImageFileError(file), Path("pano.png") + ": the file changed while it was read");
    HostCloseImageFile(file);
}

// Damage past the header shows only when its rows are decoded: that delivery
// fails with an I/O error, and so does every one after it, with one line
// naming the file.
// Whether the file would be decoded in bands.
static bool DecodesInBands(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool bands = fd >= 0 && HostJpegDecodesInBands(fd);
    if (fd >= 0) close(fd);
    return bands;
}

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

TEST_F(ImageFileTest, DamageFoundWhileServingFailsTheDelivery) {
    const int w = 64, h = 1024;
    std::vector<uint8_t> noise(w * h * 3);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = (uint8_t)((i * 2654435761u) >> 24);
    Write(Path("whole.png"), noise, w, h, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    Write(Path("whole.jpg"), noise, w, h, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, "[Q=95]");
    for (const char* name : {"whole.png", "whole.jpg"}) {
        for (bool ahead : {false, true}) {
            SCOPED_TRACE(std::string(name) + (ahead ? ", decoded ahead" : ""));
            struct stat st;
            ASSERT_EQ(stat(Path(name).c_str(), &st), 0);
            std::string cut = Path((std::string("cut-") + name).c_str());
            std::string cmd = "head -c " + std::to_string(st.st_size / 2) + " '" + Path(name) + "' > '" + cut + "'";
            ASSERT_EQ(system(cmd.c_str()), 0);

            HostDocument document;
            std::string error;
            HostImageFile* file = HostOpenImageFile(cut.c_str(), &document, &error);
            // The first rows are decoded on opening: damage there (libpng may
            // stop that soon) refuses the file before any run.
            if (!file && !strcmp(name, "whole.png")) {
                EXPECT_EQ(error.rfind(cut + ": ", 0), 0u) << error;
                continue;
            }
            ASSERT_NE(file, nullptr) << error;
            if (ahead) {
                ASSERT_TRUE(HostDecodeImageFileAhead(file, &error)) << error;
            }
            HostRunOptions options;
            options.tileWidth = options.tileHeight = 64;
            HostSetUpRecord(&document, options);
            FilterRecord* record = HostFilterRecord();
            record->outLoPlane = record->outHiPlane = 0;
            OSErr last = noErr;
            int failedAt = -1;
            for (int top = 0; top < h; top += 64) {
                record->outRect = Rect{(int16_t)top, 0, (int16_t)(top + 64), 64};
                last = record->advanceState();
                if (last != noErr && failedAt < 0) failedAt = top;
                if (last != noErr) {
                    EXPECT_EQ(record->outData, nullptr);
                }
            }
            EXPECT_EQ(last, kHostIOErr);
            EXPECT_GE(failedAt, 0);
            // A JPEG's damage is libjpeg's warning, which libvips weighs once the
            // strip it came in is decoded: up to a strip later.
            EXPECT_LT(failedAt, h / 2 + (strcmp(name, "whole.jpg") ? 64 : 128));
            // libjpeg gives the rows before the damage; libpng may stop sooner.
            if (!strcmp(name, "whole.jpg")) {
                EXPECT_GT(failedAt, 0);
            }
            const std::string& why = HostImageFileError(file);
            EXPECT_EQ(why.rfind(cut + ": ", 0), 0u) << why;
            EXPECT_EQ(why.find('\n'), std::string::npos) << why;
            record->outRect = Rect{0, 0, 64, 64};
            EXPECT_EQ(record->advanceState(), kHostIOErr);  // nothing more from a damaged file
            HostCloseImageFile(file);
        }
    }
}

TEST_F(ImageFileTest, OpeningRefusesWhatAWholeReadRefuses) {
    // The same one-line reasons, from the header alone.
    FILE* f = fopen(Path("notes.png").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not an image at all\n", f);
    fclose(f);
    for (const std::string& path : {Path("missing.png"), Path("notes.png"), dir}) {
        HostImage image;
        std::string whole, served;
        EXPECT_FALSE(ReadImageFile(path.c_str(), &image, &whole));
        HostDocument document;
        EXPECT_EQ(HostOpenImageFile(path.c_str(), &document, &served), nullptr);
        EXPECT_EQ(served, whole);
    }
}

}  // namespace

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

// ---- Cropped panoramas placed by their GPano XMP ------------------------------

// An XMP packet with GPano values as attributes, or as elements of another
// prefix bound to the same namespace.
static std::string GPanoPacket(const std::vector<std::pair<const char*, std::string>>& values, bool elements) {
    std::string p = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
    if (elements) {
        p += "<rdf:Description rdf:about='' xmlns:pano='http://ns.google.com/photos/1.0/panorama/'>";
        for (const auto& v : values) p += std::string("<pano:") + v.first + ">" + v.second + "</pano:" + v.first + ">";
        p += "</rdf:Description>";
    } else {
        p += "<rdf:Description rdf:about=''\n    xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\"";
        for (const auto& v : values) p += std::string("\n    GPano:") + v.first + "=\"" + v.second + "\"";
        p += "/>";
    }
    return p + "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

static std::vector<std::pair<const char*, std::string>> GPanoValues(int fullW, int fullH, int w, int h, int left,
                                                                    int top) {
    return {{"ProjectionType", "equirectangular"},
            {"FullPanoWidthPixels", std::to_string(fullW)},
            {"FullPanoHeightPixels", std::to_string(fullH)},
            {"CroppedAreaImageWidthPixels", std::to_string(w)},
            {"CroppedAreaImageHeightPixels", std::to_string(h)},
            {"CroppedAreaLeftPixels", std::to_string(left)},
            {"CroppedAreaTopPixels", std::to_string(top)}};
}

class GPanoTest : public ImageFileTest {
   protected:
    // A w x h picture (bands samples a pixel, none of them 0) with the packet.
    void WriteWithXMP(const std::string& path, int w, int h, int bands, const std::string& xmp) {
        std::vector<uint8_t> samples((size_t)w * h * bands);
        for (size_t i = 0; i < samples.size(); i++) samples[i] = (uint8_t)(1 + (i * 7 + i / 97) % 250);
        picture_ = samples;
        VipsImage* image =
            vips_image_new_from_memory_copy(samples.data(), samples.size(), w, h, bands, VIPS_FORMAT_UCHAR);
        ASSERT_NE(image, nullptr);
        image->Type = VIPS_INTERPRETATION_sRGB;
        vips_image_set_blob_copy(image, VIPS_META_XMP_NAME, xmp.data(), xmp.size());
        ASSERT_EQ(vips_image_write_to_file(image, path.c_str(), NULL), 0) << vips_error_buffer();
        g_object_unref(image);
    }
    // The whole read, and the line it wrote on standard error.
    HostImage ReadNoting(const std::string& path, std::string* line) {
        testing::internal::CaptureStderr();
        HostImage image = Read(path);
        *line = testing::internal::GetCapturedStderr();
        return image;
    }
    std::vector<uint8_t> picture_;
};

TEST_F(GPanoTest, StripsAreSetWhereTheirXMPPutsThemAndTheRestIsEmpty) {
    const int fullW = 128, fullH = 64, w = 64, h = 16;
    struct Case {
        const char* name;
        int bands, left, top;
        bool elements;
    } cases[] = {
        {"top.png", 3, 32, 0, false},       {"middle.tif", 3, 0, 24, true},
        {"bottom.webp", 4, 40, 48, false},  {"seam.png", 3, 100, 20, false},
        {"middle-alpha.tif", 4, 64, 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        const std::string options = strstr(c.name, ".webp") ? "[lossless]" : "";
        WriteWithXMP(path + options, w, h, c.bands, GPanoPacket(GPanoValues(fullW, fullH, w, h, c.left, c.top), c.elements));
        std::string line;
        HostImage image = ReadNoting(path, &line);
        EXPECT_EQ(line, "");
        ASSERT_EQ(image.width, fullW);
        ASSERT_EQ(image.height, fullH);
        ASSERT_EQ(image.channels, c.bands);
        int wrong = 0;
        for (int y = 0; y < fullH; y++)
            for (int x = 0; x < fullW; x++) {
                const int px = ((x - c.left) % fullW + fullW) % fullW, py = y - c.top;
                const bool covered = px < w && py >= 0 && py < h;
                for (int b = 0; b < c.bands; b++) {
                    const uint8_t got = image.pixels[((size_t)y * fullW + x) * c.bands + b];
                    const uint8_t want = covered ? picture_[((size_t)py * w + px) * c.bands + b] : 0;
                    wrong += got != want;
                }
            }
        EXPECT_EQ(wrong, 0);
        // Served on demand and decoded ahead, tile by tile, as it reads whole.
        testing::internal::CaptureStderr();
        for (bool ahead : {false, true}) ExpectServedAsRead(path, 16, PlaneOrder(fullW, fullH, 16, 1), ahead);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// Values missing, not numbers or at odds with the picture: the picture as it
// is, and one line saying why.
TEST_F(GPanoTest, ABadGPanoIsIgnoredWithOneLine) {
    const int w = 64, h = 16;
    auto without = [](std::vector<std::pair<const char*, std::string>> v, const char* name) {
        v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& e) { return !strcmp(e.first, name); }), v.end());
        return v;
    };
    auto with = [](std::vector<std::pair<const char*, std::string>> v, const char* name, const char* value) {
        for (auto& e : v)
            if (!strcmp(e.first, name)) e.second = value;
        return v;
    };
    const auto good = GPanoValues(128, 64, w, h, 0, 24);
    struct Case {
        std::vector<std::pair<const char*, std::string>> values;
        const char* why;
    } cases[] = {
        {without(good, "CroppedAreaTopPixels"), "no GPano:CroppedAreaTopPixels"},
        {with(good, "FullPanoWidthPixels", "12O"), "GPano:FullPanoWidthPixels is '12O', not a number of pixels"},
        {with(good, "CroppedAreaLeftPixels", "-3"), "GPano:CroppedAreaLeftPixels is '-3', not a number of pixels"},
        {with(good, "CroppedAreaImageWidthPixels", "32"), "the GPano crop is 32 x 16, the picture 64 x 16"},
        {with(good, "CroppedAreaTopPixels", "50"),
         "the GPano crop (64 x 16 at 0, 50) does not fit in its panorama (128 x 64)"},
        {with(good, "CroppedAreaLeftPixels", "128"),
         "the GPano crop (64 x 16 at 128, 24) does not fit in its panorama (128 x 64)"},
        {with(good, "FullPanoWidthPixels", "40000"), "the GPano panorama is 40000 x 64 (1 to 32767 pixels a side)"},
        {with(with(good, "FullPanoWidthPixels", "1000"), "FullPanoHeightPixels", "1000"),
         "the GPano panorama is 1000 x 1000, not twice as wide as high"},
        // A file of a few hundred bytes would otherwise be served as 4.3 GB.
        {with(with(good, "FullPanoWidthPixels", "32767"), "FullPanoHeightPixels", "32767"),
         "the GPano panorama is 32767 x 32767, not twice as wide as high"},
        {with(good, "ProjectionType", "cylindrical"), "GPano:ProjectionType is 'cylindrical', not equirectangular"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = Path(("bad" + std::to_string(i++) + ".png").c_str());
        WriteWithXMP(path, w, h, 3, GPanoPacket(c.values, false));
        std::string line;
        HostImage image = ReadNoting(path, &line);
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        EXPECT_EQ(image.pixels, picture_);
        EXPECT_EQ(line, "orbisphericon: " + path + ": its GPano placement is ignored (" + c.why + "); shown as it is\n");
        // Opened for serving: the same line, once.
        testing::internal::CaptureStderr();
        HostDocument document;
        std::string error;
        HostImageFile* file = HostOpenImageFile(path.c_str(), &document, &error);
        ASSERT_NE(file, nullptr) << error;
        EXPECT_EQ(document.width, w);
        HostCloseImageFile(file);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    }
    // An XMP packet without GPano, and one that names the whole panorama:
    // as it is, without a word.
    for (const std::string& xmp : {GPanoPacket({}, false), GPanoPacket(GPanoValues(w, h, w, h, 0, 0), true)}) {
        WriteWithXMP(Path("plain.png"), w, h, 3, xmp);
        std::string line;
        HostImage image = ReadNoting(Path("plain.png"), &line);
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(line, "");
    }
}

// The bytes of a file.
static std::string FileBytes(const std::string& path) {
    std::string bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        fclose(f);
    }
    return bytes;
}

static uint32_t PngCrc(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

static std::string BigEndian(uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; i--) s += (char)(v >> (8 * i));
    return s;
}

// The file (a PNG or a JPEG that holds one XMP packet) with a second packet
// right after its first: an iTXt chunk, or an APP1 segment.
static std::string WithSecondPacket(const std::string& file, const std::string& packet) {
    if (file.compare(0, 4, "\x89PNG") == 0) {
        const size_t first = file.find("XML:com.adobe.xmp") - 8;  // iTXt or zTXt
        const uint32_t length = (uint32_t)(uint8_t)file[first] << 24 | (uint8_t)file[first + 1] << 16 |
                                (uint8_t)file[first + 2] << 8 | (uint8_t)file[first + 3];
        const std::string body = std::string("iTXtXML:com.adobe.xmp") + std::string(5, '\0') + packet;
        const std::string chunk = BigEndian((uint32_t)body.size() - 4, 4) + body + BigEndian(PngCrc(body), 4);
        return file.substr(0, first + 12 + length) + chunk + file.substr(first + 12 + length);
    }
    const std::string id = std::string("http://ns.adobe.com/xap/1.0/") + '\0';
    const size_t first = file.find(id) - 4;
    const size_t length = (uint8_t)file[first + 2] << 8 | (uint8_t)file[first + 3];
    const std::string segment = "\xff\xe1" + BigEndian((uint32_t)(id.size() + packet.size() + 2), 2) + id + packet;
    return file.substr(0, first + 2 + length) + segment + file.substr(first + 2 + length);
}

// The XMP as GIMP reads it (exiv2): values in an XML comment are none, the
// first of two packets counts in a PNG as in a JPEG, and a packet that is no
// XML (which the string search this replaced read past its start) leaves the
// picture as it is with one line. Read whole and opened for serving alike.
TEST_F(GPanoTest, TheXMPIsReadAsGIMPReadsIt) {
    const int fullW = 128, fullH = 64, w = 64, h = 16;
    const std::string placed = GPanoPacket(GPanoValues(fullW, fullH, w, h, 0, 24), false);
    const std::string elsewhere = GPanoPacket(GPanoValues(fullW, fullH, w, h, 0, 40), false);
    // Other values as elements, commented out, ahead of the real ones.
    std::string commented = GPanoPacket(GPanoValues(fullW, fullH, w, h, 0, 40), true);
    commented.insert(commented.find("<rdf:Description"), "<!-- ");
    commented.insert(commented.find("</rdf:RDF>"), " -->");
    const size_t from = placed.find("<rdf:Description"), to = placed.find("</rdf:RDF>");
    std::string both = commented;
    both.insert(both.find("</rdf:RDF>"), placed.substr(from, to - from));
    const std::string bad = "a:b=\"http://ns.google.com/photos/1.0/panorama/\"";
    ASSERT_EQ(bad.size(), 47u);
    struct Case {
        const char* name;
        std::string packet, second;
        int top;          // where the picture is placed; -1: as it is
        bool unreadable;  // the one line says its XMP cannot be read
    } cases[] = {
        {"commented.png", both, "", 24, false},
        {"only-commented.png", commented, "", -1, false},
        {"two.png", placed, elsewhere, 24, false},
        {"two.jpg", placed, elsewhere, 24, false},
        {"47-bytes.png", bad, "", -1, true},
        {"47-bytes.jpg", bad, "", -1, true},
        {"47-bytes.tif", bad, "", -1, true},
        {"47-bytes.webp", bad, "", -1, true},
        // exiv2 reads on to a PNG's next packet (not a JPEG's).
        {"47-bytes-then-good.png", bad, placed, 24, false},
        {"47-bytes-then-good.jpg", bad, placed, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        const bool jpeg = strstr(c.name, ".jpg") != nullptr;
        WriteWithXMP(path + (strstr(c.name, ".webp") ? "[lossless]" : jpeg ? "[Q=100]" : ""), w, h, 3, c.packet);
        if (!c.second.empty()) {
            const std::string bytes = WithSecondPacket(FileBytes(path), c.second);
            FILE* f = fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        std::string line;
        HostImage image = ReadNoting(path, &line);
        if (c.unreadable) {
            // exiv2's reason between the two.
            const std::string head = "orbisphericon: " + path + ": its XMP cannot be read (", tail = "); shown as it is\n";
            EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
            EXPECT_TRUE(line.size() > head.size() + tail.size() &&
                        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                << line;
            EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        } else {
            EXPECT_EQ(line, "");
        }
        ASSERT_EQ(image.width, c.top < 0 ? w : fullW);
        ASSERT_EQ(image.height, c.top < 0 ? h : fullH);
        const size_t rowBytes = (size_t)image.width * 3, top = c.top < 0 ? 0 : c.top;
        if (!jpeg) {
            for (int y = 0; y < h; y++)
                EXPECT_EQ(memcmp(image.pixels.data() + (top + y) * rowBytes, &picture_[(size_t)y * w * 3], w * 3), 0)
                    << "row " << y;
        } else if (c.top >= 0) {  // the picture's rows are far from black
            auto rowSum = [&](size_t y) {
                long sum = 0;
                for (size_t i = 0; i < (size_t)w * 3; i++) sum += image.pixels[y * rowBytes + i];
                return sum;
            };
            EXPECT_EQ(rowSum(top - 1), 0);
            EXPECT_GT(rowSum(top), 50L * w * 3);
        }
        // Opened for serving (as a save over a file being previewed is): the
        // same size and line.
        testing::internal::CaptureStderr();
        HostDocument document;
        std::string error;
        HostImageFile* file = HostOpenImageFile(path.c_str(), &document, &error);
        ASSERT_NE(file, nullptr) << error;
        EXPECT_EQ(document.width, image.width);
        EXPECT_EQ(document.height, image.height);
        HostCloseImageFile(file);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    }
}

// A placed panorama is weighed as the document it is served as: a small
// picture claiming a 2:1 panorama of 32766 x 16383 is refused where its 1.6
// GB cannot be held, whole or decoded ahead; served on demand, a strip.
TEST_F(GPanoTest, APlacedPanoramaIsWeighedAtItsFullSize) {
    const int w = 400, h = 200;
    const std::string path = Path("claims.png");
    WriteWithXMP(path, w, h, 3, GPanoPacket(GPanoValues(32766, 16383, w, h, 0, 8000), false));
    HostSetImageByteLimit(1u << 30);
    HostImage image;
    std::string error;
    EXPECT_FALSE(ReadImageFile(path.c_str(), &image, &error));
    EXPECT_EQ(error, path + ": not enough memory for a 32766 x 16383 image");
    HostDocument document;
    HostImageFile* file = HostOpenImageFile(path.c_str(), &document, &error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(document.width, 32766);
    EXPECT_EQ(document.height, 16383);
    EXPECT_EQ(HostImageFileHeldBytes(file, 64), (uint64_t)32766 * 3 * 64);
    EXPECT_FALSE(HostDecodeImageFileAhead(file, &error));
    EXPECT_EQ(error, path + ": not enough memory for a 32766 x 16383 image");
    HostCloseImageFile(file);
    HostSetImageByteLimit(0);
}
