// The idle tick, the drift step and the drag loop on injected key maps,
// mouse and button scripts and frame times. No GL context exists here, so
// OGL_DrawScene returns at once and the frame time is set directly.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "entry/entry.h"
#include "platform/input.h"
#include "render/render.h"
#include "window/window.h"

namespace {

// Runs IdleTimerCallback, UpdateCubeDrift and InteractivelyDragCube on fake input functions and
// checks the view globals they leave behind. The Navigation fixture installs a key map and a
// button that a test sets directly; DragLoop installs a script whose event poll records the state
// and moves on by one pass. Both fixtures reset the module state before and after each test,
// because the view, the key map and the last-key flag are shared globals. Tests without a fixture
// set those globals themselves and clean up at their end.
KeyMap gFakeKeys;
bool gFakeButton;

// Replaces the whole map, so a key missing from the list counts as released. Code k is bit k & 7
// of byte k >> 3: code 49 sets bit 1 of byte 6.
void SetKeys(std::initializer_list<int> codes) {
    memset(gFakeKeys, 0, sizeof gFakeKeys);
    for (int k : codes) gFakeKeys[k >> 3] |= (uint8_t)(1u << (k & 7));
}

void FakeGetKeys(KeyMap keys) { memcpy(keys, gFakeKeys, sizeof(KeyMap)); }
Boolean FakeButton(void) { return gFakeButton; }
void FakeGetMouse(Point* p) { p->v = p->h = 0; }
Boolean NoEvent(uint16_t, EventRecord*) { return false; }

void ResetView(void) { ResetViewState(); }

class Navigation : public ::testing::Test {
  protected:
    // Also called by hand at the top of table loops, so that each row starts from the load state
    // and not from what the row before left.
    void SetUp() override {
        ResetModuleStateForTest();  // the view, the key map and keyLastTime as at load
        PlatformInputForTest in = {FakeButton, FakeGetMouse, FakeGetKeys, NoEvent};
        PlatformSetInputForTest(&in);
        gFakeButton = false;
        SetKeys({});
    }
    void TearDown() override { ResetModuleStateForTest(); }
    // Sets the map once and then ticks, so times > 1 means a key held without a break, not
    // repeated presses.
    static void Tick(std::initializer_list<int> keys, int times = 1) {
        SetKeys(keys);
        for (int i = 0; i < times; i++) IdleTimerCallback(nullptr, nullptr);
    }
};

// One row: the starting view, the keys held and the frame time, then the view expected after a
// single tick.
struct TickCase {
    const char* name;
    std::vector<int> keys;
    float fov, dt;
    double rez;
    float wantFov;
    double wantRez;
    uint8_t wantGrid;
};

// Zoom runs at 20 degrees a second: 85 + 20 x 0.1 = 87, while 139.5 + 20 / 6 = 142.8 is stopped at
// 140. The tessellation moves by 4 between 4 and 48. The rows with two keys pin the order of
// precedence: control, shift, command, up, down, space.
TEST_F(Navigation, EachKeyActsAndClampsFirstMatchOnly) {
    const TickCase cases[] = {
        {"control zooms out", {kKeyCodeControl}, 85.0f, 0.1f, 12, 87.0f, 12, 0},
        {"control stops at 140", {kKeyCodeControl}, 139.5f, 1.0f / 6, 12, 140.0f, 12, 0},
        {"control at 140 stays", {kKeyCodeControl}, 140.0f, 0.01f, 12, 140.0f, 12, 0},
        {"shift zooms in", {kKeyCodeShift}, 85.0f, 0.1f, 12, 83.0f, 12, 0},
        {"shift stops at 10", {kKeyCodeShift}, 11.0f, 1.0f / 6, 12, 10.0f, 12, 0},
        {"shift at 10 stays", {kKeyCodeShift}, 10.0f, 0.01f, 12, 10.0f, 12, 0},
        {"command shows the grid", {kKeyCodeCommand}, 85.0f, 0.1f, 12, 85.0f, 12, 1},
        {"up raises the tessellation", {kKeyCodeUpArrow}, 85.0f, 0.1f, 12, 85.0f, 16, 0},
        {"up stops at 48", {kKeyCodeUpArrow}, 85.0f, 0.1f, 44, 85.0f, 48, 0},
        {"up at 48 stays", {kKeyCodeUpArrow}, 85.0f, 0.1f, 48, 85.0f, 48, 0},
        {"down lowers the tessellation", {kKeyCodeDownArrow}, 85.0f, 0.1f, 12, 85.0f, 8, 0},
        {"down at 4 stays", {kKeyCodeDownArrow}, 85.0f, 0.1f, 4, 85.0f, 4, 0},
        {"an unrecognised key does nothing", {kKeyCodeA}, 85.0f, 0.1f, 12, 85.0f, 12, 0},
        {"control before up", {kKeyCodeControl, kKeyCodeUpArrow}, 85.0f, 0.1f, 12, 87.0f, 12, 0},
        {"control before shift", {kKeyCodeControl, kKeyCodeShift}, 85.0f, 0.1f, 12, 87.0f, 12, 0},
        {"control before command: no grid", {kKeyCodeCommand, kKeyCodeControl}, 85.0f, 0.1f, 12, 87.0f, 12, 0},
        {"shift before command: no grid", {kKeyCodeCommand, kKeyCodeShift}, 85.0f, 0.1f, 12, 83.0f, 12, 0},
        {"command before up", {kKeyCodeCommand, kKeyCodeUpArrow}, 85.0f, 0.1f, 12, 85.0f, 12, 1},
        {"up before down", {kKeyCodeUpArrow, kKeyCodeDownArrow}, 85.0f, 0.1f, 12, 85.0f, 16, 0},
        {"down before space", {kKeyCodeDownArrow, kKeyCodeSpace}, 85.0f, 0.1f, 12, 85.0f, 8, 0},
    };
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the assignments below, since it puts the view back as at load.
        SetUp();
        gFOV = c.fov;
        gSphereRez = c.rez;
        gFramesPerSecondFrac = c.dt;
        // SetKeys takes only a braced list and the row holds a vector, so the map is cleared here
        // and its bits are set by the same formula.
        SetKeys({});
        for (int k : c.keys) gFakeKeys[k >> 3] |= (uint8_t)(1u << (k & 7));
        IdleTimerCallback(nullptr, nullptr);
        EXPECT_FLOAT_EQ(gFOV, c.wantFov);
        EXPECT_EQ(gSphereRez, c.wantRez);
        EXPECT_EQ(gShowGrid, c.wantGrid);
        // The tick has to leave the map it read in gKeymap, which GetKeyState and
        // AreAnyKeysPressed look at.
        EXPECT_EQ(memcmp(gKeymap, gFakeKeys, sizeof gKeymap), 0);
    }
}

