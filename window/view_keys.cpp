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
    gCubeRotX += degrees;
    if (gCubeRotX < kPitchMin) gCubeRotX = kPitchMin;
    if (gCubeRotX > kPitchMax) gCubeRotX = kPitchMax;
}

void TurnLeft(void) { gCubeRotY -= KeyPanRate() * gFramesPerSecondFrac; }
void TurnRight(void) { gCubeRotY += KeyPanRate() * gFramesPerSecondFrac; }
void TiltUp(void) { Tilt(-KeyPanRate() * gFramesPerSecondFrac); }
void TiltDown(void) { Tilt(KeyPanRate() * gFramesPerSecondFrac); }

// A spot is looked at still: the drift would carry the view off it.
static void StopDrift(void) { gCubeRotDX = gCubeRotDY = 0.0f; }

void LookAtNadir(void) {
    StopDrift();
    gCubeRotX = kPitchMax;
}

void LookAtZenith(void) {
    StopDrift();
    gCubeRotX = kPitchMin;
}

// Longitude 0 at the centre (270 + yaw = 360), by the shortest turn; the
// pitch stays, so the whole seam is a tilt away.
void LookAtSeam(void) {
    StopDrift();
    gCubeRotY = 90.0f + 360.0f * roundf((gCubeRotY - 90.0f) / 360.0f);
}

void NextProjection(void) {
    gProjection = (uint8_t)((gProjection + 1) % kProjectionCount);
    gFOV = ClampedFOV(gFOV, FOVMaxOfView());
}

void ToggleFullScreen(void) { PlatformSetWindowFullScreen(gPreviewWindow, !PlatformWindowIsFullScreen(gPreviewWindow)); }
