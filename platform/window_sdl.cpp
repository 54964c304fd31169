// Windows, port flushing and window events on SDL2. The controls live in
// controls_sdl.cpp; both share the window record below.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "faults.h"
#include "log.h"
#include "runloop.h"
#include "window_sdl_internal.h"

// ---- State: the live windows, their event source and the X error flag -----
// A window is added by CreateNewWindow and taken out by DisposeWindow; the
// event source is installed with the first window and removed with the last,
// so both empty as the windows go: no reset. The flag is set by the X error
// handler and cleared before each parent-window check.
static std::vector<WindowRef> gWindows;
static bool gEventSourceInstalled;
static bool gParentError;

static void PumpWindowEvents(void* info, double maxWait);

bool PlatformWindowIsAlive(WindowRef window) {
    return window && std::find(gWindows.begin(), gWindows.end(), window) != gWindows.end();
}

// SDL events name their window by id. One still queued for a disposed window finds nothing here,
// and TranslateSDLEvent drops it.
static WindowRef WindowFromSDLID(Uint32 id) {
    for (WindowRef w : gWindows)
        if (w->sdlID == id) return w;
    return nullptr;
}

// Reading the flag clears it: one caller learns of a focus gain, and several gains before the call
// count as one. PlatformTakeWindowRedraw works the same way.
bool PlatformTakeWindowFocusGained(WindowRef window) {
    if (!PlatformWindowIsAlive(window) || !window->focusGained) return false;
    window->focusGained = false;
    return true;
}

static int NoteParentError(Display*, XErrorEvent*) {
    gParentError = true;
    return 0;
}