// A step needs a tick before it in which no key was handled. Fifty ticks with up held therefore
// move 12 to 16 once, and the single empty tick allows the step to 20.
TEST_F(Navigation, TessellationStepsOncePerPress) {
    Tick({kKeyCodeUpArrow}, 50);
    EXPECT_EQ(gSphereRez, 16.0);
    Tick({});  // released for one tick
    Tick({kKeyCodeUpArrow}, 5);
    EXPECT_EQ(gSphereRez, 20.0);
    Tick({kKeyCodeA});  // an unrecognised key is not handled either
    Tick({kKeyCodeUpArrow});
    EXPECT_EQ(gSphereRez, 24.0);
    Tick({});
    Tick({kKeyCodeDownArrow}, 30);
    EXPECT_EQ(gSphereRez, 20.0);
}

TEST_F(Navigation, AnyHandledKeyHoldsBackTheNextStep) {
    Tick({kKeyCodeControl, kKeyCodeUpArrow}, 3);
    EXPECT_EQ(gSphereRez, 12.0);
    // Up is now the first match, but the control ticks marked a key as handled. Up counts as
    // handled even when it does not step, so the block lasts until a tick without a handled key.
    Tick({kKeyCodeUpArrow}, 10);  // control released, up still held
    EXPECT_EQ(gSphereRez, 12.0);
    Tick({});
    Tick({kKeyCodeUpArrow});
    EXPECT_EQ(gSphereRez, 16.0);

    Tick({});
    Tick({kKeyCodeCommand});  // the grid key counts as handled too
    Tick({kKeyCodeUpArrow});
    EXPECT_EQ(gSphereRez, 16.0);
}

TEST_F(Navigation, GridShowsOnlyWhileCommandIsHeld) {
    Tick({kKeyCodeCommand});
    EXPECT_EQ(gShowGrid, 1);
    Tick({kKeyCodeCommand});
    EXPECT_EQ(gShowGrid, 1);
    Tick({});
    EXPECT_EQ(gShowGrid, 0);
}

