// Following the document: with the host's re-read suite, the open preview
// reads the document again when the host says it changed (asked on every idle
// tick and when the window gets the focus back) or the user presses R, into
// the same window at the same view. What was on screen stays until the new
// textures are whole: a re-read that fails leaves the last picture and says
// why in one line. A host without the suite gets the first reading only.
#include <GL/gl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acquire/acquire.h"
#include "hostcalls/hostcalls.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/log.h"
#include "render/render.h"
#include "window/window.h"

// ---- State: following the document -------------------------------------------
// Set while Continue's modal loop runs (Begin/EndFollowingDocument); the
// re-read under way by RereadDocument, with the keys pressed during it.
// ResetRereadState for tests.
static const OrbiRereadSuite1* gRereadSuite;  // the host's suite, held
static bool gRereading;
static AbsoluteTime gRereadStartedAt;
// How long the last reading took (Start's, then each re-read's): one that
// took longer than the bar's delay has the next show its bar from its start.
static uint64_t gLastReadingNanoseconds;
enum { kMostRereadKeyPresses = 64 };
static PlatformKeyPress gRereadKeyPresses[kMostRereadKeyPresses];
static int gRereadKeyPressCount;
static bool gRereadStopped;  // Space or Escape: the preview is left at once
static bool gRereadAsked;    // R: read on the next tick
// The picture on screen once RereadDocument has taken it (null before): the
// one drawn under the bar while the new one is read.
static const DocumentState* gRereadLastPicture;

void ResetRereadState(void) {
    gRereadSuite = nullptr;
    gRereading = false;
    gRereadStartedAt = 0;
    gLastReadingNanoseconds = 0;
    gRereadKeyPressCount = 0;
    gRereadStopped = false;
    gRereadAsked = false;
    gRereadLastPicture = nullptr;
}

// A re-read shorter than this shows no bar: the picture just changes.
static const uint64_t kRereadBarDelayNanoseconds = 300000000;

void BeginFollowingDocument(void) {
    gRereadSuite = nullptr;
    const OrbiRereadSuite1* reread =
        static_cast<const OrbiRereadSuite1*>(AcquireHostSuite(kOrbiRereadSuiteName, kOrbiRereadSuiteVersion1));
    if (!reread) return;
    if (!reread->DocumentChanged || !reread->BeginReread || !reread->EndReread) {
        ReleaseHostSuite(kOrbiRereadSuiteName, kOrbiRereadSuiteVersion1);
        return;
    }
    gRereadSuite = reread;
    PlatformTakeWindowFocusGained(gPreviewWindow);  // the window's first focus is no return to it
    // Start's reading, from its first step to the preview.
    gLastReadingNanoseconds = gProgress_beganAt ? UpTime() - gProgress_beganAt : 0;
}

void EndFollowingDocument(void) {
    if (!gRereadSuite) return;
    gRereadSuite = nullptr;
    ReleaseHostSuite(kOrbiRereadSuiteName, kOrbiRereadSuiteVersion1);
}

bool FollowingDocument(void) { return gRereadSuite != nullptr; }

// The keys pressed since the last look, kept for after the re-read; Space or
// Escape stops it.
static void TakeRereadKeyPresses(void) {
    PlatformKeyPress presses[kMostRereadKeyPresses];
    const int n = PlatformTakeKeyPresses(presses, kMostRereadKeyPresses);
    for (int i = 0; i < n; i++) {
        if (KeyLeavesPreview(presses[i].keyCode)) gRereadStopped = true;
        if (gRereadKeyPressCount < kMostRereadKeyPresses) gRereadKeyPresses[gRereadKeyPressCount++] = presses[i];
    }
}

// The frame on screen drawn again, from the last picture's textures (the new
// ones are not whole yet), and read back for the bar to be drawn over.
static void PutLastPictureUnderBar(void) {
    int32_t width = 0, height = 0;
    OGL_FrameSize(&width, &height);
    if (!gAGLContext || width <= 0 || height <= 0) return;
    uint8_t* rgba = static_cast<uint8_t*>(malloc((size_t)width * height * 4));
    if (!rgba) return;
    const DocumentState reading = TakeDocumentState();
    if (gRereadLastPicture) PutDocumentState(*gRereadLastPicture);
    OGL_DrawFrame();
    const bool read = OGL_ReadFrame(width, height, rgba);
    PutDocumentState(reading);
    if (read) PlatformSetControlsBackdrop(gPreviewWindow, rgba, width, height);
    free(rgba);
}

