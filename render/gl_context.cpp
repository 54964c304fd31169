// The preview window's GL context, the camera, frame timing and one frame:
// drawn into the current target (the window, or an offscreen one), then
// shown, and read back.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/trace.h"
#include "platform/window_system.h"
#include "render/level.h"
#include "render/projection.h"
#include "render/render.h"
#include "render/view_state.h"

// ---- State: the context and the frame clock -----------------------------------
// The context is made by Start (OGL_InitDrawContext) and released by Finish
// (OGL_ReleaseRunObjects); the frame figures are written by every frame
// (CalcFramesPerSecond) and the aspect by every fit to the window. They live
// as long as the plug-in; ResetGLContextState puts the load values back.
AGLContext gAGLContext;
GDHandle gGDevice;
float gWindowAspectRatio = 1.0f;
float gFramesPerSecond;
float gFramesPerSecondFrac;
// The previous frame's clock reading (CalcFramesPerSecond).
static AbsoluteTime gLastFrameTime;
// The first frame of the plug-in's life was traced.
static bool gFirstFrameMarked;
// The offscreen target while one is bound, and what it replaced; made and
// released within one picture (OGL_Begin/EndOffscreenFrame).
static GLuint sOffscreenFramebuffer, sOffscreenColour;
static GLint sWindowViewport[4];
static float sWindowAspectRatio;

void ResetGLContextState(void) {
    gGDevice = nullptr;
    gWindowAspectRatio = 1.0f;
    gFramesPerSecond = gFramesPerSecondFrac = 0.0f;
    gLastFrameTime = 0;
    gFirstFrameMarked = false;
}

// RGBA, double buffered, accelerated when possible; no depth, stencil or
// alpha buffer.
static const int32_t attribWindow[] = {AGL_RGBA, AGL_DOUBLEBUFFER, AGL_ALL_RENDERERS, AGL_ACCELERATED,
                                       AGL_NONE};

