// A small pool of threads for pixel loops. One loop runs at a time: the caller
// posts it, runs parts itself, and waits until no thread works on it any more.
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

namespace {

enum { kMaxThreads = 64 };

struct Loop {
    PlatformLoopBody body;
    void* context;
    int32_t count, parts;
};

// ---- State: the worker threads and the loop they share ---------------------
// Started as a loop first needs them and stopped by PlatformStopThreads (at
// unload too); a fork's child forgets them (ForgetWorkersInChild). The loop's
// fields are written under gLock by the poster and the workers. The thread
// setting is written by PlatformSetThreadCount (the hosts' and tests' choice).
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gWake = PTHREAD_COND_INITIALIZER;  // a loop was posted, or stop
pthread_cond_t gDone = PTHREAD_COND_INITIALIZER;  // the last worker left the loop
pthread_t gWorkers[kMaxThreads];
int gWorkerCount;
bool gStopping;
uint64_t gGeneration;  // counts posted loops
Loop gLoop;
bool gLoopOpen;  // workers may still join gLoop
std::atomic<int32_t> gNextPart;
int gBusyWorkers;  // workers inside the current loop
int32_t gThreadSetting;
thread_local bool tInsideLoop;

// Parts are taken in turn until none is left.
void RunParts(const Loop& loop) {
    tInsideLoop = true;
    for (;;) {
        int32_t p = gNextPart.fetch_add(1, std::memory_order_relaxed);
        if (p >= loop.parts) break;
        int32_t begin = (int32_t)((int64_t)loop.count * p / loop.parts);
        int32_t end = (int32_t)((int64_t)loop.count * (p + 1) / loop.parts);
        loop.body(loop.context, begin, end);
    }
    tInsideLoop = false;
}

// A new worker starts from the loops posted before it was made: the loop its
// maker posts next, while the worker still waits for the lock, is its first.
void* WorkerMain(void* madeAtGeneration) {
    uint64_t seen = (uint64_t)(uintptr_t)madeAtGeneration;
    pthread_mutex_lock(&gLock);
    for (;;) {
        while (!gStopping && gGeneration == seen) pthread_cond_wait(&gWake, &gLock);
        if (gStopping) break;
        seen = gGeneration;
        if (!gLoopOpen) continue;  // woken too late: that loop is over
        Loop loop = gLoop;
        gBusyWorkers++;
        pthread_mutex_unlock(&gLock);
        RunParts(loop);
        pthread_mutex_lock(&gLock);
        if (--gBusyWorkers == 0) pthread_cond_signal(&gDone);
    }
    pthread_mutex_unlock(&gLock);
    return nullptr;
}

// Called with gLock held.
void StartWorkers(int wanted) {
    if (wanted > kMaxThreads - 1) wanted = kMaxThreads - 1;
    if (gWorkerCount >= wanted) return;
    // The workers take no signals: those stay with the host's threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (gWorkerCount < wanted) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        bool ok = pthread_create(&gWorkers[gWorkerCount], &attr, WorkerMain, (void*)(uintptr_t)gGeneration) == 0;
        pthread_attr_destroy(&attr);
        if (!ok) break;
        pthread_setname_np(gWorkers[gWorkerCount], "orbi-pixels");
        gWorkerCount++;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int32_t CoreCount() {
    cpu_set_t set;
    int32_t n = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    if (n <= 0) n = (int32_t)sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1) n = 1;
    return n > kMaxThreads ? kMaxThreads : n;
}

// A child of fork has none of the workers.
void ForgetWorkersInChild() {
    gWorkerCount = 0;
    gBusyWorkers = 0;
    gStopping = false;
    pthread_mutex_init(&gLock, nullptr);
    pthread_cond_init(&gWake, nullptr);
    pthread_cond_init(&gDone, nullptr);
}

struct StopAtUnload {
    StopAtUnload() { pthread_atfork(nullptr, nullptr, ForgetWorkersInChild); }
    ~StopAtUnload() { PlatformStopThreads(); }
} sStopAtUnload;

}  // namespace

int32_t PlatformThreadCount(void) {
    static const int32_t cores = CoreCount();
    return gThreadSetting > 0 ? gThreadSetting : cores;
}

void PlatformSetThreadCount(int32_t threads) {
    gThreadSetting = threads < 0 ? 0 : (threads > kMaxThreads ? kMaxThreads : threads);
}

void PlatformParallelFor(int32_t count, int32_t minPart, PlatformLoopBody body, void* context) {
    if (count <= 0) return;
    if (minPart < 1) minPart = 1;
    const int32_t threads = PlatformThreadCount();
    // Several parts a thread, so that a thread the system holds back does
    // not hold up the loop.
    int32_t parts = count / minPart;
    if (parts > threads * 4) parts = threads * 4;
    if (threads <= 1 || parts <= 1 || tInsideLoop) {
        body(context, 0, count);
        return;
    }

    pthread_mutex_lock(&gLock);
    StartWorkers(threads - 1);
    if (gWorkerCount == 0) {
        pthread_mutex_unlock(&gLock);
        body(context, 0, count);
        return;
    }
    gLoop = Loop{body, context, count, parts};
    gLoopOpen = true;
    gNextPart.store(0, std::memory_order_relaxed);
    gGeneration++;
    // As many workers as there are parts besides the caller's; the others
    // sleep on (and skip this loop when they next wake).
    for (int32_t w = 1; w < parts && w <= gWorkerCount; w++) pthread_cond_signal(&gWake);
    pthread_mutex_unlock(&gLock);

    const Loop loop = {body, context, count, parts};
    RunParts(loop);

    // Every part is taken once the caller's own run ends. Wait for the
    // workers still inside this loop and close it, so that none of them
    // reaches into the next one.
    pthread_mutex_lock(&gLock);
    while (gBusyWorkers > 0) pthread_cond_wait(&gDone, &gLock);
    gLoopOpen = false;
    pthread_mutex_unlock(&gLock);
}

void PlatformStopThreads(void) {
    pthread_mutex_lock(&gLock);
    if (gWorkerCount == 0) {
        pthread_mutex_unlock(&gLock);
        return;
    }
    gStopping = true;
    pthread_cond_broadcast(&gWake);
    int n = gWorkerCount;
    pthread_mutex_unlock(&gLock);
    for (int i = 0; i < n; i++) pthread_join(gWorkers[i], nullptr);
    pthread_mutex_lock(&gLock);
    gWorkerCount = 0;
    gStopping = false;
    pthread_mutex_unlock(&gLock);
}

