// The value under the pointer (I): beside the pointer, the direction it
// points at (yaw and pitch, as the view has them), the document's pixel
// there and its value, which the host gives through its pixel-value suite
// (linear for an HDR document, 0-255 or 0-65535 otherwise); a host without
// it: the 8-bit value on screen, said so. While it shows, a click with Alt
// held asks the host for guides through that pixel (GIMP). The label
// follows the pointer and the view on the idle tick.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "acquire/acquire.h"
#include "hostcalls/hostcalls.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "render/projection.h"
#include "window/window.h"

// How often the label asks again with nothing moved: the document may change.
static const uint64_t kRefreshNanoseconds = 500000000;

// ---- State: the host's suite, held from the modal loop's start to its end
// (Begin/EndPixelReadout), whether the readout shows, and what it showed
// last, at which pointer and view. ResetPixelReadoutState for tests. --------------
static const OrbiPixelValueSuite1* gValueSuite;
static bool gReadoutOn;
static Point gShownAt;
static ViewState gShownView;
static AbsoluteTime gShownWhen;
static bool gGuideClickHeld;  // the button of the click that put guides is still down

void ResetPixelReadoutState(void) {
    gValueSuite = nullptr;
    gReadoutOn = false;
    gGuideClickHeld = false;
    gShownAt = Point();
    gShownView = ViewState();
    gShownWhen = 0;
}

void BeginPixelReadout(void) {
    gReadoutOn = false;
    gValueSuite = static_cast<const OrbiPixelValueSuite1*>(
        AcquireHostSuite(kOrbiPixelValueSuiteName, kOrbiPixelValueSuiteVersion1));
    if (gValueSuite && !gValueSuite->PixelValue) {
        ReleaseHostSuite(kOrbiPixelValueSuiteName, kOrbiPixelValueSuiteVersion1);
        gValueSuite = nullptr;
    }
}

void EndPixelReadout(void) {
    gReadoutOn = false;
    OGL_SetReadoutLabel("", 0, 0);
    if (!gValueSuite) return;
    gValueSuite = nullptr;
    ReleaseHostSuite(kOrbiPixelValueSuiteName, kOrbiPixelValueSuiteVersion1);
}

// What the pointer shows: the lines of the label, and one line for the log.
struct Readout {
    bool inWindow = false, hasPixel = false;
    int32_t x = 0, y = 0;  // the document's pixel
    std::string label, line;
};

// The pointer in frame pixels; false outside the window.
static bool PointerInFrame(int32_t* x, int32_t* y) {
    Point mouse;
    GetMouse(&mouse);
    Rect content = {0, 0, 0, 0};
    GetWindowBounds(gPreviewWindow, kWindowContentRgn, &content);
    const int32_t w = content.right - content.left, h = content.bottom - content.top;
    int32_t fw = 0, fh = 0;
    OGL_FrameSize(&fw, &fh);
    if (w <= 0 || h <= 0 || fw <= 0 || fh <= 0) return false;
    if (mouse.h < 0 || mouse.v < 0 || mouse.h >= w || mouse.v >= h) return false;
    *x = (int32_t)((int64_t)mouse.h * fw / w);
    *y = (int32_t)((int64_t)mouse.v * fh / h);
    return true;
}

static void AppendValues(const OrbiPixelValue& v, std::string* label, std::string* line) {
    static const char* const kColour[] = {"R", "G", "B"};
    const int32_t planes = v.planes < 1 ? 1 : v.planes > 4 ? 4 : v.planes;
    const int32_t colours = v.alpha ? planes - 1 : planes;
    std::string values;
    for (int32_t p = 0; p < planes; p++) {
        const char* name = p == colours ? "A" : colours == 1 ? "gray" : kColour[p];
        char text[48];
        if (v.kind == kOrbiPixelLinearFloat)
            snprintf(text, sizeof text, "%s%s %.4g", p ? " " : "", name, v.values[p]);
        else
            snprintf(text, sizeof text, "%s%s %.0f", p ? " " : "", name, v.values[p]);
        values += text;
    }
    const char* kind = v.kind == kOrbiPixelLinearFloat ? "linear" : v.kind == kOrbiPixelSixteenBit ? "16-bit" : "8-bit";
    *label += "\n" + values + "\n" + kind;
    *line += ", " + values + " (" + kind + ")";
}

