// The keys after the preview's own, on injected key maps and frame times:
// turning and tilting at a rate scaled by the frame time, the retoucher's
// spots, the projection key, and their place after the preview's keys. No GL
// context exists here, so OGL_DrawScene returns at once and the frame time
// is set directly.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "entry/entry.h"
#include "platform/input.h"
#include "render/projection.h"
#include "render/render.h"
#include "window/window.h"

namespace {

KeyMap gFakeKeys;

void SetKeys(std::initializer_list<int> codes) {
    memset(gFakeKeys, 0, sizeof gFakeKeys);
    for (int k : codes) gFakeKeys[k >> 3] |= (uint8_t)(1u << (k & 7));
}

void FakeGetKeys(KeyMap keys) { memcpy(keys, gFakeKeys, sizeof(KeyMap)); }
Boolean NoButton(void) { return false; }
void FakeGetMouse(Point* p) { p->v = p->h = 0; }
Boolean NoEvent(uint16_t, EventRecord*) { return false; }

class ViewKeys : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetModuleStateForTest();
        PlatformInputForTest in = {NoButton, FakeGetMouse, FakeGetKeys, NoEvent};
        PlatformSetInputForTest(&in);
        gFramesPerSecondFrac = 0.0f;
        Tick({});
    }
    void TearDown() override { ResetModuleStateForTest(); }
    static void Tick(std::initializer_list<int> keys, int times = 1) {
        SetKeys(keys);
        for (int i = 0; i < times; i++) IdleTimerCallback(nullptr, nullptr);
    }
};

// Left and Right turn, Page Up and Down tilt, at 0.75 degrees a second per
// degree of field of view (no faster than at 120), times the frame time.
TEST_F(ViewKeys, PanningRatesFollowTheFrameTime) {
    struct Case {
        int key;
        float fov, dt, pitch;
        float wantYaw, wantPitch;
    } cases[] = {
        {kKeyCodeRightArrow, 85, 0.01f, 0, 0.6375f, 0},
        {kKeyCodeRightArrow, 85, 0.02f, 0, 1.275f, 0},
        {kKeyCodeLeftArrow, 85, 1.0f / 6, 0, -10.625f, 0},  // the frame time's cap
        {kKeyCodeLeftArrow, 10, 0.01f, 0, -0.075f, 0},
        {kKeyCodeRightArrow, 140, 0.01f, 0, 0.9f, 0},         // as at 120
        {kKeyCodePageUp, 85, 0.01f, 0, 0, -0.6375f},          // up: a smaller pitch
        {kKeyCodePageDown, 40, 0.05f, 10, 0, 11.5f},
        {kKeyCodePageDown, 85, 0.1f, 89, 0, 90},              // stops at the pole
        {kKeyCodePageUp, 85, 0.1f, -89.5f, 0, -90},
        {kKeyCodeRightArrow, 85, 0.0f, 0, 0, 0},              // no time, no turn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << ", fov " << c.fov << ", dt " << c.dt);
        SetUp();
        gFOV = c.fov;
        gCubeRotX = c.pitch;
        gFramesPerSecondFrac = c.dt;
        Tick({c.key});
        EXPECT_FLOAT_EQ(gCubeRotY, c.wantYaw);
        EXPECT_FLOAT_EQ(gCubeRotX, c.wantPitch);
        EXPECT_EQ(gFOV, c.fov);
    }
    // Held over frames of differing length: the turn is the rate times the
    // time that passed, however it was cut into frames.
    SetUp();
    const float frames[] = {0.01f, 0.03f, 0.005f, 0.1f, 0.015f};
    for (float dt : frames) {
        gFramesPerSecondFrac = dt;
        Tick({kKeyCodeRightArrow});
    }
    EXPECT_NEAR(gCubeRotY, 63.75f * 0.16f, 1e-4);
}

