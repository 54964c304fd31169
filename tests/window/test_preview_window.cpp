// The preview window of a filter run: opening with its title and progress
// bar, the progress shown without an event loop, the handler and timer, the
// wheel zoom and the other events, and the modal loop, on real SDL windows
// with the plug-in's real GL context.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "acquire/acquire.h"
#include "entry/entry.h"
#include "orbi_config.h"
#include "platform/debug.h"
#include "platform/faults.h"
#include "render/render.h"
#include "tests/window/window_test_support.h"
#include "window/window.h"

namespace {

// Drives the preview window through its life as a filter run does: open, GL context, handler and
// timer, modal loop, finish. Some tests call the event handler directly with made-up events,
// others push SDL events and let the run loop deliver them. Armed faults make single steps fail,
// to show which later steps still run. The state is in the plug-in's globals, so the fixture sets
// the starting view before each test and checks afterwards that no window, event source or timer
// is left.
const char kTitle[] = "Orbisphericon 2.2.1   " ORBI_RIGHTS_NOTICE "   " ORBI_WEB_ADDRESS;

class PreviewWindowTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(PlatformInitVideo());
        // Events still queued from an earlier test would otherwise be delivered to this test's
        // window.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        gFOV = 85.0f;
        gCubeRotDX = gCubeRotDY = 0.0f;
        // The count is compared with this rather than with zero, as the process may already hold
        // timers of its own.
        timersBefore = RunLoopTimerCount();
    }
    // The run must be released before the counts are taken. This makes every test a leak check
    // too, including those that stop early at a failed ASSERT.
    void TearDown() override {
        ReleaseRun();
        ResetModuleStateForTest();
        EXPECT_EQ(PlatformWindowCount(), 0);
        EXPECT_FALSE(PlatformWindowEventSourceInstalled());
        EXPECT_EQ(RunLoopTimerCount(), timersBefore);
    }
    // Finish releases the run's objects; gProgressControl goes with the window.
    static void ReleaseRun() {
        DoFinish();
        gProgressControl = nullptr;
    }
    static std::string Open() {
        testing::internal::CaptureStdout();
        OpenPreviewWindow();
        return testing::internal::GetCapturedStdout();
    }
    // Start's window steps: open, the GL context, handler and timer.
    static void OpenWithHandler() {
        // A failed ASSERT here leaves only this helper, not the calling test, so callers check
        // again the pointers they depend on.
        Open();
        ASSERT_TRUE(gPreviewWindow);
        ASSERT_EQ(OGL_InitDrawContext(gPreviewWindow), 0);
        ASSERT_EQ(InstallPreviewWindowHandlerAndTimer(), noErr);
    }
    // Calls the handler directly, without the run loop or any other handler in the chain, so the
    // status returned is the handler's own. With a null delta the event carries no wheel parameter
    // at all.
    static OSStatus Send(uint32_t eventClass, uint32_t kind, const int32_t* delta = nullptr) {
        EventRef e = nullptr;
        CreateEvent(nullptr, eventClass, kind, 0, 0, &e);
        if (delta) SetEventParameter(e, kEventParamMouseWheelDelta, typeSInt32, sizeof *delta, delta);
        OSStatus status = PreviewWindowEventHandler(nullptr, e, nullptr);
        ReleaseEvent(e);
        return status;
    }
    int timersBefore = 0;
};

