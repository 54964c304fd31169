// Marks for whole-process benchmarks. With ORBISPHERICON_TRACE set, each mark
// writes one line to standard error:
//   orbi-trace LABEL NANOSECONDS RSS_KIB PEAK_RSS_KIB
// (CLOCK_MONOTONIC, and the process's resident and peak resident memory).
// Without it a mark does nothing; nothing else depends on it.
#pragma once

#include <stdint.h>

void PlatformTrace(const char* label);
// A stretch of work that recurs (a progress redraw): one line
//   orbi-trace-span LABEL NANOSECONDS_TAKEN
// with the same setting; PlatformTraceClock gives its start.
void PlatformTraceSpan(const char* label, long long startNanoseconds);
long long PlatformTraceClock(void);
// What a mark was about, one line with the same setting:
//   orbi-trace-text LABEL TEXT
void PlatformTraceText(const char* label, const char* text);

// With ORBISPHERICON_DUMP_COMPOSITE=FILE set, writes an image of 32-bit
// A, R, G, B pixels (rows packed) to FILE, as a PAM file of tuple type
// "ARGB": how tests see the document that reached the plug-in. Without it,
// nothing.
void PlatformDumpComposite(const uint8_t* argb, int32_t width, int32_t height);
