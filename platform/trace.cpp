/*
 * Writes trace lines to standard error and, under a separate setting, an image to a file. The
 * trace functions share one switch, and a span subtracts a start taken earlier from
 * PlatformTraceClock.
 */
#include "platform/trace.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// VmRSS and VmHWM of /proc/self/status, in KiB.
static void ResidentMemory(long* rss, long* peak) {
    *rss = *peak = -1;
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        // atol skips the padding and stops at the unit: "VmRSS:   5120 kB" gives 5120. A field not
        // found stays -1.
        if (!strncmp(line, "VmRSS:", 6)) *rss = atol(line + 6);
        else if (!strncmp(line, "VmHWM:", 6)) *peak = atol(line + 6);
    }
    fclose(f);
}

static bool TraceOn(void) {
    // Read once, at the first call; later changes to the environment have no effect.
    static const bool on = getenv("ORBISPHERICON_TRACE") != nullptr;
    return on;
}

long long PlatformTraceClock(void) {
    if (!TraceOn()) return 0;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

void PlatformTraceSpan(const char* label, long long startNanoseconds) {
    if (!TraceOn()) return;
    fprintf(stderr, "orbi-trace-span %s %lld\n", label, PlatformTraceClock() - startNanoseconds);
    fflush(stderr);
}

void PlatformTraceText(const char* label, const char* text) {
    if (!TraceOn()) return;
    fprintf(stderr, "orbi-trace-text %s %s\n", label, text);
    fflush(stderr);
}

void PlatformTrace(const char* label) {
    if (!TraceOn()) return;
    timespec t;
    // Taken before /proc is read, so that this mark's own reading is not in its time.
    clock_gettime(CLOCK_MONOTONIC, &t);
    long rss, peak;
    ResidentMemory(&rss, &peak);
    fprintf(stderr, "orbi-trace %s %lld %ld %ld\n", label, (long long)t.tv_sec * 1000000000LL + t.tv_nsec, rss, peak);
    fflush(stderr);
}

void PlatformDumpComposite(const uint8_t* argb, int32_t width, int32_t height) {
    const char* path = getenv("ORBISPHERICON_DUMP_COMPOSITE");
    if (!path || !*path || !argb) return;
    // Truncates, so a later call replaces the earlier image.
    FILE* f = fopen(path, "wb");
    if (!f) return;
    fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE ARGB\nENDHDR\n", width, height);
    // Widened before multiplying: 50000 x 50000 pixels would overflow int32_t.
    fwrite(argb, 4, (size_t)width * height, f);
    fclose(f);
}
