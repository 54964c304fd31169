// Pixel loops split across the cores. The calling thread runs a share of the
// loop itself and returns only when every share is done, so a step that uses
// it stays one step of the main thread: no callback, timer or event ever runs
// on the pool's threads, only the loop bodies given here.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Runs body(context, begin, end) over contiguous parts of [0, count) that
// together cover it once; a part has at least minPart items where count allows.
// The body must write nothing that another part writes.
typedef void (*PlatformLoopBody)(void* context, int32_t begin, int32_t end);
void PlatformParallelFor(int32_t count, int32_t minPart, PlatformLoopBody body, void* context);

// Threads a loop may use, the caller's included: the number of online cores
// (at most 64) unless set. Setting 0 restores the default.
int32_t PlatformThreadCount(void);
void PlatformSetThreadCount(int32_t threads);

// Ends the pool's threads (they start again on the next loop that wants them).
void PlatformStopThreads(void);

#ifdef __cplusplus
// The same with a callable taking (begin, end).
template <typename F>
inline void PlatformParallelRange(int32_t count, int32_t minPart, F& f) {
    PlatformParallelFor(
        count, minPart, [](void* c, int32_t b, int32_t e) { (*static_cast<F*>(c))(b, e); }, &f);
}
#endif