OSStatus PlatformSetWindowParent(WindowRef window, uint32_t x11Parent) {
    if (!PlatformWindowIsAlive(window) || !x11Parent) return paramErr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // unimpErr says that this window is not an X11 one, as under Wayland; paramErr is kept for a
    // bad window or parent id.
    if (!SDL_GetWindowWMInfo(window->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return unimpErr;
    // A window id that names no window (a host's handle of another kind)
    // must not end the process through Xlib's default error handler.
    Display* display = info.info.x11.display;
    // Waits until the server has dealt with earlier requests, so that their errors reach the
    // previous handler and are not blamed on the parent id.
    XSync(display, False);
    gParentError = false;
    XErrorHandler previous = XSetErrorHandler(NoteParentError);
    XWindowAttributes attributes;
    const bool exists = XGetWindowAttributes(display, (::Window)x11Parent, &attributes) != 0;
    if (exists) XSetTransientForHint(display, info.info.x11.window, (::Window)x11Parent);
    // X errors arrive late. Without this round trip, a failure of XSetTransientForHint could come
    // after the previous handler is back, and the flag would be read too early.
    XSync(display, False);
    XSetErrorHandler(previous);
    return exists && !gParentError ? (OSStatus)noErr : (OSStatus)paramErr;
}

int PlatformWindowCount(void) { return (int)gWindows.size(); }

bool PlatformWindowEventSourceInstalled(void) { return gEventSourceInstalled; }

bool PlatformTakeWindowRedraw(WindowRef window) {
    if (!PlatformWindowIsAlive(window) || !window->needsRedraw) return false;
    window->needsRedraw = false;
    return true;
}

OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, const Rect* contentBounds,
                         WindowRef* outWindow) {
    if (!outWindow) return paramErr;
    *outWindow = nullptr;
    if (PlatformFaultHit(kFaultCreateWindow)) return memFullErr;
    if (!contentBounds) return paramErr;
    int width = contentBounds->right - contentBounds->left;
    int height = contentBounds->bottom - contentBounds->top;
    if (width <= 0 || height <= 0) return paramErr;
    if (!PlatformInitVideo()) return memFullErr;

    // Created hidden: nothing appears until ShowWindow, so the title and position can be set
    // first.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (attributes & kWindowResizableAttribute) flags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* sdl = SDL_CreateWindow("", contentBounds->left, contentBounds->top, width, height, flags);
    if (!sdl) {
        // Not memory: a display that cannot show GL (an 8-bit visual without
        // GLX), whose reason SDL gives.
        PlatformLog("CreateNewWindow: %s\n", SDL_GetError());
        return paramErr;
    }

    WindowRef w = new OpaqueWindowPtr();
    w->sdl = sdl;
    w->sdlID = SDL_GetWindowID(sdl);
    w->windowClass = windowClass;
    w->attributes = attributes;
    // The port and the event target are parts of the window record, so the pointers handed out by
    // GetWindowPort and GetWindowEventTarget end with the window and are not freed on their own.
    // The back pointers lead from either one to its window.
    w->port.window = w;
    w->target.window = w;
    w->needsRedraw = true;
    gWindows.push_back(w);
    if (!gEventSourceInstalled) {
        RunLoopAddSource(PumpWindowEvents, nullptr);
        gEventSourceInstalled = true;
    }
    *outWindow = w;
    return noErr;
}

void SetWTitle(WindowRef window, ConstStr255Param title) {
    if (!PlatformWindowIsAlive(window)) return;
    // A Pascal string: title[0] holds the length and the text follows without a terminator, so the
    // bytes 3, 'A', 'b', 'c' give "Abc". A null title gives an empty one.
    std::string s = title ? std::string(reinterpret_cast<const char*>(title + 1), title[0]) : std::string();
    SDL_SetWindowTitle(window->sdl, s.c_str());
}

OSStatus RepositionWindow(WindowRef window, WindowRef /*parent*/, uint32_t method) {
    if (!PlatformWindowIsAlive(window)) return paramErr;
    if (method != kWindowCenterOnMainScreen) return paramErr;
    Rect screen = PlatformDeviceBounds(GetMainDevice());
    int w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowSize(window->sdl, &w, &h);
    // Without a window manager there is no frame: the borders stay 0.
    SDL_GetWindowBordersSize(window->sdl, &top, &left, &bottom, &right);
    int frameW = w + left + right, frameH = h + top + bottom;
    // The frame is centred, but SDL places the content, hence the added border. On a screen from 0
    // to 1920, content 600 wide with borders of 5 makes a frame of 610; (1920 - 610) / 2 + 5 puts
    // the content at 660, and the frame spans 655 to 1265.
    int x = (screen.left + screen.right - frameW) / 2 + left;
    int y = (screen.top + screen.bottom - frameH) / 2 + top;
    SDL_SetWindowPosition(window->sdl, x, y);
    return noErr;
}

void ShowWindow(WindowRef window) {
    if (!PlatformWindowIsAlive(window)) return;
    SDL_ShowWindow(window->sdl);  // waits until the window is mapped
    window->shown = true;
}

OSStatus ActivateWindow(WindowRef window, Boolean activate) {
    if (!PlatformWindowIsAlive(window)) return paramErr;
    // Keyboard focus needs a mapped window; a hidden one becomes active when shown.
    if (activate && window->shown) SDL_SetWindowInputFocus(window->sdl);
    return noErr;
}

void BringToFront(WindowRef window) {
    if (PlatformWindowIsAlive(window)) SDL_RaiseWindow(window->sdl);
}

OSStatus GetWindowBounds(WindowRef window, uint16_t regionCode, Rect* globalBounds) {
    if (!PlatformWindowIsAlive(window) || !globalBounds) return paramErr;
    if (regionCode != kWindowContentRgn) return paramErr;
    // The result is ordered top, left, bottom, right: a window at x 100, y 50 with a drawable of
    // 300 by 200 gives 50, 100, 250, 400.
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window->sdl, &x, &y);
    SDL_GL_GetDrawableSize(window->sdl, &w, &h);
    *globalBounds = Rect{(int16_t)y, (int16_t)x, (int16_t)(y + h), (int16_t)(x + w)};
    return noErr;
}

CGrafPtr GetWindowPort(WindowRef window) { return PlatformWindowIsAlive(window) ? &window->port : nullptr; }

struct SDL_Window* PlatformPortSDLWindow(CGrafPtr port) {
    if (!port || !PlatformWindowIsAlive(port->window)) return nullptr;
    return port->window->sdl;
}

// The region is ignored: the controls of the whole window are flushed, whatever part the caller
// names.
OSStatus QDFlushPortBuffer(CGrafPtr port, void* /*region*/) {
    if (!port || !PlatformWindowIsAlive(port->window)) return paramErr;
    PlatformFlushControls(port->window);
    return noErr;
}