TEST_F(PreviewWindowTest, OpensThe800x600WindowCentredWithTitleAndProgressBar) {
    EXPECT_EQ(Open(), "make window...\n");
    ASSERT_TRUE(gPreviewWindow);
    ASSERT_TRUE(gProgressControl);

    Rect b, screen = PlatformDeviceBounds(GetMainDevice());
    ASSERT_EQ(GetWindowBounds(gPreviewWindow, kWindowContentRgn, &b), noErr);
    EXPECT_EQ(b.right - b.left, 800);
    EXPECT_EQ(b.bottom - b.top, 600);
    // Comparing sums halved by integer division allows for an odd screen size, where an exact
    // centre does not exist.
    EXPECT_EQ((b.left + b.right) / 2, (screen.left + screen.right) / 2);
    EXPECT_EQ((b.top + b.bottom) / 2, (screen.top + screen.bottom) / 2);

    // A second connection asks the X server itself, so the title and visibility are what a window
    // manager sees and not the platform layer's record of them.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    XTextProperty name;
    ASSERT_TRUE(XGetWMName(dpy, XWindowOf(gPreviewWindow), &name));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name.value), name.nitems), kTitle);
    XFree(name.value);
    XWindowAttributes xa;
    ASSERT_TRUE(XGetWindowAttributes(dpy, XWindowOf(gPreviewWindow), &xa));
    EXPECT_EQ(xa.map_state, IsViewable);
    XCloseDisplay(dpy);

    Rect bar;
    GetControlBounds(gProgressControl, &bar);
    // 300 by 10 around (400, 300), the middle of the 800 by 600 content.
    EXPECT_EQ(bar.top, 295);
    EXPECT_EQ(bar.left, 250);
    EXPECT_EQ(bar.bottom, 305);
    EXPECT_EQ(bar.right, 550);
    EXPECT_EQ(GetControlValue(gProgressControl), 0);
    EXPECT_EQ(GetControlMinimum(gProgressControl), 0);
    EXPECT_EQ(GetControlMaximum(gProgressControl), 100);
}

TEST_F(PreviewWindowTest, WithoutAWindowEveryLaterStepDoesNothing) {
    PlatformArmFault(kFaultCreateWindow, 1);
    std::string out = Open();
    EXPECT_EQ(out, "make window...\nCreateNewWindow failed!  -108\n");
    EXPECT_EQ(gPreviewWindow, nullptr);
    EXPECT_EQ(gProgressControl, nullptr);
    // These run with both the window and the bar null and must simply return.
    SetProgressMaximum(10);
    gProgress_complete = 1;
    AdvanceProgress();

    testing::internal::CaptureStdout();
    // Here the handler has no window to attach to, which gives -50; a fault in the installation
    // itself gives -108 in a later test.
    EXPECT_NE(InstallPreviewWindowHandlerAndTimer(), noErr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "InstallWindowEventHandler FAILED! -50\n");
    EXPECT_EQ(gTimer, nullptr);
    RunPreviewWindowModalLoop();  // returns at once: there is nothing to run
    EXPECT_EQ(PlatformWindowCount(), 0);
}

TEST_F(PreviewWindowTest, WithoutAProgressBarTheWindowStillOpens) {
    PlatformArmFault(kFaultProgressBar, 1);
    EXPECT_EQ(Open(), "make window...\nCreateProgressBarControl failed!  -108\n");
    ASSERT_TRUE(gPreviewWindow);
    EXPECT_EQ(gProgressControl, nullptr);
    SetProgressMaximum(10);
    gProgress_complete = 3;
    AdvanceProgress();
    // The window has to be showing by now although no event loop has run and there is no bar to
    // draw.
    EXPECT_FALSE(SDL_GetWindowFlags(PlatformPortSDLWindow(GetWindowPort(gPreviewWindow))) & SDL_WINDOW_HIDDEN);
}

TEST_F(PreviewWindowTest, TimerEntryIsMadeOnceAndTheTimerWaitsForALoop) {
    EventLoopTimerUPP upp = InstallTimerEvent();
    // Repeated calls must give the same entry, and it must be the one that belongs to
    // IdleTimerCallback.
    EXPECT_EQ(upp, InstallTimerEvent());
    EXPECT_EQ(upp, NewEventLoopTimerUPP(IdleTimerCallback));

    OpenWithHandler();
    ASSERT_TRUE(gTimer);
    EXPECT_EQ(RunLoopTimerCount(), timersBefore + 1);
    // The idle tick draws a frame, which measures the frame time.
    gFramesPerSecond = -1.0f;
    // Time alone must not fire the timer: the value stays at -1 through the delay and changes only
    // once RunUntil runs the loop.
    SDL_Delay(50);
    EXPECT_EQ(gFramesPerSecond, -1.0f);
    ASSERT_TRUE(RunUntil(gPreviewWindow, [] { return gFramesPerSecond >= 6.0f; }));
}

