// Debugger messages, alerts and the About box, as SDL message boxes.
#include <SDL.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "debug.h"
#include "test_seams.h"
#include "window_system.h"

// ---- State: the alert capture, a test seam ----------------------------------
// Set by PlatformSetAlertCaptureForTest; ResetAlertsState takes it away.
static PlatformAlertCapture gAlertCapture;

void ResetAlertsState(void) { gAlertCapture = nullptr; }

// The box's text is wrapped at this many characters (fewer on a narrow
// screen) and cut to the lines the screen has room for: SDL sizes a message
// box to its text, however large.
enum { kAlertColumns = 78, kAlertMinColumns = 20 };
// Pixels of one character and one line of the box's font, and of the box's
// frame, button and title bar around its text, with room to spare (SDL's X11
// box under Xvfb: 360 pixels high for 10 lines, 590 for 20).
enum { kAlertCharPixels = 10, kAlertLinePixels = 23, kAlertFramePixels = 160 };

static std::string FromPStr(ConstStr255Param p) {
    return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string();
}

void PlatformSetAlertCaptureForTest(PlatformAlertCapture fn) { gAlertCapture = fn; }

void DebugStr(ConstStr255Param message) {
    std::string s = FromPStr(message);
    fprintf(stderr, "%s\n", s.c_str());
    fflush(stderr);
}

// Overlong forms, surrogates and code points past U+10FFFF are no characters.
size_t PlatformUTF8CharLength(const unsigned char* s, size_t n) {
    unsigned c = s[0];
    size_t length;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) length = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, cp = c & 0x07;
    else return 0;
    if (length > n) return 0;
    for (size_t i = 1; i < length; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    if (cp >= 0x80 && cp < 0xA0) return 0;  // C1 controls print nothing either
    return length;
}

typedef std::vector<std::string> Line;  // one string per character

// The text's lines as printable characters: valid UTF-8 as it is, every other
// byte outside printable ASCII as "?"; CR, LF and CR LF end a line.
static std::vector<Line> PrintableLines(const std::string& text) {
    std::vector<Line> lines(1);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c == '\r' || c == '\n') {
            i += (c == '\r' && i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
            lines.emplace_back();
            continue;
        }
        if (c >= 0x20 && c < 0x7F) {
            lines.back().push_back(std::string(1, (char)c));
            i++;
            continue;
        }
        size_t length = c >= 0x80 ? PlatformUTF8CharLength(s + i, n - i) : 0;
        lines.back().push_back(length ? text.substr(i, length) : std::string("?"));
        i += length ? length : 1;
    }
    return lines;
}

// Breaks a line at the last blank that keeps a piece within the columns, or
// within a word that is longer than that.
static void WrapLine(const Line& line, size_t columns, std::vector<Line>* out) {
    size_t start = 0;
    while (line.size() - start > columns) {
        size_t end = start + columns, next = end;
        for (size_t b = end; b > start; b--) {
            if (line[b] == " ") {
                end = b;
                next = b + 1;
                break;
            }
        }
        out->push_back(Line(line.begin() + (long)start, line.begin() + (long)end));
        start = next;
    }
    out->push_back(Line(line.begin() + (long)start, line.end()));
}

static std::string Join(const Line& line) {
    std::string s;
    for (const std::string& c : line) s += c;
    return s;
}

std::string PlatformLayOutAlertText(const char* text, int maxLines, int columns) {
    if (columns < kAlertMinColumns) columns = kAlertMinColumns;
    std::vector<Line> lines;
    for (const Line& line : PrintableLines(text ? text : "")) WrapLine(line, (size_t)columns, &lines);
    if (maxLines < 1) maxLines = 1;
    if (lines.size() > (size_t)maxLines) {
        lines.resize((size_t)maxLines);
        Line& last = lines.back();
        if (last.size() > (size_t)columns - 3) last.resize((size_t)columns - 3);
        while (!last.empty() && last.back() == " ") last.pop_back();
        for (int i = 0; i < 3; i++) last.push_back(".");
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) out += (i ? "\n" : "") + Join(lines[i]);
    return out;
}

// Lines and columns of text a box can show on the main screen.
static void ScreenAlertText(int* lines, int* columns) {
    SDL_Rect r = {0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.h <= 0 || r.w <= 0) r.w = 640, r.h = 480;
    *lines = std::max(4, (r.h - kAlertFramePixels) / kAlertLinePixels);
    *columns = std::min((int)kAlertColumns, (r.w - kAlertFramePixels) / kAlertCharPixels);
}

// A message box needs the video subsystem; it is the caller's modal loop.
// The video stays up after it: opening the display again for the next alert
// at once is refused now and then.
static void ShowMessageBox(Uint32 flags, const char* title, const char* text) {
    if (!PlatformInitVideo()) {
        // No display: the text still reaches the user.
        fprintf(stderr, "%s: %s\n", title, text);
        return;
    }
    int lines = 0, columns = 0;
    ScreenAlertText(&lines, &columns);
    std::string shown = PlatformLayOutAlertText(text, lines, columns);
    const SDL_MessageBoxButtonData button = {
        SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "OK"};
    const SDL_MessageBoxData box = {flags, nullptr, title, shown.c_str(), 1, &button, nullptr};
    int hit = 0;
    if (SDL_ShowMessageBox(&box, &hit) != 0) fprintf(stderr, "%s: %s\n", title, text);
}

OSStatus StandardAlert(int16_t alertType, ConstStr255Param error, ConstStr255Param explanation,
                       const void* /*param*/, int16_t* outItemHit) {
    std::string main = FromPStr(error), more = FromPStr(explanation);
    if (outItemHit) *outItemHit = 1;
    if (gAlertCapture) {
        gAlertCapture(alertType, main.c_str(), explanation ? more.c_str() : nullptr);
        return noErr;
    }
    std::string text = explanation ? main + "\n\n" + more : main;
    Uint32 flags = alertType == kAlertStopAlert ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    ShowMessageBox(flags, "Orbisphericon", text.c_str());
    return noErr;
}

void PlatformShowAboutBox(const char* title, const char* text) {
    if (gAlertCapture) {
        gAlertCapture(-1, text, nullptr);
        return;
    }
    ShowMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text);
}
