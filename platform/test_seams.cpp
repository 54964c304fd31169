// The platform layer's test seams, reset together.
#include "test_seams.h"

#include "agl.h"
#include "bundle.h"
#include "clock.h"
#include "debug.h"
#include "faults.h"
#include "input.h"
#include "netif.h"
#include "window_system.h"

void PlatformResetForTest(void) {
    PlatformSetRendererFiguresForTest(false, 0, 0);
    // Null hands each of these five seams back to the real thing. Nothing is saved first, so an
    // override made by an outer test is dropped too, not restored.
    PlatformSetUpTimeForTest(nullptr);
    PlatformSetAbsoluteTimeForTest(nullptr);
    PlatformSetAlertCaptureForTest(nullptr);
    PlatformSetInputForTest(nullptr);
    PlatformSetBundlePathForTest(nullptr);
    PlatformSetNetworkForTest(-1);
    PlatformSelectVideo(kPlatformVideoOnScreen);
    PlatformDisarmAllFaults();
}
