// The level mode (H): the panorama shown turned by the level angles, its
// horizon drawn and the angles in the window's title; Alt-drag tilts (up and
// down) and rolls (left and right) the panorama about the view's own
// horizontal axes, the view keeping its yaw and pitch. Enter asks the host to
// apply the angles (GIMP turns the drawable; the file host prints the
// --rotate command that does it): the preview itself never changes the
// document. The angles are --rotate's, kept to hundredths of a degree, so
// that the title, the command and the host's turn are the same numbers.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "hostcalls/hostcalls.h"
#include "orbi_config.h"
#include "platform/log.h"
#include "render/level.h"
#include "window/window.h"

static const char kPlainTitle[] = "Orbisphericon " ORBI_VERSION_STRING "   " ORBI_RIGHTS_NOTICE "   " ORBI_WEB_ADDRESS;
static const double kDegree = M_PI / 180.0;

// ---- State: the level mode's title ---------------------------------------------
// The title the mode last showed (empty: none, the window's own). The mode and
// its angles are the view's (render/view_state.h). ResetLevelModeState for
// tests; EndLevelMode at the end of each preview.
static char gLevelTitle[256];

void ResetLevelModeState(void) { gLevelTitle[0] = 0; }

static double Hundredths(double degrees) {
    const double v = round(degrees * 100.0) / 100.0;
    return v == 0.0 ? 0.0 : v;  // no -0.00
}

static void ShowTitle(const char* text) {
    if (!gPreviewWindow) return;
    Str255 title;
    PlatformCToPStr(text, title);
    SetWTitle(gPreviewWindow, title);
}

void LevelTitleOnTick(void) {
    char title[sizeof gLevelTitle];
    if (gLevelMode)
        snprintf(title, sizeof title, "%s   Level: pitch %+.2f, roll %+.2f, yaw %+.2f", kPlainTitle, gLevelPitch,
                 gLevelRoll, gLevelYaw);
    else if (gLevelTitle[0])
        snprintf(title, sizeof title, "%s", kPlainTitle);
    else
        return;
    if (strcmp(title, gLevelTitle) == 0) return;
    ShowTitle(title);
    if (gLevelMode) snprintf(gLevelTitle, sizeof gLevelTitle, "%s", title);
    else gLevelTitle[0] = 0;
}

void ToggleLevelMode(void) {
    ViewState v = TakeViewState();
    v.level = !v.level;
    PutViewState(v);
    if (v.level)
        PlatformLog("Level mode: pitch %+.2f, roll %+.2f, yaw %+.2f; Alt-drag tilts and rolls the panorama, Enter "
                    "applies\n",
                    v.levelPitch, v.levelRoll, v.levelYaw);
    else
        PlatformLogLine("Level mode: off");
    LevelTitleOnTick();
}

void ApplyLevel(void) {
    if (!gLevelMode) return;
    if (gLevelYaw == 0.0 && gLevelPitch == 0.0 && gLevelRoll == 0.0) {
        PlatformLogLine("Level: the panorama is not turned: nothing to apply");
        return;
    }
    const OrbiLevelSuite1* suite =
        static_cast<const OrbiLevelSuite1*>(AcquireHostSuite(kOrbiLevelSuiteName, kOrbiLevelSuiteVersion1));
    if (!suite) {
        PlatformLogLine("Level: this host cannot turn the document");
        return;
    }
    const bool changed = suite->ApplyLevel && suite->ApplyLevel(gLevelYaw, gLevelPitch, gLevelRoll) != 0;
    ReleaseHostSuite(kOrbiLevelSuiteName, kOrbiLevelSuiteVersion1);
    if (!changed) return;
    // The document is turned now: shown as it is, read again.
    PlatformLog("Level: the document was turned by pitch %+.2f, roll %+.2f, yaw %+.2f\n", gLevelPitch, gLevelRoll,
                gLevelYaw);
    ViewState v = TakeViewState();
    v.levelYaw = v.levelPitch = v.levelRoll = 0.0;
    PutViewState(v);
    ReadAgain();
}

void EndLevelMode(void) {
    ViewState v = TakeViewState();
    v.level = 0;
    v.levelYaw = v.levelPitch = v.levelRoll = 0.0;
    PutViewState(v);
    gLevelTitle[0] = 0;
}

bool LevelDragWanted(void) {
    if (!gLevelMode) return false;
    KeyMap keys;
    GetKeys(keys);
    return (keys[kKeyCodeOption >> 3] >> (kKeyCodeOption & 7)) & 1;
}

// The turn of angle a (radians) about the unit axis u, as rows.
static void AxisTurn(const double u[3], double a, double m[9]) {
    const double c = cos(a), s = sin(a), t = 1.0 - c;
    const double r[9] = {t * u[0] * u[0] + c,        t * u[0] * u[1] - s * u[2], t * u[0] * u[2] + s * u[1],
                         t * u[0] * u[1] + s * u[2], t * u[1] * u[1] + c,        t * u[1] * u[2] - s * u[0],
                         t * u[0] * u[2] - s * u[1], t * u[1] * u[2] + s * u[0], t * u[2] * u[2] + c};
    memcpy(m, r, sizeof r);
}

static void Product(const double a[9], const double b[9], double m[9]) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

void LevelAfterDrag(double startYaw, double startPitch, double startRoll, float viewYaw, double down, double right,
                    double* yaw, double* pitch, double* roll) {
    double start[9];
    LevelMatrix(startYaw, startPitch, startRoll, start);
    // The view's horizontal axes, in the shown frame: to its right, and ahead.
    const double y = viewYaw * kDegree;
    const double across[3] = {cos(y), 0.0, sin(y)}, ahead[3] = {sin(y), 0.0, -cos(y)};
    // What is shown moves by Q: down (about the axis to the right) and
    // clockwise (about the axis ahead); the document's direction s then shows
    // at Q L^T s, so L becomes L Q^T.
    double tilt[9], turn[9], q[9], qt[9], l[9];
    AxisTurn(across, -down * kDegree, tilt);
    AxisTurn(ahead, right * kDegree, turn);
    Product(turn, tilt, q);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) qt[3 * i + j] = q[3 * j + i];
    Product(start, qt, l);
    LevelAnglesOfMatrix(l, yaw, pitch, roll);
    *yaw = Hundredths(*yaw), *pitch = Hundredths(*pitch), *roll = Hundredths(*roll);
}

void DragLevel(void) {
    Point start, current;
    GetMouse(&current);
    start = current;
    // The motion since the press counts, made before the loop could run.
    PlatformTakeDragStart(&start);
    InitCursor();
    const ViewState first = TakeViewState();
    Rect content = {0, 0, 600, 800};
    GetWindowBounds(gPreviewWindow, kWindowContentRgn, &content);
    const int32_t height = content.bottom - content.top > 0 ? content.bottom - content.top : 600;
    // What is shown follows the pointer near the view's centre.
    const double perPixel = (double)first.fov / height;
    while (Button()) {
        GetMouse(&current);
        ViewState v = TakeViewState();
        v.rotDX = v.rotDY = 0.0f;  // the view stands while the panorama turns
        LevelAfterDrag(first.levelYaw, first.levelPitch, first.levelRoll, first.rotY, (current.v - start.v) * perPixel,
                       (current.h - start.h) * perPixel, &v.levelYaw, &v.levelPitch, &v.levelRoll);
        PutViewState(v);
        LevelTitleOnTick();
        OGL_DrawScene();
        // Auto-repeat keys pile up while a key is held; drop one per pass.
        EventRecord event;
        GetNextEvent(autoKeyMask, &event);
    }
    ForgetDrawnFrame();
}
