// A thread that starts and joins threads while the main thread loads and
// unloads an instrumented library with many globals: the runtime allocates
// the new threads' contexts and the library's global records at once.
// gcc 14's runtime (Debian 13) fails this with CHECKs in its thread registry
// or SIGSEGV; gcc 12's and clang 19's pass.
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
static void* nothing(void* a) { return a; }
static void* spawner(void* a) {
    for (int i = 0; i < 4000; i++) {
        pthread_t t[8];
        for (int k = 0; k < 8; k++) pthread_create(&t[k], 0, nothing, 0);
        for (int k = 0; k < 8; k++) pthread_join(t[k], 0);
    }
    return a;
}
int main(int argc, char** argv) {
    pthread_t s;
    pthread_create(&s, 0, spawner, 0);
    for (int i = 0; i < 300; i++) {
        void* h = dlopen(argv[1], RTLD_NOW);
        if (!h) { fprintf(stderr, "%s\n", dlerror()); return 2; }
        dlclose(h);
    }
    pthread_join(s, 0);
    puts("ok");
    return 0;
}
