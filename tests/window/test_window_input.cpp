// The preview window driven by real X input from xdotool: the wheel, a drag
// and a resize reach the plug-in's handler through SDL. Run alone (pointer
// and focus are the whole screen's).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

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
        ASSERT_EQ(OGL_InitDrawContext(), 0);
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
