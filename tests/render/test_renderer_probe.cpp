// The renderer probes: their order, each driver's arithmetic, the setting,
// the software names and the log line, as a table over injected queries and a
// sysfs folder in a temporary directory; then Mesa's own figures on the real
// context.
#include "platform/renderer_probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render_test_support.h"

namespace {

// These are 64-bit so that the table's products stay exact. 12 * kMiB read as KiB is 12 GiB,
// 12884901888 bytes, which a 32-bit int could not hold.
const int64_t kKiB = 1024, kMiB = 1024 * kKiB, kGiB = 1024 * kMiB;
// This is kept apart from 0, which is an answer the driver really gave. The table has rows for
// both, and in both the probe must move on to the next query.
const int kFails = -1;  // a query that raises a GL error or returns false

// What one machine's driver answers.
struct Driver {
    const char* setting;   // ORBISPHERICON_VIDEO_MEMORY, null when unset
    const char* renderer;  // GL_RENDERER
    const char* extensions;
    // When false, the table test passes a null function pointer in place of FakeMesa, so the two
    // Mesa figures below are not consulted.
    bool mesa;             // GLX_MESA_query_renderer offered
    int mesaAccelerated;   // or kFails
    // In MiB, while the two figures below are in KiB. 16368 here must come out as 16368 * kMiB
    // bytes.
    int64_t mesaMiB;       // or kFails
    int64_t nvxKiB, atiKiB;  // or kFails
    // Words separated by spaces: folder name, vendor id, then bytes of memory. WriteSysfs splits
    // them and writes no memory file when the third is left out.
    std::vector<std::string> cards;  // sysfs: "card0 0x1002 8589934592" (no figure: "card0 0x8086")
};
// The query callbacks take no context argument, so the driver they speak for is handed to them
// here. It must be set before ProbeRenderer runs and point at a Driver that outlives the call.
const Driver* sDriver;

// Stands in for the GL integer query. The name asked for picks the field; a name outside these two
// fails like a query that raises an error, and values is then left untouched.
bool FakeIntegers(uint32_t pname, int32_t* values) {
    int64_t v = pname == 0x9047 ? sDriver->nvxKiB : pname == 0x87FC ? sDriver->atiKiB : kFails;
    if (v == kFails) return false;
    // The cast is exact for the table's figures, the largest being INT32_MAX KiB in the row for
    // llvmpipe answering NVX.
    values[0] = (int32_t)v;
    // For this name the caller's array needs room for four integers. A probe that summed them or
    // took a later one would miss the expected byte count, as 4000000 KiB must come out as exactly
    // 4000000 * 1024 bytes.
    if (pname == 0x87FC) values[1] = values[2] = values[3] = 7;  // largest block, aux pool: not the figure
    return true;
}

// Stands in for the Mesa query, with the same failure rule as FakeIntegers. The accelerated flag
// and the memory size can fail independently, so one row can have the flag without the size and
// another the size without the flag.
bool FakeMesa(int attribute, unsigned int* value) {
    int64_t v = attribute == 0x8186 ? sDriver->mesaAccelerated : attribute == 0x8187 ? sDriver->mesaMiB : kFails;
    if (v == kFails) return false;
    value[0] = (unsigned int)v;
    return true;
}

// Gives each test a temporary folder of its own, under which WriteSysfs builds one small sysfs
// tree per table row.
class RendererProbeTable : public ::testing::Test {
   protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place and root_ is then copied
        // from it.
        char tmpl[] = "/tmp/orbi-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { (void)!system(("rm -rf '" + root_ + "'").c_str()); }

