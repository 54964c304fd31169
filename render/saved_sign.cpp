// The sign that S saved the view: the frame flashes white and fades back
// within a moment, drawn over the sphere and never into the saved picture.
#include <GL/gl.h>

#include "platform/clock.h"
#include "render/render.h"

static const double kSignSeconds = 0.6;

// ---- State: the sign -------------------------------------------------------
// On from OGL_StartSavedSign until the first frame after it has faded.
// ResetSavedSignState for tests.
static bool gSignOn;
static AbsoluteTime gSignSince;

void ResetSavedSignState(void) {
    gSignOn = false;
    gSignSince = 0;
}

void OGL_StartSavedSign(void) {
    gSignOn = true;
    gSignSince = UpTime();
}

bool OGL_SavedSignShowing(void) { return gSignOn; }

void OGL_DrawSavedSign(void) {
    if (!gSignOn) return;
    const double t = (double)AbsoluteToNanoseconds(UpTime() - gSignSince).value * 1e-9;
    if (t >= kSignSeconds) {
        gSignOn = false;  // this frame is the first without it
        return;
    }
    const float fade = (float)(1.0 - t / kSignSeconds);
    int32_t width = 0, height = 0;
    OGL_FrameSize(&width, &height);
    if (width <= 0 || height <= 0) return;

    OGL_BeginOverlay(width, height);
    const float w = (float)width, h = (float)height, b = 8.0f;
    glBegin(GL_QUADS);
    glColor4f(1.0f, 1.0f, 1.0f, 0.4f * fade);  // the wash
    glVertex2f(0, 0), glVertex2f(w, 0), glVertex2f(w, h), glVertex2f(0, h);
    glColor4f(1.0f, 1.0f, 1.0f, 0.9f * fade);  // the frame
    glVertex2f(0, 0), glVertex2f(w, 0), glVertex2f(w, b), glVertex2f(0, b);
    glVertex2f(0, h - b), glVertex2f(w, h - b), glVertex2f(w, h), glVertex2f(0, h);
    glVertex2f(0, b), glVertex2f(b, b), glVertex2f(b, h - b), glVertex2f(0, h - b);
    glVertex2f(w - b, b), glVertex2f(w, b), glVertex2f(w, h - b), glVertex2f(w - b, h - b);
    glEnd();
    OGL_EndOverlay();
}
