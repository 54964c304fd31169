// Pixel loops split across the cores, and the memory they run over. The calling thread runs a share of the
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

// A pixel buffer of `bytes` on the heap, starting on a cache line (so rows of
// a multiple of 16 pixels do too), or null. Zeroed when asked, by all cores,
// which also takes its page faults in parallel. Released with free().
void* PlatformAllocPixels(size_t bytes, bool zeroed);

// Maps the pages of [base, base + bytes) in parallel by writing a zero byte
// into each, so that the page faults of a fresh buffer are taken by all cores
// at once instead of one by one by the loop that fills it. Only for memory
// that holds zeros or is about to be overwritten.
void PlatformPrefault(void* base, size_t bytes);

// Gives the pages wholly inside [base, base + bytes) back to the system; they
// read as zeros afterwards. For parts of a buffer that are never read again.
void PlatformReleasePages(void* base, size_t bytes);

// A large pixel buffer freed, its pages given back by all cores first.
// bytes: the buffer's size (0 when not known: then only freed).
void PlatformFreePixels(void* base, size_t bytes);

// Fresh heap memory: the page faults of a block of `bytes` that the next
// malloc of about that size (made by a library on this thread, such as the GL
// making a texture's storage) will be given, taken in parallel now. A hint
// that relies on the allocator handing the same block out again; when it
// does not, nothing but its time is lost.
void PlatformPrefaultNextAllocation(size_t bytes);
// The same in steps, for a caller that maps the pages within a parallel loop
// of its own: the block (to be freed right before the allocation it stands
// for), its spans, and the mapping of one span.
void* PlatformReserveNextAllocation(size_t bytes);
int32_t PlatformPrefaultSpans(const void* base, size_t bytes);
void PlatformPrefaultSpan(void* base, size_t bytes, int32_t span);

#ifdef __cplusplus
// The same with a callable taking (begin, end).
template <typename F>
inline void PlatformParallelRange(int32_t count, int32_t minPart, F& f) {
    PlatformParallelFor(
        count, minPart, [](void* c, int32_t b, int32_t e) { (*static_cast<F*>(c))(b, e); }, &f);
}
#endif
