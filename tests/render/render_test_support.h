// Shared helpers of the renderer tests: the GL context made as Start makes
// it, an 800 x 600 preview window to attach, and stdout capture.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/agl.h"
#include "platform/faults.h"
#include "platform/windows.h"
#include "render/render.h"
#include "window/window.h"

inline std::string Captured(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// An 800 x 600 window of the preview window's kind, shown, as gPreviewWindow.
inline WindowRef MakePreviewLikeWindow() {
    Rect r = {100, 100, 700, 900};
    WindowRef w = nullptr;
    const WindowAttributes attrs = kWindowCloseBoxAttribute | kWindowHorizontalZoomAttribute |
                                   kWindowVerticalZoomAttribute | kWindowResizableAttribute |
                                   kWindowMetalAttribute | kWindowStandardHandlerAttribute;
    EXPECT_EQ(CreateNewWindow(kFloatingWindowClass, attrs, &r, &w), 0);
    if (w) ShowWindow(w);
    return w;
}

// The context of Start, current and without drawable, on a renderer that
// reports the given figures.
class GLContextTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(PlatformInitVideo());
        PlatformSetRendererFiguresForTest(true, accelerated_, videoMemory_);
        testing::internal::CaptureStdout();
        int rc = OGL_InitDrawContext();
        initOutput_ = testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0) << initOutput_;
        ASSERT_NE(gAGLContext, nullptr);
    }
    void TearDown() override {
        if (gAGLContext) aglSetCurrentContext(gAGLContext);
        for (uint32_t& name : gTextureNames)
            if (name) {
                glDeleteTextures(1, &name);
                name = 0;
            }
        OGL_DisposeDrawContext();
        if (gPreviewWindow) {
            DisposeWindow(gPreviewWindow);
            gPreviewWindow = nullptr;
        }
        PlatformSetRendererFiguresForTest(false, 0, 0);
        PlatformDisarmAllFaults();
    }
    int32_t accelerated_ = 0, videoMemory_ = 0;
    std::string initOutput_;
};
