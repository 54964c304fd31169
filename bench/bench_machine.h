// What every benchmark shares: its clock, best-of timing, and the machine it
// ran on, printed with its figures.
#pragma once

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

// Timings here come from differences between two readings of a monotonic clock, whose absolute
// value means nothing on its own. BestOf keeps the smallest difference, so a run slowed by other
// load does not raise the figure. BenchPrintMachine reads /proc, and prints "?" or a zero load
// where that cannot be read.
static inline double Seconds(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename Work>
static double BestOf(int runs, Work work) {
    // Stays at 1e9 seconds when runs is zero or negative.
    double best = 1e9;
    for (int i = 0; i < runs; i++) {
        double t0 = Seconds();
        work();
        best = std::min(best, Seconds() - t0);
    }
    return best;
}

inline std::string BenchCpuModel(void) {
    FILE* f = fopen("/proc/cpuinfo", "r");
    char line[512];
    std::string model = "?";
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "model name", 10) == 0) {
            const char* colon = strchr(line, ':');
            // Skips the colon and the space after it.
            model = colon ? colon + 2 : line;
            model.erase(model.find_last_not_of("\n") + 1);
            break;
        }
    if (f) fclose(f);
    return model;
}

inline void BenchPrintMachine(void) {
    double load[3] = {0, 0, 0};
    FILE* f = fopen("/proc/loadavg", "r");
    if (f) {
        if (fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
        fclose(f);
    }
    printf("machine: %ld cores, %s, load %.1f\n", sysconf(_SC_NPROCESSORS_ONLN), BenchCpuModel().c_str(), load[0]);
}
