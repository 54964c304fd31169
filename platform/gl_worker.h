// GL contexts of their own on threads of their own, sharing the objects of
// the context that was current when they were made: for GL work that can run
// beside the main thread's (on Mesa's software renderer, making a texture's
// storage runs outside the lock that every texel copy holds). Only GL work
// runs there; no callback, timer or event.
#pragma once

#include <stdint.h>

enum { kPlatformMaxGLWorkers = 4 };

// Makes up to `count` contexts and starts a thread for each; the calling
// thread's current context must exist. Returns how many run (0 when no
// sharing context can be made). Nothing new while some run.
int32_t PlatformStartGLWorkers(int32_t count);
int32_t PlatformGLWorkerCount(void);

// Runs job(context) on worker `worker`'s thread, its context current there;
// one job a worker at a time. Returns at once (false without that worker);
// PlatformWaitForGLWorkers returns when every worker's job has ended.
bool PlatformRunOnGLWorker(int32_t worker, void (*job)(void* context), void* context);
void PlatformWaitForGLWorkers(void);

// Waits for the jobs, ends the threads and deletes their contexts.
void PlatformStopGLWorkers(void);
