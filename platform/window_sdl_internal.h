// The window record shared by window_sdl.cpp and controls_sdl.cpp; not for
// use outside the window layer.
#pragma once

#include <SDL.h>

#include <vector>

#include "window_system.h"

struct OpaqueGrafPtr {
    WindowRef window;
};

struct OpaqueEventTargetRef {
    WindowRef window;
};

struct OpaqueEventHandlerRef {
    EventHandlerUPP proc;
    std::vector<EventTypeSpec> types;
    void* userData;
};

struct OpaqueWindowPtr {
    SDL_Window* sdl;
    Uint32 sdlID;
    WindowClass windowClass;
    WindowAttributes attributes;
    bool shown;
    OpaqueGrafPtr port;
    OpaqueEventTargetRef target;
    std::vector<OpaqueEventHandlerRef*> handlers;  // in order of installation
    std::vector<ControlRef> controls;
    SDL_GLContext controlContext;  // the controls' own GL context, while any control exists
    bool controlsDrawn;            // drawn into the back buffer since the last flush
    uint64_t controlsShownAt;      // UpTime of the controls' last flush to the screen (0: never)
    long long controlsDrawnAt;     // the trace's clock when the controls were drawn
    uint8_t* controlsBackdrop;     // drawn under the controls in place of the grey, rows bottom first (or null)
    int32_t controlsBackdropWidth, controlsBackdropHeight;
    bool needsRedraw;              // the screen no longer shows the last frame
    bool focusGained;              // got the keyboard focus since last asked
    bool fullScreen;               // filling its screen (PlatformSetWindowFullScreen)
    bool fullScreenByHand;         // ... as a borderless window of the screen's size
    SDL_Rect windowedBounds;       // its content before, to go back to
    struct PlatformWaylandTie* waylandTie;  // its Wayland parent (window_wayland.cpp), or null
};

bool PlatformWindowIsAlive(WindowRef window);
// Swaps what the controls drew to the screen.
void PlatformFlushControls(WindowRef window);
void PlatformDisposeWindowControls(WindowRef window);
// Drops the window's Wayland parent, if it has one.
void PlatformReleaseWaylandTie(WindowRef window);
