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

// Mac key codes of the keyboard (the table of the SDL keys behind them is in
// input_sdl.cpp). Both keys of a modifier give the one code; a key of no
// code here sets kKeyCodeOther.
enum {
    kKeyCodeA = 0, kKeyCodeS = 1, kKeyCodeD = 2, kKeyCodeF = 3, kKeyCodeH = 4, kKeyCodeG = 5,
    kKeyCodeZ = 6, kKeyCodeX = 7, kKeyCodeC = 8, kKeyCodeV = 9, kKeyCodeSection = 10, kKeyCodeB = 11,
    kKeyCodeQ = 12, kKeyCodeW = 13, kKeyCodeE = 14, kKeyCodeR = 15, kKeyCodeY = 16, kKeyCodeT = 17,
    kKeyCode1 = 18, kKeyCode2 = 19, kKeyCode3 = 20, kKeyCode4 = 21, kKeyCode6 = 22, kKeyCode5 = 23,
    kKeyCodeEqual = 24, kKeyCode9 = 25, kKeyCode7 = 26, kKeyCodeMinus = 27, kKeyCode8 = 28, kKeyCode0 = 29,
    kKeyCodeRightBracket = 30, kKeyCodeO = 31, kKeyCodeU = 32, kKeyCodeLeftBracket = 33, kKeyCodeI = 34,
    kKeyCodeP = 35, kKeyCodeReturn = 36, kKeyCodeL = 37, kKeyCodeJ = 38, kKeyCodeQuote = 39, kKeyCodeK = 40,
    kKeyCodeSemicolon = 41, kKeyCodeBackslash = 42, kKeyCodeComma = 43, kKeyCodeSlash = 44, kKeyCodeN = 45,
    kKeyCodeM = 46, kKeyCodePeriod = 47, kKeyCodeTab = 48, kKeyCodeSpace = 49, kKeyCodeGrave = 50,
    kKeyCodeBackspace = 51, kKeyCodeEscape = 53,
    kKeyCodeCommand = 55,  // the Super (GUI) keys
    kKeyCodeShift = 56,    // either Shift key
    kKeyCodeCapsLock = 57,
    kKeyCodeOption = 58,   // either Alt key
    kKeyCodeControl = 59,  // either Control key
    kKeyCodeKeypadDecimal = 65, kKeyCodeKeypadMultiply = 67, kKeyCodeKeypadPlus = 69, kKeyCodeNumLock = 71,
    kKeyCodeKeypadDivide = 75, kKeyCodeKeypadEnter = 76, kKeyCodeKeypadMinus = 78, kKeyCodeKeypadEquals = 81,
    kKeyCodeKeypad0 = 82, kKeyCodeKeypad1 = 83, kKeyCodeKeypad2 = 84, kKeyCodeKeypad3 = 85,
    kKeyCodeKeypad4 = 86, kKeyCodeKeypad5 = 87, kKeyCodeKeypad6 = 88, kKeyCodeKeypad7 = 89,
    kKeyCodeKeypad8 = 91, kKeyCodeKeypad9 = 92,
    kKeyCodeF5 = 96, kKeyCodeF6 = 97, kKeyCodeF7 = 98, kKeyCodeF3 = 99, kKeyCodeF8 = 100, kKeyCodeF9 = 101,
    kKeyCodeF11 = 103, kKeyCodeF10 = 109, kKeyCodeF12 = 111, kKeyCodeInsert = 114, kKeyCodeHome = 115,
    kKeyCodePageUp = 116, kKeyCodeDelete = 117, kKeyCodeF4 = 118, kKeyCodeEnd = 119, kKeyCodeF2 = 120,
    kKeyCodePageDown = 121, kKeyCodeF1 = 122, kKeyCodeLeftArrow = 123, kKeyCodeRightArrow = 124,
    kKeyCodeDownArrow = 125, kKeyCodeUpArrow = 126,
    kKeyCodeOther = 127  // any key without a code of its own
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
// Whether the key of keyCode went down anew (not an auto-repeat) between the
// last two calls of GetKeys: also when it was down at both.
Boolean PlatformKeyPressedBeforeLastLook(uint16_t keyCode);
// The keys that went down since the last call (the first call: since the
// window's events were first read), in the order they went down, at most
// `most` of them (the rest are dropped); pending events are read first.
typedef struct PlatformKeyPress {
    uint16_t keyCode;
    Boolean withModifier;  // Control, Shift, Super or Alt was held
} PlatformKeyPress;
int PlatformTakeKeyPresses(PlatformKeyPress* presses, int most);
// The left mouse button, down now (anywhere on the screen).
Boolean Button(void);
// The mouse position in the local coordinates of the preview window (the SDL
// window that has the mouse, else the keyboard focus, else the last one seen):
// v grows downward, h rightward. On X11 it is asked of the X server, so it is
// live during a held drag and outside the window too.
void GetMouse(Point* mouseLoc);
// Where the left button went down (local coordinates, as GetMouse gives
// them), when it has been held since and this was not yet asked: a drag
// begun while no event loop ran (the progress bar of Start) is measured from
// its press, not from where the pointer had got to by the time the drag
// loop starts. False otherwise, and under the test seam's mouse.
Boolean PlatformTakeDragStart(Point* where);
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
