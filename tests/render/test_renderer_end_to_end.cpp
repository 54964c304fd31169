// The built host on Mesa's llvmpipe under Xvfb, as a user sees it:
// `orbisphericon --renderer` prints the renderer line and the limits and
// exits 0 without a preview, and a real Start logs the same renderer line
// after its limit line.
#include <gtest/gtest.h>
// After gtest: Xlib's macros would clash with its names.
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "render/render.h"
#include "tests/host/host_process.h"

namespace {

const std::string kSmallest =
    "the smallest textures; set ORBISPHERICON_VIDEO_MEMORY (bytes, K, M or G) for larger ones";
const std::string kNotAByteCount = "not a byte count (digits with an optional K, M or G suffix)";

class RendererEndToEnd : public ::testing::Test {
   protected:
    void SetUp() override {
        Display* dpy = XOpenDisplay(nullptr);
        ASSERT_TRUE(dpy) << "no display";
        screenW = DisplayWidth(dpy, DefaultScreen(dpy));
        screenH = DisplayHeight(dpy, DefaultScreen(dpy));
        XCloseDisplay(dpy);
        char dir[] = "/tmp/orbi-renderer-e2e-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        tmp = dir;
    }
    void TearDown() override { (void)!system(("rm -rf '" + tmp + "'").c_str()); }

    // `orbisphericon --renderer` with the setting (null: unset); its output
    // (both streams) and exit status.
    std::string Report(const char* setting, int* exitCode, const std::string& env = "") {
        std::string cmd = env + " XDG_CONFIG_HOME='" + tmp + "' ORBISPHERICON_UPDATE_URLS= ";
        cmd += setting ? "ORBISPHERICON_VIDEO_MEMORY='" + std::string(setting) + "' " : "";
        cmd += std::string("'") + ORBI_HOST_PATH + "' --renderer 2>&1";
        if (!setting) unsetenv("ORBISPHERICON_VIDEO_MEMORY");
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        int status = p ? pclose(p) : -1;
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out;
    }

    // The line that follows the first place of before, or "".
    static std::string LineAfter(const std::string& out, const std::string& before) {
        size_t at = out.find(before);
        if (at == std::string::npos) return "";
        at += before.size();
        return out.substr(at, out.find('\n', at) - at);
    }

    // The line that starts with prefix, or "".
    static std::string LineStarting(const std::string& out, const std::string& prefix) {
        size_t at = ("\n" + out).find("\n" + prefix);
        if (at == std::string::npos) return "";
        return out.substr(at, out.find('\n', at) - at);
    }