void DisposeWindow(WindowRef window) {
    if (!PlatformWindowIsAlive(window)) return;
    // A modal loop left running for a window that is gone could never end.
    QuitAppModalLoopForWindow(window);
    PlatformDisposeWindowControls(window);
    for (OpaqueEventHandlerRef* h : window->handlers) delete h;
    window->handlers.clear();
    PlatformReleaseWaylandTie(window);
    SDL_DestroyWindow(window->sdl);
    gWindows.erase(std::find(gWindows.begin(), gWindows.end(), window));
    delete window;
    if (gWindows.empty() && gEventSourceInstalled) {
        RunLoopRemoveSource(PumpWindowEvents, nullptr);
        gEventSourceInstalled = false;
    }
}

// Whether the X window manager says it makes windows full screen.
static bool WindowManagerDoesFullScreen(SDL_Window* sdl) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl, &info)) return false;
    if (info.subsystem != SDL_SYSWM_X11) return true;  // Wayland's compositors do
    Display* display = info.info.x11.display;
    // True asks for a lookup only. An atom that no client has ever created comes back as None, and
    // then no window manager can have listed it.
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
    const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", True);
    if (supported == None || fullScreen == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // The length is counted in 32-bit units, so up to 4096 atoms are read. A missing property
    // still returns Success, with type None, which the type test turns away.
    if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data && type == XA_ATOM && format == 32) {
        // Xlib delivers format 32 data as an array of long, 8 bytes each on 64-bit Linux, although
        // the property holds 32-bit values. Atom has that size; reading uint32_t here would break
        // the scan.
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; i++) found = atoms[i] == fullScreen;
    }
    if (data) XFree(data);
    return found;
}

OSStatus PlatformSetWindowFullScreen(WindowRef window, Boolean fullScreen) {
    if (!PlatformWindowIsAlive(window)) return paramErr;
    SDL_Window* sdl = window->sdl;
    // Besides saving work, this protects windowedBounds: a second request for full screen would
    // otherwise store the full-screen bounds as the ones to go back to.
    if (fullScreen == window->fullScreen) return noErr;
    if (fullScreen) {
        // A reference into the window record, filled before anything moves; leaving full screen
        // reads it back.
        SDL_Rect& was = window->windowedBounds;
        SDL_GetWindowPosition(sdl, &was.x, &was.y);
        SDL_GetWindowSize(sdl, &was.w, &was.h);
        const int display = SDL_GetWindowDisplayIndex(sdl);
        SDL_Rect screen;
        if (display < 0 || SDL_GetDisplayBounds(display, &screen) != 0) return paramErr;
        // Kept in the record because leaving must undo the method used on entry, even if another
        // window manager has started meanwhile.
        window->fullScreenByHand = !WindowManagerDoesFullScreen(sdl);
        // With no window manager to do it, the window loses its border, is laid over the whole
        // display it is on, and is raised above the others.
        if (window->fullScreenByHand) {
            SDL_SetWindowBordered(sdl, SDL_FALSE);
            SDL_SetWindowPosition(sdl, screen.x, screen.y);
            SDL_SetWindowSize(sdl, screen.w, screen.h);
            SDL_RaiseWindow(sdl);
        } else if (SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
            return paramErr;
        }
    } else {
        const SDL_Rect& was = window->windowedBounds;
        if (window->fullScreenByHand)
            SDL_SetWindowBordered(sdl, SDL_TRUE);
        else
            SDL_SetWindowFullscreen(sdl, 0);
        // Both ways out restore the saved bounds, size first and then position.
        SDL_SetWindowSize(sdl, was.w, was.h);
        SDL_SetWindowPosition(sdl, was.x, was.y);
    }
    // A failed entry has returned before this, so the flag stays false and a later call may try
    // again.
    window->fullScreen = fullScreen;
    window->needsRedraw = true;
    return noErr;
}

Boolean PlatformWindowIsFullScreen(WindowRef window) { return PlatformWindowIsAlive(window) && window->fullScreen; }

// Event handlers and events.

struct OpaqueEventRef {
    // An event is a class and a kind plus one optional parameter; wheelDelta means something only
    // while hasWheelDelta is true.
    uint32_t eventClass, kind;
    bool hasWheelDelta;
    int32_t wheelDelta;
};

