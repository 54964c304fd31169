// Filter runs one after another with the plug-in kept loaded, each preview
// driven and closed by real input from xdotool: every run makes its objects
// afresh and leaves none, and the next run starts from the view the last one
// left. Run alone: it types and moves the pointer.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/support/filter_run.h"

extern char** environ;
unsigned long XWindowOf(WindowRef window);

namespace {

struct ViewState {
    float fov, rotX, rotY, rotDX, rotDY;
    double rez;
    bool operator==(const ViewState& o) const {
        return fov == o.fov && rotX == o.rotX && rotY == o.rotY && rotDX == o.rotDX && rotDY == o.rotDY &&
               rez == o.rez;
    }
};

std::ostream& operator<<(std::ostream& os, const ViewState& v) {
    return os << "{fov " << v.fov << ", rot " << v.rotX << " " << v.rotY << ", drift " << v.rotDX << " " << v.rotDY
              << ", rez " << v.rez << "}";
}

ViewState TakeView(void) { return ViewState{gFOV, gCubeRotX, gCubeRotY, gCubeRotDX, gCubeRotDY, gSphereRez}; }

class RepeatedRunsTest : public ReliabilityTest {
   protected:
    void SetUp() override {
        autoClose = false;
        ReliabilityTest::SetUp();
        HostRunOptions options;
        options.tileWidth = options.tileHeight = 16;
        SetUpDocument(MakePatternImage(64, 32, 3), options);
    }
    void TearDown() override {
        if (typist > 0) {
            kill(typist, SIGKILL);
            waitpid(typist, nullptr, 0);
        }
        ReliabilityTest::TearDown();
    }

    // Continue, with xdotool acting on the preview window once its modal
    // loop runs: `script` is xdotool's command chain, WID standing for the
    // window. A guard ends a loop that the input did not end.
    void ContinueWithInput(const std::string& script) {
        sScript = script;
        sTest = this;
        EventLoopTimerRef start = nullptr, guard = nullptr;
        ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0.1, 0, StartTyping, nullptr, &start), 0);
        ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 60.0, 0, Guard, nullptr, &guard), 0);
        guarded = false;
        EXPECT_EQ(Call(filterSelectorContinue), 0);
        RemoveEventLoopTimer(start);
        RemoveEventLoopTimer(guard);
        EXPECT_FALSE(guarded) << "the input did not end the preview";
        if (typist > 0) {
            int status = 0;
            waitpid(typist, &status, 0);
            typist = -1;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed: " << sScript;
        }
    }
    static void StartTyping(EventLoopTimerRef, void*) {
        const unsigned long xid = XWindowOf(gPreviewWindow);
        if (!xid) return;
        std::string script = sScript, wid = std::to_string(xid);
        for (size_t at = script.find("WID"); at != std::string::npos; at = script.find("WID", at))
            script.replace(at, 3, wid);
        std::string command = "xdotool windowfocus --sync " + wid + " " + script;
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                        nullptr};
        if (posix_spawn(&sTest->typist, argv[0], nullptr, nullptr, argv, environ) != 0) sTest->typist = -1;
    }
    static void Guard(EventLoopTimerRef, void*) {
        sTest->guarded = true;
        if (gPreviewWindow) QuitAppModalLoopForWindow(gPreviewWindow);
    }

    pid_t typist = -1;
    bool guarded = false;
    static std::string sScript;
    static RepeatedRunsTest* sTest;
};

std::string RepeatedRunsTest::sScript;
RepeatedRunsTest* RepeatedRunsTest::sTest;

// Three runs, each ended by the Space bar: each makes one window, one
// context, one timer and 32 textures, and Finish takes all of them away.
TEST_F(RepeatedRunsTest, ThreeRunsEachEndedBySpaceLeaveNothing) {
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(testing::Message() << "run " << run + 1);
        out.clear();
        ASSERT_EQ(Call(filterSelectorParameters), 0);
        ASSERT_EQ(Call(filterSelectorPrepare), 0);
        ASSERT_EQ(Call(filterSelectorStart), 0) << out;
        LiveObjects l = Live();
        EXPECT_EQ(l.windows, 1) << l;
        EXPECT_EQ(l.contexts, 1) << l;
        EXPECT_EQ(l.timers, 1) << l;
        EXPECT_EQ(l.glTextures, kNumSections) << l;
        EXPECT_EQ(l.worlds, 0) << l;

        ContinueWithInput("key space");
        EXPECT_FALSE(ContinueWanted());
        EXPECT_NE(err.find("running modal loop..."), std::string::npos);
        ASSERT_EQ(Call(filterSelectorFinish), 0);
        EXPECT_TRUE(Live().None()) << Live();
    }
}

// The view a user leaves (turned by a drag, zoomed out with the wheel, the
// tessellation raised with the Up arrow) is where the next run begins.
TEST_F(RepeatedRunsTest, TheNextRunStartsFromTheViewTheLastLeft) {
    const ViewState initial = TakeView();
    EXPECT_EQ(initial, (ViewState{85.0f, 0.0f, 0.0f, 0.0f, 0.0f, 12.0}));

    ASSERT_EQ(Call(filterSelectorPrepare), 0);
    ASSERT_EQ(Call(filterSelectorStart), 0) << out;
    // Drag to the right and let go; once the drift has died down, three
    // wheel turns towards the user and one press of Up; then Space.
    ContinueWithInput(
        "mousemove --window WID 300 300 mousedown 1 sleep 0.1 "
        "mousemove_relative 30 0 sleep 0.05 mousemove_relative 30 0 sleep 0.05 mousemove_relative 30 0 "
        "sleep 0.1 mouseup 1 sleep 1.5 click 5 sleep 0.1 click 5 sleep 0.1 click 5 sleep 0.2 key Up sleep 0.3 "
        "key space");
    ASSERT_EQ(Call(filterSelectorFinish), 0);
    const ViewState left = TakeView();
    EXPECT_GT(left.rotY, 1.0f) << left;  // turned, by far more than the drift left
    EXPECT_FLOAT_EQ(left.fov, 85.9f) << left;
    EXPECT_EQ(left.rez, 16.0) << left;

    // The next run: Start leaves the view as it was.
    ASSERT_EQ(Call(filterSelectorPrepare), 0);
    ASSERT_EQ(Call(filterSelectorStart), 0) << out;
    EXPECT_EQ(TakeView(), left);
    // Its first frame draws from there: a tick moves the view by no more than
    // the remaining drift for one step.
    ContinueWithInput("key space");
    const ViewState second = TakeView();
    EXPECT_EQ(second.fov, left.fov);
    EXPECT_EQ(second.rez, left.rez);
    EXPECT_NEAR(second.rotY, left.rotY, 1.0f);
    ASSERT_EQ(Call(filterSelectorFinish), 0);
    EXPECT_TRUE(Live().None()) << Live();
}

}  // namespace
