// Every module's state back to its load value, so that a test starts from a
// plug-in as freshly loaded, whatever the test before it left.
#include <string.h>

#include "acquire/acquire.h"
#include "entry/entry.h"
#include "platform/test_seams.h"
#include "render/projection.h"
#include "render/render.h"
#include "render/view_state.h"
#include "update/update.h"
#include "window/window.h"

void ResetModuleStateForTest(void) {
    // What a filter run made, released as Finish releases it.
    ReleaseFilterRunObjects();
    PlatformResetForTest();

    ResetHostCallsState();

    gTileWidth = gTileHeight = 0;
    gFilterRect = VRect{0, 0, 0, 0};
    gImageWidth = gImageHeight = 0;
    gNumTilesWide = gNumTilesHigh = 0;
    gCompBuffHeight = gImageYOffset = gNumPlanes = 0;
    gOutRect = VRect{0, 0, 0, 0};
    gCompositeImageRect = Rect{0, 0, 0, 0};
    gProgress_complete = gProgress_total = 0;
    gStartComplete = false;

    gWindowAspectRatio = 1.0f;
    gFramesPerSecond = gFramesPerSecondFrac = 0.0f;
    gGDevice = nullptr;
    gDisableTextureCompression = 1;
    gSupportsCompression = 0;
    gNonPower2 = 1;
    gMaxTextureSizeH = gMaxTextureSizeV = kTextureSizeAtLoad;
    gTextureWidth = gTextureHeight = kTextureSizeAtLoad;

    gFOV = kFOVAtLoad;
    gCubeRotX = gCubeRotY = 0.0f;
    gCubeRotDX = gCubeRotDY = 0.0f;
    gSphereRez = kSphereRezAtLoad;
    gShowGrid = 0;
    gProjection = kProjectionPerspective;
    memset(gKeymap, 0, sizeof gKeymap);

    // The receive buffer stays: it lives as long as the plug-in, and a test
    // may have lent its own.
    memset(&gGamePrefs, 0, sizeof gGamePrefs);
    memset(&gPrefsFolderFSRef, 0, sizeof gPrefsFolderFSRef);
    gPrefsFilePath[0] = 0;
    gHTTPBufferDownloadIndex = gHTTPDataParseIndex = 0;
    gSuccessfulHTTPDownload = gTimedOut = 0;
    DownloadSetTimeoutsForTest(0, 0);
}
