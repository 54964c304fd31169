// The level mode's turn of the panorama and its horizon: the sphere shown
// turned by the level angles (gLevelYaw, gLevelPitch, gLevelRoll), with the
// sign conventions of the file host's --rotate, so that what the preview
// shows is what --rotate writes.
#pragma once

// The level rotation of yaw, pitch and roll (degrees), as rows of a 3x3
// matrix: the shown direction d (x towards longitude 0, y up, z towards
// longitude 90) shows the document's direction L d. It is the eye-to-sphere
// matrix of a view of yaw, pitch and roll (yaw 0 looks at longitude 270),
// the view's roll turning the camera clockwise; 0, 0, 0 leaves the panorama
// as it is.
void LevelMatrix(double yaw, double pitch, double roll, double m[9]);
// The angles of a rotation matrix: yaw and roll in (-180, 180], pitch in
// [-90, 90].
void LevelAnglesOfMatrix(const double m[9], double* yaw, double* pitch, double* roll);
// Whether the frame shows the panorama turned: the level mode on.
bool LevelTurnsSphere(void);
// The shown direction's turn into the document's (the identity outside the
// level mode).
void LevelMatrixOfView(double m[9]);
// The horizon of the panorama as levelled (the shown equator), over the
// frame drawn, in every projection; the context must be current.
void OGL_DrawHorizon(void);
