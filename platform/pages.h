// Large pixel buffers and their pages: allocation on a cache line, mapping
// the pages in parallel before a loop fills them, huge pages, giving pages
// back, and heap blocks that a later allocation is served from again.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A pixel buffer of `bytes` on the heap, starting on a cache line (so rows of
// a multiple of 16 pixels do too), or null. Zeroed when asked, by all cores,
// which also takes its page faults in parallel. Released with free().
void* PlatformAllocPixels(size_t bytes, bool zeroed);

// Asks for huge pages over the part of [base, base + bytes) that whole huge
// pages cover, before the memory is first written: one fault then maps 2 MiB
// instead of 4 KiB, which makes filling fresh memory several times faster.
// A hint; without huge pages nothing changes.
void PlatformAdviseHugePages(void* base, size_t bytes);

// Maps the pages of [base, base + bytes) in parallel by writing a zero byte
// into each, so that the page faults of a fresh buffer are taken by all cores
// at once instead of one by one by the loop that fills it. Only for memory
// that holds zeros or is about to be overwritten.
void PlatformPrefault(void* base, size_t bytes);
// The same in steps, for a caller that maps the pages within a parallel loop
// of its own: the spans of a buffer, and the mapping of one span.
int32_t PlatformPrefaultSpans(const void* base, size_t bytes);
void PlatformPrefaultSpan(void* base, size_t bytes, int32_t span);

// Gives the pages wholly inside [base, base + bytes) back to the system; they
// read as zeros afterwards. For parts of a buffer that are never read again.
void PlatformReleasePages(void* base, size_t bytes);

// A large pixel buffer freed, its pages given back by all cores first.
// bytes: the buffer's size (0 when not known: then only freed).
void PlatformFreePixels(void* base, size_t bytes);

// A heap block of `bytes` (released with free()) that stays in the heap when
// freed, so that the next allocation of about that size made on the thread
// that allocated it is served from it, its pages mapped: how memory filled
// here becomes the storage a library (the GL) allocates next. The allocator
// serves a large block from a mapping of its own, unmapped when freed, until
// it has seen a block of that size freed; this shows it one first. Where the
// allocator maps such blocks anyway, only the time of the faults is lost.
void* PlatformAllocReusable(size_t bytes);

// The page faults of the block that the next allocation of about `bytes` on
// this thread will be given (by a library, such as the GL making a texture's
// storage), taken in parallel now, in huge pages where there are any.
void PlatformPrefaultNextAllocation(size_t bytes);
