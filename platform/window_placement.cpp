// Where a window opens beside the X11 window it belongs to: on the screen
// that holds that window's centre, at the one of four places (to its right,
// its left, below, above, each brought within the screen) that covers the
// least of it, so that a preview leaves the host's canvas in sight; or where
// the user last left it.
#include <SDL.h>
#include <SDL_syswm.h>

#include "window_sdl_internal.h"

// ---- State: the X error flag of the parent's look-up ------------------------
// Set by the X error handler below, cleared before each look-up: no reset.
static bool gPlacementError;

static int NotePlacementError(Display*, XErrorEvent*) {
    gPlacementError = true;
    return 0;
}

static long Overlap(const SDL_Rect& a, const SDL_Rect& b) {
    const int w = SDL_min(a.x + a.w, b.x + b.w) - SDL_max(a.x, b.x);
    const int h = SDL_min(a.y + a.h, b.y + b.h) - SDL_max(a.y, b.y);
    return w > 0 && h > 0 ? (long)w * h : 0;
}

static int Within(int at, int size, int lo, int length) {
    if (at + size > lo + length) at = lo + length - size;
    return at < lo ? lo : at;
}

// The parent's rectangle on the root window; false when it names none.
static bool ParentRect(Display* display, ::Window parent, SDL_Rect* rect) {
    XSync(display, False);
    gPlacementError = false;
    XErrorHandler previous = XSetErrorHandler(NotePlacementError);
    XWindowAttributes attributes;
    ::Window child;
    int x = 0, y = 0;
    bool ok = XGetWindowAttributes(display, parent, &attributes) != 0 &&
              XTranslateCoordinates(display, parent, attributes.root, 0, 0, &x, &y, &child);
    XSync(display, False);
    XSetErrorHandler(previous);
    ok = ok && !gPlacementError;
    if (ok) *rect = SDL_Rect{x, y, attributes.width, attributes.height};
    return ok;
}

OSStatus PlatformPlaceWindowBeside(WindowRef window, uint32_t x11Parent) {
    if (!PlatformWindowIsAlive(window) || !x11Parent) return paramErr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return unimpErr;
    SDL_Rect parent;
    if (!ParentRect(info.info.x11.display, (::Window)x11Parent, &parent)) return paramErr;

    // The screen of the parent's centre, else the window's own.
    const SDL_Point centre = {parent.x + parent.w / 2, parent.y + parent.h / 2};
    int index = SDL_GetWindowDisplayIndex(window->sdl);
    for (int i = 0; i < SDL_GetNumVideoDisplays(); i++) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) == 0 && SDL_PointInRect(&centre, &bounds)) index = i;
    }
    SDL_Rect screen;
    if (index < 0 || SDL_GetDisplayUsableBounds(index, &screen) != 0) return paramErr;

    // The window with its frame (none without a window manager).
    int w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowSize(window->sdl, &w, &h);
    SDL_GetWindowBordersSize(window->sdl, &top, &left, &bottom, &right);
    const int frameW = w + left + right, frameH = h + top + bottom;
    const SDL_Point places[4] = {{parent.x + parent.w, parent.y},
                                 {parent.x - frameW, parent.y},
                                 {parent.x, parent.y + parent.h},
                                 {parent.x, parent.y - frameH}};
    SDL_Rect best = {0, 0, 0, 0};
    long bestCover = -1;
    for (const SDL_Point& p : places) {
        const SDL_Rect r = {Within(p.x, frameW, screen.x, screen.w), Within(p.y, frameH, screen.y, screen.h), frameW,
                            frameH};
        const long cover = Overlap(r, parent);
        if (bestCover < 0 || cover < bestCover) {
            best = r;
            bestCover = cover;
        }
    }
    SDL_SetWindowPosition(window->sdl, best.x + left, best.y + top);
    return noErr;
}

static bool IsX11Window(WindowRef window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    return PlatformWindowIsAlive(window) && SDL_GetWindowWMInfo(window->sdl, &info) &&
           info.subsystem == SDL_SYSWM_X11;
}

OSStatus PlatformWindowPlace(WindowRef window, int32_t* x, int32_t* y) {
    if (!IsX11Window(window)) return unimpErr;
    int wx = 0, wy = 0;
    if (window->fullScreen) {
        wx = window->windowedBounds.x;
        wy = window->windowedBounds.y;
    } else {
        SDL_GetWindowPosition(window->sdl, &wx, &wy);
    }
    *x = wx;
    *y = wy;
    return noErr;
}

OSStatus PlatformPlaceWindowAt(WindowRef window, int32_t x, int32_t y) {
    if (!IsX11Window(window)) return unimpErr;
    int w = 0, h = 0;
    SDL_GetWindowSize(window->sdl, &w, &h);
    // A screen taken away since, or another layout: the centre must be on one.
    const SDL_Point centre = {x + w / 2, y + h / 2};
    for (int i = 0; i < SDL_GetNumVideoDisplays(); i++) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) == 0 && SDL_PointInRect(&centre, &bounds)) {
            SDL_SetWindowPosition(window->sdl, x, y);
            return noErr;
        }
    }
    return paramErr;
}
