// Every test seam of the platform layer back to the real thing at once, for a
// test's tear-down: renderer figures, clocks, alerts, input, the bundle's
// folder, the network, the video choice and the armed faults.
#pragma once

void PlatformResetForTest(void);
