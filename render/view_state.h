// The view: what navigation, the wheel and a host's view picture write and
// the renderer reads. Defined in view_state.cpp, the one place its fields are
// listed; other folders read the globals and write them only through
// PutViewState. It lives as long as the plug-in stays loaded, so a later
// filter run starts from the view the previous one left.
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
extern uint8_t gProjection;         // kProjection... (render/projection.h); perspective at load
// The level mode (render/level.h): the panorama shown turned by the level
// angles, degrees, and its horizon drawn; off, the angles are kept, not shown.
extern uint8_t gLevelMode;
extern double gLevelYaw, gLevelPitch, gLevelRoll;

// The whole view at once: what a frame's redraw test, a host's view picture
// and the tests take; every writer outside this folder takes it, changes its
// fields and puts it back.
struct ViewState {
    float fov, rotX, rotY, rotDX, rotDY;
    double rez;
    uint8_t grid, projection;
    uint8_t level;
    double levelYaw, levelPitch, levelRoll;
};
ViewState TakeViewState(void);
void PutViewState(const ViewState& view);
// Whether two views draw the same frame: every field but the drift.
bool SameFrameOfView(const ViewState& a, const ViewState& b);
// The load values (the test reset calls this).
void ResetViewState(void);

// A field of view brought within its limits, as the wheel brings it; max is
// the limit of the projection shown (render/projection.h).
inline float ClampedFOV(float fov, float max = kFOVMax) {
    if (fov > max) fov = max;
    if (fov < kFOVMin) fov = kFOVMin;
    return fov;
}
