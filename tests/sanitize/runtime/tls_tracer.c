// A library with one byte of dynamic TLS, touched on 300 threads that stay
// alive while the program exits with the leak check on. Each thread's block
// lies 16 bytes past a page boundary, where runtimes up to gcc 13's (Debian
// 12) take the two words before it for an old glibc's header of the block's
// range: LeakSanitizer's tracer reads that range and dies ("Tracer caught
// signal 11"). gcc 14's and clang 19's runtimes pass, and so does the old one
// with intercept_tls_get_addr=0.
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>
static char* (*touch)(void);
static int gAtOffset;
static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
static void* run(void* a) {
    char* p = touch();
    pthread_mutex_lock(&gLock);
    if ((unsigned long)p % 4096 == 16) gAtOffset++;
    pthread_mutex_unlock(&gLock);
    pause();
    return a;
}
int main(int argc, char** argv) {
    void* h = dlopen(argv[1], RTLD_NOW);
    if (!h) { fprintf(stderr, "%s\n", dlerror()); return 2; }
    touch = (char* (*)(void))dlsym(h, "Touch");
    for (int i = 0; i < 300; i++) {
        pthread_t t;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 1 << 16);
        pthread_create(&t, &attr, run, 0);
    }
    usleep(500000);
    printf("blocks 16 bytes past a page: %d\n", gAtOffset);
    fflush(stdout);
    return 0;
}