// The UPP is the procedure pointer itself: nothing is allocated, so DisposeEventHandlerUPP has
// nothing to free.
EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc) { return proc; }

void DisposeEventHandlerUPP(EventHandlerUPP /*upp*/) {}

EventTargetRef GetWindowEventTarget(WindowRef window) {
    return PlatformWindowIsAlive(window) ? &window->target : nullptr;
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, uint32_t numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef) {
    if (outRef) *outRef = nullptr;
    if (PlatformFaultHit(kFaultInstallHandler)) return memFullErr;
    // A null list is accepted only with numTypes 0; such a handler is installed but matches no
    // event.
    if (!target || !PlatformWindowIsAlive(target->window) || !handler || (numTypes && !list)) return paramErr;
    auto* h = new OpaqueEventHandlerRef();
    h->proc = handler;
    h->types.assign(list, list + numTypes);
    h->userData = userData;
    // Appended here and walked backwards by DispatchWindowEvent, so the newest handler is asked
    // first. The window keeps ownership; outRef is only a borrowed pointer.
    target->window->handlers.push_back(h);
    if (outRef) *outRef = h;
    return noErr;
}

uint32_t GetEventClass(EventRef event) { return event ? event->eventClass : 0; }

uint32_t GetEventKind(EventRef event) { return event ? event->kind : 0; }

OSStatus GetEventParameter(EventRef event, uint32_t name, uint32_t desiredType, uint32_t* outActualType,
                           uint32_t bufferSize, uint32_t* outActualSize, void* outData) {
    if (!event) return paramErr;
    if (name != kEventParamMouseWheelDelta || !event->hasWheelDelta) return eventParameterNotFoundErr;
    if (desiredType != typeSInt32) return errAECoercionFail;
    // Type and size are filled in before the buffer is looked at, so a caller can pass a null
    // outData to ask for them alone, and still gets them when the buffer proves too small.
    if (outActualType) *outActualType = typeSInt32;
    if (outActualSize) *outActualSize = sizeof(int32_t);
    if (outData) {
        if (bufferSize < sizeof(int32_t)) return paramErr;
        memcpy(outData, &event->wheelDelta, sizeof(int32_t));
    }
    return noErr;
}

// The new event belongs to the caller, who ends it with ReleaseEvent; sending it does not take it
// over. It has no wheel delta until SetEventParameter adds one. Allocator, time and flags are
// ignored.
OSStatus CreateEvent(void* /*allocator*/, uint32_t eventClass, uint32_t kind, double /*when*/,
                     uint32_t /*flags*/, EventRef* outEvent) {
    if (!outEvent) return paramErr;
    *outEvent = new OpaqueEventRef{eventClass, kind, false, 0};
    return noErr;
}

OSStatus SetEventParameter(EventRef event, uint32_t name, uint32_t type, uint32_t size, const void* data) {
    if (!event || !data) return paramErr;
    if (name != kEventParamMouseWheelDelta || type != typeSInt32 || size != sizeof(int32_t)) return paramErr;
    memcpy(&event->wheelDelta, data, sizeof(int32_t));
    event->hasWheelDelta = true;
    return noErr;
}

void ReleaseEvent(EventRef event) { delete event; }

// The standard window handler: nothing of ours needs it to act. In particular
// it leaves a closed window alone; the window's owner disposes of it.
static OSStatus StandardWindowHandler(WindowRef /*window*/, EventRef /*event*/) { return eventNotHandledErr; }

static bool HandlerWants(const OpaqueEventHandlerRef* h, EventRef e) {
    for (const EventTypeSpec& t : h->types)
        if (t.eventClass == e->eventClass && t.eventKind == e->kind) return true;
    return false;
}

// Any status but eventNotHandledErr ends the chain, an error included. With A installed before B
// and both wanting the event, B runs first, and if it returns noErr, A never sees the event.
static OSStatus DispatchWindowEvent(WindowRef window, EventRef event) {
    // A copy: a handler may install another one.
    std::vector<OpaqueEventHandlerRef*> chain(window->handlers.rbegin(), window->handlers.rend());
    for (OpaqueEventHandlerRef* h : chain) {
        if (!HandlerWants(h, event)) continue;
        OSStatus status = h->proc(nullptr, event, h->userData);
        if (status != eventNotHandledErr) return status;
        if (!PlatformWindowIsAlive(window)) return eventNotHandledErr;  // disposed by the handler
    }
    if (window->attributes & kWindowStandardHandlerAttribute) return StandardWindowHandler(window, event);
    return eventNotHandledErr;
}

