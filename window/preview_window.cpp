// The preview window: opened with its progress bar in Start, given its event
// handler and idle timer once the GL context exists, and run as an app-modal
// loop in Continue. Finish disposes of what is made here.
#include <stdio.h>

#include "acquire/acquire.h"
#include "orbi_config.h"
#include "platform/debug.h"
#include "platform/faults.h"
#include "platform/log.h"
#include "render/projection.h"
#include "render/render.h"
#include "window/window.h"

// ---- State: one filter run's window objects ----------------------------------
// Made by Start (OpenPreviewWindow, InstallPreviewWindowHandlerAndTimer),
// the bar disposed of by Continue, the rest released by Finish
// (RemoveIdleTimer, DisposePreviewWindow); ResetPreviewWindowState for tests.
WindowRef gPreviewWindow;
ControlRef gProgressControl;
EventHandlerUPP gPreviewWinEvtHandler;
// Null whenever no timer is installed; RemoveIdleTimer relies on that to be callable at any time.
EventLoopTimerRef gTimer;
// Whether this run's window has our handler: without it nothing could end
// the modal loop.
static bool sHandlerInstalled;

// The timer goes first, so that no tick can run against a window already disposed of.
void ResetPreviewWindowState(void) {
    RemoveIdleTimer();
    DisposePreviewWindow();
    sHandlerInstalled = false;
}

static const WindowAttributes kPreviewWindowAttributes =
    kWindowCloseBoxAttribute | kWindowHorizontalZoomAttribute | kWindowVerticalZoomAttribute |
    kWindowResizableAttribute | kWindowMetalAttribute | kWindowStandardHandlerAttribute;

// Must stay in step with PreviewWindowEventHandler: a kind it tests for but not listed here never
// reaches it.
static const EventTypeSpec kPreviewWindowEvents[] = {
    {kEventClassWindow, kEventWindowClose},         {kEventClassWindow, kEventWindowBoundsChanged},
    {kEventClassWindow, kEventWindowBoundsChanging}, {kEventClassMouse, kEventMouseDragged},
    {kEventClassMouse, kEventMouseWheelMoved},
};

static void DebugLine(const char* text) {
    Str255 p;
    PlatformCToPStr(text, p);
    DebugStr(p);
}

// Fails only when the window cannot be made. A progress bar that cannot be made is logged and left
// null, and the run goes on without it.
OSStatus OpenPreviewWindow(void) {
    // Cleared for each run, or a flag left from an earlier window would let the modal loop start
    // on one without a handler.
    sHandlerInstalled = false;

    Rect screen = PlatformDeviceBounds(GetMainDevice());
    int cy = (screen.top + screen.bottom) / 2, cx = (screen.left + screen.right) / 2;
    // A Rect is top, left, bottom, right, so this is 800 by 600 about the screen's centre: on a
    // 1920 by 1080 screen at the origin, cy 540 and cx 960 give {240, 560, 840, 1360}.
    Rect windowRect = {(int16_t)(cy - 300), (int16_t)(cx - 400), (int16_t)(cy + 300), (int16_t)(cx + 400)};

    PlatformLogLine("make window...");
    OSStatus err =
        CreateNewWindow(kFloatingWindowClass, kPreviewWindowAttributes, &windowRect, &gPreviewWindow);
    if (err) {
        PlatformLog("CreateNewWindow failed!  %d\n", (int)err);
        gPreviewWindow = nullptr;
        return err;
    }

    Str255 title;
    PlatformCToPStr("Orbisphericon " ORBI_VERSION_STRING "   " ORBI_RIGHTS_NOTICE "   " ORBI_WEB_ADDRESS, title);
    SetWTitle(gPreviewWindow, title);
    RepositionWindow(gPreviewWindow, nullptr, kWindowCenterOnMainScreen);
    // The centred position above is what remains if neither of these moves the window.
    if (!PlaceWhereLastLeft()) PlaceBesideHostWindow();

    // Half the window's size, not its place on screen, since controls lie in window coordinates: h
    // 400 and v 300 put the bar at {295, 250, 305, 550}.
    int h = (windowRect.right - windowRect.left) / 2, v = (windowRect.bottom - windowRect.top) / 2;
    Rect barRect = {(int16_t)(v - 5), (int16_t)(h - 150), (int16_t)(v + 5), (int16_t)(h + 150)};
    err = CreateProgressBarControl(gPreviewWindow, &barRect, 0, 0, 100, false, &gProgressControl);
    if (err) {
        PlatformLog("CreateProgressBarControl failed!  %d\n", (int)err);
        gProgressControl = nullptr;
    }

    if (gProgressControl) ShowControl(gProgressControl);
    ShowWindow(gPreviewWindow);
    DrawControls(gPreviewWindow);
    ActivateWindow(gPreviewWindow, true);
    BringToFront(gPreviewWindow);
    // No event loop is running yet to flush the drawing, so the bar is pushed to the screen here.
    QDFlushPortBuffer(GetWindowPort(gPreviewWindow), nullptr);
    return noErr;
}

// Made on the first call and shared by later runs; DisposePreviewWindow therefore leaves it alone.
EventLoopTimerUPP InstallTimerEvent(void) {
    static EventLoopTimerUPP sTimerUPP;
    if (!sTimerUPP) sTimerUPP = NewEventLoopTimerUPP(IdleTimerCallback);
    return sTimerUPP;
}

