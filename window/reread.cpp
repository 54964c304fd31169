// Following the document: with the host's re-read suite, the open preview
// reads the document again when the host says it changed (asked on every idle
// tick and when the window gets the focus back) or the user presses R, into
// the same window at the same view. What was on screen stays until the new
// textures are whole: a re-read that fails leaves the last picture and says
// why in one line. A host without the suite gets the first reading only.
#include <GL/gl.h>
#include <stdio.h>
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
// re-read under way by RereadDocument. ResetRereadState for tests.
static const OrbiRereadSuite1* gRereadSuite;  // the host's suite, held
static bool gRereading;
static AbsoluteTime gRereadStartedAt;

void ResetRereadState(void) {
    gRereadSuite = nullptr;
    gRereading = false;
    gRereadStartedAt = 0;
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
}

void EndFollowingDocument(void) {
    if (!gRereadSuite) return;
    gRereadSuite = nullptr;
    ReleaseHostSuite(kOrbiRereadSuiteName, kOrbiRereadSuiteVersion1);
}

bool FollowingDocument(void) { return gRereadSuite != nullptr; }

void ShowRereadProgressWhenDue(void) {
    if (!gRereading || gProgressControl || !gPreviewWindow ||
        UpTime() - gRereadStartedAt < kRereadBarDelayNanoseconds)
        return;
    // Centred in the window as it is now, the size Start's bar has.
    Rect content = {0, 0, 600, 800};
    GetWindowBounds(gPreviewWindow, kWindowContentRgn, &content);
    const int h = (content.right - content.left) / 2, v = (content.bottom - content.top) / 2;
    const Rect bar = {(int16_t)(v - 5), (int16_t)(h - 150), (int16_t)(v + 5), (int16_t)(h + 150)};
    if (CreateProgressBarControl(gPreviewWindow, &bar, 0, 0, 100, false, &gProgressControl) != noErr) {
        gProgressControl = nullptr;
        return;
    }
    SetControlMaximum(gProgressControl, (int16_t)gProgress_total);
    SetControlValue(gProgressControl, (int16_t)gProgress_complete);
    ShowControl(gProgressControl);
    DrawControls(gPreviewWindow);
    QDFlushPortBuffer(GetWindowPort(gPreviewWindow), nullptr);
}

// What a re-read overwrites and a failed one puts back.
struct ReadDocumentState {
    int32_t tileWidth, tileHeight;
    VRect filterRect;
    int32_t imageWidth, imageHeight, tilesWide, tilesHigh, compBuffHeight, imageYOffset, planes;
    int32_t textureWidth, textureHeight;
    uint32_t textureNames[kNumSections];
};

static ReadDocumentState TakeReadState(void) {
    ReadDocumentState s;
    s.tileWidth = gTileWidth;
    s.tileHeight = gTileHeight;
    s.filterRect = gFilterRect;
    s.imageWidth = gImageWidth;
    s.imageHeight = gImageHeight;
    s.tilesWide = gNumTilesWide;
    s.tilesHigh = gNumTilesHigh;
    s.compBuffHeight = gCompBuffHeight;
    s.imageYOffset = gImageYOffset;
    s.planes = gNumPlanes;
    s.textureWidth = gTextureWidth;
    s.textureHeight = gTextureHeight;
    memcpy(s.textureNames, gTextureNames, sizeof s.textureNames);
    return s;
}

static void PutReadState(const ReadDocumentState& s) {
    gTileWidth = s.tileWidth;
    gTileHeight = s.tileHeight;
    gFilterRect = s.filterRect;
    gImageWidth = s.imageWidth;
    gImageHeight = s.imageHeight;
    gNumTilesWide = s.tilesWide;
    gNumTilesHigh = s.tilesHigh;
    gCompBuffHeight = s.compBuffHeight;
    gImageYOffset = s.imageYOffset;
    gNumPlanes = s.planes;
    gTextureWidth = s.textureWidth;
    gTextureHeight = s.textureHeight;
    memcpy(gTextureNames, s.textureNames, sizeof gTextureNames);
}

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
    OSErr err = gRereadSuite->BeginReread(reason, (int32_t)sizeof reason);
    reason[sizeof reason - 1] = 0;
    bool ok = false;
    ReadDocumentState last = TakeReadState();
    if (err == noErr) {
        ClearStartFailureReason();
        if (TakeDocumentSizes()) {
            memset(gTextureNames, 0, sizeof gTextureNames);
            gRereading = true;
            gRereadStartedAt = UpTime();
            ok = ReadDocumentIntoTextures(kProgressBar);
            gRereading = false;
            if (!ok) err = *gResult != noErr ? (OSErr)*gResult : (OSErr)filterBadParameters;
            ReleaseCompositeImage();
            DisposeProgressBar();
        } else {
            err = *gResult != noErr ? (OSErr)*gResult : (OSErr)filterBadParameters;
        }
        if (!ok && !reason[0] && StartFailureReason()[0]) snprintf(reason, sizeof reason, "%s", StartFailureReason());
        gRereadSuite->EndReread(ok ? (OSErr)noErr : err, reason, (int32_t)sizeof reason);
        reason[sizeof reason - 1] = 0;
    }
    if (ok) {
        DeleteTextures(last.textureNames);
        PlatformLogLine("The document was read again.");
    } else {
        // The new textures made so far go; the last picture's come back.
        if (memcmp(gTextureNames, last.textureNames, sizeof gTextureNames) != 0) DeleteTextures(gTextureNames);
        PutReadState(last);
        PlatformLog("The document could not be read again (%d): %s; the last picture stays.\n", (int)err,
               reason[0] ? reason : "no reason given");
    }
    *gResult = continueResult;
    ForgetDrawnFrame();
}

void FollowDocumentOnTick(void) {
    if (!gRereadSuite || gRereading) return;
    const bool focused = PlatformTakeWindowFocusGained(gPreviewWindow);
    if (gRereadSuite->DocumentChanged(focused ? kOrbiRereadFocus : kOrbiRereadTick)) RereadDocument();
}

void ReadAgain(void) {
    if (!gRereadSuite || gRereading) return;
    gRereadSuite->DocumentChanged(kOrbiRereadAsked);
    RereadDocument();
}
