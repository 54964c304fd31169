// Keyboard and mouse on SDL2, read live (see input.h for how pending events
// are treated).
#include <SDL.h>
#include <SDL_syswm.h>
#include <string.h>

#include <algorithm>

#include "input.h"

static PlatformInputForTest gInputForTest;

void PlatformSetInputForTest(const PlatformInputForTest* input) {
    if (input)
        gInputForTest = *input;
    else
        memset(&gInputForTest, 0, sizeof gInputForTest);
}

// Input needs SDL's video subsystem; without it nothing is down.
static bool VideoReady(void) { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// The Mac key code of each SDL key: both directions of the key map read this
// table. What a key does is the plug-in's business; here each key only has a
// code of its own.
struct KeyCodeOfScancode {
    int keyCode;
    SDL_Scancode scancodes[2];  // SDL_SCANCODE_UNKNOWN: none
};
#define ONE(code, sc) {code, {SDL_SCANCODE_##sc, SDL_SCANCODE_UNKNOWN}}
static const KeyCodeOfScancode kKeyCodes[] = {
    {kKeyCodeControl, {SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL}},
    {kKeyCodeShift, {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT}},
    {kKeyCodeCommand, {SDL_SCANCODE_LGUI, SDL_SCANCODE_RGUI}},
    {kKeyCodeOption, {SDL_SCANCODE_LALT, SDL_SCANCODE_RALT}},
    {kKeyCodeReturn, {SDL_SCANCODE_RETURN, SDL_SCANCODE_RETURN2}},
    ONE(kKeyCodeUpArrow, UP), ONE(kKeyCodeDownArrow, DOWN), ONE(kKeyCodeLeftArrow, LEFT),
    ONE(kKeyCodeRightArrow, RIGHT), ONE(kKeyCodeSpace, SPACE), ONE(kKeyCodeEscape, ESCAPE),
    ONE(kKeyCodeTab, TAB), ONE(kKeyCodeBackspace, BACKSPACE), ONE(kKeyCodeCapsLock, CAPSLOCK),
    ONE(kKeyCodeInsert, INSERT), ONE(kKeyCodeDelete, DELETE), ONE(kKeyCodeHome, HOME), ONE(kKeyCodeEnd, END),
    ONE(kKeyCodePageUp, PAGEUP), ONE(kKeyCodePageDown, PAGEDOWN),
    ONE(kKeyCodeA, A), ONE(kKeyCodeB, B), ONE(kKeyCodeC, C), ONE(kKeyCodeD, D), ONE(kKeyCodeE, E),
    ONE(kKeyCodeF, F), ONE(kKeyCodeG, G), ONE(kKeyCodeH, H), ONE(kKeyCodeI, I), ONE(kKeyCodeJ, J),
    ONE(kKeyCodeK, K), ONE(kKeyCodeL, L), ONE(kKeyCodeM, M), ONE(kKeyCodeN, N), ONE(kKeyCodeO, O),
    ONE(kKeyCodeP, P), ONE(kKeyCodeQ, Q), ONE(kKeyCodeR, R), ONE(kKeyCodeS, S), ONE(kKeyCodeT, T),
    ONE(kKeyCodeU, U), ONE(kKeyCodeV, V), ONE(kKeyCodeW, W), ONE(kKeyCodeX, X), ONE(kKeyCodeY, Y),
    ONE(kKeyCodeZ, Z),
    ONE(kKeyCode0, 0), ONE(kKeyCode1, 1), ONE(kKeyCode2, 2), ONE(kKeyCode3, 3), ONE(kKeyCode4, 4),
    ONE(kKeyCode5, 5), ONE(kKeyCode6, 6), ONE(kKeyCode7, 7), ONE(kKeyCode8, 8), ONE(kKeyCode9, 9),
    ONE(kKeyCodeMinus, MINUS), ONE(kKeyCodeEqual, EQUALS), ONE(kKeyCodeLeftBracket, LEFTBRACKET),
    ONE(kKeyCodeRightBracket, RIGHTBRACKET), ONE(kKeyCodeBackslash, BACKSLASH),
    ONE(kKeyCodeSemicolon, SEMICOLON), ONE(kKeyCodeQuote, APOSTROPHE), ONE(kKeyCodeGrave, GRAVE),
    ONE(kKeyCodeComma, COMMA), ONE(kKeyCodePeriod, PERIOD), ONE(kKeyCodeSlash, SLASH),
    ONE(kKeyCodeSection, NONUSBACKSLASH),
    ONE(kKeyCodeF1, F1), ONE(kKeyCodeF2, F2), ONE(kKeyCodeF3, F3), ONE(kKeyCodeF4, F4), ONE(kKeyCodeF5, F5),
    ONE(kKeyCodeF6, F6), ONE(kKeyCodeF7, F7), ONE(kKeyCodeF8, F8), ONE(kKeyCodeF9, F9), ONE(kKeyCodeF10, F10),
    ONE(kKeyCodeF11, F11), ONE(kKeyCodeF12, F12),
    ONE(kKeyCodeKeypad0, KP_0), ONE(kKeyCodeKeypad1, KP_1), ONE(kKeyCodeKeypad2, KP_2),
    ONE(kKeyCodeKeypad3, KP_3), ONE(kKeyCodeKeypad4, KP_4), ONE(kKeyCodeKeypad5, KP_5),
    ONE(kKeyCodeKeypad6, KP_6), ONE(kKeyCodeKeypad7, KP_7), ONE(kKeyCodeKeypad8, KP_8),
    ONE(kKeyCodeKeypad9, KP_9), ONE(kKeyCodeKeypadDecimal, KP_PERIOD), ONE(kKeyCodeKeypadMultiply, KP_MULTIPLY),
    ONE(kKeyCodeKeypadPlus, KP_PLUS), ONE(kKeyCodeKeypadMinus, KP_MINUS), ONE(kKeyCodeKeypadDivide, KP_DIVIDE),
    ONE(kKeyCodeKeypadEnter, KP_ENTER), ONE(kKeyCodeKeypadEquals, KP_EQUALS), ONE(kKeyCodeNumLock, NUMLOCKCLEAR),
};
#undef ONE

static const KeyCodeOfScancode* EntryOfScancode(int scancode) {
    for (const KeyCodeOfScancode& k : kKeyCodes)
        for (SDL_Scancode sc : k.scancodes)
            if (sc != SDL_SCANCODE_UNKNOWN && sc == scancode) return &k;
    return nullptr;
}

static const KeyCodeOfScancode* EntryOfKeyCode(int keyCode) {
    for (const KeyCodeOfScancode& k : kKeyCodes)
        if (k.keyCode == keyCode) return &k;
    return nullptr;
}

int PlatformMacKeyCodeForScancode(int scancode) {
    if (const KeyCodeOfScancode* k = EntryOfScancode(scancode)) return k->keyCode;
    if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return -1;
    return kKeyCodeOther;  // it only has to show up, never on a key of its own
}

// Keys that went down since the last snapshot. A tap shorter than the time
// between two snapshots (xdotool's key, a quick press) is thus seen once,
// by the next snapshot, instead of falling between them.
static uint8_t gDownSinceSnapshot[SDL_NUM_SCANCODES];
// Keys that went down anew (not an auto-repeat) since the last snapshot, and
// those that had at the last one: a release and a press again between two
// looks leaves a key down in both, and is a press all the same.
static uint8_t gPressedSinceSnapshot[SDL_NUM_SCANCODES];
static uint8_t gPressedAtSnapshot[SDL_NUM_SCANCODES];
static bool gWatchingKeys;

static uint16_t gModifiersAtDown[SDL_NUM_SCANCODES];

// The keys that went down, in order, since they were last taken: presses
// made while nothing read the keys (a re-read) each count once, in turn.
enum { kMostKeyPresses = 64 };
static PlatformKeyPress gKeyPresses[kMostKeyPresses];
static int gKeyPressCount;

// Where the left button last went down, in its window's coordinates, while
// it has been held since and no drag loop has taken it.
static bool gPressHeld;
static Point gPressAt;

static int SDLCALL NoteKeyDown(void*, SDL_Event* e) {
    if ((e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) && e->button.button == SDL_BUTTON_LEFT) {
        gPressHeld = e->type == SDL_MOUSEBUTTONDOWN;
        gPressAt.v = (int16_t)e->button.y;
        gPressAt.h = (int16_t)e->button.x;
    }
    if (e->type == SDL_KEYDOWN && e->key.keysym.scancode > SDL_SCANCODE_UNKNOWN &&
        e->key.keysym.scancode < SDL_NUM_SCANCODES) {
        gDownSinceSnapshot[e->key.keysym.scancode] = 1;
        if (!e->key.repeat) gPressedSinceSnapshot[e->key.keysym.scancode] = 1;
        gModifiersAtDown[e->key.keysym.scancode] = e->key.keysym.mod & (KMOD_CTRL | KMOD_SHIFT | KMOD_GUI | KMOD_ALT);
        const int code = PlatformMacKeyCodeForScancode(e->key.keysym.scancode);
        if (!e->key.repeat && code >= 0 && gKeyPressCount < kMostKeyPresses)
            gKeyPresses[gKeyPressCount++] = PlatformKeyPress{(uint16_t)code, gModifiersAtDown[e->key.keysym.scancode] != 0};
    }
    return 0;
}

Boolean PlatformKeyPressedBeforeLastLook(uint16_t keyCode) {
    const KeyCodeOfScancode* k = EntryOfKeyCode(keyCode);
    for (int i = 0; k && i < 2; i++)
        if (k->scancodes[i] != SDL_SCANCODE_UNKNOWN && gPressedAtSnapshot[k->scancodes[i]]) return true;
    return false;
}

Boolean PlatformKeyWentDownWithModifier(uint16_t keyCode) {
    const KeyCodeOfScancode* k = EntryOfKeyCode(keyCode);
    for (int i = 0; k && i < 2; i++)
        if (k->scancodes[i] != SDL_SCANCODE_UNKNOWN && gModifiersAtDown[k->scancodes[i]]) return true;
    return false;
}

// The watch sees the events as they are pumped: installed before the first
// pump of whoever asks first (the idle tick asks for the button first).
static bool WatchEvents(void) {
    if (!VideoReady()) {
        gWatchingKeys = false;  // SDL drops its event watches when its events stop
        return false;
    }
    if (!gWatchingKeys) {
        SDL_DelEventWatch(NoteKeyDown, nullptr);
        SDL_AddEventWatch(NoteKeyDown, nullptr);
        gWatchingKeys = true;
    }
    return true;
}

Boolean PlatformTakeDragStart(Point* where) {
    if (gInputForTest.getMouse || !gPressHeld) return false;
    gPressHeld = false;
    *where = gPressAt;
    return true;
}

void GetKeys(KeyMap keys) {
    if (gInputForTest.getKeys) {
        gInputForTest.getKeys(keys);
        return;
    }
    memset(keys, 0, sizeof(KeyMap));
    if (!WatchEvents()) return;
    SDL_PumpEvents();
    memcpy(gPressedAtSnapshot, gPressedSinceSnapshot, sizeof gPressedAtSnapshot);
    memset(gPressedSinceSnapshot, 0, sizeof gPressedSinceSnapshot);
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    for (int sc = 0; sc < count && sc < SDL_NUM_SCANCODES; sc++) {
        if (!state[sc] && !gDownSinceSnapshot[sc]) continue;
        gDownSinceSnapshot[sc] = 0;
        int code = PlatformMacKeyCodeForScancode(sc);
        if (code >= 0) keys[code >> 3] |= (uint8_t)(1u << (code & 7));
    }
}

int PlatformTakeKeyPresses(PlatformKeyPress* presses, int most) {
    if (!WatchEvents()) return 0;
    SDL_PumpEvents();
    const int n = presses ? std::min(most, gKeyPressCount) : 0;
    for (int i = 0; i < n; i++) presses[i] = gKeyPresses[i];
    gKeyPressCount = 0;
    // Taken here, they are not new presses for the next look at the keys.
    memset(gPressedSinceSnapshot, 0, sizeof gPressedSinceSnapshot);
    return n;
}

Boolean Button(void) {
    if (gInputForTest.button) return gInputForTest.button();
    if (!WatchEvents()) return false;
    SDL_PumpEvents();
    return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
}

// The window GetMouse measures from. Kept by id, so a window that is gone is
// never touched.
static SDL_Window* ReferenceWindow(void) {
    static Uint32 sLastID;
    SDL_Window* w = SDL_GetMouseFocus();
    if (!w) w = SDL_GetKeyboardFocus();
    if (w)
        sLastID = SDL_GetWindowID(w);
    else if (sLastID)
        w = SDL_GetWindowFromID(sLastID);
    return w;
}

static int16_t Clamp16(int v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The pointer in w's coordinates, asked of the X server. SDL's global mouse
// state cannot serve: on X11 it queries the server again only after an
// XInput2 raw event, and warped or synthetic motion sends none, so during a
// held drag it keeps the position of the press until the release.
static bool QueryXPointer(SDL_Window* w, int* x, int* y) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    ::Window root, child;
    int rootX, rootY;
    unsigned mask;
    // False: the pointer is on another screen, where w has no coordinates.
    return XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &rootX, &rootY, x, y,
                         &mask) != 0;
}

