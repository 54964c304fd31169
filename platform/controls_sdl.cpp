// Controls: the determinate progress bar. The window has no toolkit to draw
// it, so this layer draws it with a GL context of its own on the window, made
// current only while drawing or flushing; whatever context was current before
// (the plug-in's, during Start) is current again afterwards.
#include <GL/gl.h>
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "clock.h"
#include "faults.h"
#include "log.h"
#include "trace.h"
#include "window_sdl_internal.h"

struct OpaqueControlRef {
    WindowRef window;
    Rect bounds;  // content coordinates
    int32_t value, minimum, maximum;
    bool visible;
};

// ---- State: the live controls -----------------------------------------------
// Added by CreateProgressBarControl, taken out by DisposeControl and with their
// window (PlatformDisposeWindowControls), so that a control disposed of is known
// as gone. It empties as the controls go: no reset.
static std::vector<ControlRef> gControls;

// Start advances its bar once per tile row and section: with small tiles
// thousands of times, each a swap of the whole window. Drawn more often than
// 30 times a second the bar looks no different, so a control is redrawn
// only once that long has passed since the window's controls were last shown.
static const uint64_t kControlRedrawNanoseconds = 1000000000 / 30;

static bool ControlIsAlive(ControlRef c) {
    return c && std::find(gControls.begin(), gControls.end(), c) != gControls.end();
}

// Makes a window's control context current for the lifetime of the object.
class ControlDrawing {
   public:
    ControlDrawing(WindowRef w, SDL_GLContext ctx)
        : prevWindow_(SDL_GL_GetCurrentWindow()), prevContext_(SDL_GL_GetCurrentContext()) {
        ok_ = ctx && SDL_GL_MakeCurrent(w->sdl, ctx) == 0;
    }
    ~ControlDrawing() {
        if (SDL_GL_MakeCurrent(prevWindow_, prevContext_) != 0)
            PlatformLog("controls: the previous GL context could not be made current again: %s\n", SDL_GetError());
    }
    bool ok() const { return ok_; }
    ControlDrawing(const ControlDrawing&) = delete;
    ControlDrawing& operator=(const ControlDrawing&) = delete;

   private:
    SDL_Window* prevWindow_;
    SDL_GLContext prevContext_;
    bool ok_;
};

static SDL_GLContext CreateControlContext(WindowRef w) {
    SDL_Window* prevWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext prevContext = SDL_GL_GetCurrentContext();
    SDL_GLContext ctx = SDL_GL_CreateContext(w->sdl);  // current on success
    if (!ctx) PlatformLog("CreateProgressBarControl: %s\n", SDL_GetError());
    SDL_GL_MakeCurrent(prevWindow, prevContext);
    return ctx;
}

// The filled part of the bar, in pixels of a track `width` wide.
static int FilledWidth(ControlRef c, int width) {
    int64_t range = (int64_t)c->maximum - c->minimum;
    if (c->maximum <= 0 || range <= 0 || width <= 0) return 0;
    int64_t done = std::clamp<int64_t>((int64_t)c->value - c->minimum, 0, range);
    return (int)(done * width / range);
}

