// Keyboard and mouse, read live from SDL: the key map, the mouse button and
// position, the cursor, and the one event poll of the drag loop.
//
// Pending window-system events: Button, GetMouse and GetKeys pump SDL's queue
// before they read, so the state they return is the window system's current
// one. Pumping only moves events into SDL's queue; nothing here dispatches or
// drops them, except GetNextEvent with autoKeyMask, which takes at most one
// auto-repeat key-down off the queue. Everything else (close, resize, wheel,
// the motion events of a drag) stays queued for the run loop, which delivers
// it once the caller returns to the loop.
#pragma once

#include "platform_types.h"

typedef Point16 Point;
typedef uint8_t KeyMap[16];  // 128 bits: Mac key code k is bit (k % 8) of byte (k / 8)

// Mac key codes of the keys that have a role here (the table of roles and the
// SDL keys behind them is in input_sdl.cpp); every other key that is down
// sets some other bit.
enum {
    kKeyCodeSpace = 49,
    kKeyCodeCommand = 55,  // the Super (GUI) keys
    kKeyCodeShift = 56,    // either Shift key
    kKeyCodeControl = 59,  // either Control key
    kKeyCodeDownArrow = 125,
    kKeyCodeUpArrow = 126,
    kKeyCodeS = 1,  // saves the view
    kKeyCodeR = 15  // reads the document again
};

// Event kinds and masks of GetNextEvent.
enum {
    nullEvent = 0,
    autoKey = 5,
    autoKeyMask = 1 << autoKey  // 32
};

typedef struct EventRecord {
    uint16_t what;
    uint32_t message;  // for autoKey: the Mac key code in bits 8..15
    uint32_t when;     // ticks (1/60 s) of the monotonic clock
    Point where;       // global mouse position
    uint16_t modifiers;
} EventRecord;

// Fills the key map with the keys down now (the SDL keyboard state of the
// focused window), and with any key that went down and up again since the
// previous call, so that a press shorter than one idle tick still counts once.
void GetKeys(KeyMap keys);
// Whether a modifier (Control, Shift, Super, Alt) was held when the key of
// keyCode last went down.
Boolean PlatformKeyWentDownWithModifier(uint16_t keyCode);
// The left mouse button, down now (anywhere on the screen).
Boolean Button(void);
// The mouse position in the local coordinates of the preview window (the SDL
// window that has the mouse, else the keyboard focus, else the last one seen):
// v grows downward, h rightward. On X11 it is asked of the X server, so it is
// live during a held drag and outside the window too.
void GetMouse(Point* mouseLoc);
// The standard arrow cursor, visible.
void InitCursor(void);
// Takes one pending event of the mask off the queue into *event; true when
// there was one. Only autoKeyMask is served: auto-repeat key-downs.
Boolean GetNextEvent(uint16_t eventMask, EventRecord* event);

// Test seam: non-null callbacks replace the live state; a null table (or a
// null member) restores the real one. nextEvent, when set, is called on every
// GetNextEvent instead of the queue.
typedef struct PlatformInputForTest {
    Boolean (*button)(void);
    void (*getMouse)(Point* mouseLoc);
    void (*getKeys)(KeyMap keys);
    Boolean (*nextEvent)(uint16_t eventMask, EventRecord* event);
} PlatformInputForTest;
void PlatformSetInputForTest(const PlatformInputForTest* input);

// The Mac key code of an SDL scancode, as GetKeys maps it (for tests).
int PlatformMacKeyCodeForScancode(int scancode);
