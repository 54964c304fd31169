// The preview window's GL context, the camera, frame timing and one frame.
#include <GL/gl.h>
#include <GL/glu.h>
#include <stdio.h>

#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/window_system.h"
#include "render/render.h"
#include "window/window.h"

AGLContext gAGLContext;
GDHandle gGDevice;
float gWindowAspectRatio = 1.0f;
float gFramesPerSecond;
float gFramesPerSecondFrac;

// RGBA, double buffered, accelerated when possible; no depth, stencil or
// alpha buffer.
static const int32_t attribWindow[] = {AGL_RGBA, AGL_DOUBLEBUFFER, AGL_ALL_RENDERERS, AGL_ACCELERATED,
                                       AGL_NONE};

int OGL_InitDrawContext(void) {
    gGDevice = GetMainDevice();

    AGLPixelFormat fmt = aglChoosePixelFormat(&gGDevice, 1, attribWindow);
    if (fmt == nullptr || aglGetError() != AGL_NO_ERROR) {
        puts("OGL_InitDrawContext: aglChoosePixelFormat failed!");
        return 1;
    }

    gAGLContext = aglCreateContext(fmt, nullptr);
    if (gAGLContext == nullptr || aglGetError() != AGL_NO_ERROR) {
        puts("OGL_InitDrawContext: aglCreateContext failed!");
        aglDestroyPixelFormat(fmt);
        return 1;
    }

    if (!aglSetCurrentContext(gAGLContext) || aglGetError() != AGL_NO_ERROR) {
        puts("OGL_InitDrawContext: aglSetCurrentContext failed!");
        aglDestroyPixelFormat(fmt);
        return 1;
    }

    aglDestroyPixelFormat(fmt);

    static const GLfloat kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, kWhite);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_NORMALIZE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glAlphaFunc(GL_NOTEQUAL, 0.0f);
    glDisable(GL_ALPHA_TEST);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FOG);

    if (aglGetError() != AGL_NO_ERROR) puts("OGL_InitDrawContext: aglGetError()!!!");

    CalcMaxTextureSizeForHardware();
    OGL_UpdateDrawContext();
    return 0;
}

void OGL_UpdateDrawContext(void) {
    if (!gAGLContext) return;
    aglSetCurrentContext(gAGLContext);
    aglUpdateContext(gAGLContext);

    Rect r;
    if (GetWindowBounds(gPreviewWindow, kWindowContentRgn, &r) != noErr) {
        // Without bounds the viewport and aspect ratio keep their last fit.
        printf("OGL_UpdateDrawContext: GetWindowBounds() failed!");
        return;
    }
    int32_t width = r.right - r.left;
    int32_t height = r.bottom - r.top;
    // A region with no height has no aspect ratio; keep the last one.
    if (height > 0) gWindowAspectRatio = (float)width / (float)height;
    glViewport(0, 0, width, height);
}

void OGL_Camera_SetPlacementAndUpdateMatrices(void) {
    if (!gAGLContext) return;
    aglSetCurrentContext(gAGLContext);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(gFOV, gWindowAspectRatio, 10.0, 2000.0);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 1.0, 0.0);
}

void CalcFramesPerSecond(void) {
    // The previous frame's clock reading, kept for as long as the plug-in is
    // loaded.
    static AbsoluteTime time = 0;

    AbsoluteTime now = UpTime();
    // The whole interval: a long pause must count as long, so that the rate
    // floors at 6 and the step is 1/6 s.
    uint64_t elapsed = AbsoluteToNanoseconds(SubAbsoluteFromAbsolute(now, time)).value;
    time = now;

    float rate = 1000000000.0f / (float)elapsed;
    if (rate < 6.0f) rate = 6.0f;
    gFramesPerSecond = rate;
    gFramesPerSecondFrac = 1.0f / gFramesPerSecond;
}

uint32_t OGL_CheckError(void) {
    GLenum err = glGetError();
    switch (err) {
        case GL_NO_ERROR: break;
        case GL_INVALID_ENUM: puts("OGL_CheckError: GL_INVALID_ENUM"); break;
        case GL_INVALID_VALUE: puts("OGL_CheckError: GL_INVALID_VALUE"); break;
        case GL_INVALID_OPERATION: puts("OGL_CheckError: GL_INVALID_OPERATION"); break;
        case GL_STACK_OVERFLOW: puts("OGL_CheckError: GL_STACK_OVERFLOW"); break;
        case GL_STACK_UNDERFLOW: puts("OGL_CheckError: GL_STACK_UNDERFLOW"); break;
        case GL_OUT_OF_MEMORY: puts("OGL_CheckError: GL_OUT_OF_MEMORY"); break;
        default: printf("OGL_CheckError: some other error %d\n", (int)err); break;
    }
    return err;
}

void OGL_DrawScene(void) {
    if (!gAGLContext) return;

    CalcFramesPerSecond();
    aglSetCurrentContext(gAGLContext);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);

    if (aglGetError() != AGL_NO_ERROR) puts("OGL_DrawScene: aglGetError()!!!");
    if (OGL_CheckError() != GL_NO_ERROR) puts("OGL_DrawScene: glGetError()!!!");

    OGL_Camera_SetPlacementAndUpdateMatrices();
    DrawTheSphere();

    if (OGL_CheckError() != GL_NO_ERROR) puts("OGL_DrawScene: glGetError() After drawing cube or sphere.");

    aglSwapBuffers(gAGLContext);

    static bool sFirstFrameMarked;
    if (!sFirstFrameMarked) {
        sFirstFrameMarked = true;
        PlatformTrace("first-frame");
    }
}

void OGL_DisposeDrawContext(void) {
    if (!gAGLContext) return;
    aglSetCurrentContext(gAGLContext);
    OGL_ReleaseSphereMesh();
    aglSetCurrentContext(nullptr);
    aglSetDrawable(gAGLContext, nullptr);
    aglDestroyContext(gAGLContext);
    gAGLContext = nullptr;
}
