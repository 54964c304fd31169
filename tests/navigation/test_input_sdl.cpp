// GetKeys, Button, GetMouse and GetNextEvent on a real SDL window, driven by
// xdotool on the X display. Needs keyboard focus and the pointer: run alone.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/input.h"
#include "platform/window_system.h"

namespace {

SDL_Window* gWindow;
unsigned long gXWindow;
int gWinX, gWinY;

void Xdo(const std::string& args) {
    std::string cmd = "xdotool " + args;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// Polls until cond holds; the bound only keeps a broken run from hanging.
bool Eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 1000; i++) {
        if (cond()) return true;
        SDL_Delay(10);
    }
    return cond();
}

bool Bit(const KeyMap k, int code) { return (k[code >> 3] >> (code & 7)) & 1; }

int CountBits(const KeyMap k) {
    int n = 0;
    for (int i = 0; i < 128; i++) n += Bit(k, i);
    return n;
}

class InputSDL : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!getenv("DISPLAY")) return;
        ASSERT_TRUE(PlatformInitVideo());
        gWindow = SDL_CreateWindow("input test", 100, 120, 400, 300, SDL_WINDOW_SHOWN);
        ASSERT_NE(gWindow, nullptr) << SDL_GetError();
        // The X window's id, for xdotool.
        char title[64];
        snprintf(title, sizeof title, "input test %d", (int)getpid());
        SDL_SetWindowTitle(gWindow, title);
        SDL_PumpEvents();
        std::string cmd = std::string("xdotool search --sync --name '^") + title + "$'";
        FILE* f = popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fscanf(f, "%lu", &gXWindow), 1);
        pclose(f);
        SDL_RaiseWindow(gWindow);
        Eventually([] {
            SDL_PumpEvents();
            return (SDL_GetWindowFlags(gWindow) & SDL_WINDOW_SHOWN) != 0;
        });
        SDL_GetWindowPosition(gWindow, &gWinX, &gWinY);
    }
    static void TearDownTestSuite() {
        if (gWindow) SDL_DestroyWindow(gWindow);
        gWindow = nullptr;
    }
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        ASSERT_NE(gWindow, nullptr);
        Xdo("mousemove " + std::to_string(gWinX + 200) + " " + std::to_string(gWinY + 150));
        Xdo("windowfocus --sync " + std::to_string(gXWindow));
        ASSERT_TRUE(Eventually([] {
            SDL_PumpEvents();
            return SDL_GetKeyboardFocus() == gWindow;
        }));
    }
};

TEST_F(InputSDL, GetKeysMapsKeysByRole) {
    struct Case {
        const char* key;
        int code;  // -1: any bit but the six with a role
    } cases[] = {
        {"Control_L", 59}, {"Control_R", 59}, {"Shift_L", 56}, {"Shift_R", 56}, {"Super_L", 55},
        {"Up", 126},       {"Down", 125},     {"space", 49},   {"a", -1},       {"F2", -1},
    };
    KeyMap keys;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Xdo(std::string("keydown ") + c.key);
        EXPECT_TRUE(Eventually([&] {
            GetKeys(keys);
            return CountBits(keys) > 0;
        }));
        EXPECT_EQ(CountBits(keys), 1);
        if (c.code >= 0) {
            EXPECT_TRUE(Bit(keys, c.code));
        } else {
            for (int role : {59, 56, 55, 126, 125, 49}) EXPECT_FALSE(Bit(keys, role)) << role;
        }
        Xdo(std::string("keyup ") + c.key);
        EXPECT_TRUE(Eventually([&] {
            GetKeys(keys);
            return CountBits(keys) == 0;
        }));
    }
    Xdo("keydown ctrl keydown Up");
    EXPECT_TRUE(Eventually([&] {
        GetKeys(keys);
        return Bit(keys, 59) && Bit(keys, 126);
    }));
    Xdo("keyup Up keyup ctrl");
    EXPECT_TRUE(Eventually([&] {
        GetKeys(keys);
        return CountBits(keys) == 0;
    }));
}

TEST_F(InputSDL, ATapBetweenTwoSnapshotsShowsInTheNextOneOnly) {
    KeyMap keys;
    GetKeys(keys);
    // Press and release both reach the queue before the next pump: the live
    // state alone would never show the key.
    Xdo("key --delay 0 space");
    EXPECT_TRUE(Eventually([&] {
        GetKeys(keys);
        return Bit(keys, 49);
    }));
    GetKeys(keys);
    EXPECT_EQ(CountBits(keys), 0);
}

