#include "clock.h"

#include <time.h>

#include "test_seams.h"

// ---- State: the clocks set by tests (null: the system's) -------------------
// Set by PlatformSetUpTimeForTest and PlatformSetAbsoluteTimeForTest;
// ResetClockState gives the system's clocks back.
static AbsoluteTime (*gUpTimeForTest)(void);
static CFAbsoluteTime (*gAbsoluteTimeForTest)(void);

void ResetClockState(void) {
    gUpTimeForTest = nullptr;
    gAbsoluteTimeForTest = nullptr;
}

// Seconds from the Unix epoch to 1 January 2001 GMT.

static AbsoluteTime MonotonicNanoseconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (AbsoluteTime)ts.tv_sec * 1000000000ull + (AbsoluteTime)ts.tv_nsec;
}

AbsoluteTime UpTime(void) { return gUpTimeForTest ? gUpTimeForTest() : MonotonicNanoseconds(); }

// Unsigned, so left must be the later time; otherwise the difference wraps to a huge value.
AbsoluteTime SubAbsoluteFromAbsolute(AbsoluteTime left, AbsoluteTime right) { return left - right; }

Nanoseconds AbsoluteToNanoseconds(AbsoluteTime t) { return Nanoseconds{t}; }

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) {
    if (gAbsoluteTimeForTest) return gAbsoluteTimeForTest();
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Moves Unix time to the 2001 epoch: 978307201.5 becomes 1.5.
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9 - kCFAbsoluteTimeIntervalSince1970;
}

// Reads the clock directly, so a replaced UpTime does not affect it.
double PlatformNowSeconds(void) { return MonotonicNanoseconds() * 1e-9; }

void PlatformSetUpTimeForTest(AbsoluteTime (*fn)(void)) { gUpTimeForTest = fn; }
void PlatformSetAbsoluteTimeForTest(CFAbsoluteTime (*fn)(void)) { gAbsoluteTimeForTest = fn; }
