// The view: what navigation and the wheel write and the renderer reads. It
// lives as long as the plug-in stays loaded, so a later filter run starts
// from the view the previous one left.
#pragma once

#include <stdint.h>

// Load values and limits.
constexpr float kFOVAtLoad = 85.0f;  // vertical field of view, degrees
constexpr float kFOVMin = 10.0f, kFOVMax = 140.0f;
constexpr float kPitchMin = -90.0f, kPitchMax = 90.0f;  // the poles
constexpr double kSphereRezAtLoad = 12.0;
constexpr double kSphereRezMin = 4.0, kSphereRezMax = 48.0, kSphereRezStep = 4.0;

extern float gFOV;                  // degrees, kFOVMin to kFOVMax
extern float gCubeRotX, gCubeRotY;  // pitch (kPitchMin to kPitchMax) and yaw, degrees
extern float gCubeRotDX, gCubeRotDY;  // drift, degrees per second
extern double gSphereRez;           // tessellation of a section
extern uint8_t gShowGrid;           // draw the grid in this frame

// A field of view brought within its limits, as the wheel brings it; max is
// the limit of the projection shown (render/projection.h).
inline float ClampedFOV(float fov, float max = kFOVMax) {
    if (fov > max) fov = max;
    if (fov < kFOVMin) fov = kFOVMin;
    return fov;
}
