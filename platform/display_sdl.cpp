// The main display, from SDL, on a video driver that shows its windows.
#include <SDL.h>
#include <ctype.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "test_seams.h"
#include "window_system.h"

struct OpaqueGDHandle {
    int displayIndex;
};

// ---- State: the main display, the video asked for and why it failed -------
// The device is the one display and never changes. The kind is set by
// PlatformSelectVideo (hosts and tests), ResetDisplayState puts the on-screen
// kind back. The problem is written by each PlatformInitVideo that starts
// SDL's video. SDL's video itself, once started, lives for the process.
static OpaqueGDHandle gMainDevice = {0};
static PlatformVideoKind gVideoKind = kPlatformVideoOnScreen;
static std::string gVideoProblem;

void ResetDisplayState(void) { gVideoKind = kPlatformVideoOnScreen; }

void PlatformSelectVideo(PlatformVideoKind kind) { gVideoKind = kind; }

const char* PlatformVideoProblem(void) { return gVideoProblem.c_str(); }

bool PlatformOffscreenVideoWanted(void) {
    const char* v = getenv("ORBISPHERICON_OFFSCREEN");
    return v && *v && strcmp(v, "0") != 0;
}

static bool IsSet(const char* name) {
    const char* v = getenv(name);
    return v && *v;
}

// Starts SDL's video on one driver. What the driver's libraries write to
// standard error meanwhile (Xlib's reason for a refused connection) is kept
// for the one line that says why, not passed on.
static bool StartDriver(const char* driver, std::string* said) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
    FILE* capture = tmpfile();
    int saved = capture ? dup(STDERR_FILENO) : -1;
    if (saved >= 0) {
        fflush(stderr);
        dup2(fileno(capture), STDERR_FILENO);
    }
    bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (saved >= 0) {
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        char line[256] = "";
        rewind(capture);
        if (fgets(line, sizeof line, capture)) {
            line[strcspn(line, "\r\n")] = 0;
            *said = line;
        }
    }
    if (capture) fclose(capture);
    return ok;
}

// The probe's exit status for a start SDL refused in an ordinary way.
enum { kProbeRefused = 3 };

// SDL's Wayland driver can die inside its start on a compositor it does not
// expect (SIGSEGV under weston 10's headless backend, a minimal SDL program
// alike): it is started first in a child, and only where the child lived
// through it here. False, with the reason, otherwise.
static bool WaylandStartsSafely(std::string* reason) {
    // The child ends with _exit: what the process holds in its buffers is
    // not written twice.
    const pid_t child = fork();
    if (child < 0) return true;  // no probe: start it here as before
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "wayland", SDL_HINT_OVERRIDE);
        _exit(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 0 : kProbeRefused);
    }
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; (done = waitpid(child, &status, WNOHANG)) == 0 && waited < 5000; waited += 10) SDL_Delay(10);
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        *reason = "SDL's Wayland driver did not start on it within 5 s";
        return false;
    }
    if (done != child) return true;  // reaped by another (a SIGCHLD handler): no word
    if (WIFSIGNALED(status)) {
        *reason = std::string("SDL's Wayland driver crashed starting on it (") + strsignal(WTERMSIG(status)) + ")";
        return false;
    }
    // Another end than these is a fault caught on its way (a sanitizer's).
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kProbeRefused) {
        *reason = "SDL's Wayland driver failed starting on it (its probe ended with " +
                  std::to_string(WEXITSTATUS(status)) + ")";
        return false;
    }
    return true;  // started, or refused in an ordinary way SDL reports here too
}

// The X screen DISPLAY names ("host:33.1": screen 1); 0 when it names none.
static long NamedXScreen(void) {
    const char* display = getenv("DISPLAY");
    const char* colon = display ? strrchr(display, ':') : nullptr;
    const char* dot = colon ? strchr(colon, '.') : nullptr;
    if (!dot || !isdigit((unsigned char)dot[1])) return 0;
    return strtol(dot + 1, nullptr, 10);
}

