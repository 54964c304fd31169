// What the image-file tests share: a fixture that writes small real files
// with libvips into a temporary folder and reads them back through the host's
// reader, and the check that a file served tile by tile is the file read whole.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/file/file_host.h"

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

inline uint16_t Sample16(const HostImage& image, size_t i) {
    uint16_t s;
    memcpy(&s, image.pixels.data() + i * 2, 2);
    return s;
}

// Every tile of every plane delivered from the file on demand (or decoded
// ahead on the host's thread), in the order given, against the file read whole.
inline void ExpectServedAsRead(const std::string& path, int16_t tile, const std::vector<VRect>& order,
                               bool ahead = false) {
    HostImage whole;
    std::string error;
    ASSERT_TRUE(ReadImageFile(path.c_str(), &whole, &error)) << error;
    HostDocument document;
    HostImageFile* file = HostOpenImageFile(path.c_str(), &document, &error);
    ASSERT_NE(file, nullptr) << error;
    if (ahead) {
        ASSERT_TRUE(HostDecodeImageFileAhead(file, &error)) << error;
        // A JPEG decoded in bands holds its file's bytes too; float samples
        // are held as they are and exposed at 8 bits, in planes and as pixels.
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        const uint64_t held = HostImageFileHeldBytes(file, tile),
                       pixels = whole.pixels.size() * (HostImageFileIsFloat(file) ? 6 : 1);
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
inline std::vector<VRect> PlaneOrder(int width, int height, int tile, int planes) {
    std::vector<VRect> order;
    for (int p = 0; p < planes; p++)
        for (int top = 0; top < height; top += tile)
            for (int left = 0; left < width; left += tile)
                order.push_back(VRect{top, left, std::min(top + tile, height), std::min(left + tile, width)});
    return order;
}

// Whether the file would be decoded in bands.
inline bool DecodesInBands(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool bands = fd >= 0 && HostJpegDecodesInBands(fd);
    if (fd >= 0) close(fd);
    return bands;
}