// The preview's keys come first; of the keys acting while held only the
// first found down acts, so a new key never takes over one of them.
TEST_F(ViewKeys, ThePreviewsKeysComeFirst) {
    gFramesPerSecondFrac = 0.1f;
    Tick({kKeyCodeControl, kKeyCodeRightArrow});
    EXPECT_FLOAT_EQ(gFOV, 87.0f);
    EXPECT_EQ(gCubeRotY, 0.0f);
    Tick({kKeyCodeCommand, kKeyCodePageDown});
    EXPECT_EQ(gShowGrid, 1);
    EXPECT_EQ(gCubeRotX, 0.0f);
    // Turning counts as a handled key: the tessellation waits for a tick
    // with no key, as after any of the preview's keys.
    Tick({kKeyCodeLeftArrow});
    Tick({kKeyCodeUpArrow});
    EXPECT_EQ(gSphereRez, 12.0);
    Tick({});
    Tick({kKeyCodeUpArrow});
    EXPECT_EQ(gSphereRez, 16.0);
    Tick({});
    // The spot keys act alone only: with Shift down they do nothing.
    Tick({kKeyCodeShift, kKeyCodeN});
    EXPECT_EQ(gCubeRotX, 0.0f);
}

TEST_F(ViewKeys, SpotKeysTurnOntoTheirSpotsOncePerPress) {
    struct Case {
        int key;
        float yaw, pitch;
        float wantYaw, wantPitch;
    } cases[] = {
        {kKeyCodeN, 30, 10, 30, 90},     {kKeyCodeZ, -200, 45, -200, -90},
        {kKeyCode0, 0, 20, 90, 20},      {kKeyCode0, 400, -5, 450, -5},
        {kKeyCode0, -200, 0, -270, 0},   {kKeyCode0, 269, 0, 90, 0},
        {kKeyCode0, 271, 0, 450, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " from " << c.yaw << ", " << c.pitch);
        SetUp();
        gFramesPerSecondFrac = 0.01f;
        gFOV = 42.0f;
        gCubeRotY = c.yaw;
        gCubeRotX = c.pitch;
        // Drifting along the axis the key sets (the other keeps its value).
        const bool seam = c.key == kKeyCode0;
        gCubeRotDX = seam ? 0.0f : 30.0f;
        gCubeRotDY = seam ? -20.0f : 0.0f;
        Tick({c.key});
        EXPECT_FLOAT_EQ(gCubeRotY, c.wantYaw);
        EXPECT_FLOAT_EQ(gCubeRotX, c.wantPitch);
        EXPECT_EQ(gFOV, 42.0f);  // the field of view stays
        // The view stays there: the drift is stopped.
        EXPECT_EQ(gCubeRotDX, 0.0f);
        EXPECT_EQ(gCubeRotDY, 0.0f);
        Tick({}, 3);
        EXPECT_FLOAT_EQ(gCubeRotY, c.wantYaw);
        EXPECT_FLOAT_EQ(gCubeRotX, c.wantPitch);
    }
    // Held, the key acts once: the view can be moved away meanwhile.
    SetUp();
    gFramesPerSecondFrac = 0.01f;
    Tick({kKeyCodeN});
    gCubeRotX = 12.0f;
    Tick({kKeyCodeN}, 5);
    EXPECT_EQ(gCubeRotX, 12.0f);
    Tick({});
    Tick({kKeyCodeN});
    EXPECT_EQ(gCubeRotX, 90.0f);
}

// P: perspective, stereographic, fisheye and round again; coming to a
// projection with a narrower limit brings the field of view within it.
TEST_F(ViewKeys, PCyclesTheProjectionsAndKeepsTheFieldOfViewWithinEach) {
    EXPECT_EQ(gProjection, kProjectionPerspective);
    gFOV = 120.0f;
    Tick({kKeyCodeP});
    EXPECT_EQ(gProjection, kProjectionStereographic);
    Tick({kKeyCodeP}, 4);  // once per press
    EXPECT_EQ(gProjection, kProjectionStereographic);
    // Zoomed out past the perspective's limit, as far as this one goes.
    gFramesPerSecondFrac = 1.0f / 6;
    Tick({kKeyCodeControl}, 60);
    EXPECT_EQ(gFOV, 300.0f);
    Tick({});
    Tick({kKeyCodeP});
    EXPECT_EQ(gProjection, kProjectionFisheye);
    EXPECT_EQ(gFOV, 300.0f);
    Tick({kKeyCodeControl}, 60);
    EXPECT_EQ(gFOV, 360.0f);
    Tick({});
    Tick({kKeyCodeP});
    EXPECT_EQ(gProjection, kProjectionPerspective);
    EXPECT_EQ(gFOV, kFOVMax);
}

}  // namespace
