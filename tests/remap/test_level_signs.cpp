// The preview's level mode turns its sphere as --rotate turns a file: the
// renderer's level matrix is the remap's rotation for the same angles, its
// angles read back from any turn, and a level drag moves what is shown as
// the key table says (down: down; right: clockwise) whatever the view's yaw.
#include <gtest/gtest.h>
#include <math.h>

#include "host/remap/remap.h"
#include "render/level.h"
#include "window/window.h"

namespace {

const double kDeg = M_PI / 180.0;

void Apply(const double m[9], const double v[3], double out[3]) {
    for (int i = 0; i < 3; i++) out[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
}

struct Angles {
    double yaw, pitch, roll;
};
const Angles kTurns[] = {{0, 0, 0},    {30, 0, 0},       {0, 12.5, 0},   {0, 0, -7.25}, {-170, 45, 100},
                         {179.99, -89, -3}, {12, 90, 0}, {-45, -90, 0}, {0.01, -0.02, 0.03}};

TEST(LevelSigns, TheLevelMatrixIsTheRemapsRotation) {
    for (const Angles& a : kTurns) {
        RemapView view;
        view.yaw = a.yaw, view.pitch = a.pitch, view.roll = a.roll;
        double remap[9], level[9];
        RemapViewMatrix(view, remap);
        LevelMatrix(a.yaw, a.pitch, a.roll, level);
        for (int i = 0; i < 9; i++) EXPECT_NEAR(level[i], remap[i], 1e-15) << a.yaw << "," << a.pitch << "," << a.roll;
    }
}

TEST(LevelSigns, AnglesReadBackGiveTheSameTurn) {
    for (const Angles& a : kTurns) {
        double m[9], back[9];
        LevelMatrix(a.yaw, a.pitch, a.roll, m);
        Angles b;
        LevelAnglesOfMatrix(m, &b.yaw, &b.pitch, &b.roll);
        EXPECT_GE(b.pitch, -90.0);
        EXPECT_LE(b.pitch, 90.0);
        EXPECT_GT(b.yaw, -180.0);
        EXPECT_LE(b.yaw, 180.0);
        LevelMatrix(b.yaw, b.pitch, b.roll, back);
        for (int i = 0; i < 9; i++) EXPECT_NEAR(back[i], m[i], 1e-9) << a.yaw << "," << a.pitch << "," << a.roll;
        if (fabs(a.pitch) < 89.0) {
            EXPECT_NEAR(b.yaw, a.yaw, 1e-9);
            EXPECT_NEAR(b.pitch, a.pitch, 1e-9);
            EXPECT_NEAR(b.roll, a.roll, 1e-9);
        }
    }
}

// The shown direction d shows the document's L d: at the view's centre
// (its yaw, on the horizon) and at the top of the view.
TEST(LevelSigns, ADragMovesWhatIsShownDownAndClockwise) {
    for (float viewYaw : {0.0f, 90.0f, -135.0f}) {
        const double y = viewYaw * kDeg;
        const double ahead[3] = {sin(y), 0.0, -cos(y)}, right[3] = {cos(y), 0.0, sin(y)}, up[3] = {0.0, 1.0, 0.0};
        double yaw, pitch, roll, m[9], got[3];
        // Down by 10 degrees: the centre shows what was 10 degrees above it.
        LevelAfterDrag(0, 0, 0, viewYaw, 10.0, 0.0, &yaw, &pitch, &roll);
        LevelMatrix(yaw, pitch, roll, m);
        Apply(m, ahead, got);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], ahead[i] * cos(10 * kDeg) + up[i] * sin(10 * kDeg), 1e-3);
        // Right by 10 degrees: the centre stays, the top shows what was to
        // its left (the content turned clockwise).
        LevelAfterDrag(0, 0, 0, viewYaw, 0.0, 10.0, &yaw, &pitch, &roll);
        LevelMatrix(yaw, pitch, roll, m);
        Apply(m, ahead, got);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], ahead[i], 1e-3);
        Apply(m, up, got);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], up[i] * cos(10 * kDeg) - right[i] * sin(10 * kDeg), 1e-3);
        // To hundredths of a degree, as the title and the command give them.
        for (double v : {yaw, pitch, roll}) EXPECT_EQ(v, round(v * 100.0) / 100.0);
    }
    // At yaw 0 the tilt is --rotate's pitch and the roll its roll: a drag
    // down turns the camera up, a drag right rolls it counter-clockwise.
    double yaw, pitch, roll;
    LevelAfterDrag(0, 0, 0, 0.0f, 8.5, 0.0, &yaw, &pitch, &roll);
    EXPECT_EQ(yaw, 0.0);
    EXPECT_EQ(pitch, -8.5);
    EXPECT_EQ(roll, 0.0);
    LevelAfterDrag(0, 0, 0, 0.0f, 0.0, 5.0, &yaw, &pitch, &roll);
    EXPECT_EQ(yaw, 0.0);
    EXPECT_EQ(pitch, 0.0);
    EXPECT_EQ(roll, -5.0);
}

}  // namespace
