// A window tied to another client's on Wayland: the toplevel that client
// exported through xdg-foreign (GIMP 3's "wayland:HANDLE") is imported on
// SDL's own connection and made the window's parent, so that the compositor
// keeps it above that one. Raising it (BringToFront) is SDL's, through
// xdg-activation.
#include <SDL.h>
#include <SDL_syswm.h>
#include <string.h>
#include <wayland-client.h>

#include "log.h"
#include "window_sdl_internal.h"
#include "xdg-foreign-unstable-v1-client-protocol.h"
#include "xdg-foreign-unstable-v2-client-protocol.h"

// What one window holds of the tie: its own event queue on SDL's display
// (SDL dispatches the default one), the importer and the imported parent,
// which keeps the tie for as long as it lives.
struct PlatformWaylandTie {
    wl_event_queue* queue = nullptr;
    zxdg_importer_v2* importer2 = nullptr;
    zxdg_importer_v1* importer1 = nullptr;
    zxdg_imported_v2* imported2 = nullptr;
    zxdg_imported_v1* imported1 = nullptr;
    bool activation = false;  // the compositor offers xdg-activation
    bool gone = false;        // the compositor says the parent is gone (or never was)
};

static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    PlatformWaylandTie* tie = static_cast<PlatformWaylandTie*>(data);
    if (strcmp(interface, zxdg_importer_v2_interface.name) == 0 && !tie->importer2)
        tie->importer2 = static_cast<zxdg_importer_v2*>(wl_registry_bind(registry, name, &zxdg_importer_v2_interface, 1));
    else if (strcmp(interface, zxdg_importer_v1_interface.name) == 0 && !tie->importer1)
        tie->importer1 = static_cast<zxdg_importer_v1*>(wl_registry_bind(registry, name, &zxdg_importer_v1_interface, 1));
    else if (strcmp(interface, "xdg_activation_v1") == 0)
        tie->activation = true;
}
static void GlobalRemove(void*, wl_registry*, uint32_t) {}
static const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

static void Destroyed2(void* data, zxdg_imported_v2*) { static_cast<PlatformWaylandTie*>(data)->gone = true; }
static void Destroyed1(void* data, zxdg_imported_v1*) { static_cast<PlatformWaylandTie*>(data)->gone = true; }
static const zxdg_imported_v2_listener kImported2Listener = {Destroyed2};
static const zxdg_imported_v1_listener kImported1Listener = {Destroyed1};

void PlatformReleaseWaylandTie(WindowRef window) {
    PlatformWaylandTie* tie = window ? window->waylandTie : nullptr;
    if (!tie) return;
    if (tie->imported2) zxdg_imported_v2_destroy(tie->imported2);
    if (tie->imported1) zxdg_imported_v1_destroy(tie->imported1);
    if (tie->importer2) zxdg_importer_v2_destroy(tie->importer2);
    if (tie->importer1) zxdg_importer_v1_destroy(tie->importer1);
    if (tie->queue) wl_event_queue_destroy(tie->queue);
    delete tie;
    window->waylandTie = nullptr;
}

OSStatus PlatformSetWindowParentHandle(WindowRef window, const char* handle) {
    if (!PlatformWindowIsAlive(window) || !handle) return paramErr;
    static const char kPrefix[] = "wayland:";
    if (strncmp(handle, kPrefix, sizeof kPrefix - 1) != 0 || !handle[sizeof kPrefix - 1]) return paramErr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window->sdl, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return unimpErr;
    wl_display* display = info.info.wl.display;
    wl_surface* surface = info.info.wl.surface;
    if (!display || !surface) return unimpErr;
    PlatformReleaseWaylandTie(window);

    PlatformWaylandTie* tie = new PlatformWaylandTie();
    window->waylandTie = tie;
    tie->queue = wl_display_create_queue(display);
    wl_display* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), tie->queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &kRegistryListener, tie);
    wl_display_roundtrip_queue(display, tie->queue);
    wl_registry_destroy(registry);

    if (!tie->importer2 && !tie->importer1) {
        PlatformLog("The compositor offers %s: the preview is a window of its own, and may go behind the host's\n",
                    tie->activation ? "no xdg-foreign (it cannot be kept above the host's window)"
                                    : "neither xdg-foreign nor xdg-activation");
        PlatformReleaseWaylandTie(window);
        return unimpErr;
    }
    const char* exported = handle + sizeof kPrefix - 1;
    if (tie->importer2) {
        tie->imported2 = zxdg_importer_v2_import_toplevel(tie->importer2, exported);
        zxdg_imported_v2_add_listener(tie->imported2, &kImported2Listener, tie);
        zxdg_imported_v2_set_parent_of(tie->imported2, surface);
    } else {
        tie->imported1 = zxdg_importer_v1_import(tie->importer1, exported);
        zxdg_imported_v1_add_listener(tie->imported1, &kImported1Listener, tie);
        zxdg_imported_v1_set_parent_of(tie->imported1, surface);
    }
    // A handle that names no exported toplevel is answered with destroyed.
    wl_display_roundtrip_queue(display, tie->queue);
    if (tie->gone) {
        PlatformReleaseWaylandTie(window);
        return paramErr;
    }
    return noErr;
}
