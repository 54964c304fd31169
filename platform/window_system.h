// Windows, controls, port flushing and window events, on SDL2.
#pragma once

#include "platform_types.h"

typedef uint32_t WindowClass;
typedef uint32_t WindowAttributes;

enum {
    kFloatingWindowClass = 5,
    kWindowCloseBoxAttribute = 1u << 0,
    kWindowHorizontalZoomAttribute = 1u << 1,
    kWindowVerticalZoomAttribute = 1u << 2,
    kWindowResizableAttribute = 1u << 4,
    kWindowMetalAttribute = 1u << 8,
    kWindowStandardHandlerAttribute = 1u << 25,
    kWindowContentRgn = 33,
    kWindowCenterOnMainScreen = 1
};

// Windows are made hidden, with a GL-capable surface; the GL layer attaches
// its context through PlatformPortSDLWindow(GetWindowPort(window)).
OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, const Rect* contentBounds,
                         WindowRef* outWindow);
void SetWTitle(WindowRef window, ConstStr255Param title);
OSStatus RepositionWindow(WindowRef window, WindowRef parent, uint32_t method);
void ShowWindow(WindowRef window);
OSStatus ActivateWindow(WindowRef window, Boolean activate);
void BringToFront(WindowRef window);
OSErr DrawControls(WindowRef window);
// The content region in global coordinates, sized by the GL drawable.
OSStatus GetWindowBounds(WindowRef window, uint16_t regionCode, Rect* globalBounds);
// Disposes of the window and its controls and handlers. A window that is not
// (or no longer) alive is ignored.
void DisposeWindow(WindowRef window);
CGrafPtr GetWindowPort(WindowRef window);
// Shows what the controls drew since the last flush. The region is ignored:
// the whole port is flushed.
OSStatus QDFlushPortBuffer(CGrafPtr port, void* region);

// The determinate progress bar, drawn by this layer with a small GL context
// of its own on the window, which is current only while it draws.
OSStatus CreateProgressBarControl(WindowRef window, const Rect* bounds, int32_t value, int32_t minimum,
                                  int32_t maximum, Boolean indeterminate, ControlRef* outControl);
void ShowControl(ControlRef control);
void SetControlMaximum(ControlRef control, int16_t maximum);
void SetControlValue(ControlRef control, int16_t value);
int16_t GetControlValue(ControlRef control);
int16_t GetControlMinimum(ControlRef control);
int16_t GetControlMaximum(ControlRef control);
// The control's rectangle in the window's content coordinates.
Rect* GetControlBounds(ControlRef control, Rect* bounds);
void Draw1Control(ControlRef control);
void DisposeControl(ControlRef control);
// A picture for the window's controls to be drawn over in place of the plain
// grey: width x height RGBA rows, top row first, copied. Drawn only while the
// window's drawable has that size; it goes with the window's last control.
// Null clears it. False, with none kept, where the window has no controls or
// the copy cannot be made.
bool PlatformSetControlsBackdrop(WindowRef window, const uint8_t* rgba, int32_t width, int32_t height);

// The main display.
GDHandle GetMainDevice(void);
Rect PlatformDeviceBounds(GDHandle device);

// Window events.
typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef callRef, EventRef event, void* userData);
typedef EventHandlerProcPtr EventHandlerUPP;

typedef struct EventTypeSpec {
    uint32_t eventClass;
    uint32_t eventKind;
} EventTypeSpec;

#define ORBI_FOURCC(a, b, c, d) \
    (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))
enum {
    kEventClassWindow = ORBI_FOURCC('w', 'i', 'n', 'd'),
    kEventClassMouse = ORBI_FOURCC('m', 'o', 'u', 's'),
    kEventWindowBoundsChanging = 26,
    kEventWindowBoundsChanged = 27,
    kEventWindowClose = 72,
    kEventMouseDragged = 6,
    kEventMouseWheelMoved = 10,
    kEventParamMouseWheelDelta = ORBI_FOURCC('m', 'w', 'd', 'l'),
    typeSInt32 = ORBI_FOURCC('l', 'o', 'n', 'g')
};

enum { eventParameterNotFoundErr = -9870, errAECoercionFail = -1700 };

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc);
void DisposeEventHandlerUPP(EventHandlerUPP upp);
EventTargetRef GetWindowEventTarget(WindowRef window);
// Handlers are called most recently installed first. A status other than
// eventNotHandledErr ends the dispatch; otherwise the event goes on to the
// next handler and, with kWindowStandardHandlerAttribute, to the standard
// handler, which never disposes of the window (its owner does).
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, uint32_t numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
uint32_t GetEventClass(EventRef event);
uint32_t GetEventKind(EventRef event);
OSStatus GetEventParameter(EventRef event, uint32_t name, uint32_t desiredType, uint32_t* outActualType,
                           uint32_t bufferSize, uint32_t* outActualSize, void* outData);

