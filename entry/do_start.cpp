// Start: the preview window, its GL context, event handler and timer made,
// then the document read into the section textures.
#include <stdio.h>

#include "acquire/acquire.h"
#include "entry/entry.h"
#include "platform/log.h"
#include "platform/trace.h"
#include "platform/window_system.h"
#include "render/render.h"
#include "window/window.h"

void DoStart(void) {
    PlatformTrace("start");
    MarkStartComplete(false);
    if (!TakeDocumentSizes()) return;

    // A Start without a Finish after it left its window, context and textures.
    ReleaseFilterRunObjects();

    // A picture for the host is drawn offscreen whatever display is set:
    // one that does not answer must not stop it.
    if (HostWantsViewPicture()) PlatformSelectVideo(kPlatformVideoOffscreen);
    // Nobody could see the preview, let alone close it.
    if (!PlatformInitVideo()) {
        PlatformLog("DoStart: %s\n", PlatformVideoProblem());
        ReportStartFailure(filterBadParameters, PlatformVideoProblem());
        return;
    }
    if (const OSStatus err = OpenPreviewWindow()) {
        // Out of memory says so; any other failure is the display's.
        ReportStartFailure(err == memFullErr ? memFullErr : filterBadParameters, "the preview window could not be made");
        return;
    }
    PlatformTrace("window-shown");
    if (OGL_InitDrawContext(gPreviewWindow) != 0) {
        ReportStartFailure(filterBadParameters, "the preview's OpenGL context could not be made");
        return;
    }
    PlatformTrace("gl-context");
    if (InstallPreviewWindowHandlerAndTimer() != noErr) {
        ReportStartFailure(filterBadParameters, "the preview window's event handler could not be installed");
        return;
    }
    OGL_StartSectionUploads();

    if (ReadDocumentIntoTextures(kProgressBar)) MarkStartComplete(true);
}
