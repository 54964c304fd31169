// AGL on SDL's GL: pixel formats, contexts, drawables and renderer figures.
#pragma once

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

AGLPixelFormat aglChoosePixelFormat(const GDHandle* devices, int32_t deviceCount, const int32_t* attribs);
void aglDestroyPixelFormat(AGLPixelFormat pix);
AGLContext aglCreateContext(AGLPixelFormat pix, AGLContext share);
GLboolean aglDestroyContext(AGLContext ctx);
GLboolean aglSetCurrentContext(AGLContext ctx);
GLboolean aglUpdateContext(AGLContext ctx);
GLboolean aglSetDrawable(AGLContext ctx, AGLDrawable drawable);
void aglSwapBuffers(AGLContext ctx);
uint32_t aglGetError(void);

AGLRendererInfo aglQueryRendererInfo(const GDHandle* devices, int32_t deviceCount);
AGLRendererInfo aglNextRendererInfo(AGLRendererInfo info);
GLboolean aglDescribeRenderer(AGLRendererInfo info, int32_t prop, int32_t* value);
void aglDestroyRendererInfo(AGLRendererInfo info);