// The handlers run at once, inside this call, and their status is returned; nothing is queued.
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target) {
    if (!event || !target || !PlatformWindowIsAlive(target->window)) return paramErr;
    return DispatchWindowEvent(target->window, event);
}

static void SendSimple(WindowRef window, uint32_t eventClass, uint32_t kind) {
    // The event is on the stack and ends with this call, so a handler must neither keep it nor
    // give it to ReleaseEvent, which would delete it.
    OpaqueEventRef e{eventClass, kind, false, 0};
    DispatchWindowEvent(window, &e);
}

static void TranslateSDLEvent(const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_WINDOWEVENT: {
            WindowRef w = WindowFromSDLID(ev.window.windowID);
            if (!w) return;
            // These cases only raise flags. Whoever calls PlatformTakeWindowRedraw does the
            // drawing, so a burst of exposures can be answered by a single redraw.
            switch (ev.window.event) {
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_SIZE_CHANGED: w->needsRedraw = true; break;
                case SDL_WINDOWEVENT_FOCUS_GAINED: w->focusGained = true; break;
                default: break;
            }
            if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
                SendSimple(w, kEventClassWindow, kEventWindowClose);
            } else if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                // SDL reports every size change this way (RESIZED follows it
                // for outside changes only), so this is the one to translate.
                SendSimple(w, kEventClassWindow, kEventWindowBoundsChanging);
                // A handler of the first event may have disposed of w, so it is checked again
                // before the second.
                if (PlatformWindowIsAlive(w)) SendSimple(w, kEventClassWindow, kEventWindowBoundsChanged);
            }
            return;
        }
        case SDL_MOUSEMOTION: {
            WindowRef w = WindowFromSDLID(ev.motion.windowID);
            // Only motion with the left button down counts as a drag; all other motion is dropped.
            if (!w || !(ev.motion.state & SDL_BUTTON_LMASK)) return;
            SendSimple(w, kEventClassMouse, kEventMouseDragged);
            // The drag loop tracked the mouse itself; what moved meanwhile is stale.
            SDL_FlushEvent(SDL_MOUSEMOTION);
            return;
        }
        case SDL_MOUSEWHEEL: {
            WindowRef w = WindowFromSDLID(ev.wheel.windowID);
            // A flipped wheel is first turned back, then the sign is reversed for the event. SDL's
            // y of 1, or -1 when flipped, gives y = 1 here and a delta of -1 in both cases. Purely
            // sideways scrolling has y = 0 and is dropped.
            int32_t y = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -ev.wheel.y : ev.wheel.y;
            if (!w || y == 0) return;
            OpaqueEventRef e{kEventClassMouse, kEventMouseWheelMoved, true, -y};
            DispatchWindowEvent(w, &e);
            return;
        }
        default:
            return;  // SDL_QUIT included: only the window's close box ends anything
    }
}

// The run-loop source: waits at most maxWait for the first event, then takes
// what else is queued, a bounded number per pass so that timers still fire
// under a stream of events.
static void PumpWindowEvents(void* /*info*/, double maxWait) {
    enum { kMaxEventsPerPass = 256 };
    SDL_Event ev;
    // Rounded up so that a short wait does not become 0 and turn the loop into a busy one: 0.0004
    // s gives 1 ms, 0.0162 s gives 17. Zero or less only polls.
    int ms = maxWait > 0 ? (int)ceil(maxWait * 1000.0) : 0;
    int got = ms > 0 ? SDL_WaitEventTimeout(&ev, ms) : SDL_PollEvent(&ev);
    for (int n = 0; got; n++) {
        TranslateSDLEvent(ev);
        // Checked after each event, because a handler may have disposed of the last window. After
        // the 256th event the rest stay in SDL's queue for the next pass.
        if (!gEventSourceInstalled || n + 1 >= kMaxEventsPerPass) return;  // the last window went
        got = SDL_PollEvent(&ev);
    }
}
