// Frames and frame times of the idle tick and the drag loop, on a real GL
// context attached to a real (hidden) preview window. The clock seam counts
// frame times: every frame reads the clock once, at its start, and so does a
// tick that skips a frame that would be the same. An occlusion query tells
// whether a frame was drawn.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "platform/agl.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/runloop.h"
#include "platform/window_system.h"
#include "render/render.h"
#include "window/window.h"

namespace {

AbsoluteTime gNow = 1000000000ull;
AbsoluteTime gStep;
int gClockReads;

AbsoluteTime ScriptedUpTime(void) {
    gClockReads++;
    gNow += gStep;
    return gNow;
}

bool gButton;
KeyMap gKeys;
int gPolls;
float gYawAtFirstPoll;

Boolean FakeButton(void) { return gButton; }
void StillMouse(Point* p) { p->v = p->h = 100; }
void FakeKeys(KeyMap k) { memcpy(k, gKeys, sizeof(KeyMap)); }
Boolean CountPoll(uint16_t, EventRecord* e) {
    memset(e, 0, sizeof *e);
    if (gPolls++ == 0) gYawAtFirstPoll = gCubeRotY;
    gButton = false;  // released after the first pass
    return false;
}

class NavigationGL : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!getenv("DISPLAY")) return;
        Rect r = {100, 100, 400, 500};
        ASSERT_EQ(CreateNewWindow(kFloatingWindowClass, 0x2000117, &r, &gPreviewWindow), 0);
        ASSERT_EQ(OGL_InitDrawContext(gPreviewWindow), 0);
        ASSERT_TRUE(aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow)));
    }
    static void TearDownTestSuite() {
        OGL_DisposeDrawContext();
        if (gPreviewWindow) DisposeWindow(gPreviewWindow);
        gPreviewWindow = nullptr;
    }
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        ASSERT_NE(gAGLContext, nullptr);
        PlatformInputForTest in = {FakeButton, StillMouse, FakeKeys, CountPoll};
        PlatformSetInputForTest(&in);
        PlatformSetUpTimeForTest(ScriptedUpTime);
        gButton = false;
        memset(gKeys, 0, sizeof gKeys);
        gFOV = 85.0f;
        gCubeRotX = gCubeRotY = gCubeRotDX = gCubeRotDY = 0.0f;
        gSphereRez = 12.0;
        gPolls = 0;
        // Frames 50 ms apart: the frame time is now 0.05 s.
        gStep = 50000000ull;
        OGL_DrawScene();
        OGL_DrawScene();
        ASSERT_FLOAT_EQ(gFramesPerSecondFrac, 0.05f);
        gClockReads = 0;
    }
    void TearDown() override {
        PlatformSetInputForTest(nullptr);
        PlatformSetUpTimeForTest(nullptr);
        gCubeRotX = gCubeRotY = gCubeRotDX = gCubeRotDY = 0.0f;
    }
};

TEST_F(NavigationGL, TickDriftsByThePreviousFrameTimeThenDrawsOneFrame) {
    gStep = 10000000ull;  // this tick's frame comes 10 ms later
    gCubeRotDY = 100.0f;
    IdleTimerCallback(nullptr, nullptr);
    EXPECT_EQ(gClockReads, 1);
    EXPECT_FLOAT_EQ(gCubeRotY, 5.0f);  // 0.05 s, measured by the frame before
    EXPECT_FLOAT_EQ(gFramesPerSecondFrac, 0.01f);
}

TEST_F(NavigationGL, TickWithTheButtonDownDrawsNothing) {
    gButton = true;
    gCubeRotDY = 100.0f;
    for (int i = 0; i < 3; i++) IdleTimerCallback(nullptr, nullptr);
    EXPECT_EQ(gClockReads, 0);
    EXPECT_EQ(gCubeRotY, 0.0f);
}

TEST_F(NavigationGL, DragPassDrawsFirstThenDriftsByThatFrameTime) {
    gStep = 10000000ull;
    gButton = true;
    gCubeRotDY = 100.0f;
    InteractivelyDragCube();
    EXPECT_FLOAT_EQ(gYawAtFirstPoll, 1.0f);  // 0.01 s, measured by this pass's frame
    EXPECT_GT(gPolls, 1);
    EXPECT_EQ(gClockReads, gPolls);  // one frame per pass
    EXPECT_LE(fabsf(gCubeRotDY), 0.5f);
}

TEST_F(NavigationGL, DragWithNothingMovingDrawsNothing) {
    gCubeRotDX = -0.5f;
    InteractivelyDragCube();
    EXPECT_EQ(gClockReads, 0);
    EXPECT_EQ(gPolls, 0);
}

// Space ends a real modal loop on the preview window; that tick still turns
// the view and draws one frame. A second timer ends the loop if Space does not.
bool gBackstopFired;
void Backstop(EventLoopTimerRef, void*) {
    gBackstopFired = true;
    QuitAppModalLoopForWindow(gPreviewWindow);
}