TEST_F(Navigation, TickWithTheButtonDownDoesNothing) {
    gFramesPerSecondFrac = 0.01f;
    Tick({kKeyCodeCommand});  // grid on, keyLastTime set
    ASSERT_EQ(gShowGrid, 1);
    // A drift that would turn the view by 1 degree a tick, so a tick that failed to stop at the
    // button would show in gCubeRotY.
    gCubeRotDY = 100.0f;
    gFakeButton = true;
    Tick({kKeyCodeUpArrow}, 5);
    EXPECT_EQ(gShowGrid, 1);
    EXPECT_EQ(gSphereRez, 12.0);
    EXPECT_EQ(gCubeRotY, 0.0f);
    EXPECT_EQ(gCubeRotDY, 100.0f);
    Tick({});  // keyLastTime is not rewritten either
    gFakeButton = false;
    // Had the empty tick above been processed, this would be a fresh press and step to 16. It
    // still sees the command key from before the button went down, so the tessellation stays at
    // 12, while the grid goes off because this tick runs in full.
    Tick({kKeyCodeUpArrow});
    EXPECT_EQ(gSphereRez, 12.0);
    EXPECT_EQ(gShowGrid, 0);
}

// The turn uses the velocity from before friction: 10 x 0.01 = 0.1 degrees. Only then is the
// velocity scaled by 1 - 12 x 0.01 = 0.88, giving 8.8.
TEST_F(Navigation, TickDriftsWithFriction) {
    gFramesPerSecondFrac = 0.01f;
    gCubeRotDX = 10.0f;
    gCubeRotDY = -100.0f;
    Tick({kKeyCodeA});
    EXPECT_FLOAT_EQ(gCubeRotX, 0.1f);
    EXPECT_FLOAT_EQ(gCubeRotY, -1.0f);
    EXPECT_FLOAT_EQ(gCubeRotDX, 8.8f);
    EXPECT_FLOAT_EQ(gCubeRotDY, -88.0f);
}

struct DriftCase {
    const char* name;
    float x, y, dx, dy, dt;
    uint8_t friction;
    float wantX, wantY, wantDX, wantDY;
};

// Pitch is clamped without touching its velocity: 89 + 300 x 0.01 = 92 becomes 90, and 300 only
// slows to 264. At 1/6 s the friction factor 1 - 12 / 6 would be -1 and reverse the drift; the
// expected velocity is 0 instead.
TEST(UpdateCubeDrift, TurnsClampsAndSlows) {
    const DriftCase cases[] = {
        {"no friction keeps the velocity", 1, 2, 10, -20, 0.01f, 0, 1.1f, 1.8f, 10, -20},
        {"friction after the turn", 1, 2, 10, -20, 0.01f, 1, 1.1f, 1.8f, 8.8f, -17.6f},
        {"pitch stops at +90, velocity keeps its sign", 89, 0, 300, 0, 0.01f, 1, 90, 0, 264, 0},
        {"pitch at +90 stays, no friction", 90, 0, 50, 0, 0.1f, 0, 90, 0, 50, 0},
        {"pitch stops at -90", -89, 0, -300, 0, 0.01f, 1, -90, 0, -264, 0},
        {"yaw is never wrapped", 0, 359, 0, 1000, 0.01f, 1, 0, 369, 0, 880},
        {"the 1/6 s cap stops the drift in one step", 0, 10, 6, 60, 1.0f / 6, 1, 1, 20, 0, 0},
        {"no time, no motion", 5, 6, 7, 8, 0.0f, 1, 5, 6, 7, 8},
    };
    for (const DriftCase& c : cases) {
        SCOPED_TRACE(c.name);
        gCubeRotX = c.x, gCubeRotY = c.y, gCubeRotDX = c.dx, gCubeRotDY = c.dy;
        gFramesPerSecondFrac = c.dt;
        UpdateCubeDrift(c.friction);
        EXPECT_FLOAT_EQ(gCubeRotX, c.wantX);
        EXPECT_FLOAT_EQ(gCubeRotY, c.wantY);
        EXPECT_FLOAT_EQ(gCubeRotDX, c.wantDX);
        EXPECT_FLOAT_EQ(gCubeRotDY, c.wantDY);
    }
    // No fixture resets these globals here, so the test puts back the view and the frame time
    // itself.
    ResetView();
    gFramesPerSecondFrac = 0.0f;
}

