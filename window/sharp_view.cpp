// Sharp at rest: where the host offers its exact-view suite, once the view
// has stood still (no drag, no drift, no key held) for kRestNanoseconds, the
// host draws the view from the document's own pixels at the window's size and
// the preview shows that picture until the view moves; every frame while it
// moves is the sections' as before. D turns it off and on. A host without the
// suite gets the sections' frame only.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "hostcalls/hostcalls.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/trace.h"
#include "render/render.h"
#include "window/window.h"

// ---- State: the exact view at rest ---------------------------------------------
// The suite held from the modal loop's start to its end (Begin/EndSharpView);
// the view of the last tick and since when it stood (and on the trace clock,
// with tracing on); whether the picture for the view standing now was asked
// for. gSharpOff (D) lasts for the plug-in. ResetSharpViewState for tests.
static const OrbiExactViewSuite1* gExactViewSuite;
static ViewState gRestView;
static int32_t gRestWidth, gRestHeight;
static AbsoluteTime gRestSince;
static long long gRestTraceAt;
static bool gRestAsked;
static bool gSharpOff;

void ResetSharpViewState(void) {
    gExactViewSuite = nullptr;
    gRestView = ViewState{};
    gRestWidth = gRestHeight = 0;
    gRestSince = 0;
    gRestTraceAt = 0;
    gRestAsked = false;
    gSharpOff = false;
}

static const uint64_t kRestNanoseconds = 100000000;
// A drift slower than this (degrees a second) has under a hundredth of a
// degree left to go: with the exact view on it ends here, so that the view
// comes to rest.
static const float kRestDrift = 0.05f;

void BeginSharpView(void) {
    gExactViewSuite = nullptr;
    const OrbiExactViewSuite1* suite =
        static_cast<const OrbiExactViewSuite1*>(AcquireHostSuite(kOrbiExactViewSuiteName, kOrbiExactViewSuiteVersion1));
    if (!suite) return;
    if (!suite->DrawExactView) {
        ReleaseHostSuite(kOrbiExactViewSuiteName, kOrbiExactViewSuiteVersion1);
        return;
    }
    gExactViewSuite = suite;
    gRestAsked = false;
}

void EndSharpView(void) {
    OGL_DropExactPicture();
    if (!gExactViewSuite) return;
    gExactViewSuite = nullptr;
    ReleaseHostSuite(kOrbiExactViewSuiteName, kOrbiExactViewSuiteVersion1);
}

void ForgetSharpView(void) {
    OGL_DropExactPicture();
    gRestAsked = false;
    ForgetDrawnFrame();
}

void ToggleSharpView(void) {
    gSharpOff = !gSharpOff;
    PlatformLogLine(gSharpOff ? "the exact view at rest: off" : "the exact view at rest: on");
    ForgetSharpView();
}

// The host's picture of the view standing now, put for the next frame.
static void AskForPicture(const ViewState& view, int32_t width, int32_t height) {
    gRestAsked = true;
    PlatformTraceSpan("rest-asked", gRestTraceAt);
    uint8_t* rgb = static_cast<uint8_t*>(malloc((size_t)width * height * 3));
    OSErr err = rgb ? (OSErr)noErr : (OSErr)memFullErr;
    if (rgb) {
        OrbiViewRequest request = {1, view.rotY, view.rotX, view.fov, width, height, view.projection};
        err = gExactViewSuite->DrawExactView(&request, rgb, width * 3);
    }
    if (err == noErr) {
        PlatformTraceSpan("rest-drawn", gRestTraceAt);
        char text[96];
        snprintf(text, sizeof text, "%.9g %.9g %.9g %d %d %d", view.rotY, view.rotX, view.fov, (int)view.projection,
                 (int)width, (int)height);
        PlatformTraceText("exact-view", text);
        OGL_PutExactPicture(rgb, width, height, view, gRestTraceAt);  // taken, not copied
        ForgetDrawnFrame();
        return;
    }
    if (err == kOrbiExactViewNotYet) gRestAsked = false;  // the host is still reading: ask on a later tick
    else if (err == memFullErr) PlatformLogLine("no exact view at rest: not enough memory");
    free(rgb);
}

void SharpViewOnTick(void) {
    if (!gExactViewSuite || !gAGLContext) return;
    ViewState view = TakeViewState();
    if (!gSharpOff && (view.rotDX != 0.0f || view.rotDY != 0.0f) && fabsf(view.rotDX) < kRestDrift &&
        fabsf(view.rotDY) < kRestDrift && !Button()) {
        view.rotDX = view.rotDY = 0.0f;
        PutViewState(view);
    }
    int32_t width = 0, height = 0;
    OGL_FrameSize(&width, &height);
    const AbsoluteTime now = UpTime();
    if (!SameFrameOfView(view, gRestView) || width != gRestWidth || height != gRestHeight) {
        gRestView = view, gRestWidth = width, gRestHeight = height;
        gRestSince = now;
        gRestTraceAt = PlatformTraceClock();
        gRestAsked = false;
        OGL_DropExactPicture();  // for another view: the sections' frame draws now
        return;
    }
    const bool still = fabsf(view.rotDX) == 0.0f && fabsf(view.rotDY) == 0.0f && !AreAnyKeysPressed();
    if (!still) gRestSince = now, gRestTraceAt = PlatformTraceClock();
    // The host draws the document as it is, not turned by the level mode.
    if (gSharpOff || gRestAsked || view.level || !still || width <= 0 || height <= 0 || now - gRestSince < kRestNanoseconds)
        return;
    AskForPicture(view, width, height);
}
