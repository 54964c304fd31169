// Every module's state back to its load value, so that a test starts from a
// plug-in as freshly loaded, whatever the test before it left. Each module
// resets its own block; this only calls them, lowest folder first.
#include "acquire/acquire.h"
#include "entry/entry.h"
#include "platform/test_seams.h"
#include "render/render.h"
#include "render/view_state.h"
#include "update/update.h"
#include "window/window.h"

void ResetModuleStateForTest(void) {
    // What a filter run made, released as Finish releases it.
    ReleaseFilterRunObjects();
    // The platform layer's seams, each file's Reset...State in turn; its
    // other state goes with its objects or lives for the process.
    PlatformResetForTest();

    ResetHostCallsState();

    ResetGLContextState();
    ResetTextureLimitsState();
    ResetSectionTexturesState();
    ResetViewState();
    ResetSavedSignState();
    ResetReadoutLabelState();
    ResetExactPictureState();

    ResetDocumentReaderState();

    ResetPreviewWindowState();
    ResetProgressState();
    ResetNavigationState();
    ResetRereadState();
    ResetSharpViewState();
    ResetCompanionState();
    ResetExposureKeysState();
    ResetPixelReadoutState();
    ResetLevelModeState();

    // The receive buffer stays: it lives as long as the plug-in, and a test
    // may have lent its own.
    ResetPrefsState();
    ResetDownloadState();
    ResetUpdateCheckState();
}
