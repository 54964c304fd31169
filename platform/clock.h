// Monotonic and absolute time.
#pragma once

#include "platform_types.h"

typedef uint64_t AbsoluteTime;  // nanoseconds on the monotonic clock
typedef struct Nanoseconds { uint64_t value; } Nanoseconds;
typedef double CFAbsoluteTime;  // seconds since 1 January 2001 GMT
// Unix time = CFAbsoluteTime + this.
constexpr double kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

AbsoluteTime UpTime(void);
AbsoluteTime SubAbsoluteFromAbsolute(AbsoluteTime left, AbsoluteTime right);
Nanoseconds AbsoluteToNanoseconds(AbsoluteTime t);
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

// Monotonic seconds, for the run loop's timers.
double PlatformNowSeconds(void);

// Test seams: a non-null function replaces the clock.
void PlatformSetUpTimeForTest(AbsoluteTime (*fn)(void));
void PlatformSetAbsoluteTimeForTest(CFAbsoluteTime (*fn)(void));
