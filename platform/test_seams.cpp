// The platform layer's test seams, reset together.
#include "test_seams.h"

void PlatformResetForTest(void) {
    ResetAGLState();
    ResetClockState();
    ResetAlertsState();
    ResetInputState();
    ResetBundleState();
    ResetNetworkState();
    ResetDisplayState();
    ResetFaultsState();
}