TEST_F(NavigationGL, SpaceEndsTheModalLoopAfterOneMoreFrame) {
    gStep = 10000000ull;
    gCubeRotDY = 100.0f;
    gKeys[kKeyCodeSpace >> 3] |= 1u << (kKeyCodeSpace & 7);
    EventLoopTimerRef idle = nullptr, backstop = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0.0, 0.01, IdleTimerCallback, nullptr, &idle), 0);
    ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 10.0, 0.0, Backstop, nullptr, &backstop), 0);
    gBackstopFired = false;
    EXPECT_EQ(RunAppModalLoopForWindow(gPreviewWindow), 0);
    RemoveEventLoopTimer(idle);
    RemoveEventLoopTimer(backstop);
    EXPECT_FALSE(gBackstopFired);
    EXPECT_EQ(gClockReads, 1);
    EXPECT_FLOAT_EQ(gCubeRotY, 5.0f);
    EXPECT_FLOAT_EQ(gCubeRotDY, 40.0f);  // friction 1 - 12 x 0.05
}

// Whether work drew any pixel.
template <typename Work>
bool Draws(Work work) {
    aglSetCurrentContext(gAGLContext);
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_SAMPLES_PASSED, query);
    work();
    aglSetCurrentContext(gAGLContext);
    glEndQuery(GL_SAMPLES_PASSED);
    GLuint samples = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &samples);
    glDeleteQueries(1, &query);
    return samples > 0;
}

// One idle tick 10 ms after the last: the clock runs whether read or not.
void Tick(void) {
    gStep = 0;
    gNow += 10000000ull;
    IdleTimerCallback(nullptr, nullptr);
}

void HoldKey(int code) {
    memset(gKeys, 0, sizeof gKeys);
    if (code >= 0) gKeys[code >> 3] |= (uint8_t)(1u << (code & 7));
}

TEST_F(NavigationGL, TicksDrawOnlyWhenTheFrameWouldChangeAndStillMeasureTime) {
    Tick();  // whatever the last frame showed, this one shows the view now
    struct Case {
        const char* name;
        void (*change)(void);
        int key;  // held from this tick on, -1 for none
        bool draws;
    } cases[] = {
        {"nothing", [] {}, -1, false},
        {"a key without a role", [] {}, kKeyCodeA, false},
        {"Up: one step, then held", [] {}, kKeyCodeUpArrow, true},
        {"the wheel's zoom", [] { gFOV = 70.0f; }, -1, true},
        {"a yaw", [] { gCubeRotY += 1.0f; }, -1, true},
        {"a pitch", [] { gCubeRotX = -30.0f; }, -1, true},
        {"the grid while Command is held", [] {}, kKeyCodeCommand, true},
        {"the grid gone with Command up", [] {}, -1, true},
        {"a new aspect", [] { gWindowAspectRatio = 2.0f; }, -1, true},
        {"Control at 140", [] { gFOV = 140.0f; }, kKeyCodeControl, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoldKey(c.key);
        c.change();
        gClockReads = 0;
        EXPECT_EQ(Draws(Tick), c.draws);
        // Then nothing changes: no frame, but every tick still measures its time.
        for (int i = 0; i < 3; i++) EXPECT_FALSE(Draws(Tick)) << i;
        EXPECT_EQ(gClockReads, 4);
        EXPECT_FLOAT_EQ(gFramesPerSecondFrac, 0.01f);
    }
    gWindowAspectRatio = 4.0f / 3.0f;
    HoldKey(-1);
}

TEST_F(NavigationGL, WhileDriftingEveryTickDraws) {
    Tick();
    gCubeRotDY = 40.0f;
    for (int i = 0; i < 20; i++) {
        float yaw = gCubeRotY;
        EXPECT_TRUE(Draws(Tick)) << i;
        EXPECT_GT(gCubeRotY, yaw);
    }
}

// After a long still spell the first key and the first drift move by the
// time since the previous tick: no frame was drawn for seconds, yet nothing
// jumps.
TEST_F(NavigationGL, AfterAStillSpellMotionRunsFromTheFirstTick) {
    Tick();
    for (int i = 0; i < 500; i++) Tick();  // 5 s
    HoldKey(kKeyCodeControl);              // 20 degrees a second
    for (int i = 1; i <= 10; i++) {
        EXPECT_TRUE(Draws(Tick));
        EXPECT_NEAR(gFOV, 85.0f + 0.2f * i, 1e-3) << i;
    }
    HoldKey(-1);
    for (int i = 0; i < 500; i++) Tick();
    gCubeRotDY = 100.0f;  // as a drag leaves it
    Tick();
    EXPECT_NEAR(gCubeRotY, 1.0f, 1e-4);
    Tick();
    EXPECT_NEAR(gCubeRotY, 1.0f + 0.88f, 1e-4);  // friction 1 - 12 x 0.01
}

// A new window shows nothing of the last frame: its first tick draws,
// whatever the view (a later filter run starts from the view the last left).
TEST_F(NavigationGL, ANewWindowGetsItsFirstFrame) {
    Tick();
    EXPECT_FALSE(Draws(Tick));
    aglSetDrawable(gAGLContext, nullptr);
    DisposeWindow(gPreviewWindow);
    Rect r = {100, 100, 400, 500};
    ASSERT_EQ(CreateNewWindow(kFloatingWindowClass, 0x2000117, &r, &gPreviewWindow), 0);
    ASSERT_TRUE(aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow)));
    EXPECT_TRUE(Draws(Tick));
    EXPECT_FALSE(Draws(Tick));
}

}  // namespace
