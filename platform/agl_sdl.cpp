// AGL on SDL2's GL (compatibility profile). A context keeps a hidden 1 x 1
// window of its own as a stand-in drawable, so that it can be current before
// the preview window is attached to it.
#include <GL/gl.h>
#include <SDL.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <new>

#include "agl.h"
#include "faults.h"
#include "renderer_probe.h"
#include "test_seams.h"
#include "window_system.h"

struct OpaqueAGLPixelFormat {
    bool doubleBuffer;
    bool accelerated;  // preferred, not required
};

struct OpaqueAGLContext {
    SDL_GLContext gl;
    SDL_Window* standIn;
    // The attached window by its SDL id, so that a window disposed of while
    // attached is simply gone (0: none).
    Uint32 drawableID;
};

struct OpaqueAGLRendererInfo {
    int32_t accelerated;
    int32_t videoMemory;
    OpaqueAGLRendererInfo* next;
};

// ---- State: the AGL calls' error, the contexts and the renderer's figures ----
// The error is written by every AGL call and taken by aglGetError; the current
// context by aglSetCurrentContext, the count by each context made and
// destroyed (they go with the contexts, so no reset touches them). The latest
// figures read are written by aglQueryRendererInfo and live as long as the
// plug-in. The test figures are a seam: ResetAGLState turns them off.
static uint32_t gAGLError;
static AGLContext gCurrentContext;
static int gLiveContexts;
static RendererFigures gLastFigures;  // for the renderer's log line
static bool gTestFigures;
static int32_t gTestAccelerated, gTestVideoMemory;

void ResetAGLState(void) { PlatformSetRendererFiguresForTest(false, 0, 0); }

// Each call reports its own outcome: a later success clears an error that
// nobody read, so that it cannot fail a later context creation.
static void ClearError(void) { gAGLError = AGL_NO_ERROR; }
static void SetError(uint32_t code) { gAGLError = code; }

uint32_t aglGetError(void) {
    uint32_t e = gAGLError;
    gAGLError = AGL_NO_ERROR;
    return e;
}

AGLPixelFormat aglChoosePixelFormat(const GDHandle* devices, int32_t deviceCount, const int32_t* attribs) {
    ClearError();
    if (PlatformFaultHit(kFaultChoosePixelFormat)) {
        SetError(AGL_BAD_PIXELFMT);
        return nullptr;
    }
    if ((devices && deviceCount > 0 && !devices[0]) || !PlatformInitVideo()) {
        SetError(AGL_BAD_GDEV);
        return nullptr;
    }
    bool rgba = false, doubleBuffer = false, accelerated = false;
    for (const int32_t* a = attribs; a && *a != AGL_NONE; a++) {
        switch (*a) {
            case AGL_RGBA: rgba = true; break;
            case AGL_DOUBLEBUFFER: doubleBuffer = true; break;
            case AGL_ALL_RENDERERS: break;
            case AGL_ACCELERATED: accelerated = true; break;
            default: SetError(AGL_BAD_ATTRIBUTE); return nullptr;
        }
    }
    // Only RGBA pixel formats exist here.
    if (!rgba) {
        SetError(AGL_BAD_PIXELFMT);
        return nullptr;
    }
    auto* pix = new (std::nothrow) OpaqueAGLPixelFormat{doubleBuffer, accelerated};
    if (!pix) SetError(AGL_BAD_ALLOC);
    return pix;
}

void aglDestroyPixelFormat(AGLPixelFormat pix) { delete pix; }

// A hidden GL window with a context on it, under the GL attributes set now.
// The context is left current on the window.
static bool MakeWindowAndContext(SDL_Window** window, SDL_GLContext* gl) {
    *window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!*window) return false;
    *gl = SDL_GL_CreateContext(*window);
    if (!*gl) {
        SDL_DestroyWindow(*window);
        *window = nullptr;
        return false;
    }
    return true;
}

