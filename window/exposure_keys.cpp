// The exposure keys of an HDR document: [ and ] a third of a stop down and
// up, \ metered on the view (and again each time the view comes to rest
// elsewhere, until [ or ] is pressed), T the next view transform. The host serves the
// document through the exposure, so a change is a re-read at the same view;
// the window's title shows the exposure while it changes. A document of 8 or
// 16-bit samples, or a host without the exposure or re-read suite: the keys
// do nothing.
#include <stdio.h>

#include "hostcalls/hostcalls.h"
#include "orbi_config.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "window/window.h"

static const char kPlainTitle[] = "Orbisphericon " ORBI_VERSION_STRING "   " ORBI_RIGHTS_NOTICE "   " ORBI_WEB_ADDRESS;
// How long the title keeps the exposure after the last change.
static const uint64_t kExposureTitleNanoseconds = 2000000000;
// How long the view must rest before the automatic exposure meters it again.
static const uint64_t kViewRestNanoseconds = 400000000;

// ---- State: the title's exposure, shown since gExposureShownAt (0: the
// plain title); set by the keys, cleared by the tick. ResetExposureKeysState
// for tests. -------------------------------------------------------------------
static AbsoluteTime gExposureShownAt;
// Automatic: the view last metered, and the view seen last and since when.
static bool gMetering;
static ViewState gMeteredView, gRestingView;
static AbsoluteTime gRestingSince;

void ResetExposureKeysState(void) {
    gExposureShownAt = 0;
    gMetering = false;
    gMeteredView = gRestingView = ViewState();
    gRestingSince = 0;
}

static void ShowTitle(const char* text) {
    Str255 title;
    PlatformCToPStr(text, title);
    SetWTitle(gPreviewWindow, title);
}

static void ChangeExposure(int32_t change, int32_t thirds) {
    if (!gPreviewWindow || !FollowingDocument()) return;
    const OrbiExposureSuite1* suite =
        static_cast<const OrbiExposureSuite1*>(AcquireHostSuite(kOrbiExposureSuiteName, kOrbiExposureSuiteVersion1));
    if (!suite) return;
    Rect content = {0, 0, 600, 800};
    GetWindowBounds(gPreviewWindow, kWindowContentRgn, &content);
    const float aspect = content.bottom > content.top
                             ? (float)(content.right - content.left) / (float)(content.bottom - content.top)
                             : 4.0f / 3.0f;
    const OrbiPreviewView view = {gCubeRotY, gCubeRotX, gFOV, gSphereRez};
    OrbiExposureState now = {};
    const bool changed = suite->ChangeExposure && suite->ChangeExposure(change, thirds, &view, aspect, &now) != 0;
    ReleaseHostSuite(kOrbiExposureSuiteName, kOrbiExposureSuiteVersion1);
    if (change != kOrbiExposureNextTone) gMetering = now.automatic != 0;
    if (gMetering) gMeteredView = gRestingView = TakeViewState();
    if (!changed) return;
    now.tone[sizeof now.tone - 1] = 0;
    char text[96];
    snprintf(text, sizeof text, "EV %+.2f%s, %s", (double)now.ev, now.automatic ? " (auto)" : "", now.tone);
    PlatformLog("Exposure: %s\n", text);
    char title[256];
    snprintf(title, sizeof title, "%s   %s", kPlainTitle, text);
    ShowTitle(title);
    gExposureShownAt = UpTime();
    if (!gExposureShownAt) gExposureShownAt = 1;
    ReadAgain();
}

void ExposureDown(void) { ChangeExposure(kOrbiExposureStep, -1); }
void ExposureUp(void) { ChangeExposure(kOrbiExposureStep, 1); }
void AutomaticExposure(void) { ChangeExposure(kOrbiExposureAutomatic, 0); }
void NextToneCurve(void) { ChangeExposure(kOrbiExposureNextTone, 0); }

void ExposureTitleOnTick(void) {
    if (gExposureShownAt && UpTime() - gExposureShownAt >= kExposureTitleNanoseconds) {
        gExposureShownAt = 0;
        if (gPreviewWindow) ShowTitle(kPlainTitle);
    }
    if (!gMetering) return;
    // Automatic: the view, come to rest away from the one metered, metered.
    const ViewState view = TakeViewState();
    if (!SameFrameOfView(view, gRestingView)) {
        gRestingView = view;
        gRestingSince = UpTime();
        return;
    }
    if (!SameFrameOfView(view, gMeteredView) && UpTime() - gRestingSince >= kViewRestNanoseconds)
        ChangeExposure(kOrbiExposureAutomatic, 0);
}
