// Numbers and settings read the same way by every host program, and the
// place of the preview's window kept between runs.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string HostSettingsFolder(void) {
    const char* config = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    if (config && *config) return std::string(config) + "/Orbisphericon";
    return std::string(home && *home ? home : ".") + "/.config/Orbisphericon";
}

// ---- The window's place -----------------------------------------------------------

// The file the suite reads and writes, set by HostWindowPlaceSuite for the
// host's process.
static std::string gWindowPlaceFile;

// The furthest a place may lie from the root window's origin: X11's
// coordinates are 16-bit.
static const long kFurthestPlace = 32767;

// Only a regular file is read, opened without waiting: a FIFO or a device in
// its place would hold the host for ever.
static int32_t GetLastPlace(OrbiWindowPlace* place) {
    const int fd = open(gWindowPlaceFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    char text[64] = "";
    ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, text, sizeof text - 1) : -1;
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    char* end = nullptr;
    errno = 0;
    const long x = strtol(text, &end, 10);
    const char* rest = end;
    const long y = *rest == ' ' ? strtol(rest + 1, &end, 10) : 0;
    if (errno || *rest != ' ' || end == rest + 1 || strcmp(end, "\n") != 0 || labs(x) > kFurthestPlace ||
        labs(y) > kFurthestPlace)
        return 0;
    if (place) *place = OrbiWindowPlace{(int32_t)x, (int32_t)y};
    return 1;
}

// Written beside and renamed over, never over anything but a regular file;
// the settings folder made where it is missing.
static void PutLastPlace(const OrbiWindowPlace* place) {
    if (!place || labs((long)place->x) > kFurthestPlace || labs((long)place->y) > kFurthestPlace) return;
    const std::string& path = gWindowPlaceFile;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) mkdir(path.substr(0, slash).c_str(), 0700);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
    const std::string temporary = path + "." + std::to_string((long)getpid());
    FILE* out = fopen(temporary.c_str(), "w");
    if (!out) return;
    bool ok = fprintf(out, "%d %d\n", (int)place->x, (int)place->y) > 0;
    ok = fclose(out) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

static const OrbiWindowPlaceSuite1 kWindowPlaceSuite = {GetLastPlace, PutLastPlace};

const OrbiWindowPlaceSuite1* HostWindowPlaceSuite(const std::string& path) {
    gWindowPlaceFile = path;
    return &kWindowPlaceSuite;
}