// A key released and pressed again between two looks is down at both, and
// pressed anew all the same; held (auto-repeating) it is not.
TEST_F(InputSDL, AReleaseAndPressBetweenTwoSnapshotsIsANewPress) {
    KeyMap keys;
    Xdo("keydown F11");
    ASSERT_TRUE(Eventually([&] {
        GetKeys(keys);
        return Bit(keys, kKeyCodeF11);
    }));
    EXPECT_TRUE(PlatformKeyPressedBeforeLastLook(kKeyCodeF11));
    usleep(800000);  // past the server's auto-repeat delay
    GetKeys(keys);
    EXPECT_TRUE(Bit(keys, kKeyCodeF11));
    EXPECT_FALSE(PlatformKeyPressedBeforeLastLook(kKeyCodeF11));
    // Apart in time: a release and a press of the same moment are X's auto-repeat.
    Xdo("keyup F11");
    usleep(20000);
    Xdo("keydown F11");
    EXPECT_TRUE(Eventually([&] {
        GetKeys(keys);
        return PlatformKeyPressedBeforeLastLook(kKeyCodeF11);
    }));
    EXPECT_TRUE(Bit(keys, kKeyCodeF11));
    GetKeys(keys);
    EXPECT_FALSE(PlatformKeyPressedBeforeLastLook(kKeyCodeF11));
    Xdo("keyup F11");
}

TEST_F(InputSDL, ButtonAndMouseAreLiveAndLocalAlsoOutsideTheWindow) {
    Point p;
    Xdo("mousemove " + std::to_string(gWinX + 50) + " " + std::to_string(gWinY + 30));
    EXPECT_TRUE(Eventually([&] {
        GetMouse(&p);
        return p.v == 30 && p.h == 50;
    })) << p.v << "," << p.h;
    EXPECT_FALSE(Button());

    Xdo("mousedown 1");
    EXPECT_TRUE(Eventually([] { return Button() != 0; }));
    GetMouse(&p);
    // Held, as in a drag loop that reads the mouse on every pass: each move,
    // warped (absolute) or relative, shows at once, also out of the window to
    // the left, below it and back in.
    struct Move {
        const char* how;
        int dx, dy;  // relative to the window's origin, or by how much
    } moves[] = {
        {"mousemove", 80, 30},           {"mousemove_relative --", 7, 0}, {"mousemove", 200, 150},
        {"mousemove", -20, 340},         {"mousemove_relative --", -9, 4}, {"mousemove", 410, -15},
        {"mousemove_relative --", 3, 3}, {"mousemove", 50, 30},
    };
    int h = 50, v = 30;
    for (const Move& m : moves) {
        bool relative = strstr(m.how, "relative") != nullptr;
        h = relative ? h + m.dx : m.dx;
        v = relative ? v + m.dy : m.dy;
        std::string args = relative ? std::to_string(m.dx) + " " + std::to_string(m.dy)
                                    : std::to_string(gWinX + h) + " " + std::to_string(gWinY + v);
        SCOPED_TRACE(std::string(m.how) + " " + args);
        Xdo(std::string(m.how) + " " + args);
        EXPECT_TRUE(Eventually([&] {
            GetMouse(&p);
            return p.v == v && p.h == h;
        })) << p.v << "," << p.h;
        EXPECT_TRUE(Button());
    }
    Xdo("mouseup 1");
    EXPECT_TRUE(Eventually([] { return Button() == 0; }));

    Xdo("click 3");  // only the left button counts
    EXPECT_FALSE(Button());
}

