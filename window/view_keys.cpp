// The keys beyond the preview's own: turning and tilting by key, the
// retoucher's spots (nadir, zenith, the 0/360 seam), the projections and
// the full screen. Their rows follow the preview's own in key_bindings.h.
#include <math.h>

#include "platform/window_system.h"
#include "render/projection.h"
#include "render/render.h"
#include "render/view_state.h"
#include "window/window.h"

// Degrees per second of turn per degree of field of view, so that a turn
// crosses the view in the same time however far it is zoomed; wider than
// kPanFOVMost it turns no faster.
static const float kPanRatePerFOV = 0.75f;
static const float kPanFOVMost = 120.0f;

float KeyPanRate(void) { return kPanRatePerFOV * (gFOV < kPanFOVMost ? gFOV : kPanFOVMost); }

static void Tilt(float degrees) {
    ViewState v = TakeViewState();
    v.rotX += degrees;
    if (v.rotX < kPitchMin) v.rotX = kPitchMin;
    if (v.rotX > kPitchMax) v.rotX = kPitchMax;
    PutViewState(v);
}

static void Turn(float degrees) {
    ViewState v = TakeViewState();
    v.rotY += degrees;
    PutViewState(v);
}

void TurnLeft(void) { Turn(-KeyPanRate() * gFramesPerSecondFrac); }
void TurnRight(void) { Turn(KeyPanRate() * gFramesPerSecondFrac); }
void TiltUp(void) { Tilt(-KeyPanRate() * gFramesPerSecondFrac); }
void TiltDown(void) { Tilt(KeyPanRate() * gFramesPerSecondFrac); }

// A spot is looked at still: the drift would carry the view off it.
static ViewState StillView(void) {
    ViewState v = TakeViewState();
    v.rotDX = v.rotDY = 0.0f;
    return v;
}

void LookAtNadir(void) {
    ViewState v = StillView();
    v.rotX = kPitchMax;
    PutViewState(v);
}

void LookAtZenith(void) {
    ViewState v = StillView();
    v.rotX = kPitchMin;
    PutViewState(v);
}

// Longitude 0 at the centre (270 + yaw = 360), by the shortest turn; the
// pitch stays, so the whole seam is a tilt away.
void LookAtSeam(void) {
    ViewState v = StillView();
    v.rotY = 90.0f + 360.0f * roundf((v.rotY - 90.0f) / 360.0f);
    PutViewState(v);
}

void NextProjection(void) {
    ViewState v = TakeViewState();
    v.projection = (uint8_t)((v.projection + 1) % kProjectionCount);
    v.fov = ClampedFOV(v.fov, ProjectionFOVMax(v.projection));
    PutViewState(v);
}

void ToggleFullScreen(void) { PlatformSetWindowFullScreen(gPreviewWindow, !PlatformWindowIsFullScreen(gPreviewWindow)); }
