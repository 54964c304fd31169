// What the screen shows and real X input: the progress bar read back from the
// X server, and the wheel, a drag and a resize from xdotool reaching the
// plug-in's handler through SDL. Run alone: windows of other tests would
// cover ours, and pointer and focus are the whole screen's.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "acquire/acquire.h"
#include "platform/clock.h"
#include "render/render.h"
#include "tests/window/window_test_support.h"
#include "window/window.h"

namespace {

std::vector<uint32_t> gKinds;

static OSStatus RecordInFront(EventHandlerCallRef, EventRef e, void*) {
    gKinds.push_back(GetEventKind(e));
    return eventNotHandledErr;  // on to the plug-in's handler
}

class WindowInputTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(PlatformInitVideo());
        gFOV = 85.0f;
        gCubeRotDX = gCubeRotDY = 0.0f;
        gKinds.clear();
        testing::internal::CaptureStdout();
        OpenPreviewWindow();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(gPreviewWindow);
        ASSERT_EQ(OGL_InitDrawContext(gPreviewWindow), 0);
        ASSERT_EQ(InstallPreviewWindowHandlerAndTimer(), noErr);
        const EventTypeSpec kinds[] = {{kEventClassMouse, kEventMouseDragged},
                                       {kEventClassMouse, kEventMouseWheelMoved},
                                       {kEventClassWindow, kEventWindowBoundsChanged}};
        ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(gPreviewWindow), RecordInFront, 3, kinds, nullptr,
                                      nullptr),
                  noErr);
        // The modal loop's own steps, without its close-box ending.
        DisposeControl(gProgressControl);
        gProgressControl = nullptr;
        aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow));
        xid = std::to_string(XWindowOf(gPreviewWindow));
        // Take the focus-in event now: SDL ignores a click that it handles
        // within 10 ms of one, as it would be if both waited in the queue.
        RunUntil(gPreviewWindow, [] { return false; }, 10);
    }
    void TearDown() override {
        if (gTimer) RemoveEventLoopTimer(gTimer);
        gTimer = nullptr;
        OGL_DisposeDrawContext();
        gPreviewWinEvtHandler = nullptr;
        DisposeWindow(gPreviewWindow);
        gPreviewWindow = nullptr;
        EXPECT_EQ(PlatformWindowCount(), 0);
    }
    void Xdo(const std::string& args) {
        std::string cmd = "xdotool " + args;
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    std::string xid;
};

// The clock the bar's redraw rate is read from, moved on by the tests.
AbsoluteTime gNow;
AbsoluteTime Now() { return gNow; }
const AbsoluteTime kMillisecond = 1000000;

// The progress bar as the X server shows it, along the bar's middle row.
class ProgressBarTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(PlatformInitVideo());
        gNow = 1000 * kMillisecond;
        PlatformSetUpTimeForTest(Now);
        // A context of someone else's, current throughout, as the plug-in's
        // is during Start.
        helper = SDL_CreateWindow("helper", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_TRUE(helper);
        helperContext = SDL_GL_CreateContext(helper);
        ASSERT_TRUE(helperContext);
        Rect r = {100, 100, 700, 900};
        ASSERT_EQ(CreateNewWindow(kFloatingWindowClass, 0x2000117, &r, &w), noErr);
        Rect bar = {295, 250, 305, 550};
        ASSERT_EQ(CreateProgressBarControl(w, &bar, 0, 0, 100, false, &control), noErr);
        ShowControl(control);
        ShowWindow(w);
    }
    void TearDown() override {
        EXPECT_EQ(SDL_GL_GetCurrentContext(), helperContext);
        SDL_GL_DeleteContext(helperContext);
        SDL_DestroyWindow(helper);
        DisposeWindow(w);
        EXPECT_EQ(PlatformWindowCount(), 0);
        PlatformSetUpTimeForTest(nullptr);
    }
    int FilledEnd() { return ProgressFilled(w, 300, 250); }
    // The value, drawn and flushed a tenth of a second after the last.
    void Show(int16_t value) {
        gNow += 100 * kMillisecond;
        SetControlValue(control, value);
        Draw1Control(control);
        ASSERT_EQ(QDFlushPortBuffer(GetWindowPort(w), nullptr), noErr);
        EXPECT_EQ(SDL_GL_GetCurrentContext(), helperContext);
        EXPECT_EQ(SDL_GL_GetCurrentWindow(), helper);
    }
    SDL_Window* helper = nullptr;
    SDL_GLContext helperContext = nullptr;
    WindowRef w = nullptr;
    ControlRef control = nullptr;
};

