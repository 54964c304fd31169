// View navigation: the idle tick with its keys, the drift step and the drag
// loop. The view state they write is render/view_state.h's, through
// TakeViewState and PutViewState.
#include <math.h>
#include <string.h>

#include "../platform/input.h"
#include "../render/projection.h"
#include "../render/render.h"
#include "../render/view_state.h"
#include "window.h"

// ---- State: the keys and the last frame ---------------------------------------
// Written by the idle tick and the drag loop; kept between runs as the view
// is. ResetNavigationState clears them (the test reset calls it).
uint8_t gKeymap[16];  // the last key map snapshot (GetKeys)
// The idle tick's: set when the previous tick handled a recognised key, so
// that a once-per-press key steps once per press.
static uint8_t keyLastTime;
// The kAlone rows' keys down on the last tick that read them.
static KeyMap gAloneKeysDown;
// What the last frame showed. A tick that would draw the same frame again
// draws nothing, so a preview at rest costs next to nothing.
struct DrawnView {
    bool valid;
    ViewState view;
    float aspect;
};
static DrawnView gDrawnView;

void ResetNavigationState(void) {
    memset(gKeymap, 0, sizeof gKeymap);
    keyLastTime = 0;
    memset(gAloneKeysDown, 0, sizeof gAloneKeysDown);
    gDrawnView = DrawnView{};
}

static const float kZoomRate = 20.0f;  // degrees of field of view per second
static const float kFriction = 12.0f;     // fraction of velocity lost per second
static const float kStopVelocity = 0.5f;  // the drag loop ends below this
static const float kMouseScale = 1.8f;    // pixels to velocity, before sensitivity

bool GetKeyState(uint16_t keyCode) {
    return keyCode < 128 && (gKeymap[keyCode >> 3] >> (keyCode & 7)) & 1;
}

bool AreAnyKeysPressed(void) {
    for (uint8_t b : gKeymap)
        if (b) return true;
    return false;
}

// The key actions of the view (key_bindings.h).
void ZoomOut(void) {
    ViewState v = TakeViewState();
    v.fov += kZoomRate * gFramesPerSecondFrac;
    if (v.fov > FOVMaxOfView()) v.fov = FOVMaxOfView();
    PutViewState(v);
}

void ZoomIn(void) {
    ViewState v = TakeViewState();
    v.fov -= kZoomRate * gFramesPerSecondFrac;
    if (v.fov < kFOVMin) v.fov = kFOVMin;
    PutViewState(v);
}

static void SetGrid(uint8_t shown) {
    ViewState v = TakeViewState();
    v.grid = shown;
    PutViewState(v);
}

void ShowGrid(void) { SetGrid(1); }

void FinerSphere(void) {
    ViewState v = TakeViewState();
    v.rez += kSphereRezStep;
    if (v.rez > kSphereRezMax) v.rez = kSphereRezMax;
    PutViewState(v);
}

void CoarserSphere(void) {
    ViewState v = TakeViewState();
    v.rez -= kSphereRezStep;
    if (v.rez < kSphereRezMin) v.rez = kSphereRezMin;
    PutViewState(v);
}

void UpdateCubeDrift(uint8_t applyFriction) {
    float dt = gFramesPerSecondFrac;
    ViewState v = TakeViewState();
    v.rotX += dt * v.rotDX;
    v.rotY += dt * v.rotDY;
    // The pitch stops at the poles; its velocity is left to friction.
    if (v.rotX < kPitchMin) v.rotX = kPitchMin;
    if (v.rotX > kPitchMax) v.rotX = kPitchMax;
    if (applyFriction) {
        float k = 1.0f - kFriction * dt;
        if (k < 0.0f) k = 0.0f;
        v.rotDX *= k;
        v.rotDY *= k;
    }
    PutViewState(v);
}

static bool SameAsDrawn(void) {
    const DrawnView& d = gDrawnView;
    return d.valid && d.aspect == gWindowAspectRatio && SameFrameOfView(d.view, TakeViewState());
}