    int screenW = 0, screenH = 0;
    std::string tmp;
};

TEST_F(RendererEndToEnd, ReportOnLlvmpipe) {
    int rc = -1;
    std::string out = Report(nullptr, &rc);
    EXPECT_EQ(rc, 0) << out;
    // Parameters alone: no Start, no window.
    EXPECT_EQ(CountOf(out, "PluginMain - "), 1u) << out;
    EXPECT_EQ(CountOf(out, "PluginMain - filterSelectorParameters\n"), 1u) << out;
    EXPECT_EQ(out.find("make window"), std::string::npos) << out;

    // Mesa says llvmpipe is not accelerated: the smallest sections.
    const std::string renderer = LineAfter(out, "\nMax texture size we can afford = 128 x 128\n");
    const std::string why = ", not accelerated (GLX_MESA_query_renderer): ";
    ASSERT_EQ(renderer.rfind("Renderer: llvmpipe", 0), 0u) << out;
    ASSERT_NE(renderer.find(why), std::string::npos) << out;
    EXPECT_EQ(renderer.substr(renderer.find(why) + why.size()), kSmallest);
    EXPECT_EQ(LineStarting(out, "Main screen: "),
              "Main screen: " + std::to_string(screenW) + " x " + std::to_string(screenH));
    for (const char* expected : {"Video memory counted: 0 bytes (not accelerated)", "Side from video memory: 128",
                                 "Power-of-two ladder: 128", "Rectangle textures: yes", "Compressed textures: no",
                                 "Section textures: at most 128 x 128 (atlas 1024 x 512)"})
        EXPECT_NE(("\n" + out).find(std::string("\n") + expected + "\n"), std::string::npos) << expected << "\n" << out;
    int maxSize = 0, maxRectangle = 0;
    EXPECT_EQ(sscanf(LineStarting(out, "GL limits: ").c_str(),
                     "GL limits: GL_MAX_TEXTURE_SIZE %d, GL_MAX_RECTANGLE_TEXTURE_SIZE_EXT %d", &maxSize, &maxRectangle),
              2)
        << out;
    EXPECT_GT(maxSize, 0);
    EXPECT_GT(maxRectangle, 0);
}

TEST_F(RendererEndToEnd, ReportWithTheSetting) {
    int rc = -1;
    std::string out = Report("256M", &rc);
    EXPECT_EQ(rc, 0) << out;
    const int side = TextureSideFromVideoMemory(256 << 20, screenW, screenH);
    ASSERT_GT(side, 128);
    const std::string s = std::to_string(side);
    EXPECT_NE(out.find("\nMax texture size we can afford = " + s + " x " + s + "\nRenderer: llvmpipe"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(", video memory 256 MiB (ORBISPHERICON_VIDEO_MEMORY)\n"), std::string::npos) << out;
    EXPECT_EQ(LineStarting(out, "Video memory counted: "), "Video memory counted: 268435456 bytes");
    EXPECT_EQ(LineStarting(out, "Side from video memory: "), "Side from video memory: " + s);
    EXPECT_EQ(LineStarting(out, "Power-of-two ladder: "),
              "Power-of-two ladder: " + std::to_string(PowerOfTwoLadder(side)));
    EXPECT_EQ(LineStarting(out, "Section textures: "), "Section textures: at most " + s + " x " + s + " (atlas " +
                                                           std::to_string(8 * side) + " x " +
                                                           std::to_string(4 * side) + ")");

    // Not byte counts: one line each saying why, then Mesa's own figures.
    struct Case { const char* setting; std::string why; } bad[] = {
        {"abc", kNotAByteCount}, {"0", "no video memory at all"}, {"-5", kNotAByteCount}, {"12x", kNotAByteCount}};
    for (const auto& k : bad) {
        out = Report(k.setting, &rc);
        EXPECT_EQ(rc, 0) << out;
        const std::string ignored = std::string("ORBISPHERICON_VIDEO_MEMORY=") + k.setting + " ignored: " + k.why + "\n";
        EXPECT_EQ(CountOf("\n" + out, "\n" + ignored), 1u) << out;
        EXPECT_EQ(CountOf(out, " ignored"), 1u) << out;
        EXPECT_NE(out.find(", not accelerated (GLX_MESA_query_renderer): " + kSmallest + "\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find("\nSection textures: at most 128 x 128 (atlas 1024 x 512)\n"), std::string::npos) << out;
    }
}

// Without a display: no report, the reason, and a failure a script sees.
TEST_F(RendererEndToEnd, ReportWithoutADisplay) {
    int rc = -1;
    std::string out = Report(nullptr, &rc, "env -u DISPLAY -u WAYLAND_DISPLAY");
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("\nOGL_FillRendererReport: the preview needs a display"), std::string::npos) << out;
    EXPECT_EQ(CountOf(out, "orbisphericon: "), 1u) << out;
    EXPECT_NE(out.find("orbisphericon: the plug-in gave no renderer report"), std::string::npos) << out;
    EXPECT_EQ(out.find("Section textures"), std::string::npos) << out;
}

// A whole run on the test panorama, its preview ended by the close box; the
// host is started through a script that sets the setting, since StartHost
// passes on no ORBISPHERICON_ variables.
TEST_F(RendererEndToEnd, StartLogsTheRendererAfterTheLimits) {
    struct Case { const char* setting; std::string renderer; } cases[] = {
        {nullptr, ", not accelerated (GLX_MESA_query_renderer): " + kSmallest},
        {"12x", ", not accelerated (GLX_MESA_query_renderer): " + kSmallest},
    };
    for (const auto& k : cases) {
        const std::string script = tmp + "/host.sh", logPath = tmp + "/host.log";
        std::ofstream(script) << "#!/bin/sh\n"
                              << (k.setting ? std::string("ORBISPHERICON_VIDEO_MEMORY=") + k.setting + " export ORBISPHERICON_VIDEO_MEMORY\n"
                                            : "")
                              << "exec '" << ORBI_HOST_PATH << "' \"$@\"\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        HostProcess host;
        ASSERT_TRUE(StartHost(script, {}, tmp + "/config", logPath, &host));
        std::vector<int> xWindows;
        ASSERT_TRUE(EndEachPreview(&host, logPath, EndBy::kCloseBox, &xWindows)) << host.log;
        ASSERT_TRUE(WIFEXITED(host.status)) << host.log;
        EXPECT_EQ(WEXITSTATUS(host.status), 0) << host.log;
        EXPECT_EQ(xWindows.size(), 1u) << host.log;

        // From the window to the renderer line, with at most the setting's
        // line between the extension and the limits.
        const std::string window = "\nmake window...\nGL_EXT_texture_rectangle extension found\n";
        const std::string limits = "Max texture size we can afford = 128 x 128\nRenderer: llvmpipe";
        const size_t from = host.log.find(window);
        ASSERT_NE(from, std::string::npos) << host.log;
        const size_t at = host.log.find(limits, from + window.size());
        ASSERT_NE(at, std::string::npos) << host.log;
        const std::string between = host.log.substr(from + window.size(), at - from - window.size());
        ASSERT_LE(std::count(between.begin(), between.end(), '\n'), 1) << host.log;
        ASSERT_TRUE(between.empty() || between.back() == '\n') << host.log;
        const size_t end = host.log.find('\n', at + limits.size());
        ASSERT_NE(end, std::string::npos) << host.log;
        const std::string lines = host.log.substr(from, end + 1 - from);
        EXPECT_NE(lines.find(k.renderer + "\n"), std::string::npos) << host.log;
        // The setting's line comes once, with the figures it stands beside.
        EXPECT_EQ(CountOf(host.log, " ignored: "), k.setting ? 1u : 0u) << host.log;
        if (k.setting) {
            EXPECT_NE(lines.find("\nORBISPHERICON_VIDEO_MEMORY=12x ignored: " + kNotAByteCount + "\n"),
                      std::string::npos)
                << host.log;
        }
        // A run's Parameters is offered no report: the limits once, in Start.
        EXPECT_EQ(CountOf(host.log, "Max texture size we can afford"), 1u) << host.log;
        EXPECT_NE(host.log.find("\nsection size = 128 x 128\n"), std::string::npos) << host.log;
    }
}

}  // namespace