TEST_F(PreviewWindowTest, FailedTimerIsReportedAndStartGoesOn) {
    Open();
    PlatformArmFault(kFaultInstallTimer, 1);
    testing::internal::CaptureStderr();
    // Unlike a handler that cannot be installed, a missing timer is only reported, on stderr, and
    // the result stays noErr.
    EXPECT_EQ(InstallPreviewWindowHandlerAndTimer(), noErr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "InstallEventLoopTimer FAILED!\n");
    EXPECT_EQ(gTimer, nullptr);
    EXPECT_EQ(RunLoopTimerCount(), timersBefore);
}

// Without our handler nothing could end the modal loop, so it is not run.
TEST_F(PreviewWindowTest, FailedHandlerEndsStartAndContinueRunsNoLoop) {
    Open();
    PlatformArmFault(kFaultInstallHandler, 1);
    testing::internal::CaptureStdout();
    EXPECT_NE(InstallPreviewWindowHandlerAndTimer(), noErr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "InstallWindowEventHandler FAILED! -108\n");
    // The timer is not installed once the handler has failed, so nothing is left to tick.
    EXPECT_EQ(gTimer, nullptr);
    testing::internal::CaptureStdout();
    RunPreviewWindowModalLoop();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("modal loop is not run"), std::string::npos);
    // The progress control is cleared even when the loop is refused.
    EXPECT_EQ(gProgressControl, nullptr);
    EXPECT_EQ(PlatformWindowCount(), 1);  // Finish disposes of it
}

TEST_F(PreviewWindowTest, WheelZoomsInSinglePrecisionAndTakesTheEvent) {
    struct Case {
        float start;
        int32_t delta;
        float expect;
    } cases[] = {
        {85.0f, 3, 85.9f}, {85.0f, -300, 10.0f}, {85.0f, 200, 140.0f}, {85.0f, 0, 85.0f},
        {139.9f, 1, 140.0f}, {10.2f, -1, 10.0f}, {85.0f, -1, 84.7f},
    };
    // One unit of delta is 0.3 degrees, held between 10 and 140: 85 with 3 gives 85.9, with -300
    // it would be -5 and stops at 10, with 200 it would be 145 and stops at 140. The comparison is
    // exact, so arithmetic in another precision could miss the expected floats.
    for (const Case& k : cases) {
        gFOV = k.start;
        EXPECT_EQ(Send(kEventClassMouse, kEventMouseWheelMoved, &k.delta), 1);
        EXPECT_EQ(gFOV, k.expect) << k.start << " " << k.delta;
    }
    // A wheel event without its delta changes nothing.
    gFOV = 85.0f;
    EXPECT_EQ(Send(kEventClassMouse, kEventMouseWheelMoved), 1);
    EXPECT_EQ(gFOV, 85.0f);
}

static int gBehind;
static OSStatus CountBehind(EventHandlerCallRef, EventRef, void*) {
    // Counts what gets past the plug-in's handler, and declines the event so that it changes
    // nothing else.
    gBehind++;
    return eventNotHandledErr;
}

TEST_F(PreviewWindowTest, RealWheelEventsReachTheHandlerAndGoNoFurther) {
    Open();
    // Installed before ours, so it sits behind it in the window's chain.
    const EventTypeSpec kinds[] = {{kEventClassMouse, kEventMouseWheelMoved}, {kEventClassWindow, kEventWindowClose}};
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(gPreviewWindow), CountBehind, 2, kinds, nullptr, nullptr), noErr);
    ASSERT_EQ(OGL_InitDrawContext(gPreviewWindow), 0);
    ASSERT_EQ(InstallPreviewWindowHandlerAndTimer(), noErr);
    gBehind = 0;
    // SDL's sign is the reverse of the delta's, so -3 arrives as +3 and widens the view by 0.9.
    PushWheel(gPreviewWindow, -3);  // toward the user: delta +3, wider
    RunOnePass(gPreviewWindow);
    EXPECT_EQ(gFOV, 85.9f);
    PushWheel(gPreviewWindow, 1000);  // far away from the user: narrowest
    RunOnePass(gPreviewWindow);
    EXPECT_EQ(gFOV, 10.0f);
    EXPECT_EQ(gBehind, 0);
    // The close also shows that CountBehind is really connected; without it, the zero above could
    // mean that it was never called for anything.
    PushWindowEvent(gPreviewWindow, SDL_WINDOWEVENT_CLOSE);
    RunOnePass(gPreviewWindow);
    EXPECT_EQ(gBehind, 1);  // the close is passed on
}

