// The section textures: 32 sections of side x side (1024 unless given) made
// into textures, against one memcpy of their texel bytes, on Mesa under X.
//
// - "upload": Start's path. The atlas is already its 32 section blocks in the
//   GL's texel order (made by the atlas's scaled copy, timed apart as "scaled
//   into the blocks"); what is timed is UploadAtlasSections: the second
//   context making each storage, the main thread filling it.
// - "cut": the whole-atlas path (ChopEquirectangularIntoTextures), each
//   section copied into upload order and uploaded with glTexImage2D; and the
//   plain steps.
//
// Start makes its textures once per run, into memory the GL has just asked
// for, so each timed kind runs in a process of its own (forked before any GL
// exists): the first upload of a process, page faults and all. The memcpy
// copies into a buffer whose pages are already mapped, on one thread; "memcpy
// fresh" into a new one.
#include <GL/gl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "acquire/acquire.h"
#include "bench/bench_machine.h"
#include "platform/gl_worker.h"
#include "platform/pages.h"
#include "platform/threads.h"
#include "render/render.h"
#include "window/window.h"

enum Kind { kUpload, kUploadOneThread, kCut, kCutOneThread, kPlain, kMemcpy, kMemcpyFresh, kKinds };
static const char* const kNames[kKinds] = {"upload of the section blocks (all cores)",
                                           "upload of the section blocks (1 thread)",
                                           "cut, order and upload (whole atlas, all cores)",
                                           "cut, order and upload (whole atlas, 1 thread)",
                                           "cut, order and upload (plain steps)",
                                           "memcpy of the texel bytes",
                                           "memcpy into fresh memory"};

static int gSide = 1024;
static const int kCompositeW = 8000, kCompositeH = 4000;

struct Figures {
    double t;          // seconds, or negative
    double scaled;     // the atlas's scaled copy into the blocks
    double started;    // the second context made and started
};

static uint8_t* PatternBuffer(size_t bytes) {
    uint8_t* p = static_cast<uint8_t*>(PlatformAllocPixels(bytes, false));
    if (!p) return nullptr;
    for (size_t i = 0; i < bytes; i += 4) {
        uint32_t v = (uint32_t)(i * 2654435761u);
        memcpy(p + i, &v, 4);
    }
    return p;
}

static bool AllTextures(void) {
    for (uint32_t name : gTextureNames)
        if (!name) return false;
    return true;
}

// One measurement in this process.
static Figures Measure(Kind kind) {
    Figures f = {-1, 0, 0};
    const int w = 8 * gSide, h = 4 * gSide;
    const size_t bytes = (size_t)w * h * 4;
    if (kind == kMemcpy || kind == kMemcpyFresh) {
        uint8_t* from = PatternBuffer(bytes);
        uint8_t* to = static_cast<uint8_t*>(malloc(bytes));
        if (!from || !to) return f;
        if (kind == kMemcpy) memset(to, 1, bytes);
        double t0 = Seconds();
        memcpy(to, from, bytes);
        asm volatile("" : : "r"(to) : "memory");  // the copy is used
        f.t = Seconds() - t0;
        return f;
    }
    if (kind == kUploadOneThread || kind == kCutOneThread) PlatformSetThreadCount(1);
    if (!PlatformInitVideo() || OGL_InitDrawContext(gPreviewWindow) != 0) return f;
    gMaxTextureSizeH = gMaxTextureSizeV = gSide;
    FILE* saved = stdout;  // the cut's own line
    stdout = fopen("/dev/null", "w");
    if (kind == kUpload || kind == kUploadOneThread) {
        const size_t compositeBytes = (size_t)kCompositeW * kCompositeH * 4;
        gCompositeImageBuffer = PatternBuffer(compositeBytes);
        gCompositeImageRect = Rect{0, 0, (int16_t)kCompositeH, (int16_t)kCompositeW};
        QTNewGWorldFromPtr(&gCompositeImageGWorld, k32ARGBPixelFormat, &gCompositeImageRect, nullptr, nullptr, 0,
                           gCompositeImageBuffer, kCompositeW * 4);
        double t0 = Seconds();
        OGL_StartSectionUploads();
        f.started = Seconds() - t0;
        if (!AtlasFitsInSectionTextures(w, h)) return f;
        t0 = Seconds();
        if (!MakeAtlasInSections(gCompositeImageGWorld, w, h, 0)) return f;
        f.scaled = Seconds() - t0;
        DisposeGWorld(gCompositeImageGWorld);
        PlatformFreePixels(gCompositeImageBuffer, compositeBytes);
        gCompositeImageGWorld = nullptr;
        gCompositeImageBuffer = nullptr;
        t0 = Seconds();
        UploadAtlasSections(StepProgress);
        glFinish();
        f.t = Seconds() - t0;
    } else {
        gCompositeImageBuffer = PatternBuffer(bytes);
        gCompositeImageRect = Rect{0, 0, (int16_t)h, (int16_t)w};
        QTNewGWorldFromPtr(&gCompositeImageGWorld, k32ARGBPixelFormat, &gCompositeImageRect, nullptr, nullptr, 0,
                           gCompositeImageBuffer, w * 4);
        double t0 = Seconds();
        if (kind == kPlain) ChopEquirectangularIntoTexturesPlain(gCompositeImageGWorld, StepProgress);
        else ChopEquirectangularIntoTextures(gCompositeImageGWorld, StepProgress);
        glFinish();
        f.t = Seconds() - t0;
    }
    fclose(stdout);
    stdout = saved;
    if (!AllTextures()) f.t = -1;
    return f;
}

int main(int argc, char** argv) {
    const int runs = argc > 1 ? atoi(argv[1]) : 5;
    if (argc > 2) gSide = atoi(argv[2]);
    Figures best[kKinds];
    for (Figures& b : best) b = Figures{1e9, 1e9, 1e9};
    for (int r = 0; r < runs; r++)
        for (int k = 0; k < kKinds; k++) {
            if (k == kPlain && r >= 2) continue;  // slow; twice is enough
            int fds[2];
            if (pipe(fds) != 0) return 1;
            pid_t pid = fork();
            if (pid == 0) {
                Figures f = Measure((Kind)k);
                if (write(fds[1], &f, sizeof f) != (ssize_t)sizeof f) _exit(1);
                _exit(0);
            }
            close(fds[1]);
            Figures f = {-1, 0, 0};
            if (read(fds[0], &f, sizeof f) != (ssize_t)sizeof f) f.t = -1;
            close(fds[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            if (f.t < 0) {
                fprintf(stderr, "bench_sections: %s failed\n", kNames[k]);
                return 1;
            }
            best[k].t = std::min(best[k].t, f.t);
            best[k].scaled = std::min(best[k].scaled, f.scaled);
            best[k].started = std::min(best[k].started, f.started);
        }
    BenchPrintMachine();
    printf("32 sections of %d x %d (%.0f MiB of texels), each timing the first upload of a fresh process, best of %d\n",
           gSide, gSide, 32.0 * gSide * gSide * 4 / (1 << 20), runs);
    printf("%-48s %9s %9s\n", "", "ms", "/ memcpy");
    for (int k = 0; k < kKinds; k++) printf("%-48s %9.1f %9.2f\n", kNames[k], best[k].t * 1e3, best[k].t / best[kMemcpy].t);
    printf("%-48s %9.1f\n", "  scaled into the blocks (8000 x 4000, nearest)", best[kUpload].scaled * 1e3);
    printf("%-48s %9.1f\n", "  the second context made and started", best[kUpload].started * 1e3);
    return 0;
}
