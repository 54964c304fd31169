// One progress step of Start (set the value, draw the bar, flush the window)
// on the 800 x 600 preview window with the plug-in's GL context current,
// against a bare clear and swap of the same window by a GL context alone, in
// the same run. Needs a display.
#include <GL/gl.h>
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>

#include "acquire/acquire.h"
#include "bench/bench_machine.h"
#include "render/render.h"
#include "window/window.h"

template <typename Work>
static double BestOf(int runs, int steps, Work work) {
    double best = 1e9;
    for (int i = 0; i < runs; i++) {
        double t0 = Seconds();
        for (int s = 0; s < steps; s++) work(s);
        glFinish();
        best = std::min(best, Seconds() - t0);
    }
    return best / steps;
}

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    const int kSteps = 200;
    if (!PlatformInitVideo()) return 1;
    OpenPreviewWindow();
    if (!gPreviewWindow || !gProgressControl || OGL_InitDrawContext(gPreviewWindow) != 0) return 1;
    SetProgressMaximum(kSteps);
    double advance = BestOf(runs, kSteps, [](int s) {
        gProgress_complete = s + 1;
        AdvanceProgress();
    });

    // The floor: one clear and swap of the same window, nothing else.
    SDL_Window* sdl = PlatformPortSDLWindow(GetWindowPort(gPreviewWindow));
    SDL_GLContext bare = SDL_GL_CreateContext(sdl);
    double swap = BestOf(runs, kSteps, [&](int s) {
        glClearColor(s & 1 ? 0.5f : 0.6f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(sdl);
    });
    SDL_GL_DeleteContext(bare);

    printf("progress step (800 x 600 window): %.3f ms; bare clear + swap: %.3f ms; ratio %.2f\n",
           advance * 1e3, swap * 1e3, advance / swap);
    DisposeControl(gProgressControl);
    gProgressControl = nullptr;
    OGL_DisposeDrawContext();
    DisposeWindow(gPreviewWindow);
    gPreviewWindow = nullptr;
    return 0;
}