TEST_F(PreviewWindowTest, OtherEventsArePassedOn) {
    struct Case {
        uint32_t eventClass, kind;
    } cases[] = {
        {kEventClassWindow, kEventWindowClose},   {kEventClassWindow, kEventWindowBoundsChanging},
        {kEventClassWindow, kEventWindowBoundsChanged}, {kEventClassMouse, kEventMouseDragged},
        {kEventClassMouse, 1},                    {kEventClassWindow, 5},
        {ORBI_FOURCC('k', 'e', 'y', 'b'), kEventMouseWheelMoved},
    };
    // The last case has the wheel's kind under another class, so a handler that looked at the kind
    // alone would fail here.
    float fov = gFOV;
    for (const Case& k : cases) EXPECT_EQ(Send(k.eventClass, k.kind), eventNotHandledErr) << k.kind;
    EXPECT_EQ(gFOV, fov);
}

TEST_F(PreviewWindowTest, ResizeRefitsTheViewportAndAspectRatio) {
    OpenWithHandler();
    aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow));
    EXPECT_FLOAT_EQ(gWindowAspectRatio, 800.0f / 600.0f);
    SDL_SetWindowSize(PlatformPortSDLWindow(GetWindowPort(gPreviewWindow)), 600, 300);
    RunOnePass(gPreviewWindow);
    // 600 by 300 divides to exactly 2, so no tolerance is needed, unlike 800 by 600.
    EXPECT_EQ(gWindowAspectRatio, 2.0f);
    GLint viewport[4] = {};
    // glGetIntegerv answers for the current context, so the plug-in's must be made current first.
    aglSetCurrentContext(gAGLContext);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 600);
    EXPECT_EQ(viewport[3], 300);
}

// A drag runs the drag loop, which returns once the button is up and the
// drift has died down.
TEST_F(PreviewWindowTest, DragRunsTheDragLoopUntilTheDriftDiesDown) {
    OpenWithHandler();
    // No button is held, so the loop has only this drift to wait for, and it returns once the
    // drift is 0.5 or less.
    gCubeRotDY = 5.0f;
    EXPECT_EQ(Send(kEventClassMouse, kEventMouseDragged), eventNotHandledErr);
    EXPECT_LE(fabsf(gCubeRotDY), 0.5f);
    gCubeRotDY = 0.0f;
}

TEST_F(PreviewWindowTest, ModalLoopRunsUntilTheCloseBoxAndTheWindowOutlivesIt) {
    OpenWithHandler();
    ASSERT_TRUE(gProgressControl);
    gFramesPerSecond = -1.0f;
    // The close box is clicked once the loop has drawn a frame.
    EventLoopTimerRef click = nullptr;
    InstallEventLoopTimer(
        GetCurrentEventLoop(), 0.005, 0.005,
        [](EventLoopTimerRef t, void*) {
            // The timer fires every 5 ms inside the modal loop; -1 means no frame has been
            // measured yet.
            if (gFramesPerSecond < 0) return;
            SendCloseBoxClick(gPreviewWindow);
            // Parks the timer so that only one click is sent. It still counts as installed until
            // it is removed below.
            SetEventLoopTimerNextFireTime(t, kEventDurationForever);
        },
        nullptr, &click);
    testing::internal::CaptureStderr();
    RunPreviewWindowModalLoop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "running modal loop...\n");
    RemoveEventLoopTimer(click);
    EXPECT_EQ(gProgressControl, nullptr);
    EXPECT_GE(gFramesPerSecond, 6.0f);
    EXPECT_EQ(RunLoopDepth(), 0);
    EXPECT_EQ(PlatformWindowCount(), 1);  // until Finish
    EXPECT_TRUE(PlatformWindowEventSourceInstalled());
    // TearDown releases the run once more, so DoFinish has to accept a run that is already
    // finished.
    ReleaseRun();
    EXPECT_FALSE(PlatformWindowEventSourceInstalled());
}

}  // namespace