void GetMouse(Point* mouseLoc) {
    if (gInputForTest.getMouse) {
        gInputForTest.getMouse(mouseLoc);
        return;
    }
    mouseLoc->v = mouseLoc->h = 0;
    if (!WatchEvents()) return;
    SDL_PumpEvents();
    SDL_Window* w = ReferenceWindow();
    int x = 0, y = 0;
    if (w && QueryXPointer(w, &x, &y)) {
        mouseLoc->v = Clamp16(y);
        mouseLoc->h = Clamp16(x);
        return;
    }
    // Elsewhere, the motion SDL has pumped for the window with the mouse:
    // while the button is held SDL captures the mouse, so this follows the
    // pointer outside the window too.
    int wx = 0, wy = 0;
    SDL_Window* focus = SDL_GetMouseFocus();
    if (focus) {
        SDL_GetMouseState(&x, &y);
        int fx = 0, fy = 0;
        SDL_GetWindowPosition(focus, &fx, &fy);
        x += fx;
        y += fy;
    } else {
        SDL_GetGlobalMouseState(&x, &y);
    }
    if (w) SDL_GetWindowPosition(w, &wx, &wy);
    mouseLoc->v = Clamp16(y - wy);
    mouseLoc->h = Clamp16(x - wx);
}

void InitCursor(void) {
    if (!VideoReady()) return;
    static SDL_Cursor* sArrow;
    if (!sArrow) sArrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (sArrow) SDL_SetCursor(sArrow);
    SDL_ShowCursor(SDL_ENABLE);
}