bool PlatformInitVideo(void) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    // SDL would turn SIGINT and SIGTERM into quit events, which the window
    // layer drops (only the close box ends a preview): keep their default.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL drops a click handled within 10 ms of the window's focus-in as the
    // click that focused it. Start runs no event loop: its focus-in and a
    // press made while the progress bar shows are handled together once the
    // preview runs, and the drag begun at once would be lost.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");

    const bool noDisplay = !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY");
    if (gVideoKind == kPlatformVideoOffscreen || (PlatformOffscreenVideoWanted() && noDisplay)) {
        std::string said;
        // Every GL context of the offscreen driver lives on EGL: find out now.
        if (StartDriver("offscreen", &said)) {
            if (SDL_GL_LoadLibrary(nullptr) == 0) return true;
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        gVideoProblem = std::string(noDisplay ? "no display, and " : "") +
                        "no offscreen GL (SDL's offscreen driver over EGL): " + SDL_GetError();
        return false;
    }

    // Only drivers whose windows someone can see: SDL's own fallback to its
    // offscreen driver would leave a preview nobody can close. The user's
    // SDL_VIDEODRIVER goes first when it names one of them.
    const char* drivers[3] = {"x11", "wayland", nullptr};
    const char* asked = getenv("SDL_VIDEODRIVER");
    if (asked && strcmp(asked, "wayland") == 0) std::swap(drivers[0], drivers[1]);
    // Without a runtime folder (or an absolute socket path) libwayland only
    // complains on standard error: nothing to try.
    const char* wayland = getenv("WAYLAND_DISPLAY");
    const bool tryWayland = IsSet("XDG_RUNTIME_DIR") || (wayland && wayland[0] == '/');

    // SDL's XRandR lists the outputs of every X screen, screen 0's first
    // unless the named screen has a primary output (Xvfb's have none): its
    // display 0, the window's screen and F11's bounds would all be screen
    // 0's. Without XRandR it has one display, the named screen whole.
    if (NamedXScreen() > 0) SDL_SetHint(SDL_HINT_VIDEO_X11_XRANDR, "0");
    std::string x11Said, waylandSaid;
    for (const char* const* d = drivers; *d; d++) {
        if (strcmp(*d, "wayland") == 0 && (!tryWayland || !WaylandStartsSafely(&waylandSaid))) continue;
        const bool x11 = strcmp(*d, "x11") == 0;
        // Under load the connection to a named X display now and then fails
        // without a reason given (seen under Xvfb): two more tries before
        // the display counts as gone. A reason from the server is final.
        const int tries = x11 && IsSet("DISPLAY") ? 3 : 1;
        for (int t = 0; t < tries; t++) {
            if (t > 0) SDL_Delay(100);
            std::string said;
            if (StartDriver(*d, &said)) {
                if (x11) PlatformGuardX11Errors();
                gVideoProblem.clear();
                return true;
            }
            if (x11) x11Said = said;
            if (!said.empty()) break;
        }
    }

    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        gVideoProblem = "the preview needs a display (X11 or Wayland), and neither DISPLAY nor WAYLAND_DISPLAY is set";
    } else if (IsSet("DISPLAY")) {
        gVideoProblem = std::string("the preview needs a display (X11 or Wayland), and the X display ") +
                        getenv("DISPLAY") + " cannot be opened" + (x11Said.empty() ? "" : ": " + x11Said);
    } else {
        gVideoProblem = std::string("the preview needs a display (X11 or Wayland), and the Wayland display ") +
                        getenv("WAYLAND_DISPLAY") + " cannot be opened" +
                        (waylandSaid.empty() ? "" : ": " + waylandSaid);
    }
    return false;
}

GDHandle GetMainDevice(void) { return PlatformInitVideo() ? &gMainDevice : nullptr; }

Rect PlatformDeviceBounds(GDHandle device) {
    SDL_Rect r = {0, 0, 0, 0};
    if (!device || SDL_GetDisplayBounds(device->displayIndex, &r) != 0) return Rect{0, 0, 0, 0};
    return Rect{(int16_t)r.y, (int16_t)r.x, (int16_t)(r.y + r.h), (int16_t)(r.x + r.w)};
}
