// Large pixel buffers and their pages. Fresh memory is dear: every page is a
// fault (a kernel entry, zeroing, accounting), so large buffers ask for huge
// pages and are mapped by all cores at once.
#include "platform/pages.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "platform/threads.h"

namespace {

enum { kPageBytes = 4096 };
const uintptr_t kTableSpan = 2 << 20;  // memory one page of page tables maps; also a huge page
// Buffers from this size on ask for huge pages.
const size_t kHugePageMinimum = 8 << 20;

}  // namespace

void PlatformAdviseHugePages(void* base, size_t bytes) {
    if (!base) return;
    const uintptr_t first = ((uintptr_t)base + kTableSpan - 1) & ~(kTableSpan - 1);
    const uintptr_t end = ((uintptr_t)base + bytes) & ~(kTableSpan - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void* PlatformAllocPixels(size_t bytes, bool zeroed) {
    const size_t rounded = (bytes + 63) & ~(size_t)63;
    if (rounded < bytes) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(aligned_alloc(64, rounded ? rounded : 64));
    if (!p) return p;
    if (rounded >= kHugePageMinimum) PlatformAdviseHugePages(p, rounded);
    if (!zeroed) return p;
    auto clear = [p, rounded](int32_t begin, int32_t end) {
        const size_t from = (size_t)begin << 16, to = (size_t)end << 16;
        memset(p + from, 0, (to < rounded ? to : rounded) - from);
    };
    PlatformParallelRange((int32_t)((rounded + 65535) >> 16), 16, clear);  // 64 KiB blocks, 1 MiB a part
    return p;
}

// One span to each 2 MiB the page tables cover: faults within one such
// stretch take the same lock, so more threads there only wait.
int32_t PlatformPrefaultSpans(const void* base, size_t bytes) {
    if (!base || bytes == 0) return 0;
    const uintptr_t first = (uintptr_t)base & ~(uintptr_t)(kTableSpan - 1);
    const size_t spans = ((uintptr_t)base + bytes - first + kTableSpan - 1) / kTableSpan;
    return spans > INT32_MAX ? 0 : (int32_t)spans;
}

void PlatformPrefaultSpan(void* base, size_t bytes, int32_t span) {
    const uintptr_t begin = (uintptr_t)base, end = begin + bytes;
    const uintptr_t first = begin & ~(uintptr_t)(kTableSpan - 1);
    uintptr_t a = first + (uintptr_t)span * kTableSpan, stop = a + kTableSpan;
    if (stop > end) stop = end;
    if (a < begin) {
        *reinterpret_cast<volatile uint8_t*>(begin) = 0;
        a = (begin & ~(uintptr_t)(kPageBytes - 1)) + kPageBytes;
    }
    for (; a < stop; a += kPageBytes) *reinterpret_cast<volatile uint8_t*>(a) = 0;
}

void PlatformPrefault(void* base, size_t bytes) {
    auto touch = [base, bytes](int32_t from, int32_t to) {
        for (int32_t i = from; i < to; i++) PlatformPrefaultSpan(base, bytes, i);
    };
    PlatformParallelRange(PlatformPrefaultSpans(base, bytes), 1, touch);
}

void PlatformReleasePages(void* base, size_t bytes) {
    if (!base || bytes < (size_t)kPageBytes) return;
    const uintptr_t first = ((uintptr_t)base + kPageBytes - 1) & ~(uintptr_t)(kPageBytes - 1);
    const uintptr_t end = ((uintptr_t)base + bytes) & ~(uintptr_t)(kPageBytes - 1);
    if (end <= first) return;
    // In 2 MiB stretches across the cores: giving pages back costs about as
    // much as taking them.
    const size_t spans = (end - first + kTableSpan - 1) / kTableSpan;
    if (spans > INT32_MAX) return;
    auto release = [first, end](int32_t from, int32_t to) {
        uintptr_t a = first + (uintptr_t)from * kTableSpan, z = first + (uintptr_t)to * kTableSpan;
        if (z > end) z = end;
        madvise(reinterpret_cast<void*>(a), z - a, MADV_DONTNEED);
    };
    PlatformParallelRange((int32_t)spans, 4, release);  // at least 8 MiB a part
}

void PlatformFreePixels(void* base, size_t bytes) {
    if (!base) return;
    PlatformReleasePages(base, bytes);
    free(base);
}

void* PlatformAllocReusable(size_t bytes) {
    // The volatile pointer keeps the pair: the compiler may drop a malloc
    // whose block is only freed, and did.
    void* volatile probe = malloc(bytes);
    free(probe);
    return malloc(bytes);
}

void PlatformPrefaultNextAllocation(size_t bytes) {
    void* block = PlatformAllocReusable(bytes);
    if (!block) return;
    PlatformAdviseHugePages(block, bytes);
    PlatformPrefault(block, bytes);
    free(block);
}
