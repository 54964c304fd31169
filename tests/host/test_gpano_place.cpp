// Cropped panoramas placed by their GPano XMP, and the XMP read as GIMP
// reads it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vips/vips.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/host/image_file_test.h"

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
