// Shared helpers of the window tests: pixels read back from the X server and
// compared, events pushed through SDL, and a modal loop run until the queue is
// drained.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/runloop.h"
#include "platform/window_system.h"
#include "tests/support/close_box.h"

struct Rgb {
    int r, g, b;
};

// The X window behind a platform window.
inline Window XWindowOf(WindowRef w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* sdl = PlatformPortSDLWindow(GetWindowPort(w));
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

// What the X server shows of a row of the window's content, through a
// connection of our own (so nothing of SDL's or GL's state is read).
inline std::vector<Rgb> ReadWindowRow(WindowRef w, int y, int x0, int x1) {
    std::vector<Rgb> row;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return row;
    XImage* img = XGetImage(dpy, XWindowOf(w), x0, y, x1 - x0, 1, AllPlanes, ZPixmap);
    if (img) {
        for (int x = 0; x < x1 - x0; x++) {
            unsigned long p = XGetPixel(img, x, 0);
            row.push_back(Rgb{(int)((p >> 16) & 255), (int)((p >> 8) & 255), (int)(p & 255)});
        }
        XDestroyImage(img);
    }
    XCloseDisplay(dpy);
    return row;
}

// What the X server shows of the window's content, width x height RGB pixels
// top row first; empty when it cannot be read.
inline std::vector<uint8_t> ReadWindowImage(WindowRef w, int width, int height) {
    std::vector<uint8_t> rgb;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return rgb;
    XImage* img = XGetImage(dpy, XWindowOf(w), 0, 0, width, height, AllPlanes, ZPixmap);
    if (img) {
        rgb.resize((size_t)width * height * 3);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                unsigned long p = XGetPixel(img, x, y);
                uint8_t* q = &rgb[((size_t)y * width + x) * 3];
                q[0] = (uint8_t)(p >> 16);
                q[1] = (uint8_t)(p >> 8);
                q[2] = (uint8_t)p;
            }
        XDestroyImage(img);
    }
    XCloseDisplay(dpy);
    return rgb;
}

// The largest difference of one byte between two frames of the same size;
// 256 when they are of different sizes, or empty.
inline int MostApart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); i++) most = std::max(most, abs(a[i] - b[i]));
    return most;
}

// Index of the first unfilled pixel of a 300-pixel progress bar whose middle
// row is y and left edge x0 (0 when empty, 298 when full); -1 when the track
// is not what a bar looks like.
inline int ProgressFilled(WindowRef w, int y, int x0) {
    std::vector<Rgb> row = ReadWindowRow(w, y, x0, x0 + 300);
    if (row.size() != 300) return -1;
    for (int x : {0, 299})  // the frame
        if (row[x].r != 115 || row[x].g != 115 || row[x].b != 115) return -1;
    int end = 1;
    while (end < 299 && row[end].b > row[end].r + 60) end++;  // blue fill
    for (int x = end; x < 299; x++)
        if (row[x].r != 255 || row[x].g != 255 || row[x].b != 255) return -1;  // white track
    return end - 1;
}

// What a window manager sends when the close box is clicked.
inline void SendCloseBoxClick(WindowRef w) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    SendCloseBoxMessage(dpy, XWindowOf(w));
    XCloseDisplay(dpy);
}

inline Uint32 SDLWindowID(WindowRef w) { return SDL_GetWindowID(PlatformPortSDLWindow(GetWindowPort(w))); }

inline void PushWheel(WindowRef w, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = SDLWindowID(w);
    e.wheel.y = y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&e);
}

inline void PushWindowEvent(WindowRef w, Uint8 which, int data1 = 0, int data2 = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDLWindowID(w);
    e.window.event = which;
    e.window.data1 = data1;
    e.window.data2 = data2;
    SDL_PushEvent(&e);
}

inline void PushMotion(WindowRef w, Uint32 buttons) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDLWindowID(w);
    e.motion.state = buttons;
    e.motion.x = 400;
    e.motion.y = 300;
    e.motion.xrel = 5;
    SDL_PushEvent(&e);
}

// Runs a modal loop for w that ends after one pass: the run-loop sources
// (the window events) go first, then the timer with no delay quits.
inline void RunOnePass(WindowRef w) {
    EventLoopTimerRef t = nullptr;
    InstallEventLoopTimer(
        GetCurrentEventLoop(), 0.0, 0.0,
        [](EventLoopTimerRef, void* win) { QuitAppModalLoopForWindow(static_cast<WindowRef>(win)); }, w, &t);
    RunAppModalLoopForWindow(w);
    RemoveEventLoopTimer(t);
}

// Runs a modal loop for w until done() holds, looking every 5 ms, at most
// maxChecks times (a guard against an event that never comes). True when done.
inline bool RunUntil(WindowRef w, std::function<bool()> done, int maxChecks = 2000) {
    struct State {
        WindowRef w;
        std::function<bool()> done;
        int left;
        bool ok;
    } st{w, std::move(done), maxChecks, false};
    EventLoopTimerRef t = nullptr;
    InstallEventLoopTimer(
        GetCurrentEventLoop(), 0.005, 0.005,
        [](EventLoopTimerRef, void* p) {
            State* s = static_cast<State*>(p);
            s->ok = s->done();
            if (s->ok || --s->left <= 0) QuitAppModalLoopForWindow(s->w);
        },
        &st, &t);
    RunAppModalLoopForWindow(w);
    RemoveEventLoopTimer(t);
    return st.ok;
}
