#include "runloop.h"

#include <time.h>

#include <algorithm>
#include <vector>

#include "clock.h"

struct OpaqueEventLoopTimerRef {
    double nextFire;  // monotonic seconds; < 0 means never
    double interval;  // 0 fires once
    EventLoopTimerUPP proc;
    void* userData;
    // Marked here rather than freed at once, since a firing pass may still hold the pointer.
    bool removed;
};

struct LoopFrame {
    WindowRef modalWindow;  // null for the application loop
    bool quit;
};

struct Source {
    RunLoopSourceProc proc;
    void* info;
};

// ---- State: the timers, the loops running and the event sources -----------
// Timers are installed and removed by their owners (a removed one is dropped
// once no firing walks the list: gFiringDepth), loops are pushed and popped
// by the loops themselves, sources added and removed by the window layer.
// Each empties as its owners release what they made: no reset.
static std::vector<OpaqueEventLoopTimerRef*> gTimers;
static std::vector<LoopFrame*> gLoops;
static std::vector<Source> gSources;
// Above 1 when a timer callback runs a loop that fires timers itself; marked timers are freed only
// at 0.
static int gFiringDepth;

// Longest sleep of one pass. With more than one source none may wait, so the
// pass polls them and sleeps this long at most; a sole source waits itself
// until the next timer, woken by its own input, so the loop sleeps instead of
// polling.
static const double kMaxPollWait = 0.005;
static const double kMaxIdleWait = 1.0;

EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr proc) { return proc; }

EventLoopRef GetCurrentEventLoop(void) {
    static int sMainLoop;
    return reinterpret_cast<EventLoopRef>(&sMainLoop);
}

OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval firstDelay,
                               EventTimerInterval interval, EventLoopTimerUPP proc, void* userData,
                               EventLoopTimerRef* outTimer) {
    if (!loop || !proc || !outTimer || firstDelay < 0 || interval < 0) return paramErr;
    auto* t = new OpaqueEventLoopTimerRef{PlatformNowSeconds() + firstDelay, interval, proc,
                                          userData, false};
    gTimers.push_back(t);
    *outTimer = t;
    return noErr;
}

static void CollectRemovedTimers(void) {
    if (gFiringDepth > 0) return;
    auto dead = std::remove_if(gTimers.begin(), gTimers.end(), [](OpaqueEventLoopTimerRef* t) {
        if (!t->removed) return false;
        delete t;
        return true;
    });
    gTimers.erase(dead, gTimers.end());
}

OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer) {
    // Looked up by address before any field is read, since a timer already collected has no fields
    // left to read.
    auto it = std::find(gTimers.begin(), gTimers.end(), timer);
    if (it == gTimers.end() || timer->removed) return paramErr;
    timer->removed = true;
    CollectRemovedTimers();
    return noErr;
}

OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef timer, EventTimerInterval nextFire) {
    auto it = std::find(gTimers.begin(), gTimers.end(), timer);
    if (it == gTimers.end() || timer->removed) return paramErr;
    // A negative delay parks the timer without removing it; a later call can start it again.
    timer->nextFire = nextFire < 0 ? -1.0 : PlatformNowSeconds() + nextFire;
    return noErr;
}

void RunLoopAddSource(RunLoopSourceProc proc, void* info) { gSources.push_back(Source{proc, info}); }

// A pass under way works on its own copy, so a source removed during it can still be called once
// more.
void RunLoopRemoveSource(RunLoopSourceProc proc, void* info) {
    gSources.erase(std::remove_if(gSources.begin(), gSources.end(),
                                  [&](const Source& s) { return s.proc == proc && s.info == info; }),
                   gSources.end());
}

int RunLoopDepth(void) { return (int)gLoops.size(); }

int RunLoopTimerCount(void) {
    int n = 0;
    for (auto* t : gTimers) n += !t->removed;
    return n;
}

static void FireDueTimers(LoopFrame* frame) {
    double now = PlatformNowSeconds();
    gFiringDepth++;
    // Index loop: callbacks may install timers, which only appends.
    for (size_t i = 0; i < gTimers.size() && !frame->quit; i++) {
        OpaqueEventLoopTimerRef* t = gTimers[i];
        if (t->removed || t->nextFire < 0 || t->nextFire > now) continue;
        // Rescheduled before the callback, so that a loop run inside the callback does not find
        // the same timer still due.
        if (t->interval > 0) {
            t->nextFire += t->interval;
            // With an interval of 0.1, a timer due at 5.0 and fired at 5.03 is next due at 5.1;
            // fired at 5.35 it is next due at 5.45, the missed turns dropped.
            if (t->nextFire <= now) t->nextFire = now + t->interval;  // do not catch up
        } else {
            // Spent but still listed: it can be given a new fire time, and it counts as a timer
            // until removed.
            t->nextFire = -1.0;
        }
        t->proc(t, t->userData);
    }
    gFiringDepth--;
    CollectRemovedTimers();
}

static double SecondsToNextTimer(double wait) {
    double now = PlatformNowSeconds();
    for (auto* t : gTimers) {
        if (t->removed || t->nextFire < 0) continue;
        wait = std::min(wait, std::max(0.0, t->nextFire - now));
    }
    return wait;
}

static void RunLoop(LoopFrame* frame) {
    gLoops.push_back(frame);
    while (!frame->quit) {
        // Copy: a source may remove itself.
        std::vector<Source> sources = gSources;
        double wait = SecondsToNextTimer(sources.size() > 1 ? kMaxPollWait : kMaxIdleWait);
        double start = PlatformNowSeconds();
        for (const Source& s : sources) {
            s.proc(s.info, sources.size() == 1 ? wait : 0.0);
            if (frame->quit) break;
        }
        if (frame->quit) break;
        // The time the sources took comes off the sleep: a wait of 0.005 after 0.002 of polling
        // leaves 0.003.
        double left = wait - (PlatformNowSeconds() - start);
        if (left > 0 && sources.size() != 1) {
            struct timespec ts = {0, (long)(left * 1e9)};
            nanosleep(&ts, nullptr);
        }
        FireDueTimers(frame);
    }
    gLoops.pop_back();
}

void RunApplicationEventLoop(void) {
    LoopFrame frame{nullptr, false};
    RunLoop(&frame);
}

void QuitApplicationEventLoop(void) {
    if (!gLoops.empty()) gLoops.back()->quit = true;
}

OSStatus RunAppModalLoopForWindow(WindowRef window) {
    if (!window) return paramErr;
    LoopFrame frame{window, false};
    RunLoop(&frame);
    return noErr;
}

OSStatus QuitAppModalLoopForWindow(WindowRef window) {
    // Searched from the innermost loop outwards; a match with other loops running inside it ends
    // only after those return.
    for (auto it = gLoops.rbegin(); it != gLoops.rend(); ++it) {
        if ((*it)->modalWindow == window) {
            (*it)->quit = true;
            return noErr;
        }
    }
    return paramErr;
}
