// A pointer and a keyboard on a wlroots compositor's seat, for the Wayland
// tests: commands on standard input, one a line, each answered "ok" once the
// compositor has it:
//   move X Y      the pointer to X,Y of the output layout (WIDTH x HEIGHT)
//   down | up     the left button
//   key CODE      a press and a release of the Linux key code CODE
//   hold CODE | free CODE   a press / a release alone
// The keymap is xkbcommon's evdev one, so a key code reaches SDL as the
// scancode a real keyboard's would.
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "virtual-pointer-unstable-v1-client-protocol.h"

// Turns text lines into input events on a Wayland connection, in lockstep with whoever writes
// them. One registry round trip fills the three globals below through Global, and main makes the
// virtual pointer and keyboard from them. SendKeymap must come before the first key event, since
// the protocol refuses keys from a keyboard that has no keymap. After "ready", the loop sends the
// requests of a line, waits for a round trip and only then answers, so a caller that waits for
// each answer keeps its commands in order.
static wl_seat* gSeat;
static zwlr_virtual_pointer_manager_v1* gPointers;
static zwp_virtual_keyboard_manager_v1* gKeyboards;

// Runs once for each global announced, inside the first round trip in main. The first seat is kept
// when there are several, and an interface that never appears leaves its pointer null, which main
// checks.
static void Global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    if (strcmp(interface, wl_seat_interface.name) == 0 && !gSeat)
        gSeat = (wl_seat*)wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        gPointers = (zwlr_virtual_pointer_manager_v1*)wl_registry_bind(registry, name,
                                                                     &zwlr_virtual_pointer_manager_v1_interface, 1);
    else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        gKeyboards = (zwp_virtual_keyboard_manager_v1*)wl_registry_bind(registry, name,
                                                                      &zwp_virtual_keyboard_manager_v1_interface, 1);
}
// Does nothing, but has to exist: libwayland aborts on an event whose listener entry is null.
static void GlobalRemove(void*, wl_registry*, uint32_t) {}
static const wl_registry_listener kRegistry = {Global, GlobalRemove};

// Milliseconds for the event timestamps: 12 s and 345678901 ns give 12345. The cast to 32 bits
// makes the value wrap after about 49.7 days.
static uint32_t Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Compiles the keymap, writes it as text to an anonymous memory file and passes the descriptor to
// the compositor. A failure at any step skips those after it and returns false.
static bool SendKeymap(zwp_virtual_keyboard_v1* keyboard) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    bool ok = false;
    if (text) {
        // The size counts the terminating null byte, which is part of what is shared.
        size_t size = strlen(text) + 1;
        int fd = memfd_create("keymap", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, text, size) == (ssize_t)size) {
            zwp_virtual_keyboard_v1_keymap(keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd, (uint32_t)size);
            ok = true;
        }
        // libwayland duplicates a descriptor when it queues the request, so this one can be closed
        // before anything is sent.
        if (fd >= 0) close(fd);
        free(text);
    }
    // Both unref calls accept null, so the failure paths end here too.
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: wl_input WIDTH HEIGHT (commands on standard input)\n");
        return 2;
    }
    const uint32_t width = (uint32_t)atoi(argv[1]), height = (uint32_t)atoi(argv[2]);
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        fprintf(stderr, "wl_input: no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, nullptr);
    wl_display_roundtrip(display);
    if (!gSeat || !gPointers || !gKeyboards) {
        fprintf(stderr, "wl_input: the compositor offers no virtual pointer or keyboard\n");
        return 1;
    }
    zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(gPointers, gSeat);
    zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(gKeyboards, gSeat);
    if (!SendKeymap(keyboard)) {
        fprintf(stderr, "wl_input: no keymap from xkbcommon\n");
        return 1;
    }
    wl_display_roundtrip(display);
    printf("ready\n");
    fflush(stdout);

    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        int x, y, code;
        // Matches the %15s below: 15 characters and the null.
        char word[16];
        if (sscanf(line, "move %d %d", &x, &y) == 2) {
            // The position is a fraction of the extents: x 640 with a width of 1280 lands half-way
            // across.
            zwlr_virtual_pointer_v1_motion_absolute(pointer, Now(), (uint32_t)x, (uint32_t)y, width, height);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (strncmp(line, "down", 4) == 0 || strncmp(line, "up", 2) == 0) {
            zwlr_virtual_pointer_v1_button(pointer, Now(), BTN_LEFT,
                                           line[0] == 'd' ? WL_POINTER_BUTTON_STATE_PRESSED
                                                          : WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (sscanf(line, "%15s %d", word, &code) == 2 &&
                   (!strcmp(word, "key") || !strcmp(word, "hold") || !strcmp(word, "free"))) {
            // "key" passes both this test and the release test below, "hold" only this one, "free"
            // only the other.
            if (strcmp(word, "free") != 0)
                zwp_virtual_keyboard_v1_key(keyboard, Now(), (uint32_t)code, WL_KEYBOARD_KEY_STATE_PRESSED);
            // The press reaches the compositor 50 ms before the release is sent, so the two stay
            // apart in time.
            if (strcmp(word, "key") == 0) {
                wl_display_roundtrip(display);
                usleep(50 * 1000);
            }
            if (strcmp(word, "hold") != 0)
                zwp_virtual_keyboard_v1_key(keyboard, Now(), (uint32_t)code, WL_KEYBOARD_KEY_STATE_RELEASED);
        } else {
            fprintf(stderr, "wl_input: what is \"%.*s\"?\n", (int)strcspn(line, "\n"), line);
            return 2;
        }
        // Returns once the compositor has handled the requests above, which is what "ok" promises;
        // a protocol error shows up here as a negative result.
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "wl_input: the compositor closed the connection\n");
            return 1;
        }
        printf("ok\n");
        fflush(stdout);
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwp_virtual_keyboard_v1_destroy(keyboard);
    zwlr_virtual_pointer_manager_v1_destroy(gPointers);
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(gKeyboards));  // its protocol has no destructor
    wl_seat_destroy(gSeat);
    wl_registry_destroy(registry);
    // Disconnecting does not flush, so this sends the destroy requests first.
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