// Each call pushes against the limit again. The velocity must survive the clamp and end at 100 x
// 0.88^5, about 52.8.
TEST(UpdateCubeDrift, PitchHeldAtThePoleDecaysOnlyByFriction) {
    gCubeRotX = 90.0f;
    gCubeRotDX = 100.0f;
    gFramesPerSecondFrac = 0.01f;
    for (int i = 0; i < 5; i++) UpdateCubeDrift(1);
    EXPECT_EQ(gCubeRotX, 90.0f);
    EXPECT_NEAR(gCubeRotDX, 100.0 * pow(0.88, 5), 1e-3);
    EXPECT_GT(gCubeRotDX, 0.0f);
    ResetView();
    gFramesPerSecondFrac = 0.0f;
}

TEST(KeyMap, BitsAndAnyKey) {
    memset(gKeymap, 0, sizeof gKeymap);
    EXPECT_FALSE(AreAnyKeysPressed());
    gKeymap[7] = 0x08;  // bit 3 of byte 7: code 59
    EXPECT_TRUE(GetKeyState(kKeyCodeControl));
    EXPECT_FALSE(GetKeyState(kKeyCodeShift));
    EXPECT_TRUE(AreAnyKeysPressed());
    gKeymap[7] = 0;
    gKeymap[15] = 0x40;  // bit 6 of byte 15: code 126
    EXPECT_TRUE(GetKeyState(kKeyCodeUpArrow));
    EXPECT_FALSE(GetKeyState(kKeyCodeDownArrow));
    // Code 200 would be byte 25, past the last byte, 15, so the lookup has to answer false without
    // indexing the map.
    EXPECT_FALSE(GetKeyState(200));  // outside the map
    memset(gKeymap, 0, sizeof gKeymap);
}

// The drag loop on a script indexed by pass; each pass ends with its one
// queue poll, which records the state and moves the script on.
struct PassState {
    // dx and dy are turning speeds about the X and Y axes, so sideways mouse motion shows in dy
    // and vertical motion in dx.
    float dx, dy, fov, rotX, rotY;
    uint8_t grid;
    uint16_t mask;
};

struct DragScript {
    // Points are written {v, h}: from {100, 100} to {100, 110} is 10 pixels to the right.
    std::vector<Point> mouse;  // [0] before the loop, [p + 1] during pass p; the last repeats
    int releaseAt;             // first pass whose Button() reports up
    // A half-open range of passes in which the button is down again; with both at -1 it is empty.
    int pressAgainFrom = -1, pressAgainTo = -1;
    std::vector<int> keys;
};

// The input hooks are plain functions without a context argument, so the script and its progress
// are kept in globals.
const DragScript* gScript;
int gPass;
int gMouseReads;
std::vector<PassState> gPasses;

Boolean ScriptButton(void) {
    if (gPass < gScript->releaseAt) return true;
    return gPass >= gScript->pressAgainFrom && gPass < gScript->pressAgainTo;
}

// The first read gives the position before the loop, entry 0; later reads in pass p give entry p +
// 1, held at the last entry. The script needs at least one point, or size() - 1 wraps around.
void ScriptMouse(Point* p) {
    gMouseReads++;
    size_t i = std::min((size_t)gPass + (gMouseReads > 1 ? 1 : 0), gScript->mouse.size() - 1);
    *p = gScript->mouse[i];
}

void ScriptKeys(KeyMap keys) {
    memset(keys, 0, sizeof(KeyMap));
    for (int k : gScript->keys) keys[k >> 3] |= (uint8_t)(1u << (k & 7));
}

// The only place where gPass advances. The script stays in step only if the loop polls exactly
// once a pass, after it has read the button, mouse and keys for that pass.
Boolean ScriptPoll(uint16_t mask, EventRecord* e) {
    memset(e, 0, sizeof *e);
    gPasses.push_back({gCubeRotDX, gCubeRotDY, gFOV, gCubeRotX, gCubeRotY, gShowGrid, mask});
    gPass++;
    if (gPass > 10000) gScript = nullptr;  // a loop that never ends crashes here instead
    return false;
}

class DragLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetModuleStateForTest();
        PlatformInputForTest in = {ScriptButton, ScriptMouse, ScriptKeys, ScriptPoll};
        PlatformSetInputForTest(&in);
        // Fixes friction at 1 - 12 x 0.01 = 0.88 a pass, the factor behind the expected numbers
        // below.
        gFramesPerSecondFrac = 0.01f;
        gPass = 0;
        gMouseReads = 0;
        gPasses.clear();
    }
    void TearDown() override { ResetModuleStateForTest(); }
    // Only borrows the script, which must live until the loop returns. The counters are not reset
    // here, so each run needs its own SetUp.
    void Run(const DragScript& s) {
        gScript = &s;
        InteractivelyDragCube();
    }
};

