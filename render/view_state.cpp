// The view state, defined once: adding a field means the struct, these four
// functions and its writers, nothing else.
#include "render/projection.h"
#include "render/view_state.h"

// ---- State: the view ---------------------------------------------------------
// Written through PutViewState by navigation, the keys and the wheel
// (window/) and a host's view picture (entry/view_picture.cpp); read by every
// frame. Never reset
// between runs; ResetViewState puts the load values back for tests.
float gFOV = kFOVAtLoad;
float gCubeRotX, gCubeRotY;
float gCubeRotDX, gCubeRotDY;
double gSphereRez = kSphereRezAtLoad;
uint8_t gShowGrid;
uint8_t gProjection = kProjectionPerspective;
uint8_t gLevelMode;
double gLevelYaw, gLevelPitch, gLevelRoll;

ViewState TakeViewState(void) {
    return ViewState{gFOV, gCubeRotX, gCubeRotY, gCubeRotDX, gCubeRotDY, gSphereRez, gShowGrid, gProjection,
                     gLevelMode, gLevelYaw, gLevelPitch, gLevelRoll};
}

void PutViewState(const ViewState& v) {
    gFOV = v.fov;
    gCubeRotX = v.rotX;
    gCubeRotY = v.rotY;
    gCubeRotDX = v.rotDX;
    gCubeRotDY = v.rotDY;
    gSphereRez = v.rez;
    gShowGrid = v.grid;
    gProjection = v.projection;
    gLevelMode = v.level;
    gLevelYaw = v.levelYaw;
    gLevelPitch = v.levelPitch;
    gLevelRoll = v.levelRoll;
}

bool SameFrameOfView(const ViewState& a, const ViewState& b) {
    return a.fov == b.fov && a.rotX == b.rotX && a.rotY == b.rotY && a.rez == b.rez && a.grid == b.grid &&
           a.projection == b.projection && a.level == b.level && a.levelYaw == b.levelYaw &&
           a.levelPitch == b.levelPitch && a.levelRoll == b.levelRoll;
}

void ResetViewState(void) {
    PutViewState(ViewState{kFOVAtLoad, 0.0f, 0.0f, 0.0f, 0.0f, kSphereRezAtLoad, 0, kProjectionPerspective, 0, 0.0, 0.0,
                           0.0});
}