TEST_F(InputSDL, GetNextEventTakesOneAutoRepeatKeyAtATime) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    auto queuedRepeats = [] {
        SDL_PumpEvents();
        SDL_Event ev[256];
        int n = SDL_PeepEvents(ev, 256, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), r = 0;
        for (int i = 0; i < n; i++) r += ev[i].key.repeat != 0;
        return r;
    };
    auto queuedFirstPresses = [] {
        SDL_Event ev[256];
        int n = SDL_PeepEvents(ev, 256, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), r = 0;
        for (int i = 0; i < n; i++) r += ev[i].key.repeat == 0;
        return r;
    };
    Xdo("keydown a");
    ASSERT_TRUE(Eventually([&] { return queuedRepeats() >= 3; }));
    Xdo("keyup a");
    SDL_Delay(50);
    int before = queuedRepeats();
    int presses = queuedFirstPresses();
    EventRecord e;
    ASSERT_TRUE(GetNextEvent(autoKeyMask, &e));
    EXPECT_EQ(e.what, autoKey);
    EXPECT_EQ((e.message >> 8) & 0xFF, (uint32_t)PlatformMacKeyCodeForScancode(SDL_SCANCODE_A));
    EXPECT_EQ(e.message & 0xFF, (uint32_t)'a');
    EXPECT_EQ(queuedRepeats(), before - 1);
    EXPECT_EQ(queuedFirstPresses(), presses);  // the first press stays queued
    // Other masks take nothing.
    EXPECT_FALSE(GetNextEvent(0x08, &e));
    EXPECT_EQ(queuedRepeats(), before - 1);
    while (GetNextEvent(autoKeyMask, &e)) {
    }
    EXPECT_EQ(queuedRepeats(), 0);
    EXPECT_EQ(queuedFirstPresses(), presses);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

TEST_F(InputSDL, InitCursorShowsTheArrow) {
    SDL_ShowCursor(SDL_DISABLE);
    InitCursor();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    EXPECT_NE(SDL_GetCursor(), nullptr);
}

TEST(MacKeyCodes, OnlyTheRoleKeysGetRoleCodes) {
    for (int sc = 1; sc < SDL_NUM_SCANCODES; sc++) {
        int code = PlatformMacKeyCodeForScancode(sc);
        ASSERT_GE(code, 0);
        ASSERT_LT(code, 128);
        bool role = sc == SDL_SCANCODE_LCTRL || sc == SDL_SCANCODE_RCTRL || sc == SDL_SCANCODE_LSHIFT ||
                    sc == SDL_SCANCODE_RSHIFT || sc == SDL_SCANCODE_LGUI || sc == SDL_SCANCODE_RGUI ||
                    sc == SDL_SCANCODE_UP || sc == SDL_SCANCODE_DOWN || sc == SDL_SCANCODE_SPACE ||
                    sc == SDL_SCANCODE_S;
        bool roleCode =
            code == 59 || code == 56 || code == 55 || code == 126 || code == 125 || code == 49 || code == 1;
        EXPECT_EQ(role, roleCode) << "scancode " << sc;
    }
}

// Each key of the keyboard gets its own Mac key code, so a new key binding
// needs nothing of the platform; only the two keys of a modifier share one.
TEST(MacKeyCodes, NamedKeysGetTheirOwnCodes) {
    const struct {
        SDL_Scancode sc;
        int code;
    } cases[] = {
        {SDL_SCANCODE_ESCAPE, kKeyCodeEscape}, {SDL_SCANCODE_F11, kKeyCodeF11},   {SDL_SCANCODE_R, kKeyCodeR},
        {SDL_SCANCODE_LEFT, kKeyCodeLeftArrow}, {SDL_SCANCODE_RIGHT, kKeyCodeRightArrow},
        {SDL_SCANCODE_PAGEUP, kKeyCodePageUp},  {SDL_SCANCODE_PAGEDOWN, kKeyCodePageDown},
        {SDL_SCANCODE_1, kKeyCode1},            {SDL_SCANCODE_9, kKeyCode9},     {SDL_SCANCODE_RALT, kKeyCodeOption},
    };
    for (const auto& c : cases) EXPECT_EQ(PlatformMacKeyCodeForScancode(c.sc), c.code) << c.sc;
    int owner[128];
    for (int& o : owner) o = -1;
    const SDL_Scancode pairs[][2] = {{SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL}, {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT},
                                     {SDL_SCANCODE_LGUI, SDL_SCANCODE_RGUI},   {SDL_SCANCODE_LALT, SDL_SCANCODE_RALT},
                                     {SDL_SCANCODE_RETURN, SDL_SCANCODE_RETURN2}};
    for (int sc = 1; sc < SDL_NUM_SCANCODES; sc++) {
        int code = PlatformMacKeyCodeForScancode(sc);
        if (code == kKeyCodeOther) continue;
        int first = sc;
        for (const auto& p : pairs)
            if (p[1] == sc) first = p[0];
        if (owner[code] < 0) owner[code] = first;
        EXPECT_EQ(owner[code], first) << "scancodes " << owner[code] << " and " << sc << " share " << code;
    }
}

}  // namespace
