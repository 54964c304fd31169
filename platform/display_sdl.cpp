// The main display, from SDL.
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "window_system.h"

struct OpaqueGDHandle {
    int displayIndex;
};

static OpaqueGDHandle gMainDevice = {0};

bool PlatformOffscreenVideoWanted(void) {
    const char* v = getenv("ORBISPHERICON_OFFSCREEN");
    return v && *v && strcmp(v, "0") != 0;
}

static bool HasDisplay(void) {
    const char* x = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// Once a process: every later window and context would only repeat it.
static void NoOffscreenLine(void) {
    static bool sSaid;
    if (sSaid) return;
    sSaid = true;
    fprintf(stderr, "No display, and no offscreen GL (SDL's offscreen driver over EGL): %s\n", SDL_GetError());
}

bool PlatformInitVideo(void) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    // SDL would turn SIGINT and SIGTERM into quit events, which the window
    // layer drops (only the close box ends a preview): keep their default.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const bool offscreen = PlatformOffscreenVideoWanted() && !HasDisplay();
    if (offscreen) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (offscreen)
            NoOffscreenLine();
        else
            fprintf(stderr, "SDL video: %s\n", SDL_GetError());
        return false;
    }
    // Without a display every GL context lives on EGL: find out now.
    if (offscreen && SDL_GL_LoadLibrary(nullptr) != 0) {
        NoOffscreenLine();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    return true;
}

GDHandle GetMainDevice(void) { return PlatformInitVideo() ? &gMainDevice : nullptr; }

Rect PlatformDeviceBounds(GDHandle device) {
    SDL_Rect r = {0, 0, 0, 0};
    if (!device || SDL_GetDisplayBounds(device->displayIndex, &r) != 0) return Rect{0, 0, 0, 0};
    return Rect{(int16_t)r.y, (int16_t)r.x, (int16_t)(r.y + r.h), (int16_t)(r.x + r.w)};
}
