// Whole filter runs in one process through the host's own filter record, with
// a count of every object a run makes, so that a test can say what exists
// after each selector and that Finish leaves nothing.
#pragma once

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "acquire/acquire.h"
#include "entry/entry.h"
#include "host/file/file_host.h"
#include "platform/agl.h"
#include "platform/bundle.h"
#include "platform/debug.h"
#include "platform/faults.h"
#include "platform/offscreen.h"
#include "platform/runloop.h"
#include "platform/window_system.h"
#include "render/render.h"
#include "tests/support/close_box.h"
#include "tests/support/plugin_test.h"
#include "tests/support/test_images.h"
#include "window/window.h"

// What one filter run can leave alive.
struct LiveObjects {
    int windows = 0;       // platform windows
    int timers = 0;        // run-loop timers, the test's own not counted
    int worlds = 0;        // offscreen wrappers
    int contexts = 0;      // AGL contexts
    int textureNames = 0;  // non-zero entries of gTextureNames
    int glTextures = 0;    // names that are textures in the plug-in's context
    bool progressBar = false;
    bool composite = false;  // gCompositeImageBuffer or its wrapper

    bool None() const {
        return !windows && !timers && !worlds && !contexts && !textureNames && !progressBar && !composite;
    }
};

inline std::ostream& operator<<(std::ostream& os, const LiveObjects& l) {
    return os << "{windows " << l.windows << ", timers " << l.timers << ", worlds " << l.worlds << ", contexts "
              << l.contexts << ", texture names " << l.textureNames << ", GL textures " << l.glTextures
              << ", progress bar " << l.progressBar << ", composite " << l.composite << "}";
}

// Texture names are small integers handed out from 1: probing the first few
// hundred finds every texture a run can make.
inline int CountGLTextures(void) {
    if (!gAGLContext || !aglSetCurrentContext(gAGLContext)) return 0;
    int n = 0;
    for (GLuint name = 1; name <= 512; name++) n += glIsTexture(name) ? 1 : 0;
    return n;
}

inline LiveObjects TakeLiveObjects(int ownTimers) {
    LiveObjects l;
    l.windows = PlatformWindowCount();
    l.timers = RunLoopTimerCount() - ownTimers;
    l.worlds = PlatformGWorldCount();
    l.contexts = PlatformAGLContextCount();
    for (uint32_t name : gTextureNames) l.textureNames += name != 0;
    l.glTextures = CountGLTextures();
    l.progressBar = gProgressControl != nullptr;
    l.composite = gCompositeImageBuffer != nullptr || gCompositeImageGWorld != nullptr;
    return l;
}

// The plug-in's entry point called with the host's filter record, one
// selector at a time, its standard output and error collected.
class ReliabilityTest : public PluginTest {
   protected:
    void SetUp() override {
        PluginTest::SetUp();
        PlatformSetAlertCaptureForTest(CaptureAlert);
        ASSERT_EQ(InstallEventLoopTimer(GetCurrentEventLoop(), 0.05, 0.05, CloseBox, this, &closer), 0);
    }
    void TearDown() override {
        PlatformDisarmAllFaults();
        Call(filterSelectorFinish);
        RemoveEventLoopTimer(closer);
        PluginTest::TearDown();
    }

    // The close box of the preview window, clicked while its modal loop runs:
    // an SDL close event, as the window system sends it.
    static void CloseBox(EventLoopTimerRef, void* self) {
        if (!static_cast<ReliabilityTest*>(self)->autoClose || RunLoopDepth() == 0 || !gPreviewWindow) return;
        SDL_Window* w = PlatformPortSDLWindow(GetWindowPort(gPreviewWindow));
        if (!w) return;
        PushCloseBoxEvent(SDL_GetWindowID(w));
        sCloseClicks++;
    }
    static void CaptureAlert(int, const char*, const char*) { sAlerts++; }

    void SetUpDocument(HostImage image, const HostRunOptions& options) {
        document = std::move(image);
        HostSetUpRecord(&document, options);
    }

    int16_t Call(int16_t selector) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int16_t result = 0;
        PluginMain(selector, HostFilterRecord(), &data, &result);
        out += testing::internal::GetCapturedStdout();
        err += testing::internal::GetCapturedStderr();
        return result;
    }
    int16_t About(void) {
        AboutRecord about;
        memset(&about, 0, sizeof about);
        about.sSPBasic = HostFilterRecord()->sSPBasic;
        testing::internal::CaptureStdout();
        int16_t result = 0;
        PluginMain(filterSelectorAbout, &about, &data, &result);
        out += testing::internal::GetCapturedStdout();
        return result;
    }

    // Whether the host would call Continue now: an out rectangle is set.
    bool ContinueWanted(void) {
        const FilterRecord* f = HostFilterRecord();
        const BigDocumentStruct* big = f->bigDocumentData;
        VRect r = big && big->PluginUsing32BitCoordinates
                      ? big->outRect32
                      : VRect{f->outRect.top, f->outRect.left, f->outRect.bottom, f->outRect.right};
        return r.top < r.bottom && r.left < r.right;
    }

    // Continue as the host calls it, while it wants more.
    int16_t ContinueWhileWanted(int* calls = nullptr) {
        int n = 0;
        int16_t result = 0;
        while (ContinueWanted() && n < 4) {
            result = Call(filterSelectorContinue);
            n++;
            if (result) break;
        }
        if (calls) *calls = n;
        return result;
    }

    LiveObjects Live(void) { return TakeLiveObjects(1); }

    // A whole line of standard output.
    bool HasLine(const std::string& text) const { return ("\n" + out).find("\n" + text + "\n") != std::string::npos; }

    bool autoClose = true;  // the close box ends every preview at once
    EventLoopTimerRef closer = nullptr;
    HostImage document;
    intptr_t data = 0;
    std::string out, err;
    static int sCloseClicks;
    static int sAlerts;
};

inline int ReliabilityTest::sCloseClicks;
inline int ReliabilityTest::sAlerts;
