// Debugger messages, alerts and the About box.
#pragma once

#include <stddef.h>

#include <string>

#include "platform_types.h"

// Writes the length-prefixed message as one line to standard error.
void DebugStr(ConstStr255Param message);

enum { kAlertStopAlert = 0, kAlertNoteAlert = 1, kAlertCautionAlert = 2, kAlertPlainAlert = 3 };

// A modal message with one OK button; returns when it is dismissed.
// explanation may be null.
OSStatus StandardAlert(int16_t alertType, ConstStr255Param error, ConstStr255Param explanation,
                       const void* param, int16_t* outItemHit);

// What an alert or the About box shows of a text: valid UTF-8 as it is, any
// other byte outside printable ASCII as "?", lines wrapped at columns
// characters (at a blank where there is one; at least 20) and cut to
// maxLines, a cut text ending in "...". Lines are joined by "\n".
std::string PlatformLayOutAlertText(const char* text, int maxLines, int columns = 70);
// Bytes of the UTF-8 character at s (n bytes there), or 0 when it is none.
size_t PlatformUTF8CharLength(const unsigned char* s, size_t n);

// A modal About box with the given text and one OK button.
void PlatformShowAboutBox(const char* title, const char* text);

// Test seam: when set, alerts and the About box go to this function instead of
// the screen (type -1 for the About box).
typedef void (*PlatformAlertCapture)(int type, const char* main, const char* explanation);
void PlatformSetAlertCaptureForTest(PlatformAlertCapture fn);