struct AutoKeyTake {
    bool taken;
    SDL_Event event;
};

// Removes the first auto-repeat key-down only; every other event stays.
static int SDLCALL TakeFirstAutoKey(void* userdata, SDL_Event* e) {
    AutoKeyTake* take = static_cast<AutoKeyTake*>(userdata);
    if (take->taken || e->type != SDL_KEYDOWN || !e->key.repeat) return 1;
    take->taken = true;
    take->event = *e;
    return 0;
}

Boolean GetNextEvent(uint16_t eventMask, EventRecord* event) {
    if (gInputForTest.nextEvent) return gInputForTest.nextEvent(eventMask, event);
    memset(event, 0, sizeof *event);
    if (!(eventMask & autoKeyMask) || !VideoReady()) return false;
    SDL_PumpEvents();
    AutoKeyTake take = {false, {}};
    SDL_FilterEvents(TakeFirstAutoKey, &take);
    if (!take.taken) return false;
    int code = PlatformMacKeyCodeForScancode(take.event.key.keysym.scancode);
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    event->what = autoKey;
    event->message = ((uint32_t)(code < 0 ? 0 : code) << 8) | (take.event.key.keysym.sym & 0xFF);
    event->when = (uint32_t)(SDL_GetTicks64() * 60 / 1000);
    event->where.v = Clamp16(y);
    event->where.h = Clamp16(x);
    return true;
}
