// The preview as a companion of the host's windows, where the host offers its
// companion suite: it starts from the view the host kept for the document
// and hands back the one it leaves, stays above the host's window, comes to
// the front when the host asks, and the host hears where S saved the view.
#include <math.h>

#include "hostcalls/hostcalls.h"
#include "platform/log.h"
#include "render/render.h"
#include "window/window.h"

// ---- State: the companion --------------------------------------------------
// The host's suite, held while Continue's modal loop runs (Begin/EndCompanion),
// and the version held (2 adds the Wayland parent). ResetCompanionState for
// tests.
static const OrbiCompanionSuite1* gCompanion;
static int32_t gCompanionVersion;

void ResetCompanionState(void) {
    gCompanion = nullptr;
    gCompanionVersion = 0;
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
    int32_t version = kOrbiCompanionSuiteVersion2;
    const void* suite = AcquireHostSuite(kOrbiCompanionSuiteName, version);
    if (!suite) suite = AcquireHostSuite(kOrbiCompanionSuiteName, version = kOrbiCompanionSuiteVersion1);
    if (!suite) return;
    // Version 2 begins with version 1's calls.
    const OrbiCompanionSuite1* companion = static_cast<const OrbiCompanionSuite1*>(suite);
    const OrbiCompanionSuite2* second = version == kOrbiCompanionSuiteVersion2
                                            ? static_cast<const OrbiCompanionSuite2*>(suite)
                                            : nullptr;
    if (!companion->GetStartView || !companion->PutLastView || !companion->ParentWindow || !companion->WantsFront ||
        !companion->ViewSaved || (second && !second->ParentWindowHandle)) {
        ReleaseHostSuite(kOrbiCompanionSuiteName, version);
        return;
    }
    gCompanion = companion;
    gCompanionVersion = version;
    OrbiPreviewView view = {0.0f, 0.0f, kFOVAtLoad, kSphereRezAtLoad};
    if (gCompanion->GetStartView(&view)) TakeStartView(view);
    const uint32_t parent = gCompanion->ParentWindow();
    if (parent) PlatformSetWindowParent(gPreviewWindow, parent);
    const char* handle = second ? second->ParentWindowHandle() : nullptr;
    if (handle && *handle && PlatformSetWindowParentHandle(gPreviewWindow, handle) == paramErr)
        PlatformLog("The host's window %s could not be made the preview's parent\n", handle);
}

void PlaceBesideHostWindow(void) {
    const OrbiCompanionSuite1* companion = static_cast<const OrbiCompanionSuite1*>(
        AcquireHostSuite(kOrbiCompanionSuiteName, kOrbiCompanionSuiteVersion1));
    if (!companion) return;
    const uint32_t parent = companion->ParentWindow ? companion->ParentWindow() : 0;
    if (parent) PlatformPlaceWindowBeside(gPreviewWindow, parent);
    ReleaseHostSuite(kOrbiCompanionSuiteName, kOrbiCompanionSuiteVersion1);
}

void EndCompanion(void) {
    if (!gCompanion) return;
    const OrbiPreviewView view = {gCubeRotY, gCubeRotX, gFOV, gSphereRez};
    gCompanion->PutLastView(&view);
    gCompanion = nullptr;
    ReleaseHostSuite(kOrbiCompanionSuiteName, gCompanionVersion);
    gCompanionVersion = 0;
}

void CompanionOnTick(void) {
    if (!gCompanion || !gCompanion->WantsFront()) return;
    BringToFront(gPreviewWindow);
    ActivateWindow(gPreviewWindow, true);
}

void TellHostViewSaved(const char* path) {
    if (gCompanion && path) gCompanion->ViewSaved(path);
}
