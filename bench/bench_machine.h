// The machine a benchmark ran on, printed with its figures.
#pragma once

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

inline std::string BenchCpuModel(void) {
    FILE* f = fopen("/proc/cpuinfo", "r");
    char line[512];
    std::string model = "?";
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "model name", 10) == 0) {
            const char* colon = strchr(line, ':');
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