    // The sysfs folder of the driver's cards, each with a connector beside it.
    std::string WriteSysfs(const std::vector<std::string>& cards) {
        // The counter gives each call a new folder under root_, so cards written for one row
        // cannot be found by the probe of a later row.
        static int n = 0;
        std::string sys = root_ + "/" + std::to_string(n++);
        std::string drm = sys + "/class/drm";
        EXPECT_EQ(system(("mkdir -p '" + drm + "'").c_str()), 0);
        for (const std::string& card : cards) {
            std::string name, vendor, vram;
            // A missing third word leaves vram empty: "card0 0x8086" gives a vendor file and no
            // memory file.
            std::istringstream(card) >> name >> vendor >> vram;
            // For card1 this makes card1 and card1-DP-1, both with a device folder.
            for (std::string entry : {name, name + "-DP-1"}) {
                std::string device = drm + "/" + entry + "/device";
                EXPECT_EQ(system(("mkdir -p '" + device + "'").c_str()), 0);
                // The connector gets the same vendor as its card but a memory figure of 1. If it
                // were taken for a card, the two sizes would disagree, and a row with one AMD card
                // would end with no figure, like the row with two cards of different sizes.
                std::ofstream(device + "/vendor") << vendor << "\n";
                // A connector that looked like a card would count twice.
                if (!vram.empty()) std::ofstream(device + "/mem_info_vram_total") << (entry == name ? vram : "1") << "\n";
            }
        }
        // The path returned is the root above class/drm, the form in which RendererQueries
        // receives it.
        return sys;
    }