TEST_F(DragLoop, MotionAddsVelocityThenTheViewCoastsToRest) {
    DragScript s;
    s.mouse = {{100, 100}, {100, 110}, {100, 110}, {105, 120}, {300, 400}};
    s.releaseAt = 3;
    Run(s);
    // 18 scaled pixels at 0.2 per pixel, no friction while held.
    ASSERT_GE(gPasses.size(), 4u);
    EXPECT_FLOAT_EQ(gPasses[0].dy, 3.6f);
    EXPECT_FLOAT_EQ(gPasses[0].dx, 0.0f);
    EXPECT_FLOAT_EQ(gPasses[1].dy, 3.6f);  // held still: velocity kept
    EXPECT_FLOAT_EQ(gPasses[2].dy, 7.2f);
    EXPECT_FLOAT_EQ(gPasses[2].dx, 1.8f);
    // Released: friction 0.88 per pass, the big jump in the mouse is ignored.
    EXPECT_FLOAT_EQ(gPasses[3].dy, 7.2f * 0.88f);
    EXPECT_FLOAT_EQ(gPasses[3].dx, 1.8f * 0.88f);
    // 21 friction steps bring 7.2 below 0.5 (20 leave it above).
    EXPECT_EQ(gPasses.size(), 3u + 21u);
    EXPECT_LE(fabsf(gCubeRotDY), 0.5f);
    EXPECT_GT(gPasses[gPasses.size() - 2].dy, 0.5f);
    // The view turned by dt times the velocity of each pass before its step.
    double k = 0.88, turned = 0.01 * (3.6 + 3.6) + 0.01 * 7.2 * (1 - pow(k, 21)) / (1 - k);
    // A pass turns the view before it adds the mouse motion, so pass 0 turns nothing and passes 1
    // and 2 turn at 3.6. The 21 coasting passes form a geometric series that starts at 7.2, for
    // about 0.63 degrees in all.
    EXPECT_NEAR(gCubeRotY, turned, 1e-4);
    EXPECT_NEAR(gCubeRotX, 0.01 * 1.8 * (1 - pow(k, 21)) / (1 - k), 1e-4);
    for (const PassState& p : gPasses) EXPECT_EQ(p.mask, autoKeyMask);
}

// Ten pixels count as 18 scaled ones. The factor per scaled pixel is 0.2 at 85 degrees and no
// higher at 140, 0.101 at 40 and 0.035 at 10, so a zoomed-in view turns more slowly.
TEST_F(DragLoop, SensitivityFollowsTheFieldOfView) {
    struct Case {
        float fov;
        float wantDY;  // after 10 pixels to the right
    } cases[] = {
        {140.0f, 3.6f},
        {85.0f, 3.6f},
        {40.0f, 1.818f},
        {10.0f, 0.63000005f},  // 0.011 as a float in a double sum: s = 0.035000004
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fov);
        SetUp();
        gFOV = c.fov;
        DragScript s;
        s.mouse = {{50, 50}, {50, 60}};
        s.releaseAt = 1;
        Run(s);
        ASSERT_GE(gPasses.size(), 1u);
        // EXPECT_FLOAT_EQ allows four units in the last place and would accept 0.63f too. Only an
        // exact comparison pins the rounding.
        if (c.fov == 10.0f)
            EXPECT_EQ(gPasses[0].dy, c.wantDY);
        else
            EXPECT_FLOAT_EQ(gPasses[0].dy, c.wantDY);
        EXPECT_EQ(gPasses[0].dx, 0.0f);
    }
}

// A speed of exactly 0.5 counts as rest, so no pass runs. The leftover velocity is kept, not
// cleared.
TEST_F(DragLoop, NothingMovingReturnsAtOnce) {
    DragScript s;
    s.mouse = {{10, 10}, {90, 90}};
    s.releaseAt = 0;
    gCubeRotDX = 0.5f;
    gCubeRotDY = -0.5f;
    Run(s);
    EXPECT_TRUE(gPasses.empty());
    EXPECT_EQ(gCubeRotX, 0.0f);
    EXPECT_EQ(gCubeRotY, 0.0f);
    EXPECT_EQ(gCubeRotDX, 0.5f);
}

