// The level mode's rotation and the horizon line drawn over the frame.
#define GL_GLEXT_PROTOTYPES 1
#include "render/level.h"

#include <GL/gl.h>
#include <math.h>

#include "render/projection.h"
#include "render/render.h"
#include "render/view_state.h"

static const double kDegree = M_PI / 180.0;

void LevelMatrix(double yaw, double pitch, double roll, double m[9]) {
    // The view's turn (pitch about x after yaw about y, inverted), then the
    // roll about the eye's axis.
    const double p = pitch * kDegree, y = yaw * kDegree, r = -roll * kDegree;
    const double cp = cos(p), sp = sin(p), cy = cos(y), sy = sin(y), cr = cos(r), sr = sin(r);
    const double e[9] = {cy, sp * sy, -cp * sy, 0.0, cp, sp, sy, -sp * cy, cp * cy};
    const double z[9] = {cr, -sr, 0.0, sr, cr, 0.0, 0.0, 0.0, 1.0};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[3 * i + j] = e[3 * i] * z[j] + e[3 * i + 1] * z[3 + j] + e[3 * i + 2] * z[6 + j];
}

void LevelAnglesOfMatrix(const double m[9], double* yaw, double* pitch, double* roll) {
    // Column 2 is the view's without the roll (-cos p sin y, sin p, cos p cos y);
    // row 1 is (cos p sin r, cos p cos r, sin p).
    const double s = m[5] < -1.0 ? -1.0 : m[5] > 1.0 ? 1.0 : m[5];
    *pitch = asin(s) / kDegree;
    const double cp = sqrt(m[3] * m[3] + m[4] * m[4]);
    if (cp > 1e-12) {
        *yaw = atan2(-m[2], m[8]) / kDegree;
        *roll = -atan2(m[3], m[4]) / kDegree;
    } else {
        // Straight up or down: the roll is a yaw there.
        *yaw = atan2(m[6], m[0]) / kDegree;
        *roll = 0.0;
    }
    if (*yaw <= -180.0) *yaw += 360.0;
    if (*roll <= -180.0) *roll += 360.0;
}

bool LevelTurnsSphere(void) { return gLevelMode != 0; }

void LevelMatrixOfView(double m[9]) {
    if (LevelTurnsSphere()) {
        LevelMatrix(gLevelYaw, gLevelPitch, gLevelRoll, m);
        return;
    }
    for (int i = 0; i < 9; i++) m[i] = i % 4 == 0 ? 1.0 : 0.0;
}

// The shown equator in window pixels: each direction's angle off the view's
// axis placed at its projection's radius, as the frame places it; a strip
// broken where the projection sends it off to infinity.
void OGL_DrawHorizon(void) {
    if (!gAGLContext) return;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] <= 0 || viewport[3] <= 0) return;
    const double halfHeight = viewport[3] / 2.0;
    const double cx = viewport[0] + viewport[2] / 2.0, cy = viewport[1] + halfHeight;
    const uint8_t projection = gProjection < kProjectionCount ? gProjection : (uint8_t)kProjectionPerspective;
    const double fov = ClampedFOV(gFOV, ProjectionFOVMax(projection));
    const double k = halfHeight / ProjectionRadius(projection, fov * kDegree / 2.0);
    // World to eye: the camera's pitch about x after its yaw about y.
    const double p = gCubeRotX * kDegree, y = gCubeRotY * kDegree;
    const double cp = cos(p), sp = sin(p), cyaw = cos(y), syaw = sin(y);
    const double toEye[9] = {cyaw, 0.0, syaw, sp * syaw, cp, -sp * cyaw, -cp * syaw, sp, cp * cyaw};
    const double farthest = projection == kProjectionPerspective ? 89.5 * kDegree
                            : projection == kProjectionStereographic ? 175.0 * kDegree
                                                                      : M_PI;

    glUseProgram(0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_RECTANGLE_EXT);
    glDisable(GL_BLEND);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(viewport[0], viewport[0] + viewport[2], viewport[1], viewport[1] + viewport[3], -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    enum { kSteps = 720 };
    // A dark edge under a light line: seen on sky and on ground alike.
    for (int pass = 0; pass < 2; pass++) {
        glLineWidth(pass == 0 ? 3.0f : 1.0f);
        if (pass == 0) glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
        else glColor4f(1.0f, 0.85f, 0.0f, 1.0f);
        bool open = false;
        for (int i = 0; i <= kSteps; i++) {
            const double t = 2.0 * M_PI * i / kSteps, w[3] = {cos(t), 0.0, sin(t)};
            double e[3];
            for (int r = 0; r < 3; r++) e[r] = toEye[3 * r] * w[0] + toEye[3 * r + 1] * w[1] + toEye[3 * r + 2] * w[2];
            const double theta = acos(-e[2] < -1.0 ? -1.0 : -e[2] > 1.0 ? 1.0 : -e[2]);
            const double rho = sqrt(e[0] * e[0] + e[1] * e[1]);
            if (theta > farthest || rho <= 0.0) {
                if (open) glEnd();
                open = false;
                continue;
            }
            const double radius = ProjectionRadius(projection, theta) * k;
            if (!open) glBegin(GL_LINE_STRIP);
            open = true;
            glVertex2d(cx + radius * e[0] / rho, cy + radius * e[1] / rho);
        }
        if (open) glEnd();
    }
    glLineWidth(1.0f);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}