    std::string root_;
};

// Runs ProbeRenderer once per row and compares the figures, the source name and the printed text.
// Most rows let several queries answer with different numbers, so the reported figure shows which
// one was taken: with Mesa at 16368 MiB and NVX and ATI at 5 KiB, a wrong order cannot pass.
TEST_F(RendererProbeTable, EachDriverInOrder) {
    const char* const kNVIDIA = "NVIDIA GeForce RTX 3060/PCIe/SSE2";
    // Holds "LLVM" just as the llvmpipe name does, yet must count as accelerated. A software check
    // that looked for that word would fail the rows using it.
    const char* const kRadeonsi = "AMD Radeon RX 6800 XT (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)";
    const char* const kLlvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
    const char* const kIntel = "Mesa Intel(R) UHD Graphics 630 (CFL GT2)";
    // Offers both memory extensions, so the rows using it test the order between them and what
    // happens when the first gives nothing.
    const char* const kMeminfo = "GL_ARB_multitexture GL_NVX_gpu_memory_info GL_ATI_meminfo";
    struct Case {
        const char* what;
        Driver d;
        int32_t accelerated;
        // The full byte count, before it is limited to 32 bits. The limited value has no column,
        // as the loop derives it from this one.
        int64_t reported;
        const char* source;
        std::string out;  // what the probe printed
    } cases[] = {
        // Each driver's own query, KiB and MiB in bytes, above 2 GiB clamped.
        {"NVIDIA's driver", {nullptr, kNVIDIA, "GL_NVX_gpu_memory_info", false, 0, 0, 12 * kMiB, kFails, {}},
         1, 12 * kGiB, "GL_NVX_gpu_memory_info", ""},
        {"KiB to bytes", {nullptr, kNVIDIA, "GL_NVX_gpu_memory_info", false, 0, 0, 262144, kFails, {}},
         1, 256 * kMiB, "GL_NVX_gpu_memory_info", ""},
        {"Mesa under X: first, ahead of its own NVX and ATI", {nullptr, kRadeonsi, kMeminfo, true, 1, 16368, 5, 5, {}},
         1, 16368 * kMiB, "GLX_MESA_query_renderer", ""},
        {"llvmpipe: Mesa says not accelerated", {nullptr, kLlvmpipe, "", true, 0, 31979, kFails, kFails, {}},
         0, 31979 * kMiB, "GLX_MESA_query_renderer", ""},
        {"AMD's driver through EGL: free KiB", {nullptr, "AMD Radeon RX 6800 XT", "GL_ATI_meminfo", false, 0, 0,
         kFails, 4000000, {}}, 1, 4000000 * kKiB, "GL_ATI_meminfo", ""},
        {"radeonsi through EGL without the GL queries", {nullptr, kRadeonsi, "", false, 0, 0, kFails, kFails,
         {"card0 0x8086", "card1 0x1002 17163091968"}}, 1, 17163091968, "amdgpu sysfs", ""},

        // A probe that cannot answer hands on to the next.
        {"Mesa's memory query fails", {nullptr, kRadeonsi, kMeminfo, true, 1, kFails, 8 * kMiB, 5, {}},
         1, 8 * kGiB, "GL_NVX_gpu_memory_info", ""},
        {"Mesa answers 0 MiB", {nullptr, kRadeonsi, kMeminfo, true, 1, 0, kFails, 6 * kMiB, {}},
         1, 6 * kGiB, "GL_ATI_meminfo", ""},
        {"NVX offered, its query raises an error", {nullptr, kRadeonsi, kMeminfo, false, 0, 0, kFails, 1024, {}},
         1, 1 * kMiB, "GL_ATI_meminfo", ""},
        {"NVX answers 0", {nullptr, kRadeonsi, kMeminfo, false, 0, 0, 0, 2048, {}}, 1, 2 * kMiB,
         "GL_ATI_meminfo", ""},
        {"query answered but its extension only prefixes another",
         {nullptr, kNVIDIA, "GL_NVX_gpu_memory_info2 GL_ATI_meminfox", false, 0, 0, 99, 99, {}}, 1, 0,
         kRendererSourceNone, ""},
        // A software name wins over every query's word on acceleration.
        {"Mesa 25's llvmpipe answers NVX", {nullptr, kLlvmpipe, "GL_NVX_gpu_memory_info", false, 0, 0, INT32_MAX,
         kFails, {}}, 0, INT32_MAX * kKiB, "GL_NVX_gpu_memory_info", ""},
        {"a software renderer answering ATI", {nullptr, "Software Rasterizer", "GL_ATI_meminfo", false, 0, 0,
         kFails, 4000000, {}}, 0, 4000000 * kKiB, "GL_ATI_meminfo", ""},
        {"Mesa calls llvmpipe accelerated", {nullptr, kLlvmpipe, "", true, 1, 31979, kFails, kFails, {}}, 0,
         31979 * kMiB, "GLX_MESA_query_renderer", ""},
        {"Mesa's accelerated flag fails: the name tells",
         {nullptr, "softpipe", "", true, kFails, 512, kFails, kFails, {}}, 0, 512 * kMiB,
         "GLX_MESA_query_renderer", ""},

        // sysfs only for the card the renderer names.
        {"an AMD card, an Intel renderer", {nullptr, kIntel, "", false, 0, 0, kFails, kFails,
         {"card0 0x1002 8589934592"}}, 1, 0, kRendererSourceNone, ""},
        {"llvmpipe beside an AMD card", {nullptr, kLlvmpipe, "", false, 0, 0, kFails, kFails,
         {"card0 0x1002 8589934592"}}, 0, 0, kRendererSourceNone, ""},
        {"two AMD cards of one size", {nullptr, kRadeonsi, "", false, 0, 0, kFails, kFails,
         {"card0 0x1002 8589934592", "card1 0x1002 8589934592"}}, 1, 8 * kGiB, "amdgpu sysfs", ""},
        {"two AMD cards, which one renders is unknown", {nullptr, kRadeonsi, "", false, 0, 0, kFails, kFails,
         {"card0 0x1002 8589934592", "card1 0x1002 4294967296"}}, 1, 0, kRendererSourceNone, ""},
        {"no probe answers", {nullptr, kIntel, "GL_ARB_multitexture", false, 0, 0, kFails, kFails, {}}, 1, 0,
         kRendererSourceNone, ""},

        // The setting wins over every query and counts as accelerated.
        {"setting over Mesa", {"1G", kLlvmpipe, kMeminfo, true, 0, 31979, 5, 5, {}}, 1, kGiB,
         "ORBISPHERICON_VIDEO_MEMORY", ""},
        {"setting in KiB", {"262144k", kNVIDIA, "GL_NVX_gpu_memory_info", false, 0, 0, 5, kFails, {}}, 1,
         256 * kMiB, "ORBISPHERICON_VIDEO_MEMORY", ""},
        {"setting above 2 GiB", {" 8G ", kLlvmpipe, "", true, 0, 31979, kFails, kFails, {}}, 1, 8 * kGiB,
         "ORBISPHERICON_VIDEO_MEMORY", ""},
        {"setting set but empty: as unset", {"", kLlvmpipe, "", true, 0, 31979, kFails, kFails, {}}, 0,
         31979 * kMiB, "GLX_MESA_query_renderer", ""},
        // A bad one is ignored with its line, and the queries answer.
        {"setting not a number", {"abc", kLlvmpipe, "", true, 0, 31979, kFails, kFails, {}}, 0, 31979 * kMiB,
         "GLX_MESA_query_renderer",
         "ORBISPHERICON_VIDEO_MEMORY=abc ignored: not a byte count (digits with an optional K, M or G suffix)\n"},
        {"setting 0", {"0", kNVIDIA, "GL_NVX_gpu_memory_info", false, 0, 0, 262144, kFails, {}}, 1, 256 * kMiB,
         "GL_NVX_gpu_memory_info", "ORBISPHERICON_VIDEO_MEMORY=0 ignored: no video memory at all\n"},
        {"setting negative", {"-5", kNVIDIA, "GL_NVX_gpu_memory_info", false, 0, 0, 262144, kFails, {}}, 1,
         256 * kMiB, "GL_NVX_gpu_memory_info",
         "ORBISPHERICON_VIDEO_MEMORY=-5 ignored: not a byte count (digits with an optional K, M or G suffix)\n"},
        {"setting with an unknown suffix", {"12x", kIntel, "", false, 0, 0, kFails, kFails, {}}, 1, 0,
         kRendererSourceNone,
         "ORBISPHERICON_VIDEO_MEMORY=12x ignored: not a byte count (digits with an optional K, M or G suffix)\n"},
        // 64 bits at most, with its suffix; past them refused, not cut down.
        {"setting at the largest byte count", {"9223372036854775807", kIntel, "", false, 0, 0, kFails, kFails, {}},
         1, INT64_MAX, "ORBISPHERICON_VIDEO_MEMORY", ""},
        {"setting at the largest count of G", {"8589934591G", kIntel, "", false, 0, 0, kFails, kFails, {}}, 1,
         8589934591 * kGiB, "ORBISPHERICON_VIDEO_MEMORY", ""},
        {"setting one past 64 bits", {"9223372036854775808", kIntel, "", false, 0, 0, kFails, kFails, {}}, 1, 0,
         kRendererSourceNone,
         "ORBISPHERICON_VIDEO_MEMORY=9223372036854775808 ignored: more than 9223372036854775807 bytes, the largest "
         "byte count\n"},
        {"setting past 64 bits by its suffix", {"8589934592G", kIntel, "", false, 0, 0, kFails, kFails, {}}, 1, 0,
         kRendererSourceNone,
         "ORBISPHERICON_VIDEO_MEMORY=8589934592G ignored: more than 9223372036854775807 bytes, the largest byte "
         "count\n"},
        {"setting of 23 digits", {"99999999999999999999999", kIntel, "", false, 0, 0, kFails, kFails, {}}, 1, 0,
         kRendererSourceNone,
         "ORBISPHERICON_VIDEO_MEMORY=99999999999999999999999 ignored: more than 9223372036854775807 bytes, the "
         "largest byte count\n"},
        {"setting of many digits and junk", {"99999999999999999999999x", kIntel, "", false, 0, 0, kFails, kFails, {}},
         1, 0, kRendererSourceNone,
         "ORBISPHERICON_VIDEO_MEMORY=99999999999999999999999x ignored: not a byte count (digits with an optional K, "
         "M or G suffix)\n"},
        {"setting shown printable and cut",
         {"\x1b[2J0123456789012345678901234567890123456789", kIntel, "", false, 0, 0, kFails, kFails, {}}, 1, 0,
         kRendererSourceNone,
         "ORBISPHERICON_VIDEO_MEMORY=?[2J012345678901234567890123456789012345... ignored: not a byte count (digits "
         "with an optional K, M or G suffix)\n"},
    };
    // By reference, since sDriver and the query pointers refer into the row itself while the probe
    // runs.
    for (const Case& k : cases) {
        sDriver = &k.d;
        // Kept in a named string because q holds its c_str() and the probe reads the folder
        // through it.
        std::string sys = WriteSysfs(k.d.cards);
        // The order here is setting, extensions, renderer, the integer query, the Mesa query, the
        // sysfs root. Extensions come before renderer, the reverse of Driver; both are plain
        // strings, so a swap would still compile.
        RendererQueries q = {k.d.setting, k.d.extensions, k.d.renderer, FakeIntegers,
                             k.d.mesa ? FakeMesa : nullptr, sys.c_str()};
        RendererFigures f;
        // Capture surrounds the probe alone, so an empty out column demands that it printed
        // nothing, and a refused setting must print its line exactly once.
        testing::internal::CaptureStdout();
        ProbeRenderer(&q, &f);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.out) << k.what;
        EXPECT_EQ(f.accelerated, k.accelerated) << k.what;
        EXPECT_EQ(f.reportedBytes, k.reported) << k.what;
        // 12 GiB is above INT32_MAX and must give 2147483647, while 256 MiB must come through as
        // 268435456. A plain cast of 8 GiB would give 0, which reads as no memory known.
        EXPECT_EQ(f.videoMemory, k.reported > INT32_MAX ? INT32_MAX : (int32_t)k.reported) << k.what;
        // Compares text, not pointers, so the rows may spell the source out as a literal.
        EXPECT_STREQ(f.source, k.source) << k.what;
        EXPECT_STREQ(f.renderer, k.d.renderer) << k.what;
    }
}

