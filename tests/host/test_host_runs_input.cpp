// The built host running the filter three times with the plug-in kept
// loaded, each preview ended by the Space bar typed into it (xdotool): it
// exits cleanly, each run owns as many X windows as the first (none is left
// behind), and in the sanitizer build LeakSanitizer finds nothing at exit.
// Run alone: it takes the keyboard focus.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/host/host_process.h"

namespace {

TEST(HostRunsInput, ThreeRunsEndedBySpaceLeaveNothing) {
    char tmpl[] = "/tmp/orbi-host-runs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string tmp = tmpl, logPath = tmp + "/log";
    ASSERT_EQ(system(("'" + std::string(ORBI_HOST_PATH) + "' --test-card '" + tmp + "/card.png'").c_str()), 0);

    HostProcess host;
    ASSERT_TRUE(StartHost(ORBI_HOST_PATH, {"--runs", "3", "--tile", "512x512", tmp + "/card.png"}, tmp + "/config",
                          logPath, &host));
    std::vector<int> xWindows;
    ASSERT_TRUE(EndEachPreview(&host, logPath, EndBy::kSpaceBar, &xWindows)) << host.log;
    ASSERT_TRUE(WIFEXITED(host.status)) << host.log;
    EXPECT_EQ(WEXITSTATUS(host.status), 0) << host.log;
    EXPECT_EQ(CountOf(host.log, "running modal loop..."), 3u) << host.log;
    EXPECT_EQ(CountOf(host.log, "PluginMain - filterSelectorFinish"), 3u) << host.log;
    ASSERT_EQ(xWindows.size(), 3u);
    EXPECT_EQ(xWindows[1], xWindows[0]);
    EXPECT_EQ(xWindows[2], xWindows[0]);
    for (const char* bad : {"Sanitizer", "runtime error", "failed", "FAILED"})
        EXPECT_EQ(host.log.find(bad), std::string::npos) << bad << " in\n" << host.log;

    std::string rm = "rm -rf '" + tmp + "'";
    (void)!system(rm.c_str());
}

}  // namespace