// Fills a rectangle given in content coordinates (GL counts rows from the bottom).
static void FillRect(int left, int top, int right, int bottom, int drawableHeight, float r, float g, float b) {
    if (right <= left || bottom <= top) return;
    glScissor(left, drawableHeight - bottom, right - left, bottom - top);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

static void DrawProgressBar(ControlRef c, int drawableHeight) {
    const Rect& r = c->bounds;
    FillRect(r.left, r.top, r.right, r.bottom, drawableHeight, 0.45f, 0.45f, 0.45f);          // frame
    FillRect(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1, drawableHeight, 1, 1, 1);       // track
    int filled = FilledWidth(c, r.right - r.left - 2);
    FillRect(r.left + 1, r.top + 1, r.left + 1 + filled, r.bottom - 1, drawableHeight, 0.22f, 0.46f, 0.86f);
}

// Redraws the window's background (its backdrop where one fits the window,
// else grey) and visible controls into the back buffer: after a swap its old
// contents are undefined, so the whole window is drawn.
static void DrawWindowControls(WindowRef w) {
    w->controlsDrawnAt = PlatformTraceClock();
    ControlDrawing drawing(w, w->controlContext);
    if (!drawing.ok()) return;
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(w->sdl, &dw, &dh);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, dw, dh);
    if (w->controlsBackdrop && w->controlsBackdropWidth == dw && w->controlsBackdropHeight == dh) {
        // The context's matrices are never changed: (-1, -1) is the bottom left.
        glRasterPos2i(-1, -1);
        glDrawPixels(dw, dh, GL_RGBA, GL_UNSIGNED_BYTE, w->controlsBackdrop);
    } else {
        glClearColor(0.91f, 0.91f, 0.91f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glEnable(GL_SCISSOR_TEST);
    for (ControlRef c : w->controls)
        if (c->visible) DrawProgressBar(c, dh);
    glDisable(GL_SCISSOR_TEST);
    w->controlsDrawn = true;
}

void PlatformFlushControls(WindowRef w) {
    if (!w->controlsDrawn || !w->controlContext) return;
    ControlDrawing drawing(w, w->controlContext);
    if (!drawing.ok()) return;
    SDL_GL_SwapWindow(w->sdl);
    w->controlsDrawn = false;
    w->controlsShownAt = UpTime();
    PlatformTraceSpan("controls-shown", w->controlsDrawnAt);
}

static void DropControlsBackdrop(WindowRef w) {
    free(w->controlsBackdrop);
    w->controlsBackdrop = nullptr;
    w->controlsBackdropWidth = w->controlsBackdropHeight = 0;
}

static void DestroyControlContextIfUnused(WindowRef w) {
    if (!w->controls.empty()) return;
    DropControlsBackdrop(w);
    if (!w->controlContext) return;
    SDL_GL_DeleteContext(w->controlContext);  // leaves another current context alone
    w->controlContext = nullptr;
    w->controlsDrawn = false;
}

void PlatformDisposeWindowControls(WindowRef w) {
    for (ControlRef c : w->controls) {
        gControls.erase(std::find(gControls.begin(), gControls.end(), c));
        delete c;
    }
    w->controls.clear();
    DestroyControlContextIfUnused(w);
}

OSStatus CreateProgressBarControl(WindowRef window, const Rect* bounds, int32_t value, int32_t minimum,
                                  int32_t maximum, Boolean /*indeterminate*/, ControlRef* outControl) {
    if (!outControl) return paramErr;
    *outControl = nullptr;
    if (PlatformFaultHit(kFaultProgressBar)) return memFullErr;
    if (!PlatformWindowIsAlive(window) || !bounds) return paramErr;
    if (!window->controlContext) {
        window->controlContext = CreateControlContext(window);
        if (!window->controlContext) return memFullErr;
    }
    auto* c = new OpaqueControlRef{window, *bounds, value, minimum, maximum, false};
    c->value = std::max(minimum, std::min(value, maximum));
    window->controls.push_back(c);
    gControls.push_back(c);
    *outControl = c;
    return noErr;
}

void ShowControl(ControlRef control) {
    if (ControlIsAlive(control)) control->visible = true;
}

static void ClampValue(ControlRef c) { c->value = std::max(c->minimum, std::min(c->value, c->maximum)); }

void SetControlMaximum(ControlRef control, int16_t maximum) {
    if (!ControlIsAlive(control)) return;
    control->maximum = maximum;
    ClampValue(control);
}

void SetControlValue(ControlRef control, int16_t value) {
    if (!ControlIsAlive(control)) return;
    control->value = value;
    ClampValue(control);
}

int16_t GetControlValue(ControlRef control) { return ControlIsAlive(control) ? (int16_t)control->value : 0; }

int16_t GetControlMinimum(ControlRef control) { return ControlIsAlive(control) ? (int16_t)control->minimum : 0; }

int16_t GetControlMaximum(ControlRef control) { return ControlIsAlive(control) ? (int16_t)control->maximum : 0; }

Rect* GetControlBounds(ControlRef control, Rect* bounds) {
    if (!bounds) return nullptr;
    *bounds = ControlIsAlive(control) ? control->bounds : Rect{0, 0, 0, 0};
    return bounds;
}

void Draw1Control(ControlRef control) {
    if (!ControlIsAlive(control)) return;
    const WindowRef w = control->window;
    if (w->controlsShownAt && UpTime() - w->controlsShownAt < kControlRedrawNanoseconds) return;
    DrawWindowControls(w);
}

OSErr DrawControls(WindowRef window) {
    if (!PlatformWindowIsAlive(window)) return paramErr;
    if (!window->controls.empty()) DrawWindowControls(window);
    return noErr;
}

void DisposeControl(ControlRef control) {
    if (!ControlIsAlive(control)) return;
    WindowRef w = control->window;
    w->controls.erase(std::find(w->controls.begin(), w->controls.end(), control));
    gControls.erase(std::find(gControls.begin(), gControls.end(), control));
    delete control;
    DestroyControlContextIfUnused(w);
}

bool PlatformSetControlsBackdrop(WindowRef window, const uint8_t* rgba, int32_t width, int32_t height) {
    if (!PlatformWindowIsAlive(window)) return false;
    DropControlsBackdrop(window);
    if (!rgba || width <= 0 || height <= 0 || window->controls.empty()) return false;
    const size_t rowBytes = (size_t)width * 4;
    uint8_t* copy = static_cast<uint8_t*>(malloc(rowBytes * (size_t)height));
    if (!copy) return false;
    // Turned over into GL's order, opaque: the frame read back may carry any alpha.
    for (int32_t y = 0; y < height; y++) {
        uint8_t* row = copy + (size_t)(height - 1 - y) * rowBytes;
        memcpy(row, rgba + (size_t)y * rowBytes, rowBytes);
        for (size_t a = 3; a < rowBytes; a += 4) row[a] = 0xFF;
    }
    window->controlsBackdrop = copy;
    window->controlsBackdropWidth = width;
    window->controlsBackdropHeight = height;
    return true;
}