// Events made by hand, sent straight to a target; the status is the last
// handler's (eventNotHandledErr when none took it).
OSStatus CreateEvent(void* allocator, uint32_t eventClass, uint32_t kind, double when, uint32_t flags,
                     EventRef* outEvent);
OSStatus SetEventParameter(EventRef event, uint32_t name, uint32_t type, uint32_t size, const void* data);
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target);
void ReleaseEvent(EventRef event);

// SDL events become window events in a run-loop source that exists while at
// least one window does:
//   SDL_WINDOWEVENT_CLOSE         -> kEventWindowClose
//   SDL_WINDOWEVENT_SIZE_CHANGED  -> kEventWindowBoundsChanging, then ...Changed
//   left-button mouse motion      -> kEventMouseDragged
//   SDL_MOUSEWHEEL (vertical)     -> kEventMouseWheelMoved, delta = -wheel.y:
//                                    turning the wheel up (away from the user)
//                                    gives a negative delta, which zooms in.
// Anything else (SDL_QUIT included) is dropped; keyboard and mouse state
// stay readable through SDL.
bool PlatformWindowEventSourceInstalled(void);
// True once for a new window and once after each time its contents were lost
// or its size changed (exposed, shown, restored, resized): what is on screen
// is then not the last frame drawn. Clears the mark.
bool PlatformTakeWindowRedraw(WindowRef window);
// Keeps the window above the X11 window parent (WM_TRANSIENT_FOR), as a
// dialog of the host's; unimpErr where the window is no X11 one.
OSStatus PlatformSetWindowParent(WindowRef window, uint32_t x11Parent);
// The same on Wayland, for the toplevel another client exported through
// xdg-foreign, as "wayland:HANDLE": imported (zxdg_importer_v2, else v1) and
// made the window's parent for as long as the window lives. unimpErr where
// the window is no Wayland one or the compositor has no xdg-foreign (one line
// says so), paramErr for a handle that names no exported window.
OSStatus PlatformSetWindowParentHandle(WindowRef window, const char* handle);
// Moves the window beside the X11 window parent, on the screen of the
// parent's centre: to its right, left, below or above it, each brought
// within the screen, whichever covers the least of it (window_placement.cpp).
// unimpErr where the window is no X11 one (a Wayland compositor places its
// windows itself), paramErr for a parent that names no window.
OSStatus PlatformPlaceWindowBeside(WindowRef window, uint32_t x11Parent);
// The top left of the window's content on the X11 root window, as the user
// left it (full screen: where it was before); unimpErr where the window is
// no X11 one.
OSStatus PlatformWindowPlace(WindowRef window, int32_t* x, int32_t* y);
// Moves the window's content to x, y where its centre lands on a screen;
// paramErr, unmoved, where it would land on none; unimpErr where the window
// is no X11 one.
OSStatus PlatformPlaceWindowAt(WindowRef window, int32_t x, int32_t y);
// True once after the window got the keyboard focus (back). Clears the mark.
bool PlatformTakeWindowFocusGained(WindowRef window);
// Fills the screen the window is on (in the desktop's own mode), or gives it
// back the bounds it had before. Where the window manager cannot make a
// window full screen (or there is none), the window is made borderless and
// as large as the screen by hand. Either way the size change arrives as
// bounds-changed events, as any other.
OSStatus PlatformSetWindowFullScreen(WindowRef window, Boolean fullScreen);
Boolean PlatformWindowIsFullScreen(WindowRef window);
// Number of windows alive (for leak checks in tests).
int PlatformWindowCount(void);

// The SDL side of a window, for the GL layer (null for no window).
struct SDL_Window;
struct SDL_Window* PlatformPortSDLWindow(CGrafPtr port);

// Starts SDL's video subsystem once; false when there is no display.
bool PlatformInitVideo(void);
// What PlatformInitVideo starts: windows on a display (X11 or Wayland; the
// default) or, for a frame rendered headless on purpose, SDL's offscreen
// driver. Takes effect at the next start.
typedef enum PlatformVideoKind { kPlatformVideoOnScreen, kPlatformVideoOffscreen } PlatformVideoKind;
void PlatformSelectVideo(PlatformVideoKind kind);
// Why the last PlatformInitVideo failed, in one line ("" when it did not).
const char* PlatformVideoProblem(void);
// Whether the host draws pictures only (ORBISPHERICON_OFFSCREEN set, as
// orbisphericon --render sets it): then, with no display, PlatformInitVideo
// starts the offscreen driver as if it had been selected.
bool PlatformOffscreenVideoWanted(void);
// Drops the BadWindow SDL's X11 driver gets for a wake-up message sent to a
// window just destroyed (else Xlib ends the process); every other X error
// goes to the handler there before. PlatformInitVideo calls it on X11.
void PlatformGuardX11Errors(void);