AGLContext aglCreateContext(AGLPixelFormat pix, AGLContext share) {
    ClearError();
    if (!pix) {
        SetError(AGL_BAD_PIXELFMT);
        return nullptr;
    }
    // One context is all this layer serves; sharing is not offered.
    if (share) {
        SetError(AGL_BAD_CONTEXT);
        return nullptr;
    }
    if (PlatformFaultHit(kFaultCreateContext)) {
        SetError(AGL_BAD_ALLOC);
        return nullptr;
    }
    SDL_Window* prevWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext prevGL = SDL_GL_GetCurrentContext();

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, pix->doubleBuffer ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    SDL_Window* standIn = nullptr;
    SDL_GLContext gl = nullptr;
    // Acceleration is a preference: software renderers are taken when no
    // accelerated one exists.
    bool made = false;
    if (pix->accelerated) {
        SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
        made = MakeWindowAndContext(&standIn, &gl);
    }
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, -1);
    if (!made) made = MakeWindowAndContext(&standIn, &gl);

    // Creating made the new context current; AGL leaves the current one alone.
    SDL_GL_MakeCurrent(prevWindow, prevGL);
    if (!made) {
        SetError(AGL_BAD_CONTEXT);
        return nullptr;
    }
    auto* ctx = new (std::nothrow) OpaqueAGLContext{gl, standIn, 0};
    if (!ctx) {
        SDL_GL_DeleteContext(gl);
        SDL_DestroyWindow(standIn);
        SetError(AGL_BAD_ALLOC);
        return nullptr;
    }
    gLiveContexts++;
    return ctx;
}

static SDL_Window* AttachedWindow(AGLContext ctx) {
    return ctx->drawableID ? SDL_GetWindowFromID(ctx->drawableID) : nullptr;
}

// Current on the attached window, or on the stand-in without one.
static bool MakeCurrent(AGLContext ctx) {
    if (!ctx) return SDL_GL_MakeCurrent(nullptr, nullptr) == 0;
    SDL_Window* window = AttachedWindow(ctx);
    return SDL_GL_MakeCurrent(window ? window : ctx->standIn, ctx->gl) == 0;
}

GLboolean aglSetCurrentContext(AGLContext ctx) {
    ClearError();
    if (PlatformFaultHit(kFaultSetCurrentContext) || !MakeCurrent(ctx)) {
        SetError(AGL_BAD_CONTEXT);
        return 0;
    }
    gCurrentContext = ctx;
    return 1;
}

GLboolean aglDestroyContext(AGLContext ctx) {
    ClearError();
    if (!ctx) {
        SetError(AGL_BAD_CONTEXT);
        return 0;
    }
    if (gCurrentContext == ctx || SDL_GL_GetCurrentContext() == ctx->gl) {
        SDL_GL_MakeCurrent(nullptr, nullptr);
        gCurrentContext = nullptr;
    }
    SDL_GL_DeleteContext(ctx->gl);
    SDL_DestroyWindow(ctx->standIn);
    delete ctx;
    gLiveContexts--;
    return 1;
}

// The GL drawable follows the window's size by itself.
GLboolean aglUpdateContext(AGLContext ctx) {
    ClearError();
    if (!ctx) {
        SetError(AGL_BAD_CONTEXT);
        return 0;
    }
    return 1;
}

