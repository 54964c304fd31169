// Marks for whole-process benchmarks. With ORBISPHERICON_TRACE set, each mark
// writes one line to standard error:
//   orbi-trace LABEL NANOSECONDS RSS_KIB PEAK_RSS_KIB
// (CLOCK_MONOTONIC, and the process's resident and peak resident memory).
// Without it a mark does nothing; nothing else depends on it.
#pragma once

void PlatformTrace(const char* label);
