// Numbers and settings read the same way by every host program.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include "host/common/host_common.h"

bool HostParseInt(const char* text, long minimum, long maximum, long* out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (errno || *end || v < minimum || v > maximum) return false;
    *out = v;
    return true;
}

int HostFaultSetting(const char* name) {
    long v = 0;
    return HostParseInt(getenv(name), 1, INT32_MAX, &v) ? (int)v : 0;
}

// The preview is a window of its own: without a display it could only fail
// later, or wait.
bool HostHasDisplay(void) {
    const char* x = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}