static void DrawSceneAndNote(void) {
    OGL_DrawScene();
    gDrawnView = DrawnView{true, TakeViewState(), gWindowAspectRatio};
}

void ForgetDrawnFrame(void) { gDrawnView.valid = false; }

static void DrawSceneUnlessUnchanged(void) {
    // Asked first: the mark must be taken even when the view changed too.
    bool lost = PlatformTakeWindowRedraw(gPreviewWindow);
    if (lost || !SameAsDrawn() || OGL_SavedSignShowing()) {
        DrawSceneAndNote();
    } else if (gAGLContext) {
        // The clock steps as if the frame were drawn: the next key or drift
        // moves by the time since this tick, not since the last frame.
        CalcFramesPerSecond();
    }
}

// The key rows as the tick and the drag loop read them.
struct KeyBinding {
    uint16_t keyCode;
    void (*action)(void);
    KeyBindingPress press;
    KeyBindingLoops loops;
};
#define KEY_BINDING_ROW(code, action, press, loops, keys, help) {code, action, press, loops},
static const KeyBinding kKeyBindings[] = {ORBI_KEY_BINDINGS(KEY_BINDING_ROW)};
#undef KEY_BINDING_ROW

// The first row of the first-match chain found down; in the drag loop, only
// among the rows that act there.
static const KeyBinding* FirstBoundKeyDown(bool inDragLoop) {
    for (const KeyBinding& k : kKeyBindings) {
        if (k.press == kAlone || (inDragLoop && k.loops != kTickAndDrag)) continue;
        if (GetKeyState(k.keyCode)) return &k;
    }
    return nullptr;
}

// The only key down, and it went down without a modifier (a chord quicker
// than a tick shows as the key alone).
static bool KeyDownAlone(uint16_t keyCode) {
    if (!GetKeyState(keyCode) || PlatformKeyWentDownWithModifier(keyCode)) return false;
    for (int i = 0; i < 16; i++)
        if (gKeymap[i] != (i == keyCode / 8 ? (uint8_t)(1u << (keyCode % 8)) : 0)) return false;
    return true;
}

// The kAlone row pressed anew as the only key since the last look, if any
// (only one key can be alone); every row's key noted for the next look.
static const KeyBinding* KeyAlonePressed(void) {
    const KeyBinding* pressedRow = nullptr;
    for (const KeyBinding& k : kKeyBindings) {
        if (k.press != kAlone) continue;
        const uint8_t bit = (uint8_t)(1u << (k.keyCode & 7));
        // A new press: up at the last tick, or released and pressed again
        // since (quicker than a tick on a busy machine).
        const bool pressed = !(gAloneKeysDown[k.keyCode >> 3] & bit) || PlatformKeyPressedBeforeLastLook(k.keyCode);
        if (KeyDownAlone(k.keyCode) && pressed) pressedRow = &k;
        gAloneKeysDown[k.keyCode >> 3] = (uint8_t)((gAloneKeysDown[k.keyCode >> 3] & ~bit) |
                                                   (GetKeyState(k.keyCode) ? bit : 0));
    }
    return pressedRow;
}

static void ActOnKeysAlone(void) {
    if (const KeyBinding* k = KeyAlonePressed()) k->action();
}

bool KeyLeavesPreview(uint16_t keyCode) {
    for (const KeyBinding& k : kKeyBindings)
        if (k.keyCode == keyCode && k.action == LeavePreview) return true;
    return false;
}

void ActOnKeyPressesAlone(const PlatformKeyPress* presses, int count) {
    for (int i = 0; i < count; i++) {
        if (presses[i].withModifier) continue;
        for (const KeyBinding& k : kKeyBindings) {
            if (k.press != kAlone || k.keyCode != presses[i].keyCode) continue;
            k.action();
            // Acted on: the tick that still finds it down does not act again.
            gAloneKeysDown[k.keyCode >> 3] = (uint8_t)(gAloneKeysDown[k.keyCode >> 3] | (1u << (k.keyCode & 7)));
        }
    }
}

