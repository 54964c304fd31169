// The preview as a companion of the host's windows, where the host offers its
// companion suite: it starts from the view the host kept for the document
// and hands back the one it leaves, stays above the host's window, comes to
// the front when the host asks, and the host hears where S saved the view.
#include <math.h>

#include "hostcalls/hostcalls.h"
#include "render/render.h"
#include "window/window.h"

// ---- State: the companion --------------------------------------------------
// The host's suite, held while Continue's modal loop runs (Begin/EndCompanion),
// and its E call where the host offers version 2. ResetCompanionState for
// tests.
static const OrbiCompanionSuite1* gCompanion;
static const OrbiCompanionSuite2* gCompanion2;

void ResetCompanionState(void) {
    gCompanion = nullptr;
    gCompanion2 = nullptr;
}

static void TakeStartView(const OrbiPreviewView& v) {
    ViewState view = TakeViewState();
    if (isfinite(v.yaw)) view.rotY = v.yaw;
    if (isfinite(v.pitch)) view.rotX = v.pitch < kPitchMin ? kPitchMin : v.pitch > kPitchMax ? kPitchMax : v.pitch;
    if (!isnan(v.fieldOfView)) view.fov = ClampedFOV(v.fieldOfView);
    if (isfinite(v.tessellation)) {
        // Only the steps the arrow keys reach from the load value.
        double rez = kSphereRezAtLoad + kSphereRezStep * round((v.tessellation - kSphereRezAtLoad) / kSphereRezStep);
        view.rez = rez < kSphereRezMin ? kSphereRezMin : rez > kSphereRezMax ? kSphereRezMax : rez;
    }
    view.rotDX = view.rotDY = 0.0f;
    PutViewState(view);
}

void BeginCompanion(void) {
    gCompanion = nullptr;
    gCompanion2 = static_cast<const OrbiCompanionSuite2*>(
        AcquireHostSuite(kOrbiCompanionSuiteName, kOrbiCompanionSuiteVersion2));
    if (gCompanion2 && !gCompanion2->ExtractView) {
        ReleaseHostSuite(kOrbiCompanionSuiteName, kOrbiCompanionSuiteVersion2);
        gCompanion2 = nullptr;
    }
    const int32_t version = gCompanion2 ? kOrbiCompanionSuiteVersion2 : kOrbiCompanionSuiteVersion1;
    const OrbiCompanionSuite1* companion =
        gCompanion2 ? &gCompanion2->base
                    : static_cast<const OrbiCompanionSuite1*>(AcquireHostSuite(kOrbiCompanionSuiteName, version));
    if (!companion) return;
    if (!companion->GetStartView || !companion->PutLastView || !companion->ParentWindow || !companion->WantsFront ||
        !companion->ViewSaved) {
        ReleaseHostSuite(kOrbiCompanionSuiteName, version);
        gCompanion2 = nullptr;
        return;
    }
    gCompanion = companion;
    OrbiPreviewView view = {0.0f, 0.0f, kFOVAtLoad, kSphereRezAtLoad};
    if (gCompanion->GetStartView(&view)) TakeStartView(view);
    const uint32_t parent = gCompanion->ParentWindow();
    if (parent) PlatformSetWindowParent(gPreviewWindow, parent);
}

void EndCompanion(void) {
    if (!gCompanion) return;
    const OrbiPreviewView view = {gCubeRotY, gCubeRotX, gFOV, gSphereRez};
    gCompanion->PutLastView(&view);
    gCompanion = nullptr;
    ReleaseHostSuite(kOrbiCompanionSuiteName, gCompanion2 ? kOrbiCompanionSuiteVersion2 : kOrbiCompanionSuiteVersion1);
    gCompanion2 = nullptr;
}

void CompanionOnTick(void) {
    if (!gCompanion || !gCompanion->WantsFront()) return;
    BringToFront(gPreviewWindow);
    ActivateWindow(gPreviewWindow, true);
}

void TellHostViewSaved(const char* path) {
    if (gCompanion && path) gCompanion->ViewSaved(path);
}

// E: the host takes the view on screen out to edit; a host that cannot does
// nothing.
void ExtractViewOnScreen(void) {
    if (!gCompanion2) return;
    const OrbiPreviewView view = {gCubeRotY, gCubeRotX, gFOV, gSphereRez};
    gCompanion2->ExtractView(&view, gWindowAspectRatio);
}
