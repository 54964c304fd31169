// The one X error SDL's X11 driver makes by itself and cannot take back.
//
// SDL (2.26 here) wakes a wait for events by sending a message to one of its
// windows over a second X connection, whenever an event is queued meanwhile.
// A close box's event is such an event, and the window it closes is destroyed
// on the first connection right after: the server may take the destroy first
// and answer the message with BadWindow, which SDL's handler passes on to
// Xlib's default one, ending the process with exit status 1 (seen: a file
// host's run ended by its close box, about 1 in 100 under load). Only that
// error is dropped: a message to a window that is gone has nothing to do.
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include "window_system.h"

// ---- State: the handler found when ours went in ---------------------------
// Set once, when X11 video starts; SDL's video lives for the process: no reset.
static XErrorHandler gPassedOn;

static int DropMessageToAGoneWindow(Display* display, XErrorEvent* error) {
    if (error->request_code == X_SendEvent && error->error_code == BadWindow) return 0;
    return gPassedOn ? gPassedOn(display, error) : 0;
}

void PlatformGuardX11Errors(void) {
    XErrorHandler previous = XSetErrorHandler(DropMessageToAGoneWindow);
    if (previous != DropMessageToAGoneWindow) gPassedOn = previous;
}