static void ShowRereadProgress(void) {
    if (gProgressControl || !gPreviewWindow) return;
    // Centred in the window as it is now, the size Start's bar has.
    Rect content = {0, 0, 600, 800};
    GetWindowBounds(gPreviewWindow, kWindowContentRgn, &content);
    const int h = (content.right - content.left) / 2, v = (content.bottom - content.top) / 2;
    const Rect bar = {(int16_t)(v - 5), (int16_t)(h - 150), (int16_t)(v + 5), (int16_t)(h + 150)};
    if (CreateProgressBarControl(gPreviewWindow, &bar, 0, 0, 100, false, &gProgressControl) != noErr) {
        gProgressControl = nullptr;
        return;
    }
    SetControlMaximum(gProgressControl, (int16_t)(gProgress_total > 0 ? gProgress_total : 100));
    SetControlValue(gProgressControl, (int16_t)gProgress_complete);
    ShowControl(gProgressControl);
    PutLastPictureUnderBar();
    DrawControls(gPreviewWindow);
    QDFlushPortBuffer(GetWindowPort(gPreviewWindow), nullptr);
}

void ShowRereadProgressWhenDue(void) {
    if (!gRereading) return;
    TakeRereadKeyPresses();
    // Stopped: the reading ends at its next step.
    if (gRereadStopped) *gResult = userCanceledErr;
    if (UpTime() - gRereadStartedAt >= kRereadBarDelayNanoseconds) ShowRereadProgress();
}

// The last picture's textures, once the new ones are whole.
static void DeleteTextures(uint32_t* names) {
    for (int i = 0; i < kNumSections; i++) {
        if (names[i]) glDeleteTextures(1, &names[i]);
        names[i] = 0;
    }
}

static void RereadDocument(void) {
    char reason[256] = "";
    const int16_t continueResult = *gResult;  // the preview goes on whatever happens here
    PlatformLogLine("Reading the document again...");
    // Timed from here: the host's opening may read the file's first rows.
    gRereading = true;
    gRereadStartedAt = UpTime();
    gRereadStopped = false;
    gRereadKeyPressCount = 0;
    PlatformTakeKeyPresses(nullptr, 0);  // the presses before it were the ticks'
    gProgress_complete = gProgress_total = 0;
    if (gLastReadingNanoseconds >= kRereadBarDelayNanoseconds) ShowRereadProgress();
    OSErr err = gRereadSuite->BeginReread(reason, (int32_t)sizeof reason);
    reason[sizeof reason - 1] = 0;
    bool ok = false;
    DocumentState last = TakeDocumentState();
    gRereadLastPicture = &last;
    ShowRereadProgressWhenDue();
    if (gRereadStopped && err == noErr) {
        err = userCanceledErr;
        gRereadSuite->EndReread(err, reason, (int32_t)sizeof reason);
    } else if (err == noErr) {
        ClearStartFailureReason();
        if (TakeDocumentSizes()) {
            ForgetSectionTextures();  // kept in last until the new ones are whole
            ok = ReadDocumentIntoTextures(kProgressBar) && !gRereadStopped;
            if (!ok) err = *gResult != noErr ? (OSErr)*gResult : (OSErr)filterBadParameters;
            ReleaseCompositeImage();
        } else {
            err = *gResult != noErr ? (OSErr)*gResult : (OSErr)filterBadParameters;
        }
        if (!ok && !reason[0] && StartFailureReason()[0]) snprintf(reason, sizeof reason, "%s", StartFailureReason());
        gRereadSuite->EndReread(ok ? (OSErr)noErr : err, reason, (int32_t)sizeof reason);
        reason[sizeof reason - 1] = 0;
    }
    DisposeProgressBar();  // and the picture under it
    gRereadLastPicture = nullptr;
    TakeRereadKeyPresses();
    gRereading = false;
    gLastReadingNanoseconds = UpTime() - gRereadStartedAt;
    if (ok) {
        DeleteTextures(last.textures.names);
        ForgetSharpView();  // the picture at rest is made again from the document read now
        PlatformLogLine("The document was read again.");
    } else {
        // The new textures made so far go; the last picture's come back.
        if (memcmp(gTextureNames, last.textures.names, sizeof gTextureNames) != 0) OGL_DeleteSectionTextures();
        PutDocumentState(last);
        if (gRereadStopped)
            PlatformLogLine("The reading was stopped; the last picture stays.");
        else
            PlatformLog("The document could not be read again (%d): %s; the last picture stays.\n", (int)err,
                        reason[0] ? reason : "no reason given");
    }
    *gResult = continueResult;
    ForgetDrawnFrame();
    if (gRereadStopped) {
        LeavePreview();
        return;
    }
    // The keys pressed while it read act now, each in turn.
    ActOnKeyPressesAlone(gRereadKeyPresses, gRereadKeyPressCount);
    gRereadKeyPressCount = 0;
}

void FollowDocumentOnTick(void) {
    if (!gRereadSuite || gRereading) return;
    const bool focused = PlatformTakeWindowFocusGained(gPreviewWindow);
    const bool asked = gRereadAsked;
    gRereadAsked = false;
    if (gRereadSuite->DocumentChanged(asked ? kOrbiRereadAsked : focused ? kOrbiRereadFocus : kOrbiRereadTick) ||
        asked)
        RereadDocument();
}

// Read on the next tick, before its keys: the keys pressed while it reads
// then act after it, in turn, as the tick's own would.
void ReadAgain(void) {
    if (gRereadSuite && !gRereading) gRereadAsked = true;
}
