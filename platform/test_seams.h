// Every test seam of the platform layer back to the real thing at once, for a
// test's tear-down: renderer figures, clocks, alerts, input, the bundle's
// folder, the network, the video choice and the armed faults. Each is its
// file's Reset...State, beside the file's state block.
#pragma once

void PlatformResetForTest(void);

void ResetAGLState(void);
void ResetAlertsState(void);
void ResetBundleState(void);
void ResetClockState(void);
void ResetDisplayState(void);
void ResetFaultsState(void);
void ResetInputState(void);
void ResetNetworkState(void);
