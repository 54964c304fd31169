// The main display, from SDL.
#include <SDL.h>
#include <stdio.h>

#include "window_system.h"

struct OpaqueGDHandle {
    int displayIndex;
};

static OpaqueGDHandle gMainDevice = {0};

bool PlatformInitVideo(void) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    // SDL would turn SIGINT and SIGTERM into quit events, which the window
    // layer drops (only the close box ends a preview): keep their default.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL video: %s\n", SDL_GetError());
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