// Only a missing handler is an error to the caller. Without the timer the preview still opens and
// its close box works, but nothing ticks: no keys, no drift, no idle redraw.
OSStatus InstallPreviewWindowHandlerAndTimer(void) {
    gPreviewWinEvtHandler = NewEventHandlerUPP(PreviewWindowEventHandler);
    OSStatus err = InstallEventHandler(GetWindowEventTarget(gPreviewWindow), gPreviewWinEvtHandler,
                                       sizeof kPreviewWindowEvents / sizeof kPreviewWindowEvents[0],
                                       kPreviewWindowEvents, nullptr, nullptr);
    // The UPP stays set on this path, for DisposePreviewWindow to release.
    if (err) {
        PlatformLog("InstallWindowEventHandler FAILED! %d\n", (int)err);
        return err;
    }
    sHandlerInstalled = true;

    EventLoopTimerUPP timerUPP = InstallTimerEvent();
    // The fault point stands in for a failed install, so that tests can reach the branch below.
    // Otherwise the first tick is due at once and the next ones every 0.01 s.
    err = PlatformFaultHit(kFaultInstallTimer)
              ? memFullErr
              : InstallEventLoopTimer(GetCurrentEventLoop(), 0.0, 0.01, timerUPP, nullptr, &gTimer);
    if (err) {
        gTimer = nullptr;
        DebugLine("InstallEventLoopTimer FAILED!");
    }
    return noErr;
}

// Returning eventNotHandledErr passes the event on to the window's standard handler, which
// resizing relies on; the wheel alone is kept from it.
OSStatus PreviewWindowEventHandler(EventHandlerCallRef /*callRef*/, EventRef event, void* /*userData*/) {
    const uint32_t eventClass = GetEventClass(event), kind = GetEventKind(event);
    if (eventClass == kEventClassMouse && kind == kEventMouseDragged) {
        // Runs a loop of its own while the button is down or the view still drifts, drawing its
        // own frames meanwhile.
        InteractivelyDragCube();
    } else if (eventClass == kEventClassMouse && kind == kEventMouseWheelMoved) {
        int32_t delta = 0;
        GetEventParameter(event, kEventParamMouseWheelDelta, typeSInt32, nullptr, sizeof delta, nullptr, &delta);
        ViewState v = TakeViewState();
        // A positive delta widens the view by 0.3 degrees a unit: 3 units take a field of 80 to
        // 80.9, within the clamp.
        v.fov = ClampedFOV(v.fov + (float)delta * 0.3f, FOVMaxOfView());
        PutViewState(v);
        return 1;  // taken: no other handler sees the wheel
    } else if (eventClass == kEventClassWindow &&
               (kind == kEventWindowBoundsChanging || kind == kEventWindowBoundsChanged)) {
        OGL_UpdateDrawContext(gPreviewWindow);
    } else if (eventClass == kEventClassWindow && kind == kEventWindowClose) {
        QuitAppModalLoopForWindow(gPreviewWindow);
    }
    return eventNotHandledErr;
}

void RemoveIdleTimer(void) {
    if (gTimer) {
        RemoveEventLoopTimer(gTimer);
        gTimer = nullptr;
    }
}

void DisposePreviewWindow(void) {
    if (gPreviewWinEvtHandler) {
        DisposeEventHandlerUPP(gPreviewWinEvtHandler);
        gPreviewWinEvtHandler = nullptr;
    }
    if (gPreviewWindow) {
        DisposeWindow(gPreviewWindow);
        gPreviewWindow = nullptr;
        // The progress bar went with its window; a Start that ended early
        // left it set, since only Continue disposes of it.
        gProgressControl = nullptr;
    }
}

// KeyLeavesPreview finds the quit key by comparing each row's action with this very function, so a
// wrapper put in the key table instead would not be recognised.
void LeavePreview(void) { QuitAppModalLoopForWindow(gPreviewWindow); }

void DisposeProgressBar(void) {
    if (gProgressControl) {
        DisposeControl(gProgressControl);
        gProgressControl = nullptr;
    }
}

void RunPreviewWindowModalLoop(void) {
    // Comes before the early returns, so the bar goes even when the loop is not run.
    DisposeProgressBar();
    if (!gPreviewWindow) return;
    if (!sHandlerInstalled) {
        // Neither the close box nor the idle timer's quit key could end it.
        PlatformLogLine("RunPreviewWindowModalLoop: no event handler, the modal loop is not run");
        return;
    }
    aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow));
    DebugLine("running modal loop...");
    BeginCompanion();
    BeginFollowingDocument();
    BeginSharpView();
    BeginPixelReadout();
    OrbiWindowPlace opened = {0, 0};
    // Noted before the loop, so that afterwards a window the user moved can be told from one left
    // where it opened.
    const bool placeKnown = TakeWindowPlace(&opened);
    // Blocks until the close box or LeavePreview quits it; ticks and drags all happen inside.
    RunAppModalLoopForWindow(gPreviewWindow);
    if (placeKnown) KeepWindowPlaceIfMoved(opened);
    // Level mode has no Begin of its own, as a key turns it on; ending it here zeroes the angles
    // for the next preview. The others end in the reverse of the order they began.
    EndLevelMode();
    EndPixelReadout();
    EndSharpView();
    EndFollowingDocument();
    EndCompanion();
}