int OGL_InitDrawContext(WindowRef window) {
    gGDevice = GetMainDevice();

    AGLPixelFormat fmt = aglChoosePixelFormat(&gGDevice, 1, attribWindow);
    if (fmt == nullptr || aglGetError() != AGL_NO_ERROR) {
        PlatformLogLine("OGL_InitDrawContext: aglChoosePixelFormat failed!");
        return 1;
    }

    gAGLContext = aglCreateContext(fmt, nullptr);
    if (gAGLContext == nullptr || aglGetError() != AGL_NO_ERROR) {
        PlatformLogLine("OGL_InitDrawContext: aglCreateContext failed!");
        aglDestroyPixelFormat(fmt);
        return 1;
    }

    if (!aglSetCurrentContext(gAGLContext) || aglGetError() != AGL_NO_ERROR) {
        PlatformLogLine("OGL_InitDrawContext: aglSetCurrentContext failed!");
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

    if (aglGetError() != AGL_NO_ERROR) PlatformLogLine("OGL_InitDrawContext: aglGetError()!!!");

    CalcMaxTextureSizeForHardware();
    OGL_UpdateDrawContext(window);
    return 0;
}

void OGL_ReleaseRunObjects(void) {
    if (gAGLContext) aglSetCurrentContext(gAGLContext);
    OGL_DropExactPicture();
    OGL_EndSectionUploads();  // a Start that ended before its textures
    OGL_DeleteSectionTextures();
    OGL_DisposeDrawContext();
}

void OGL_UpdateDrawContext(WindowRef window) {
    if (!gAGLContext) return;
    aglSetCurrentContext(gAGLContext);
    aglUpdateContext(gAGLContext);

    Rect r;
    if (GetWindowBounds(window, kWindowContentRgn, &r) != noErr) {
        // Without bounds the viewport and aspect ratio keep their last fit.
        PlatformLog("OGL_UpdateDrawContext: GetWindowBounds() failed!");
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
    AbsoluteTime now = UpTime();
    // The whole interval: a long pause must count as long, so that the rate
    // floors at 6 and the step is 1/6 s.
    uint64_t elapsed = AbsoluteToNanoseconds(SubAbsoluteFromAbsolute(now, gLastFrameTime)).value;
    gLastFrameTime = now;

    float rate = 1000000000.0f / (float)elapsed;
    if (rate < 6.0f) rate = 6.0f;
    gFramesPerSecond = rate;
    gFramesPerSecondFrac = 1.0f / gFramesPerSecond;
}

uint32_t OGL_CheckError(void) {
    GLenum err = glGetError();
    switch (err) {
        case GL_NO_ERROR: break;
        case GL_INVALID_ENUM: PlatformLogLine("OGL_CheckError: GL_INVALID_ENUM"); break;
        case GL_INVALID_VALUE: PlatformLogLine("OGL_CheckError: GL_INVALID_VALUE"); break;
        case GL_INVALID_OPERATION: PlatformLogLine("OGL_CheckError: GL_INVALID_OPERATION"); break;
        case GL_STACK_OVERFLOW: PlatformLogLine("OGL_CheckError: GL_STACK_OVERFLOW"); break;
        case GL_STACK_UNDERFLOW: PlatformLogLine("OGL_CheckError: GL_STACK_UNDERFLOW"); break;
        case GL_OUT_OF_MEMORY: PlatformLogLine("OGL_CheckError: GL_OUT_OF_MEMORY"); break;
        default: PlatformLog("OGL_CheckError: some other error %d\n", (int)err); break;
    }
    return err;
}

void OGL_DrawFrame(void) {
    if (!gAGLContext) return;
    aglSetCurrentContext(gAGLContext);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);

    if (aglGetError() != AGL_NO_ERROR) PlatformLogLine("OGL_DrawScene: aglGetError()!!!");
    if (OGL_CheckError() != GL_NO_ERROR) PlatformLogLine("OGL_DrawScene: glGetError()!!!");

    OGL_Camera_SetPlacementAndUpdateMatrices();
    if (!OGL_DrawExactPictureIfCurrent() && !OGL_DrawProjectedSphere()) DrawTheSphere();
    if (LevelTurnsSphere()) OGL_DrawHorizon();

    if (OGL_CheckError() != GL_NO_ERROR) PlatformLogLine("OGL_DrawScene: glGetError() After drawing cube or sphere.");
}

void OGL_PresentFrame(void) {
    if (!gAGLContext) return;
    aglSwapBuffers(gAGLContext);
}

void OGL_DrawScene(void) {
    if (!gAGLContext) return;

    CalcFramesPerSecond();
    OGL_DrawFrame();
    OGL_DrawReadoutLabel();
    OGL_DrawSavedSign();
    OGL_PresentFrame();
    OGL_MarkExactPictureShown();

    if (!gFirstFrameMarked) {
        gFirstFrameMarked = true;
        PlatformTrace("first-frame");
    }
}

void OGL_DisposeDrawContext(void) {
    if (!gAGLContext) return;
    aglSetCurrentContext(gAGLContext);
    OGL_ReleaseSphereMesh();
    OGL_ReleaseProjections();
    aglSetCurrentContext(nullptr);
    aglSetDrawable(gAGLContext, nullptr);
    aglDestroyContext(gAGLContext);
    gAGLContext = nullptr;
}

void OGL_FrameSize(int32_t* width, int32_t* height) {
    GLint viewport[4] = {0, 0, 0, 0};
    if (gAGLContext) glGetIntegerv(GL_VIEWPORT, viewport);
    *width = viewport[2];
    *height = viewport[3];
}

// The frame not yet shown made the one read, its rows packed tight: a swap
// may leave the back buffer undefined, and the front buffer cannot be read
// on every GL. The pack alignment it had is kept for the end of the read.
static bool OGL_BeginFrameRead(int32_t width, int32_t height, GLint* packAlignment) {
    if (!gAGLContext || width <= 0 || height <= 0) return false;
    aglSetCurrentContext(gAGLContext);
    GLint framebuffer = 0;
    *packAlignment = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, packAlignment);
    glReadBuffer(framebuffer ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    return true;
}

bool OGL_ReadFrame(int32_t width, int32_t height, uint8_t* rgba) {
    GLint packAlignment = 4;
    if (!OGL_BeginFrameRead(width, height, &packAlignment)) return false;
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    if (OGL_CheckError() != GL_NO_ERROR) return false;

    // GL's rows run bottom to top.
    const size_t rowBytes = (size_t)width * 4;
    std::vector<uint8_t> row(rowBytes);
    for (int32_t top = 0, bottom = height - 1; top < bottom; top++, bottom--) {
        memcpy(row.data(), rgba + top * rowBytes, rowBytes);
        memcpy(rgba + top * rowBytes, rgba + bottom * rowBytes, rowBytes);
        memcpy(rgba + bottom * rowBytes, row.data(), rowBytes);
    }
    return true;
}

bool OGL_ReadFrameRGB(int32_t width, int32_t height, uint8_t* rgb) {
    GLint packAlignment = 4;
    if (!OGL_BeginFrameRead(width, height, &packAlignment)) return false;
    // A few megabytes of rows at a time: GL's own copy and the picture are
    // the only whole ones, however large the frame.
    const size_t rowBytes = (size_t)width * 3;
    const int32_t bandRows = (int32_t)std::max<size_t>(1, std::min<size_t>((size_t)height, (4u << 20) / rowBytes));
    std::vector<uint8_t> band(rowBytes * (size_t)bandRows);
    bool read = true;
    // GL's rows run bottom to top: each band's rows land turned over.
    for (int32_t bottom = 0; bottom < height && read; bottom += bandRows) {
        const int32_t rows = std::min(bandRows, height - bottom);
        glReadPixels(0, bottom, width, rows, GL_RGB, GL_UNSIGNED_BYTE, band.data());
        read = OGL_CheckError() == GL_NO_ERROR;
        for (int32_t i = 0; i < rows && read; i++)
            memcpy(rgb + (size_t)(height - 1 - (bottom + i)) * rowBytes, band.data() + (size_t)i * rowBytes, rowBytes);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    return read;
}

bool OGL_BeginOffscreenFrame(int32_t width, int32_t height) {
    if (!gAGLContext || sOffscreenFramebuffer) return false;
    aglSetCurrentContext(gAGLContext);
    GLint maxSize = 0, maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    if (width <= 0 || height <= 0 || width > maxSize || height > maxSize || width > maxViewport[0] ||
        height > maxViewport[1]) {
        PlatformLog("OGL_BeginOffscreenFrame: %d x %d is not a size this GL draws (at most %d x %d)\n", (int)width, (int)height,
               (int)(maxSize < maxViewport[0] ? maxSize : maxViewport[0]),
               (int)(maxSize < maxViewport[1] ? maxSize : maxViewport[1]));
        OGL_CheckError();  // an older GL may not know the queries
        return false;
    }

    glGenFramebuffers(1, &sOffscreenFramebuffer);
    glGenRenderbuffers(1, &sOffscreenColour);
    glBindRenderbuffer(GL_RENDERBUFFER, sOffscreenColour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, sOffscreenFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, sOffscreenColour);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        PlatformLogLine("OGL_BeginOffscreenFrame: no offscreen target");
        OGL_EndOffscreenFrame();
        while (glGetError() != GL_NO_ERROR) {
        }
        return false;
    }
    glGetIntegerv(GL_VIEWPORT, sWindowViewport);
    sWindowAspectRatio = gWindowAspectRatio;
    glViewport(0, 0, width, height);
    gWindowAspectRatio = (float)width / (float)height;
    return true;
}

void OGL_EndOffscreenFrame(void) {
    if (!gAGLContext || !sOffscreenFramebuffer) return;
    aglSetCurrentContext(gAGLContext);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &sOffscreenFramebuffer);
    glDeleteRenderbuffers(1, &sOffscreenColour);
    sOffscreenFramebuffer = sOffscreenColour = 0;
    if (sWindowViewport[2] > 0) {
        glViewport(sWindowViewport[0], sWindowViewport[1], sWindowViewport[2], sWindowViewport[3]);
        gWindowAspectRatio = sWindowAspectRatio;
    }
    memset(sWindowViewport, 0, sizeof sWindowViewport);
}

// One frame drawn offscreen and read back by read.
static bool DrawOffscreenAndRead(int32_t width, int32_t height, uint8_t* pixels,
                                 bool (*read)(int32_t, int32_t, uint8_t*)) {
    if (!OGL_BeginOffscreenFrame(width, height)) return false;
    OGL_DrawFrame();
    glFinish();
    const bool done = read(width, height, pixels);
    OGL_EndOffscreenFrame();
    return done;
}

bool OGL_DrawOffscreenFrame(int32_t width, int32_t height, uint8_t* rgba) {
    return DrawOffscreenAndRead(width, height, rgba, OGL_ReadFrame);
}

bool OGL_DrawOffscreenPicture(int32_t width, int32_t height, uint8_t* rgb) {
    return DrawOffscreenAndRead(width, height, rgb, OGL_ReadFrameRGB);
}
