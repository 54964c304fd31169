// What the live input of one drag-loop pass costs on a real SDL window: the
// two button reads, the key map, the mouse and the one queue poll, each of
// which pumps SDL's queue; against one SDL_PumpEvents alone and against the
// same calls on the test seam (no window system at all).
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "bench/bench_machine.h"
#include "platform/input.h"
#include "platform/window_system.h"

// Best over runs of the mean time of one call of work, in microseconds.
template <typename Work>
static double MicrosPerCall(int runs, int calls, Work work) {
    double best = 1e9;
    for (int r = 0; r < runs; r++) {
        double t0 = Seconds();
        for (int i = 0; i < calls; i++) work();
        best = std::min(best, (Seconds() - t0) / calls);
    }
    return best * 1e6;
}

static KeyMap gKeys;
static Point gMouse;
static EventRecord gEvent;

static void OnePass(void) {
    Button();
    Button();
    GetKeys(gKeys);
    GetMouse(&gMouse);
    GetNextEvent(autoKeyMask, &gEvent);
}

static Boolean SeamButton(void) { return true; }
static void SeamMouse(Point* p) { p->v = p->h = 0; }
static void SeamKeys(KeyMap k) { memset(k, 0, sizeof(KeyMap)); }
static Boolean SeamPoll(uint16_t, EventRecord*) { return false; }

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 9;
    if (!getenv("DISPLAY") || !PlatformInitVideo()) {
        puts("bench_input: needs an X display");
        return 0;
    }
    SDL_Window* w = SDL_CreateWindow("bench_input", 100, 100, 800, 600, SDL_WINDOW_SHOWN);
    if (!w) {
        printf("bench_input: %s\n", SDL_GetError());
        return 1;
    }
    for (int i = 0; i < 50; i++) SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    const int calls = 2000;
    double pump = MicrosPerCall(runs, calls, [] { SDL_PumpEvents(); });
    double pass = MicrosPerCall(runs, calls, OnePass);
    double keys = MicrosPerCall(runs, calls, [] { GetKeys(gKeys); });
    double mouse = MicrosPerCall(runs, calls, [] { GetMouse(&gMouse); });
    double button = MicrosPerCall(runs, calls, [] { Button(); });
    PlatformInputForTest seam = {SeamButton, SeamMouse, SeamKeys, SeamPoll};
    PlatformSetInputForTest(&seam);
    double seamPass = MicrosPerCall(runs, calls, OnePass);
    PlatformSetInputForTest(nullptr);

    printf("%-58s %8s\n", "per call", "us");
    printf("%-58s %8.2f\n", "SDL_PumpEvents alone", pump);
    printf("%-58s %8.2f\n", "Button", button);
    printf("%-58s %8.2f\n", "GetKeys", keys);
    printf("%-58s %8.2f\n", "GetMouse", mouse);
    printf("%-58s %8.2f\n", "one drag pass: 2 Button, GetKeys, GetMouse, GetNextEvent", pass);
    printf("%-58s %8.2f\n", "the same pass on the test seam", seamPass);
    SDL_DestroyWindow(w);
    return 0;
}