// Checks the name test by itself, without queries.
TEST(RendererProbe, SoftwareNames) {
    // The telling word may stand anywhere, as in "Gallium 0.4 on softpipe", and in either case, as
    // in "Software Rasterizer" and "software".
    for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Gallium 0.4 on softpipe",
                             "Software Rasterizer", "Mesa X11 swrast", "SVGA3D; build: RELEASE; software"})
        EXPECT_TRUE(RendererNameIsSoftware(name)) << name;
    // The SVGA3D name differs from the one above just in its last word, LLVM instead of software,
    // so neither the device name nor LLVM may decide. The virgl name stands for a virtual device
    // that still counts as accelerated.
    for (const char* name : {"NVIDIA GeForce RTX 3060/PCIe/SSE2", "AMD Radeon RX 6800 XT (navi21, LLVM 15.0.6)",
                             "Mesa Intel(R) UHD Graphics 630 (CFL GT2)", "SVGA3D; build: RELEASE; LLVM;",
                             "virgl (NVIDIA GeForce RTX 3060/PCIe/SSE2)"})
        EXPECT_FALSE(RendererNameIsSoftware(name)) << name;
}

// Checks which wording wins. Not accelerated comes first, even with 31979 MiB reported; then a
// figure of 0 reads as unknown; otherwise the size is shown. A null source and an empty renderer
// name must both still give readable text.
TEST(RendererProbe, LogLine) {
    struct Case {
        // Filled in the order accelerated, limited bytes, reported bytes, source, renderer. The
        // line must use the reported bytes: 12 GiB prints as 12288 MiB, where the limited value
        // would give 2047.
        RendererFigures f;
        const char* line;
    } cases[] = {
        {{1, INT32_MAX, 12 * kGiB, "GL_NVX_gpu_memory_info", "NVIDIA GeForce RTX 3060/PCIe/SSE2"},
         "Renderer: NVIDIA GeForce RTX 3060/PCIe/SSE2, video memory 12288 MiB (GL_NVX_gpu_memory_info)"},
        {{1, (int32_t)kGiB, kGiB, "ORBISPHERICON_VIDEO_MEMORY", "llvmpipe (LLVM 15.0.6, 256 bits)"},
         "Renderer: llvmpipe (LLVM 15.0.6, 256 bits), video memory 1024 MiB (ORBISPHERICON_VIDEO_MEMORY)"},
        {{0, INT32_MAX, 31979 * kMiB, "GLX_MESA_query_renderer", "llvmpipe (LLVM 15.0.6, 256 bits)"},
         "Renderer: llvmpipe (LLVM 15.0.6, 256 bits), not accelerated (GLX_MESA_query_renderer): the smallest "
         "textures; set ORBISPHERICON_VIDEO_MEMORY (bytes, K, M or G) for larger ones"},
        {{1, 0, 0, kRendererSourceNone, "Mesa Intel(R) UHD Graphics 630 (CFL GT2)"},
         "Renderer: Mesa Intel(R) UHD Graphics 630 (CFL GT2), video memory unknown (no query answered): the "
         "smallest textures; set ORBISPHERICON_VIDEO_MEMORY (bytes, K, M or G) for larger ones"},
        {{0, 0, 0, nullptr, ""},
         "Renderer: unknown renderer, not accelerated (no query answered): the smallest textures; set "
         "ORBISPHERICON_VIDEO_MEMORY (bytes, K, M or G) for larger ones"},
    };
    for (const Case& k : cases) {
        // The expected lines are all well below 256 characters, so cutting to the buffer size
        // plays no part here.
        char line[256];
        FormatRendererLine(&k.f, line, sizeof line);
        EXPECT_STREQ(line, k.line);
    }
}

