// The section textures: an 8192 x 4096 atlas cut into 32 sections of
// 1024 x 1024, each copied, put into upload order and uploaded
// (ChopEquirectangularIntoTextures), against one memcpy of the 128 MiB of
// texel bytes, on Mesa under X.
//
// Start makes its textures once per run, into memory the GL has just asked
// for, so each timed cut runs in a process of its own (forked before any GL
// exists): the first cut of a process, page faults and all. The memcpy copies
// into a buffer whose pages are already mapped; "memcpy fresh" into a new one.
#include <GL/gl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "acquire/acquire.h"
#include "bench/bench_machine.h"
#include "platform/threads.h"
#include "render/render.h"
#include "window/window.h"

enum Kind { kFast, kPlain, kFastOneThread, kMemcpy, kMemcpyFresh, kKinds };
static const char* const kNames[kKinds] = {
    "cut, order and upload (fast, all cores)", "cut, order and upload (plain steps)",
    "cut, order and upload (fast, 1 thread)", "memcpy of the texel bytes", "memcpy into fresh memory"};

static int gSide = 1024;

// One measurement in this process; seconds, or a negative number.
static double Measure(Kind kind) {
    const int w = 8 * gSide, h = 4 * gSide;
    const size_t bytes = (size_t)w * h * 4;
    uint8_t* atlas = static_cast<uint8_t*>(PlatformAllocPixels(bytes, false));
    if (!atlas) return -1;
    for (size_t i = 0; i < bytes; i += 4) {
        uint32_t v = (uint32_t)(i * 2654435761u);
        memcpy(atlas + i, &v, 4);
    }
    if (kind == kMemcpy || kind == kMemcpyFresh) {
        uint8_t* to = static_cast<uint8_t*>(malloc(bytes));
        if (!to) return -1;
        if (kind == kMemcpy) memset(to, 1, bytes);
        double t0 = Seconds();
        memcpy(to, atlas, bytes);
        asm volatile("" : : "r"(to) : "memory");  // the copy is used
        double t = Seconds() - t0;
        free(to);
        free(atlas);
        return t;
    }

    if (!PlatformInitVideo() || OGL_InitDrawContext() != 0) return -1;
    gCompositeImageBuffer = atlas;
    gCompositeImageRect = Rect{0, 0, (int16_t)h, (int16_t)w};
    QTNewGWorldFromPtr(&gCompositeImageGWorld, k32ARGBPixelFormat, &gCompositeImageRect, nullptr, nullptr, 0, atlas,
                       w * 4);
    gMaxTextureSizeH = gMaxTextureSizeV = gSide;
    if (kind == kFastOneThread) PlatformSetThreadCount(1);
    FILE* saved = stdout;  // the cut's own line
    stdout = fopen("/dev/null", "w");
    double t0 = Seconds();
    if (kind == kPlain) ChopEquirectangularIntoTexturesPlain();
    else ChopEquirectangularIntoTextures();
    glFinish();
    double t = Seconds() - t0;
    fclose(stdout);
    stdout = saved;
    for (uint32_t name : gTextureNames)
        if (!name) t = -1;
    return t;
}

int main(int argc, char** argv) {
    const int runs = argc > 1 ? atoi(argv[1]) : 5;
    if (argc > 2) gSide = atoi(argv[2]);
    double best[kKinds];
    std::fill(best, best + kKinds, 1e9);
    for (int r = 0; r < runs; r++)
        for (int k = 0; k < kKinds; k++) {
            if (k == kPlain && r >= 2) continue;  // slow; twice is enough
            int fds[2];
            if (pipe(fds) != 0) return 1;
            pid_t pid = fork();
            if (pid == 0) {
                double t = Measure((Kind)k);
                if (write(fds[1], &t, sizeof t) != (ssize_t)sizeof t) _exit(1);
                _exit(0);
            }
            close(fds[1]);
            double t = -1;
            if (read(fds[0], &t, sizeof t) != (ssize_t)sizeof t) t = -1;
            close(fds[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            if (t < 0) {
                fprintf(stderr, "bench_sections: %s failed\n", kNames[k]);
                return 1;
            }
            best[k] = std::min(best[k], t);
        }
    BenchPrintMachine();
    printf("32 sections of %d x %d (%.0f MiB of texels), each timing the first cut of a fresh process, best of %d\n",
           gSide, gSide, 32.0 * gSide * gSide * 4 / (1 << 20), runs);
    printf("%-42s %9s %9s\n", "", "ms", "/ memcpy");
    for (int k = 0; k < kKinds; k++) printf("%-42s %9.1f %9.2f\n", kNames[k], best[k] * 1e3, best[k] / best[kMemcpy]);
    return 0;
}
