// The X window of a platform window, for xdotool. Apart, since the X headers'
// macros clash with the tests' names.
#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/window_system.h"

unsigned long XWindowOf(WindowRef window) {
    SDL_Window* w = PlatformPortSDLWindow(GetWindowPort(window));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return (unsigned long)info.info.x11.window;
}