TEST_F(ProgressBarTest, AdvancesOnScreenWithoutAnEventLoop) {
    SDL_GL_MakeCurrent(helper, helperContext);
    Rect b;
    GetControlBounds(control, &b);
    EXPECT_EQ(b.top, 295);
    EXPECT_EQ(b.left, 250);
    EXPECT_EQ(b.bottom, 305);
    EXPECT_EQ(b.right, 550);

    ASSERT_EQ(DrawControls(w), noErr);
    ASSERT_EQ(QDFlushPortBuffer(GetWindowPort(w), nullptr), noErr);
    EXPECT_EQ(FilledEnd(), 0);
    // The frame and the window's background around it.
    std::vector<Rgb> row = ReadWindowRow(w, 300, 240, 560);
    ASSERT_EQ(row.size(), 320u);
    EXPECT_EQ(row[0].r, row[0].b);                         // grey background
    EXPECT_LT(row[10].r, row[0].r);                        // darker frame at x = 250
    EXPECT_LT(row[309].r, row[0].r);                       // and at x = 549

    SetControlMaximum(control, 10);
    int last = 0;
    for (int16_t v = 1; v <= 10; v++) {
        Show(v);
        int filled = FilledEnd();
        EXPECT_GT(filled, last) << "value " << v;
        last = filled;
    }
    EXPECT_EQ(last, 298);  // the whole track
    EXPECT_EQ(RunLoopDepth(), 0);
}

// Steps closer together than a thirtieth of a second are not drawn: the
// screen shows the value of the last step drawn until one comes later.
TEST_F(ProgressBarTest, RedrawsAtMostThirtyTimesASecond) {
    SetControlMaximum(control, 10);
    Show(2);
    EXPECT_EQ(FilledEnd(), 59);
    const AbsoluteTime shown = gNow;
    struct Step {
        AbsoluteTime after;  // since the value 2 was shown
        int16_t value;
        int filled;
    } steps[] = {{1, 3, 59}, {20, 4, 59}, {33, 5, 59}, {34, 6, 178}, {40, 7, 178}, {67, 8, 178}, {68, 9, 268}};
    for (const Step& s : steps) {
        gNow = shown + s.after * kMillisecond;
        SetControlValue(control, s.value);
        Draw1Control(control);
        ASSERT_EQ(QDFlushPortBuffer(GetWindowPort(w), nullptr), noErr);
        EXPECT_EQ(FilledEnd(), s.filled) << s.after << " ms";
    }
    // Drawing the window's controls is not a step: it always draws.
    SetControlValue(control, 10);
    ASSERT_EQ(DrawControls(w), noErr);
    ASSERT_EQ(QDFlushPortBuffer(GetWindowPort(w), nullptr), noErr);
    EXPECT_EQ(FilledEnd(), 298);
}

TEST_F(ProgressBarTest, ValueAndMaximumAreClampedAndAnEmptyRangeDrawsNothing) {
    struct Case {
        int16_t max, value, expectValue, expectFilled;
    } cases[] = {
        {10, 5, 5, 149}, {10, 50, 10, 298}, {10, -3, 0, 0}, {0, 0, 0, 0}, {-5, 3, 0, 0},
    };
    for (const Case& k : cases) {
        SetControlMaximum(control, k.max);
        Show(k.value);
        EXPECT_EQ(GetControlValue(control), k.expectValue) << k.max << " " << k.value;
        EXPECT_EQ(FilledEnd(), k.expectFilled) << k.max << " " << k.value;
    }
    // Lowering the maximum below the value pulls the value down.
    SetControlMaximum(control, 100);
    SetControlValue(control, 80);
    SetControlMaximum(control, 20);
    EXPECT_EQ(GetControlValue(control), 20);
    EXPECT_EQ(GetControlMaximum(control), 20);
}

TEST_F(ProgressBarTest, DisposedControlIsGoneAndItsContextToo) {
    DisposeControl(control);
    DisposeControl(control);  // a second time does nothing
    SetControlValue(control, 5);
    Draw1Control(control);
    EXPECT_EQ(GetControlValue(control), 0);
    EXPECT_EQ(QDFlushPortBuffer(GetWindowPort(w), nullptr), noErr);
    SDL_GL_MakeCurrent(helper, helperContext);
}

// A backdrop of the window's size is drawn under the bar, the right way up,
// in place of the grey; one of another size (the window resized since), none,
// or one that went with the last control leaves the grey.
TEST_F(ProgressBarTest, TheBackdropIsDrawnUnderTheBarWhileItFitsTheWindow) {
    std::vector<uint8_t> picture((size_t)800 * 600 * 4);
    for (size_t i = 0; i < picture.size(); i += 4) {
        const bool top = i < picture.size() / 2;
        picture[i] = top ? 200 : 30;
        picture[i + 1] = 40;
        picture[i + 2] = top ? 30 : 200;
        picture[i + 3] = 0;  // drawn opaque all the same
    }
    auto shown = [&](int y) {
        EXPECT_EQ(DrawControls(w), noErr);
        EXPECT_EQ(QDFlushPortBuffer(GetWindowPort(w), nullptr), noErr);
        std::vector<Rgb> row = ReadWindowRow(w, y, 10, 11);
        return row.empty() ? Rgb{-1, -1, -1} : row[0];
    };
    auto grey = [](Rgb p) { return p.r == 232 && p.g == 232 && p.b == 232; };
    ASSERT_TRUE(PlatformSetControlsBackdrop(w, picture.data(), 800, 600));
    Rgb p = shown(100);
    EXPECT_TRUE(p.r == 200 && p.g == 40 && p.b == 30) << p.r << " " << p.g << " " << p.b;
    p = shown(500);
    EXPECT_TRUE(p.r == 30 && p.g == 40 && p.b == 200) << p.r << " " << p.g << " " << p.b;
    EXPECT_EQ(FilledEnd(), 0) << "the bar over it";

    EXPECT_TRUE(PlatformSetControlsBackdrop(w, picture.data(), 800, 599));
    EXPECT_TRUE(grey(shown(100))) << "a backdrop of another size";
    EXPECT_FALSE(PlatformSetControlsBackdrop(w, nullptr, 0, 0));
    EXPECT_TRUE(grey(shown(100))) << "the backdrop cleared";

    ASSERT_TRUE(PlatformSetControlsBackdrop(w, picture.data(), 800, 600));
    DisposeControl(control);
    EXPECT_FALSE(PlatformSetControlsBackdrop(w, picture.data(), 800, 600)) << "a window without controls";
    Rect bar = {295, 250, 305, 550};
    ASSERT_EQ(CreateProgressBarControl(w, &bar, 0, 0, 100, false, &control), noErr);
    ShowControl(control);
    EXPECT_TRUE(grey(shown(100))) << "the backdrop went with the last control";
    EXPECT_EQ(FilledEnd(), 0);
}

