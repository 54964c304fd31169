// The GL context: creation and its failures, the initial state, the viewport
// fit, frame timing, the error check and disposal, on Mesa under X.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "platform/clock.h"
#include "render_test_support.h"

namespace {

TEST_F(GLContextTest, CreationSetsTheInitialStateAndTheLimits) {
    EXPECT_NE(initOutput_.find("Max texture size we can afford = 128 x 128\n"), std::string::npos) << initOutput_;
    // No preview window yet: the bounds cannot be read.
    EXPECT_NE(initOutput_.find("OGL_UpdateDrawContext: GetWindowBounds() failed!"), std::string::npos);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[0], 1.0f);
    EXPECT_EQ(clear[1], 0.0f);
    EXPECT_EQ(clear[3], 1.0f);
    EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
    EXPECT_TRUE(glIsEnabled(GL_NORMALIZE));
    for (GLenum off : {GL_BLEND, GL_CULL_FACE, GL_ALPHA_TEST, GL_FOG, GL_LIGHTING, GL_DEPTH_TEST, GL_TEXTURE_2D})
        EXPECT_FALSE(glIsEnabled(off)) << off;
    GLint v[2];
    glGetIntegerv(GL_FRONT_FACE, v);
    EXPECT_EQ(v[0], GL_CCW);
    glGetIntegerv(GL_CULL_FACE_MODE, v);
    EXPECT_EQ(v[0], GL_BACK);
    glGetIntegerv(GL_ALPHA_TEST_FUNC, v);
    EXPECT_EQ(v[0], GL_NOTEQUAL);
    glGetIntegerv(GL_POLYGON_MODE, v);
    EXPECT_EQ(v[0], GL_FILL);
    EXPECT_EQ(v[1], GL_FILL);
    glGetIntegerv(GL_COLOR_MATERIAL_FACE, v);
    EXPECT_EQ(v[0], GL_FRONT_AND_BACK);
    glGetIntegerv(GL_COLOR_MATERIAL_PARAMETER, v);
    EXPECT_EQ(v[0], GL_AMBIENT_AND_DIFFUSE);
}

TEST_F(GLContextTest, ViewportAndAspectFollowTheWindow) {
    gPreviewWindow = MakePreviewLikeWindow();
    ASSERT_NE(gPreviewWindow, nullptr);
    std::string out = Captured([] { OGL_UpdateDrawContext(gPreviewWindow); });
    EXPECT_EQ(out, "");
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 0);
    EXPECT_EQ(vp[1], 0);
    EXPECT_EQ(vp[2], 800);
    EXPECT_EQ(vp[3], 600);
    EXPECT_EQ(gWindowAspectRatio, 1.3333334f);

    // The window goes: the last fit stays.
    DisposeWindow(gPreviewWindow);
    gPreviewWindow = nullptr;
    out = Captured([] { OGL_UpdateDrawContext(gPreviewWindow); });
    EXPECT_EQ(out, "OGL_UpdateDrawContext: GetWindowBounds() failed!");
    EXPECT_EQ(gWindowAspectRatio, 1.3333334f);
}

// A current context is needed: errors are raised in it and fetched one at a time.
TEST_F(GLContextTest, CheckErrorNamesEachCode) {
    struct Case {
        void (*raise)();
        uint32_t code;
        const char* line;
    } cases[] = {
        {[] {}, 0, ""},
        {[] { glEnable(0x1234); }, GL_INVALID_ENUM, "OGL_CheckError: GL_INVALID_ENUM\n"},
        {[] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, -1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr); },
         GL_INVALID_VALUE, "OGL_CheckError: GL_INVALID_VALUE\n"},
        {[] { glEnd(); }, GL_INVALID_OPERATION, "OGL_CheckError: GL_INVALID_OPERATION\n"},
        {[] {
             glMatrixMode(GL_PROJECTION);
             for (int i = 0; i < 100; i++) glPushMatrix();
         },
         GL_STACK_OVERFLOW, "OGL_CheckError: GL_STACK_OVERFLOW\n"},
        {[] {
             glMatrixMode(GL_PROJECTION);
             glLoadIdentity();
             for (int i = 0; i < 200; i++) glPopMatrix();
         },
         GL_STACK_UNDERFLOW, "OGL_CheckError: GL_STACK_UNDERFLOW\n"},
        // Drawing into a framebuffer object without attachments.
        {[] {
             GLuint fbo = 0;
             glGenFramebuffers(1, &fbo);
             glBindFramebuffer(GL_FRAMEBUFFER, fbo);
             glClear(GL_COLOR_BUFFER_BIT);
             glBindFramebuffer(GL_FRAMEBUFFER, 0);
             glDeleteFramebuffers(1, &fbo);
         },
         0x0506, "OGL_CheckError: some other error 1286\n"},
    };
    for (const Case& k : cases) {
        k.raise();
        testing::internal::CaptureStdout();
        uint32_t code = OGL_CheckError();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.line);
        EXPECT_EQ(code, k.code);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
}

// A frame logs a GL error left pending before it, then draws and swaps.
TEST_F(GLContextTest, FrameLogsAPendingError) {
    gPreviewWindow = MakePreviewLikeWindow();
    ASSERT_TRUE(aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow)));
    OGL_UpdateDrawContext(gPreviewWindow);
    glEnable(0x1234);
    std::string out = Captured(OGL_DrawScene);
    EXPECT_EQ(out, "OGL_CheckError: GL_INVALID_ENUM\nOGL_DrawScene: glGetError()!!!\n");
    out = Captured(OGL_DrawScene);
    EXPECT_EQ(out, "");
}