GLboolean aglSetDrawable(AGLContext ctx, AGLDrawable drawable) {
    ClearError();
    if (!ctx) {
        SetError(AGL_BAD_CONTEXT);
        return 0;
    }
    SDL_Window* window = nullptr;
    if (drawable) {
        window = PlatformPortSDLWindow(drawable);
        if (!window || !(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) {
            SetError(AGL_BAD_DRAWABLE);
            return 0;
        }
    }
    Uint32 previous = ctx->drawableID;
    ctx->drawableID = window ? SDL_GetWindowID(window) : 0;
    // A current context moves to its new drawable at once.
    if (gCurrentContext == ctx && !MakeCurrent(ctx)) {
        ctx->drawableID = previous;
        MakeCurrent(ctx);
        SetError(AGL_BAD_DRAWABLE);
        return 0;
    }
    return 1;
}

void aglSwapBuffers(AGLContext ctx) {
    ClearError();
    if (!ctx) {
        SetError(AGL_BAD_CONTEXT);
        return;
    }
    SDL_Window* window = AttachedWindow(ctx);
    if (!window) return;
    // SDL swaps only the window current on this thread.
    bool borrowed = SDL_GL_GetCurrentContext() != ctx->gl || SDL_GL_GetCurrentWindow() != window;
    SDL_Window* prevWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext prevGL = SDL_GL_GetCurrentContext();
    if (borrowed) SDL_GL_MakeCurrent(window, ctx->gl);
    SDL_GL_SwapWindow(window);
    if (borrowed) SDL_GL_MakeCurrent(prevWindow, prevGL);
}

static void ProbeCurrentRenderer(RendererFigures* figures) {
    RendererQueries queries;
    RendererQueriesOfCurrentContext(&queries);
    ProbeRenderer(&queries, figures);
}

static void ReadRendererFigures(RendererFigures* figures) {
    if (gTestFigures) {
        const char* name = SDL_GL_GetCurrentContext() ? (const char*)glGetString(GL_RENDERER) : nullptr;
        *figures = RendererFigures{gTestAccelerated, gTestVideoMemory, gTestVideoMemory, "test figures", {}};
        snprintf(figures->renderer, sizeof figures->renderer, "%s", name ? name : "unknown renderer");
        return;
    }
    if (SDL_GL_GetCurrentContext()) {
        ProbeCurrentRenderer(figures);
        return;
    }
    // The queries need a current context: borrow one for the moment.
    // Without one only the setting can answer.
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    if (PlatformInitVideo() && MakeWindowAndContext(&window, &gl)) {
        ProbeCurrentRenderer(figures);
        SDL_GL_MakeCurrent(nullptr, nullptr);
        SDL_GL_DeleteContext(gl);
        SDL_DestroyWindow(window);
        return;
    }
    RendererQueries queries = {};
    queries.videoMemorySetting = getenv("ORBISPHERICON_VIDEO_MEMORY");
    ProbeRenderer(&queries, figures);
}

AGLRendererInfo aglQueryRendererInfo(const GDHandle* devices, int32_t deviceCount) {
    ClearError();
    if (devices && deviceCount > 0 && !devices[0]) {
        SetError(AGL_BAD_GDEV);
        return nullptr;
    }
    auto* info = new (std::nothrow) OpaqueAGLRendererInfo{0, 0, nullptr};
    if (!info) {
        SetError(AGL_BAD_ALLOC);
        return nullptr;
    }
    ReadRendererFigures(&gLastFigures);
    info->accelerated = gLastFigures.accelerated;
    info->videoMemory = gLastFigures.videoMemory;
    return info;
}

AGLRendererInfo aglNextRendererInfo(AGLRendererInfo info) { return info ? info->next : nullptr; }

GLboolean aglDescribeRenderer(AGLRendererInfo info, int32_t prop, int32_t* value) {
    ClearError();
    if (!info || !value) {
        SetError(AGL_BAD_RENDINFO);
        return 0;
    }
    switch (prop) {
        case AGL_ACCELERATED: *value = info->accelerated; return 1;
        case AGL_VIDEO_MEMORY: *value = info->videoMemory; return 1;
        default: SetError(AGL_BAD_PROPERTY); return 0;
    }
}

void aglDestroyRendererInfo(AGLRendererInfo info) {
    while (info) {
        AGLRendererInfo next = info->next;
        delete info;
        info = next;
    }
}

int PlatformAGLContextCount(void) { return gLiveContexts; }

void PlatformRendererLine(char* line, size_t size) { FormatRendererLine(&gLastFigures, line, size); }

void PlatformLastRendererFigures(int32_t* accelerated, int32_t* videoMemory) {
    *accelerated = gLastFigures.accelerated;
    *videoMemory = gLastFigures.videoMemory;
}

void PlatformSetRendererFiguresForTest(bool active, int32_t accelerated, int32_t videoMemoryBytes) {
    gTestFigures = active;
    gTestAccelerated = accelerated;
    gTestVideoMemory = videoMemoryBytes;
}
