// Image files served on demand, strip by strip or decoded ahead, against the
// same files read whole.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vips/vips.h>

#include <string>
#include <vector>

#include "tests/host/image_file_test.h"

namespace {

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
