// The built host on generated files at the edges of what a run takes, with
// odd tile sizes and failing deliveries: each run ends with its result line
// and exit status, every preview it opens is ended by its close box, and
// (in the sanitizer build) the process ends with no leak and no error.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <vips/vips.h>

#include <string>
#include <vector>

#include "tests/host/host_process.h"

namespace {

// Writes a width x height image of bands 8-bit samples (a pattern) to path.
bool WriteImage(const std::string& path, int width, int height, int bands) {
    std::vector<uint8_t> samples((size_t)width * height * bands);
    for (size_t i = 0; i < samples.size(); i++) samples[i] = (uint8_t)(i * 2654435761u >> 24);
    VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size(), width, height, bands,
                                                       VIPS_FORMAT_UCHAR);
    if (!image) return false;
    image->Type = bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    int rc = vips_image_write_to_file(image, path.c_str(), NULL);
    g_object_unref(image);
    return rc == 0;
}

struct HostRow {
    const char* name;
    const char* file;  // in the fixture folder
    std::vector<std::string> args;
    int exit;
    std::vector<std::string> lines;  // whole lines of the output
    int previews;
    int finishes = -1;  // Finish calls: -1 for one a run (a refused file has none)
};

void PrintTo(const HostRow& row, std::ostream* os) { *os << row.name; }

const HostRow kRows[] = {
    {"OnePixel", "1x1.png", {}, 0, {"imageSize = 1 x 1"}, 1},
    {"TwoByOne", "2x1.png", {}, 0, {"imageSize = 2 x 1"}, 1},
    {"OneWideAndAsTallAsTheyGo", "1x32767.png", {}, 0, {"imageSize = 1 x 32767", "# tiles = 1 x 128"}, 1},
    {"TooWide", "32768x2.png", {}, 1,
     {"orbisphericon: the 32768 x 2 image is larger than 32767 pixels a side, the most the plug-in takes"}, 0, 0},
    {"OnePixelTiles", "64x32.png", {"--tile", "1x1"}, 0, {"# tiles = 64 x 32"}, 1},
    {"OneTileIsTheDocument", "64x32.png", {"--tile", "64x32"}, 0, {"# tiles = 1 x 1"}, 1},
    {"ErrorAtTheFirstTile", "64x32.png", {"--tile", "16x16", "--error-at-tile", "1"}, 1,
     {"orbisphericon: the filter returned -36 (ioErr)"}, 0},
    {"ErrorAtAMiddleTile", "64x32.png", {"--tile", "16x16", "--error-at-tile", "13"}, 1,
     {"orbisphericon: the filter returned -36 (ioErr)"}, 0},
    {"ErrorAtTheLastTile", "64x32.png", {"--tile", "16x16", "--error-at-tile", "24"}, 1,
     {"orbisphericon: the filter returned -36 (ioErr)"}, 0},
    {"UserCancels", "64x32.png", {"--tile", "16x16", "--cancel-at-tile", "5"}, 1,
     {"orbisphericon: the filter returned -128 (userCanceledErr)"}, 0},
    {"ThreeRuns", "64x32.png", {"--runs", "3"}, 0, {}, 3},
};

class HostDocumentTest : public ::testing::TestWithParam<HostRow> {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orbi-host-documents-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp = tmpl;
        ASSERT_EQ(VIPS_INIT("test_host_documents"), 0);
    }
    void TearDown() override {
        std::string rm = "rm -rf '" + tmp + "'";
        (void)!system(rm.c_str());
    }
    std::string tmp;
};

TEST_P(HostDocumentTest, EndsWithItsResultAndLeavesNothing) {
    const HostRow& row = GetParam();
    int w = 0, h = 0;
    ASSERT_EQ(sscanf(row.file, "%dx%d", &w, &h), 2);
    const std::string file = tmp + "/" + row.file;
    ASSERT_TRUE(WriteImage(file, w, h, 3)) << vips_error_buffer();

    std::vector<std::string> args = row.args;
    args.push_back(file);
    HostProcess host;
    const std::string logPath = tmp + "/log";
    ASSERT_TRUE(StartHost(ORBI_HOST_PATH, args, tmp + "/config", logPath, &host));
    std::vector<int> xWindows;
    ASSERT_TRUE(EndEachPreview(&host, logPath, EndBy::kCloseBox, &xWindows)) << host.log;

    ASSERT_TRUE(WIFEXITED(host.status)) << host.log;
    EXPECT_EQ(WEXITSTATUS(host.status), row.exit) << host.log;
    for (const std::string& line : row.lines)
        EXPECT_NE(("\n" + host.log).find("\n" + line + "\n"), std::string::npos) << line << " in\n" << host.log;
    EXPECT_EQ(CountOf(host.log, "running modal loop..."), (size_t)row.previews) << host.log;
    EXPECT_EQ(xWindows.size(), (size_t)row.previews) << host.log;
    // Each run's windows went with it: the next one owns as many.
    for (size_t i = 1; i < xWindows.size(); i++) EXPECT_EQ(xWindows[i], xWindows[0]) << i;
    EXPECT_EQ(CountOf(host.log, "PluginMain - filterSelectorFinish"),
              (size_t)(row.finishes >= 0 ? row.finishes : std::max(row.previews, 1)));
    for (const char* bad : {"Sanitizer", "runtime error", "failed", "FAILED"})
        EXPECT_EQ(host.log.find(bad), std::string::npos) << bad << " in\n" << host.log;
}

INSTANTIATE_TEST_SUITE_P(Documents, HostDocumentTest, ::testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<HostRow>& info) { return std::string(info.param.name); });

}  // namespace
