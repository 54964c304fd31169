/*
 * Makes a close request in two forms: an X client message sent to a window, and an SDL event
 * queued in this process.
 */
#include "tests/support/close_box.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <string.h>

void SendCloseBoxMessage(Display* display, unsigned long window) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &e);
    // XSendEvent only buffers the request; without the flush it could wait for some later Xlib
    // call.
    XFlush(display);
}

void PushCloseBoxEvent(uint32_t sdlWindowID) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = sdlWindowID;
    SDL_PushEvent(&e);
}
