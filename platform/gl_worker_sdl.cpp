// The GL workers on SDL: each a hidden 1 x 1 window as its drawable and a
// context made with SDL's share-with-current attribute on the calling thread
// (SDL shares only with the current context), then made current on the
// worker's own thread, an SDL thread (SDL frees its per-thread state when
// such a thread ends).
#include "platform/gl_worker.h"
#include "log.h"

#include <SDL.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>

namespace {

struct Worker {
    SDL_Thread* thread;
    SDL_Window* window;
    SDL_GLContext context;
    void (*job)(void*);
    void* jobContext;
    bool posted;
};

// ---- State: the GL workers -----------------------------------------------
// Started by PlatformStartGLWorkers and stopped by PlatformStopGLWorkers,
// which puts the count back to zero: the stop is the reset. A posted job and
// the stop are written under gLock.
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gChanged = PTHREAD_COND_INITIALIZER;
Worker gWorkers[kPlatformMaxGLWorkers];
int32_t gWorkerCount;
bool gStopping;

int WorkerMain(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    if (SDL_GL_MakeCurrent(w->window, w->context) != 0) PlatformLog("GL worker: no current context: %s\n", SDL_GetError());
    pthread_mutex_lock(&gLock);
    for (;;) {
        while (!gStopping && !w->posted) pthread_cond_wait(&gChanged, &gLock);
        if (!w->posted) break;
        void (*job)(void*) = w->job;
        void* context = w->jobContext;
        pthread_mutex_unlock(&gLock);
        job(context);
        pthread_mutex_lock(&gLock);
        w->posted = false;
        pthread_cond_broadcast(&gChanged);
    }
    pthread_mutex_unlock(&gLock);
    SDL_GL_MakeCurrent(nullptr, nullptr);
    return 0;
}

void DeleteContext(Worker* w) {
    if (w->context) SDL_GL_DeleteContext(w->context);
    if (w->window) SDL_DestroyWindow(w->window);
    w->context = nullptr;
    w->window = nullptr;
}

}  // namespace

int32_t PlatformStartGLWorkers(int32_t count) {
    if (gWorkerCount > 0) return gWorkerCount;
    if (count > kPlatformMaxGLWorkers) count = kPlatformMaxGLWorkers;
    SDL_Window* prevWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext prevContext = SDL_GL_GetCurrentContext();
    if (!prevContext) return 0;
    gStopping = false;
    // The threads take no signals: those stay with the host's threads.
    sigset_t all, old;
    sigfillset(&all);
    for (int32_t i = 0; i < count; i++) {
        Worker* w = &gWorkers[gWorkerCount];
        *w = Worker{};
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
        w->window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        w->context = w->window ? SDL_GL_CreateContext(w->window) : nullptr;
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
        // Making it made it current here; the worker's thread takes it.
        SDL_GL_MakeCurrent(prevWindow, prevContext);
        if (!w->context) {
            DeleteContext(w);
            break;
        }
        pthread_sigmask(SIG_SETMASK, &all, &old);
        w->thread = SDL_CreateThread(WorkerMain, "orbi-gl", w);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (!w->thread) {
            DeleteContext(w);
            break;
        }
        gWorkerCount++;
    }
    return gWorkerCount;
}

int32_t PlatformGLWorkerCount(void) { return gWorkerCount; }

bool PlatformRunOnGLWorker(int32_t worker, void (*job)(void*), void* context) {
    if (worker < 0 || worker >= gWorkerCount || !job) return false;
    Worker* w = &gWorkers[worker];
    pthread_mutex_lock(&gLock);
    while (w->posted) pthread_cond_wait(&gChanged, &gLock);
    w->job = job;
    w->jobContext = context;
    w->posted = true;
    pthread_cond_broadcast(&gChanged);
    pthread_mutex_unlock(&gLock);
    return true;
}

void PlatformWaitForGLWorkers(void) {
    pthread_mutex_lock(&gLock);
    for (int32_t i = 0; i < gWorkerCount; i++)
        while (gWorkers[i].posted) pthread_cond_wait(&gChanged, &gLock);
    pthread_mutex_unlock(&gLock);
}

void PlatformStopGLWorkers(void) {
    if (gWorkerCount == 0) return;
    PlatformWaitForGLWorkers();
    pthread_mutex_lock(&gLock);
    gStopping = true;
    pthread_cond_broadcast(&gChanged);
    pthread_mutex_unlock(&gLock);
    for (int32_t i = 0; i < gWorkerCount; i++) {
        SDL_WaitThread(gWorkers[i].thread, nullptr);
        DeleteContext(&gWorkers[i]);
    }
    gWorkerCount = 0;
    gStopping = false;
}