static Readout ReadPointer(void) {
    Readout r;
    int32_t fx = 0, fy = 0;
    if (!gPreviewWindow || !PointerInFrame(&fx, &fy)) return r;
    r.inWindow = true;
    double d[3];
    if (!WindowPointDirection(fx, fy, d)) {
        r.label = "outside the view";
        r.line = "outside the view";
        return r;
    }
    double lon = atan2(d[2], d[0]);
    if (lon < 0) lon += 2 * M_PI;
    const double lat = asin(d[1] < -1 ? -1 : d[1] > 1 ? 1 : d[1]);
    // The view's yaw is the longitude less 270 degrees; its pitch points down.
    double yaw = fmod(lon * 180 / M_PI - 270.0, 360.0);
    if (yaw < -180) yaw += 360;
    if (yaw >= 180) yaw -= 360;
    const double pitch = -lat * 180 / M_PI;
    char text[160];
    snprintf(text, sizeof text, "yaw %.1f pitch %.1f", yaw, pitch + 0.0);
    r.label = text;
    snprintf(text, sizeof text, "yaw %.1f, pitch %.1f", yaw, pitch + 0.0);
    r.line = text;

    // The picture lies in its sphere as the sections have it: the width
    // round the equator, a shorter picture centred between the poles.
    if (gImageWidth <= 0 || gCompBuffHeight <= 0) return r;
    int32_t x = (int32_t)floor(lon / (2 * M_PI) * gImageWidth);
    if (x >= gImageWidth) x = gImageWidth - 1;
    int32_t row = (int32_t)floor((0.5 - lat / M_PI) * gCompBuffHeight);
    if (row >= gCompBuffHeight) row = gCompBuffHeight - 1;
    const int32_t y = row - gImageYOffset;
    if (y < 0 || y >= gImageHeight) {
        r.label += "\nno pixel";
        r.line += ", no pixel (outside the picture)";
        return r;
    }
    r.hasPixel = true;
    r.x = gFilterRect.left + x;
    r.y = gFilterRect.top + y;
    snprintf(text, sizeof text, "\npixel %d, %d", (int)r.x, (int)r.y);
    r.label += text;
    snprintf(text, sizeof text, ", pixel (%d, %d)", (int)r.x, (int)r.y);
    r.line += text;

    OrbiPixelValue value = {};
    if (gValueSuite && gValueSuite->PixelValue(r.x, r.y, &value)) {
        AppendValues(value, &r.label, &r.line);
        return r;
    }
    uint8_t rgb[3] = {0, 0, 0};
    if (!OGL_ShownPixel(fx, fy, rgb)) return r;
    ForgetDrawnFrame();  // the shown pixel was read from a frame of its own
    snprintf(text, sizeof text, "\nR %d G %d B %d\nas shown, 8-bit", rgb[0], rgb[1], rgb[2]);
    r.label += text;
    snprintf(text, sizeof text, ", R %d G %d B %d (as shown, 8-bit: the host gives no values)", rgb[0], rgb[1], rgb[2]);
    r.line += text;
    return r;
}

static Readout ShowReadout(void) {
    Readout r = ReadPointer();
    int32_t fx = 0, fy = 0;
    if (!r.inWindow || !PointerInFrame(&fx, &fy)) {
        if (OGL_SetReadoutLabel("", 0, 0)) ForgetDrawnFrame();
        return r;
    }
    if (OGL_SetReadoutLabel(r.label.c_str(), fx, fy)) ForgetDrawnFrame();
    GetMouse(&gShownAt);
    gShownView = TakeViewState();
    gShownWhen = UpTime();
    return r;
}

void ToggleValueReadout(void) {
    gReadoutOn = !gReadoutOn;
    if (!gReadoutOn) {
        if (OGL_SetReadoutLabel("", 0, 0)) ForgetDrawnFrame();
        return;
    }
    const Readout r = ShowReadout();
    PlatformLog("Value under the pointer: %s\n", r.inWindow ? r.line.c_str() : "the pointer is outside the window");
}

void PixelReadoutOnTick(void) {
    if (!gReadoutOn) return;
    Point mouse;
    GetMouse(&mouse);
    if (mouse.h == gShownAt.h && mouse.v == gShownAt.v && SameFrameOfView(TakeViewState(), gShownView) &&
        UpTime() - gShownWhen < kRefreshNanoseconds)
        return;
    ShowReadout();
}

bool PutGuidesOnClick(void) {
    if (gGuideClickHeld && Button()) return true;
    gGuideClickHeld = false;
    if (!gReadoutOn) return false;
    GetKeys(gKeymap);
    if (!GetKeyState(kKeyCodeOption)) return false;
    const Readout r = ShowReadout();
    if (!r.hasPixel) {
        PlatformLogLine("No guides: the pointer is on no pixel of the document.");
    } else if (!gValueSuite || !gValueSuite->PutGuides) {
        PlatformLogLine("No guides: the host puts none.");
    } else if (gValueSuite->PutGuides(r.x, r.y)) {
        PlatformLog("Guides put through pixel (%d, %d).\n", (int)r.x, (int)r.y);
    } else {
        PlatformLog("The host put no guides through pixel (%d, %d).\n", (int)r.x, (int)r.y);
    }
    // The click is taken: no drag until the button is released.
    gGuideClickHeld = true;
    return true;
}
