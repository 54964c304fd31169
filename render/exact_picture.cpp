// The exact view at rest: a picture of the view the host drew from the
// document's own pixels, shown in place of the sections' frame for as long as
// the view and the frame's size are the ones it was drawn for. Any other
// frame (the view moving) is the sections' again. Drawn with glDrawPixels:
// the window may be larger than the textures this GL affords.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <stdlib.h>

#include "platform/trace.h"
#include "render/render.h"
#include "render/view_state.h"

// ---- State: the exact picture shown at rest ----------------------------------
// Put by the window's rest tick (OGL_PutExactPicture), dropped when the view
// moves away for good, a re-read or D (OGL_DropExactPicture); a run's, released
// with the run's objects. With tracing on, the trace clock at the rest it was
// made for and whether its first showing was marked. ResetExactPictureState
// for tests.
static uint8_t* gExactRGB;
static int32_t gExactWidth, gExactHeight;
static ViewState gExactView;
static long long gExactRestAt;
static bool gExactDrawn, gExactShownMarked;

void ResetExactPictureState(void) { OGL_DropExactPicture(); }

void OGL_PutExactPicture(uint8_t* rgb, int32_t width, int32_t height, const ViewState& view, long long restAt) {
    OGL_DropExactPicture();
    gExactRGB = rgb;
    gExactWidth = width, gExactHeight = height, gExactView = view;
    gExactRestAt = restAt;
}

void OGL_DropExactPicture(void) {
    free(gExactRGB);
    gExactRGB = nullptr;
    gExactWidth = gExactHeight = 0;
    gExactRestAt = 0;
    gExactDrawn = gExactShownMarked = false;
}

void OGL_MarkExactPictureShown(void) {
    if (!gExactDrawn || gExactShownMarked) return;
    gExactShownMarked = true;
    PlatformTraceSpan("rest-shown", gExactRestAt);
}

bool OGL_ExactPictureHeld(void) { return gExactRGB != nullptr; }

bool OGL_DrawExactPictureIfCurrent(void) {
    if (!gExactRGB || !SameFrameOfView(gExactView, TakeViewState())) return false;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] != gExactWidth || viewport[3] != gExactHeight) return false;
    glUseProgram(0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);  // a texture on would be applied to the pixels
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Top row first: from the top left corner downwards (a window position,
    // which no clipping makes invalid).
    glWindowPos2i(0, gExactHeight);
    glPixelZoom(1.0f, -1.0f);
    GLint unpack = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glDrawPixels(gExactWidth, gExactHeight, GL_RGB, GL_UNSIGNED_BYTE, gExactRGB);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
    glPixelZoom(1.0f, 1.0f);
    gExactDrawn = true;
    return true;
}
