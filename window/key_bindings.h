// The preview's keys: one row each, in the order they are tested. The idle
// tick and the drag loop act on them (navigation.cpp), and the About box and
// the file host's --help list them from here, so a new key is one row plus
// its action function (declared from the row in window.h).
//
// A row: X(key code, action, press, loops, key as the help names it, what it does)
//   key code  the Mac key code of platform/input.h (kKeyCode...)
//   action    void Action(void); it runs on the tick (or drag-loop pass)
//             the row acts on
//   press     kWhileHeld:    acts on every tick while it is the first row
//                            found down
//             kOncePerPress: as kWhileHeld, but only on a tick after one that
//                            handled no row (the tessellation's once per press)
//             kAlone:        after the other rows, once per press, only when it
//                            is the only key down and went down without a
//                            modifier; it never counts as handled
//   loops     kTick: the idle tick only; kTickAndDrag: the drag loop too
//
// Of the rows kWhileHeld and kOncePerPress, only the first found down acts.
//
// This header includes nothing and names the key codes and actions only
// inside the row list, so the file host can list the keys without the
// plug-in's headers.
#pragma once

#define ORBI_KEY_BINDINGS(X)                                                                              \
    X(kKeyCodeControl, ZoomOut, kWhileHeld, kTickAndDrag, "Control, held", "zoom out (to 140 degrees, further in the other projections)")    \
    X(kKeyCodeShift, ZoomIn, kWhileHeld, kTickAndDrag, "Shift, held", "zoom in (to 10 degrees)")           \
    X(kKeyCodeCommand, ShowGrid, kWhileHeld, kTickAndDrag, "Super, held",                                  \
      "the grid: the equator and a meridian every 22.5 degrees")                                         \
    X(kKeyCodeUpArrow, FinerSphere, kOncePerPress, kTick, "Up arrow", "a finer sphere")                    \
    X(kKeyCodeDownArrow, CoarserSphere, kOncePerPress, kTick, "Down arrow", "a coarser sphere")            \
    X(kKeyCodeSpace, LeavePreview, kWhileHeld, kTick, "Space", "leave the preview (as the close box does)") \
    X(kKeyCodeS, SaveView, kAlone, kTick, "S", "save the view on screen as a PNG in the pictures folder")    \
    X(kKeyCodeE, ExtractViewOnScreen, kAlone, kTick, "E",                                                  \
      "take the view on screen out to edit, as an image of its own (GIMP; put it back with Put View Back)") \
    X(kKeyCodeD, ToggleSharpView, kAlone, kTick, "D",                                                      \
      "the exact view at rest off and on (the host draws the still view from the document)")              \
    X(kKeyCodeR, ReadAgain, kAlone, kTick, "R",                                                            \
      "read the document again (a host that follows its edits also does on each edit)")                  \
    X(kKeyCodeEscape, LeavePreview, kWhileHeld, kTick, "Escape", "leave the preview, as Space does")       \
    X(kKeyCodeLeftArrow, TurnLeft, kWhileHeld, kTick, "Left arrow", "turn left")                           \
    X(kKeyCodeRightArrow, TurnRight, kWhileHeld, kTick, "Right arrow", "turn right")                       \
    X(kKeyCodePageUp, TiltUp, kWhileHeld, kTick, "Page Up", "tilt up")                                     \
    X(kKeyCodePageDown, TiltDown, kWhileHeld, kTick, "Page Down", "tilt down")                             \
    X(kKeyCodeN, LookAtNadir, kAlone, kTick, "N", "look straight down (the nadir)")                        \
    X(kKeyCodeZ, LookAtZenith, kAlone, kTick, "Z", "look straight up (the zenith)")                        \
    X(kKeyCode0, LookAtSeam, kAlone, kTick, "0", "look at the 0/360 seam, the picture's left and right edge") \
    X(kKeyCodeP, NextProjection, kAlone, kTick, "P",                                                       \
      "next projection: perspective, stereographic (the little planet), fisheye")                        \
    X(kKeyCodeF11, ToggleFullScreen, kAlone, kTick, "F11",                                                 \
      "fill the screen the window is on; again: back to the window")                                     \
    X(kKeyCodeLeftBracket, ExposureDown, kAlone, kTick, "[",                                               \
      "an HDR image: a third of a stop darker (to EV -10)")                                              \
    X(kKeyCodeRightBracket, ExposureUp, kAlone, kTick, "]",                                                \
      "an HDR image: a third of a stop brighter (to EV +10)")                                            \
    X(kKeyCodeBackslash, AutomaticExposure, kAlone, kTick, "\\",                                          \
      "an HDR image: the exposure metered on the view, again as it moves")                               \
    X(kKeyCodeT, NextToneCurve, kAlone, kTick, "T",                                                        \
      "an HDR image: the next view transform (clip, filmic)")                                           \
    X(kKeyCodeH, ToggleLevelMode, kAlone, kTick, "H",                                                      \
      "level mode: the horizon shown, Alt-drag tilts (up, down) and rolls (left, right) the panorama; again: off") \
    X(kKeyCodeReturn, ApplyLevel, kAlone, kTick, "Enter",                                                  \
      "level mode: apply the tilt and roll (GIMP turns the drawable; the file host prints the --rotate command)") \
    X(kKeyCodeI, ToggleValueReadout, kAlone, kTick, "I",                                                   \
      "the value under the pointer: direction, pixel and value (Alt+click: GIMP's guides there)")

enum KeyBindingPress { kWhileHeld, kOncePerPress, kAlone };
enum KeyBindingLoops { kTick, kTickAndDrag };

// What the help texts show of each row, in the table's order.
struct KeyHelp {
    const char* keys;
    const char* help;
};
#define ORBI_KEY_HELP_ROW(code, action, press, loops, keys, help) {keys, help},
inline constexpr KeyHelp kKeyHelp[] = {ORBI_KEY_BINDINGS(ORBI_KEY_HELP_ROW)};
#undef ORBI_KEY_HELP_ROW