AbsoluteTime sNow;
AbsoluteTime FakeUpTime() { return sNow; }

TEST(FrameTiming, RateAndStepFromTheWholeInterval) {
    PlatformSetUpTimeForTest(FakeUpTime);
    sNow = 7000000000ull;
    CalcFramesPerSecond();  // measures from whatever frame came before
    struct Case { uint64_t later; float rate, step; } cases[] = {
        {10000000ull, 100.0f, 0.01f},
        {3000000ull, 1.0e9f / 3.0e6f, 1.0f / (1.0e9f / 3.0e6f)},
        {500000000ull, 6.0f, 1.0f / 6.0f},
        {5000000000ull, 6.0f, 1.0f / 6.0f},
        // Beyond 2^32 ns: still a long pause, not 5 ms.
        {4300000000ull, 6.0f, 1.0f / 6.0f},
        {(1ull << 32) + 1000000ull, 6.0f, 1.0f / 6.0f},
    };
    for (const Case& k : cases) {
        sNow += k.later;
        CalcFramesPerSecond();
        EXPECT_EQ(gFramesPerSecond, k.rate) << k.later;
        EXPECT_EQ(gFramesPerSecondFrac, k.step) << k.later;
    }
    EXPECT_EQ(1.0f / 6.0f, 0.16666667f);

    // No time between two frames: an infinite rate and no step.
    CalcFramesPerSecond();
    EXPECT_TRUE(isinf(gFramesPerSecond));
    EXPECT_EQ(gFramesPerSecondFrac, 0.0f);
    PlatformSetUpTimeForTest(nullptr);
}

TEST(GLContextLifecycle, WithoutAContextNothingHappens) {
    ASSERT_EQ(gAGLContext, nullptr);
    PlatformSetUpTimeForTest(FakeUpTime);
    sNow = 1000;
    gFramesPerSecond = 42.0f;
    gFramesPerSecondFrac = 0.5f;
    std::string out = Captured([] {
        OGL_DrawScene();
        OGL_UpdateDrawContext(gPreviewWindow);
        OGL_Camera_SetPlacementAndUpdateMatrices();
        OGL_DisposeDrawContext();
        OGL_DisposeDrawContext();
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(gFramesPerSecond, 42.0f);
    EXPECT_EQ(gFramesPerSecondFrac, 0.5f);
    // The frame's clock reading was not taken either: the next frame measures
    // from the one before.
    sNow = 1000 + 20000000ull;
    CalcFramesPerSecond();
    EXPECT_NE(gFramesPerSecond, 50.0f);
    PlatformSetUpTimeForTest(nullptr);
}

TEST(GLContextLifecycle, EachCreationStepFailsWithItsLine) {
    ASSERT_TRUE(PlatformInitVideo());
    struct Case { PlatformFaultPoint point; const char* line; bool holdsContext; } cases[] = {
        {kFaultChoosePixelFormat, "OGL_InitDrawContext: aglChoosePixelFormat failed!\n", false},
        {kFaultCreateContext, "OGL_InitDrawContext: aglCreateContext failed!\n", false},
        {kFaultSetCurrentContext, "OGL_InitDrawContext: aglSetCurrentContext failed!\n", true},
    };
    for (const Case& k : cases) {
        gMaxTextureSizeH = gMaxTextureSizeV = 777;  // the previous limits stay
        PlatformArmFault(k.point, 1);
        testing::internal::CaptureStdout();
        int rc = OGL_InitDrawContext(gPreviewWindow);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.line);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(gAGLContext != nullptr, k.holdsContext);
        EXPECT_EQ(gMaxTextureSizeH, 777);
        OGL_DisposeDrawContext();
        EXPECT_EQ(gAGLContext, nullptr);
        // The failed call's error was never read; the next creation succeeds.
        PlatformSetRendererFiguresForTest(true, 0, 0);
        testing::internal::CaptureStdout();
        rc = OGL_InitDrawContext(gPreviewWindow);
        std::string again = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0) << again;
        EXPECT_EQ(gMaxTextureSizeH, 128);
        OGL_DisposeDrawContext();
        PlatformSetRendererFiguresForTest(false, 0, 0);
    }
    gMaxTextureSizeH = gMaxTextureSizeV = 2048;
}

// The context is current before it has a drawable; attaching moves it onto
// the window, detaching back, and a window that goes takes nothing with it.
TEST_F(GLContextTest, DrawableAttachAndDetach) {
    EXPECT_NE(glGetString(GL_RENDERER), nullptr);
    EXPECT_FALSE(aglSetDrawable(gAGLContext, nullptr) == 0);
    WindowRef w = MakePreviewLikeWindow();
    gPreviewWindow = w;
    ASSERT_TRUE(aglSetDrawable(gAGLContext, GetWindowPort(w)));
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    aglSwapBuffers(gAGLContext);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_TRUE(aglSetDrawable(gAGLContext, nullptr));
    aglSwapBuffers(gAGLContext);  // nothing to show without a drawable
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    // A window disposed of while attached is not touched again: frames go on
    // in the context, with nothing to show.
    ASSERT_TRUE(aglSetDrawable(gAGLContext, GetWindowPort(w)));
    DisposeWindow(w);
    gPreviewWindow = nullptr;
    std::string out = Captured(OGL_DrawScene);
    EXPECT_EQ(out, "");
    EXPECT_EQ(aglGetError(), (uint32_t)AGL_NO_ERROR);
    EXPECT_NE(glGetString(GL_RENDERER), nullptr);
}

}  // namespace
