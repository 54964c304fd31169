// Standard output, flushed after every line.
#include "log.h"

#include <stdarg.h>
#include <stdio.h>

void PlatformLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

void PlatformLogLine(const char* text) {
    puts(text);
    fflush(stdout);
}
