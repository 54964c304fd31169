// AGL on SDL's GL: pixel formats, contexts, drawables and renderer figures.
#pragma once

#include <stddef.h>

#include "platform_types.h"

typedef struct OpaqueAGLPixelFormat* AGLPixelFormat;
typedef struct OpaqueAGLContext* AGLContext;
typedef struct OpaqueAGLRendererInfo* AGLRendererInfo;
typedef CGrafPtr AGLDrawable;
typedef uint8_t GLboolean;

enum {
    AGL_NONE = 0,
    AGL_ALL_RENDERERS = 1,
    AGL_RGBA = 4,
    AGL_DOUBLEBUFFER = 5,
    AGL_ACCELERATED = 73,
    AGL_VIDEO_MEMORY = 120,
    AGL_NO_ERROR = 0
};

// Error codes of this layer, as aglGetError reports them.
enum {
    AGL_BAD_ATTRIBUTE = 10000,
    AGL_BAD_PROPERTY = 10001,
    AGL_BAD_PIXELFMT = 10002,
    AGL_BAD_RENDINFO = 10003,
    AGL_BAD_CONTEXT = 10004,
    AGL_BAD_DRAWABLE = 10005,
    AGL_BAD_GDEV = 10006,
    AGL_BAD_ALLOC = 10016
};

AGLPixelFormat aglChoosePixelFormat(const GDHandle* devices, int32_t deviceCount, const int32_t* attribs);
void aglDestroyPixelFormat(AGLPixelFormat pix);
// The context exists, and can be made current, before it has a drawable.
AGLContext aglCreateContext(AGLPixelFormat pix, AGLContext share);
GLboolean aglDestroyContext(AGLContext ctx);
// Null releases the current context.
GLboolean aglSetCurrentContext(AGLContext ctx);
GLboolean aglUpdateContext(AGLContext ctx);
// Attaches the context to the window of the port (made with SDL_WINDOW_OPENGL);
// a null drawable detaches it.
GLboolean aglSetDrawable(AGLContext ctx, AGLDrawable drawable);
// Shows the back buffer in the drawable; nothing without one.
void aglSwapBuffers(AGLContext ctx);
// The error of the latest failed call, cleared when read.
uint32_t aglGetError(void);

// One renderer: AGL_ACCELERATED (0 or 1) and AGL_VIDEO_MEMORY (bytes, at most
// INT32_MAX) from the setting ORBISPHERICON_VIDEO_MEMORY (bytes with an
// optional K, M or G suffix; it also counts the renderer as accelerated), else
// from the driver's own queries (renderer_probe.h).
AGLRendererInfo aglQueryRendererInfo(const GDHandle* devices, int32_t deviceCount);
AGLRendererInfo aglNextRendererInfo(AGLRendererInfo info);
GLboolean aglDescribeRenderer(AGLRendererInfo info, int32_t prop, int32_t* value);
void aglDestroyRendererInfo(AGLRendererInfo info);

// The log line of the renderer the latest aglQueryRendererInfo read: its
// name, its video memory and where the figure came from.
void PlatformRendererLine(char* line, size_t size);
// Its figures, as aglDescribeRenderer gave them.
void PlatformLastRendererFigures(int32_t* accelerated, int32_t* videoMemory);

// Number of contexts alive (for leak checks in tests).
int PlatformAGLContextCount(void);

// Test seam: when active, the renderer reports these figures in place of the
// GL implementation's and the setting's.
void PlatformSetRendererFiguresForTest(bool active, int32_t accelerated, int32_t videoMemoryBytes);