// Start's progress: the window opened, the plug-in's context current, and
// the bar advanced once per step as the document is read.
TEST(PreviewProgressTest, AdvancesOnScreenWhileTheGLContextStaysCurrent) {
    ASSERT_TRUE(PlatformInitVideo());
    testing::internal::CaptureStdout();
    OpenPreviewWindow();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(gPreviewWindow);
    EXPECT_EQ(ProgressFilled(gPreviewWindow, 300, 250), 0);
    ASSERT_EQ(OGL_InitDrawContext(gPreviewWindow), 0);
    SDL_GLContext plugInContext = SDL_GL_GetCurrentContext();
    ASSERT_TRUE(plugInContext);

    const int kTotal = 7;
    SetProgressMaximum(kTotal);
    int last = 0;
    gNow = 1000 * kMillisecond;
    PlatformSetUpTimeForTest(Now);
    for (gProgress_complete = 1; gProgress_complete <= kTotal; gProgress_complete++) {
        gNow += 100 * kMillisecond;  // steps further apart than the redraw rate
        AdvanceProgress();
        EXPECT_EQ(SDL_GL_GetCurrentContext(), plugInContext);
        int filled = ProgressFilled(gPreviewWindow, 300, 250);
        EXPECT_GT(filled, last) << gProgress_complete;
        last = filled;
    }
    EXPECT_EQ(last, 298);
    EXPECT_EQ(RunLoopDepth(), 0);
    PlatformSetUpTimeForTest(nullptr);
    OGL_DisposeDrawContext();
    DisposeWindow(gPreviewWindow);
    gPreviewWindow = nullptr;
    gProgressControl = nullptr;
}

// Button 4 is the wheel turned away from the user: narrower, zoomed in.
TEST_F(WindowInputTest, WheelUpZoomsInAndDownZoomsOut) {
    Xdo("mousemove --window " + xid + " 400 300 click 4");
    ASSERT_TRUE(RunUntil(gPreviewWindow, [] { return !gKinds.empty(); }));
    EXPECT_EQ(gKinds, std::vector<uint32_t>{kEventMouseWheelMoved});
    EXPECT_EQ(gFOV, 85.0f - 0.3f);
    Xdo("click --repeat 2 5");
    ASSERT_TRUE(RunUntil(gPreviewWindow, [] { return gKinds.size() == 3; }));
    EXPECT_EQ(gFOV, (85.0f - 0.3f) + 0.3f + 0.3f);
}

TEST_F(WindowInputTest, LeftButtonDragIsTheDraggedEvent) {
    Xdo("mousemove --window " + xid + " 300 300 mousedown 1 mousemove --window " + xid +
        " 360 320 mouseup 1");
    ASSERT_TRUE(RunUntil(gPreviewWindow, [] { return !gKinds.empty(); }));
    EXPECT_EQ(gKinds[0], (uint32_t)kEventMouseDragged);
    // Moving without a button is no drag.
    gKinds.clear();
    Xdo("mousemove --window " + xid + " 200 200 mousemove --window " + xid + " 250 260");
    RunOnePass(gPreviewWindow);
    RunUntil(gPreviewWindow, [] { return false; }, 20);
    EXPECT_TRUE(gKinds.empty());
}

TEST_F(WindowInputTest, ResizeFromOutsideRefitsTheAspectRatio) {
    Xdo("windowsize " + xid + " 640 400");
    ASSERT_TRUE(RunUntil(gPreviewWindow, [] { return !gKinds.empty(); }));
    EXPECT_EQ(gWindowAspectRatio, 1.6f);
    Rect b;
    ASSERT_EQ(GetWindowBounds(gPreviewWindow, kWindowContentRgn, &b), noErr);
    EXPECT_EQ(b.right - b.left, 640);
    EXPECT_EQ(b.bottom - b.top, 400);
}

}  // namespace