TEST_F(DragLoop, EnteredWhileDriftingItCoastsWithoutTracking) {
    DragScript s;
    s.mouse = {{0, 0}, {0, 500}};
    s.releaseAt = 0;
    gCubeRotDY = 1.0f;
    Run(s);
    // 1.0 * 0.88^6 = 0.464: six passes of friction, the motion never counts.
    EXPECT_EQ(gPasses.size(), 6u);
    // Had the 500 pixels been tracked, they would have added 500 x 1.8 x 0.2 = 180 to this speed.
    EXPECT_FLOAT_EQ(gPasses[0].dy, 0.88f);
}

TEST_F(DragLoop, PressingAgainWhileCoastingHoldsTheLoopWithFriction) {
    DragScript s;
    s.mouse = {{0, 0}, {0, 20}, {0, 20}, {0, 300}};
    s.releaseAt = 1;
    s.pressAgainFrom = 3, s.pressAgainTo = 40;
    Run(s);
    // Friction brings 7.2 below 0.5 after 21 steps, which would end the loop at 22 passes. The
    // button, down again from pass 3 to 39, keeps it running until pass 40 finds it up.
    EXPECT_EQ(gPasses.size(), 40u);  // runs while held although the drift died
    EXPECT_LT(fabsf(gPasses[30].dy), 0.5f);
    EXPECT_FLOAT_EQ(gPasses[1].dy, 7.2f * 0.88f);
    EXPECT_FLOAT_EQ(gPasses[3].dy, 7.2f * 0.88f * 0.88f * 0.88f);  // moves while held count for nothing
}

// Zoom is 20 degrees a second here too, so 0.2 a pass at 0.01 s. The mouse stays still and nothing
// drifts, so the loop ends on release after exactly two passes. Up, down and space change neither
// the zoom nor the grid.
TEST_F(DragLoop, KeysZoomAndShowTheGridFirstMatchOnly) {
    struct Case {
        std::vector<int> keys;
        float fovStep;
        uint8_t grid;
    } cases[] = {
        {{kKeyCodeControl}, 0.2f, 0}, {{kKeyCodeShift}, -0.2f, 0}, {{kKeyCodeCommand}, 0.0f, 1},
        {{kKeyCodeCommand, kKeyCodeControl}, 0.2f, 0}, {{kKeyCodeUpArrow, kKeyCodeDownArrow, kKeyCodeSpace}, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        DragScript s;
        s.mouse = {{0, 0}};
        s.releaseAt = 2;
        s.keys = c.keys;
        Run(s);
        ASSERT_EQ(gPasses.size(), 2u);
        EXPECT_FLOAT_EQ(gPasses[1].fov, 85.0f + 2 * c.fovStep);
        EXPECT_EQ(gPasses[0].grid, c.grid);
        EXPECT_EQ(gPasses[1].grid, c.grid);
    }
}

// The redraw test compares views through the one snapshot: every field a
// frame shows counts, the drift alone does not, and a view put back is the
// view taken.
TEST(ViewStateSnapshot, EveryShownFieldCountsAndTheDriftDoesNot) {
    ResetViewState();
    const ViewState base = TakeViewState();
    EXPECT_EQ(base.fov, kFOVAtLoad);
    EXPECT_EQ(base.rez, kSphereRezAtLoad);
    struct Case {
        const char* field;
        void (*change)(ViewState*);
        bool sameFrame;
    } cases[] = {
        {"fov", [](ViewState* v) { v->fov += 1; }, false},
        {"pitch", [](ViewState* v) { v->rotX += 1; }, false},
        {"yaw", [](ViewState* v) { v->rotY += 1; }, false},
        {"tessellation", [](ViewState* v) { v->rez += 4; }, false},
        {"grid", [](ViewState* v) { v->grid = 1; }, false},
        {"projection", [](ViewState* v) { v->projection = 1; }, false},
        {"pitch drift", [](ViewState* v) { v->rotDX = 3; }, true},
        {"yaw drift", [](ViewState* v) { v->rotDY = 3; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Each row changes one field of a fresh copy, so the verdict can come from that field
        // alone.
        ViewState v = base;
        c.change(&v);
        EXPECT_EQ(SameFrameOfView(base, v), c.sameFrame);
        PutViewState(v);
        const ViewState back = TakeViewState();
        EXPECT_TRUE(SameFrameOfView(back, v));
        // SameFrameOfView ignores the drift, so a drift lost between put and take would go
        // unnoticed without these two checks.
        EXPECT_EQ(back.rotDX, v.rotDX);
        EXPECT_EQ(back.rotDY, v.rotDY);
        ResetViewState();
    }
    ResetModuleStateForTest();
}

}  // namespace
