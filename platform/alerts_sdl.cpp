#include <SDL.h>
#include <stdio.h>

#include <string>

#include "debug.h"
#include "windows.h"

static PlatformAlertCapture gAlertCapture;

static std::string FromPStr(ConstStr255Param p) {
    return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string();
}

void PlatformSetAlertCaptureForTest(PlatformAlertCapture fn) { gAlertCapture = fn; }

void DebugStr(ConstStr255Param message) {
    std::string s = FromPStr(message);
    fprintf(stderr, "%s\n", s.c_str());
    fflush(stderr);
}

// A message box needs the video subsystem; it is the caller's modal loop.
static void ShowMessageBox(Uint32 flags, const char* title, const char* text) {
    bool started = false;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) started = PlatformInitVideo();
    const SDL_MessageBoxButtonData button = {
        SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "OK"};
    const SDL_MessageBoxData box = {flags, nullptr, title, text, 1, &button, nullptr};
    int hit = 0;
    if (SDL_ShowMessageBox(&box, &hit) != 0) {
        // No display: the text still reaches the user.
        fprintf(stderr, "%s: %s\n", title, text);
    }
    if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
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