// Mesa's llvmpipe under Xvfb, on the context Start makes: GLX_MESA_query_renderer
// answers, not accelerated, and the sections get the smallest size.
TEST(RendererProbeOnMesa, StartsContextAndItsLines) {
    ASSERT_TRUE(PlatformInitVideo());
    // A value inherited from the shell would win over Mesa's answer and fail the checks below.
    unsetenv("ORBISPHERICON_VIDEO_MEMORY");
    testing::internal::CaptureStdout();
    ASSERT_EQ(OGL_InitDrawContext(gPreviewWindow), 0);
    std::string out = testing::internal::GetCapturedStdout();

    // Asks the context that OGL_InitDrawContext left current a second time, so that the line it
    // logged can be compared with figures read directly. This has to come before the context is
    // disposed of.
    RendererQueries q;
    ASSERT_TRUE(RendererQueriesOfCurrentContext(&q));
    // A null pointer here would mean the extension is not offered, and the source checked below
    // could not be Mesa's.
    EXPECT_NE(q.queryRendererMESA, nullptr);
    RendererFigures f;
    ProbeRenderer(&q, &f);
    EXPECT_STREQ(f.source, "GLX_MESA_query_renderer");
    EXPECT_EQ(f.accelerated, 0);
    // Just above zero, because the amount depends on the machine running the test.
    EXPECT_GT(f.reportedBytes, 0);
    EXPECT_NE(std::string(f.renderer).find("llvmpipe"), std::string::npos) << f.renderer;

    std::string limits = "Max texture size we can afford = 128 x 128\n";
    // Cuts out the one line that directly follows the limit line, so a renderer line printed
    // elsewhere in the output would not satisfy the comparison.
    size_t at = out.find(limits);
    ASSERT_NE(at, std::string::npos) << out;
    std::string next = out.substr(at + limits.size());
    next = next.substr(0, next.find('\n'));
    EXPECT_EQ(next, "Renderer: " + std::string(f.renderer) +
                        ", not accelerated (GLX_MESA_query_renderer): the smallest textures; set "
                        "ORBISPHERICON_VIDEO_MEMORY (bytes, K, M or G) for larger ones");
    OGL_DisposeDrawContext();

    // The setting: accelerated, its figure, named as the source.
    setenv("ORBISPHERICON_VIDEO_MEMORY", "1G", 1);
    // The setting is read again for each new context, so a change to the environment takes effect
    // at the next OGL_InitDrawContext without a new process.
    testing::internal::CaptureStdout();
    ASSERT_EQ(OGL_InitDrawContext(gPreviewWindow), 0);
    out = testing::internal::GetCapturedStdout();
    OGL_DisposeDrawContext();
    // The same llvmpipe now gets the accelerated wording, and 1G is shown as 1024 MiB. The leading
    // newline ties the match to the start of a line.
    EXPECT_NE(out.find("\nRenderer: " + std::string(f.renderer) + ", video memory 1024 MiB (ORBISPHERICON_VIDEO_MEMORY)\n"),
              std::string::npos)
        << out;

    // A bad one: its line once, and the renderer's own figures.
    setenv("ORBISPHERICON_VIDEO_MEMORY", "12x", 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(OGL_InitDrawContext(gPreviewWindow), 0);
    out = testing::internal::GetCapturedStdout();
    OGL_DisposeDrawContext();
    // Cleared so that later tests in the same process do not inherit the setting.
    unsetenv("ORBISPHERICON_VIDEO_MEMORY");
    const std::string ignored =
        "ORBISPHERICON_VIDEO_MEMORY=12x ignored: not a byte count (digits with an optional K, M or G suffix)\n";
    at = out.find(ignored);
    EXPECT_NE(at, std::string::npos) << out;
    // Searches on from one character past the first match to catch a second copy. If there was no
    // first match, at + 1 wraps to 0 and the whole text is searched again, which is harmless as
    // the check above has already failed.
    EXPECT_EQ(out.find(ignored, at + 1), std::string::npos) << out;
    // The limit and renderer lines must be adjacent, so the line about the refused setting may not
    // fall between them, and the size must be back at 128.
    EXPECT_NE(out.find(limits + "Renderer: " + std::string(f.renderer) + ", not accelerated"), std::string::npos)
        << out;
}

}  // namespace
