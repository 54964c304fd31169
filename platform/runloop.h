// The one run loop of the platform layer: timers, window events and I/O
// sources, all on the calling thread. Timers fire only while a loop runs.
#pragma once

#include "platform_types.h"

typedef struct OpaqueEventLoopRef* EventLoopRef;
typedef struct OpaqueEventLoopTimerRef* EventLoopTimerRef;
typedef double EventTimerInterval;
typedef void (*EventLoopTimerProcPtr)(EventLoopTimerRef timer, void* userData);
typedef EventLoopTimerProcPtr EventLoopTimerUPP;

#define kEventDurationForever (-1.0)

EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr proc);
EventLoopRef GetCurrentEventLoop(void);
OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval firstDelay,
                               EventTimerInterval interval, EventLoopTimerUPP proc,
                               void* userData, EventLoopTimerRef* outTimer);
OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer);
OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef timer, EventTimerInterval nextFire);

void RunApplicationEventLoop(void);
void QuitApplicationEventLoop(void);
OSStatus RunAppModalLoopForWindow(WindowRef window);
OSStatus QuitAppModalLoopForWindow(WindowRef window);

// A source polled on every pass of a running loop (window events, HTTP).
// It must not block longer than maxWait seconds.
typedef void (*RunLoopSourceProc)(void* info, double maxWait);
void RunLoopAddSource(RunLoopSourceProc proc, void* info);
void RunLoopRemoveSource(RunLoopSourceProc proc, void* info);

// Number of loops running now (0 outside any loop).
int RunLoopDepth(void);
// Number of timers installed (for leak checks in tests).
int RunLoopTimerCount(void);
