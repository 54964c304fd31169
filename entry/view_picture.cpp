// Continue for a host that asks for a picture of a view: the frame drawn
// offscreen at the host's size and handed to it through its view-picture
// suite, in place of the preview window's modal loop.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "entry/entry.h"
#include "platform/log.h"
#include "render/projection.h"
#include "render/render.h"
#include "render/view_state.h"
#include "window/window.h"

static const OrbiViewPictureSuite1* AcquireViewPictureSuite(void) {
    const OrbiViewPictureSuite1* pictures = static_cast<const OrbiViewPictureSuite1*>(
        AcquireHostSuite(kOrbiViewPictureSuiteName, kOrbiViewPictureSuiteVersion1));
    if (pictures && (!pictures->GetViewRequest || !pictures->PutViewPicture)) {
        ReleaseHostSuite(kOrbiViewPictureSuiteName, kOrbiViewPictureSuiteVersion1);
        return nullptr;
    }
    return pictures;
}

// The view asked for, as the view state has it: the pitch kept between the
// poles and the field of view within its limits, as the keys keep them. A
// figure that is no number takes the start view's, so that no later preview
// inherits it.
static void SetViewState(const OrbiViewRequest& request) {
    const bool given = request.hasView != 0;
    ViewState view = TakeViewState();
    view.rotY = given && isfinite(request.yaw) ? request.yaw : 0.0f;
    view.rotX = given && isfinite(request.pitch) ? request.pitch : 0.0f;
    if (view.rotX < kPitchMin) view.rotX = kPitchMin;
    if (view.rotX > kPitchMax) view.rotX = kPitchMax;
    view.projection = request.projection < kProjectionCount ? request.projection : (uint8_t)kProjectionPerspective;
    view.fov = given && !isnan(request.fieldOfView) ? ClampedFOV(request.fieldOfView, ProjectionFOVMax(view.projection))
                                                    : kFOVAtLoad;
    view.grid = 0;
    PutViewState(view);
}

static void DrawAndHandOver(const OrbiViewPictureSuite1* pictures) {
    OrbiViewRequest request = {0, 0.0f, 0.0f, kFOVAtLoad, 0, 0, 0};
    pictures->GetViewRequest(&request);
    const int32_t width = request.width, height = request.height;
    PlatformLog("drawing view picture %d x %d...\n", (int)width, (int)height);
    if (width <= 0 || height <= 0 || !gAGLContext) {
        PlatformLogLine(gAGLContext ? "DrawViewPicture: no picture of that size" : "DrawViewPicture: no GL context");
        return;
    }
    uint8_t* pixels = static_cast<uint8_t*>(malloc((size_t)width * height * 3));
    if (!pixels) {
        PlatformLogLine("DrawViewPicture: out of memory");
        return;
    }
    SetViewState(request);
    if (OGL_DrawOffscreenPicture(width, height, pixels)) {
        OSErr err = pictures->PutViewPicture(pixels, width, height, width * 3);
        if (err != noErr) *gResult = err;
    } else {
        PlatformLogLine("DrawViewPicture: the frame could not be drawn offscreen");
    }
    free(pixels);
}

bool HostWantsViewPicture(void) {
    const OrbiViewPictureSuite1* pictures = AcquireViewPictureSuite();
    if (pictures) ReleaseHostSuite(kOrbiViewPictureSuiteName, kOrbiViewPictureSuiteVersion1);
    return pictures != nullptr;
}

bool DrawViewPictureForHost(void) {
    const OrbiViewPictureSuite1* pictures = AcquireViewPictureSuite();
    if (!pictures) return false;
    DisposeProgressBar();
    DrawAndHandOver(pictures);
    ReleaseHostSuite(kOrbiViewPictureSuiteName, kOrbiViewPictureSuiteVersion1);
    return true;
}