void IdleTimerCallback(EventLoopTimerRef, void*) {
    if (Button()) {
        // A click that does not move sends no drag; in the level mode Alt is its drag's.
        if (!LevelDragWanted()) PutGuidesOnClick();
        return;  // a drag is starting; the drag loop draws
    }
    FollowDocumentOnTick();
    CompanionOnTick();
    ExposureTitleOnTick();
    LevelTitleOnTick();

    SetGrid(0);
    GetKeys(gKeymap);
    bool handled = false;
    if (AreAnyKeysPressed()) {
        if (const KeyBinding* k = FirstBoundKeyDown(false)) {
            handled = true;  // also when a once-per-press key waits for its release
            if (k->press != kOncePerPress || !keyLastTime) k->action();
        }
    }
    UpdateCubeDrift(1);
    SharpViewOnTick();
    PixelReadoutOnTick();
    DrawSceneUnlessUnchanged();
    keyLastTime = handled;
    ActOnKeysAlone();  // no recognised key: the tick's own handling stays as it is
}

// Degrees per second of velocity per scaled pixel: finer when zoomed in.
static float DragSensitivity(void) {
    if (gFOV >= 85.0f) return 0.2f;
    float f = (float)(1.0 + (85.0 - (double)gFOV) * -(double)0.011f);
    if (f < 0.01f) return 0.002f;
    return (float)(f * 0.2);
}

void InteractivelyDragCube(void) {
    if (LevelDragWanted()) return DragLevel();
    if (PutGuidesOnClick()) return;
    Point previous, current;
    GetMouse(&current);
    previous = current;
    // The motion since the press counts, made before the loop could run.
    PlatformTakeDragStart(&previous);
    InitCursor();
    bool tracking = true, released = false;
    enum { kMostPressesInDrag = 16 };
    const KeyBinding* pressedInDrag[kMostPressesInDrag];
    int pressedCount = 0;

    while (Button() || fabsf(gCubeRotDX) > kStopVelocity || fabsf(gCubeRotDY) > kStopVelocity) {
        SetGrid(0);
        // Once released, a new press only holds the view still: no tracking.
        if (!released && !Button()) {
            released = true;
            tracking = false;
        }

        GetKeys(gKeymap);
        // Alt pressed once the drag began (a window manager may take
        // Alt with the press to move the window): the panorama turns.
        if (tracking && gLevelMode && GetKeyState(kKeyCodeOption)) {
            ViewState v = TakeViewState();
            v.rotDX = v.rotDY = 0.0f;
            PutViewState(v);
            return DragLevel();
        }
        if (const KeyBinding* k = FirstBoundKeyDown(true)) k->action();
        // The tick would find a key tapped now already up: its press acts
        // once the drift has died down, before the next tick, in turn.
        if (const KeyBinding* k = KeyAlonePressed())
            if (pressedCount < kMostPressesInDrag) pressedInDrag[pressedCount++] = k;

        DrawSceneAndNote();
        UpdateCubeDrift(released);

        float dv = 0.0f, dh = 0.0f;
        if (tracking) {
            GetMouse(&current);
            dv = (float)(current.v - previous.v) * kMouseScale;
            dh = (float)(current.h - previous.h) * kMouseScale;
        }
        const float s = DragSensitivity();
        ViewState v = TakeViewState();
        v.rotDX += dv * s;  // vertical motion drives the pitch
        v.rotDY += dh * s;  // horizontal motion the yaw
        PutViewState(v);
        previous = current;

        // Auto-repeat keys pile up while a key is held; drop one per pass.
        EventRecord event;
        GetNextEvent(autoKeyMask, &event);
    }
    for (int i = 0; i < pressedCount; i++) pressedInDrag[i]->action();
}
