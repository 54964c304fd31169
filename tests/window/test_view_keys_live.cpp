// The keys after the preview's own on a live preview under X, typed with
// xdotool: F11 fills the screen and F11 again brings the window back, the
// spot and projection keys show what --render draws for their views, and
// Escape leaves.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <math.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "entry/entry.h"
#include "host/file/file_host.h"
#include "platform/clock.h"
#include "platform/png_file.h"
#include "platform/runloop.h"
#include "render/projection.h"
#include "render/render.h"
#include "render/view_state.h"
#include "tests/support/dots_suite.h"
#include "window/window.h"
#include "window_test_support.h"

namespace {

Rect ContentBounds() {
    Rect r = {0, 0, 0, 0};
    EXPECT_EQ(GetWindowBounds(gPreviewWindow, kWindowContentRgn, &r), noErr);
    return r;
}

int32_t Viewport() {
    int32_t w = 0, h = 0;
    OGL_FrameSize(&w, &h);
    return w;
}

void Type(const char* keys) {
    const std::string cmd = "xdotool windowfocus --sync " + std::to_string(XWindowOf(gPreviewWindow)) + " key " + keys;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// One step of the script: run once its condition holds (or after 40 polls
// of 0.05 s), then the next.
struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
};

class ViewKeysLive : public DotsSuite {
   protected:
    // Runs the preview of the dots panorama through the steps; true when
    // the preview ended by itself after the last, false when the script had
    // to end it.
    bool RunPreview(std::vector<Step> steps) {
        struct Script {
            std::vector<Step> steps;
            size_t next = 0;
            int polls = 0;
            bool endedByScript = false;
        } script;
        // The preview settles first: shown, focused, its first frames drawn.
        for (int i = 0; i < 6; i++) script.steps.push_back({nullptr, [] {}});
        script.steps.insert(script.steps.end(), steps.begin(), steps.end());
        EventLoopTimerRef timer = nullptr;
        InstallEventLoopTimer(
            GetCurrentEventLoop(), 0.3, 0.05,
            [](EventLoopTimerRef, void* p) {
                Script* s = static_cast<Script*>(p);
                if (RunLoopDepth() == 0 || !gPreviewWindow || !gTimer) return;
                if (s->next == s->steps.size()) {  // the script is done and the preview still runs
                    if (++s->polls > 40) {
                        s->endedByScript = true;
                        QuitAppModalLoopForWindow(gPreviewWindow);
                    }
                    return;
                }
                const Step& step = s->steps[s->next];
                if (++s->polls <= 40 && step.ready && !step.ready()) return;
                s->polls = 0;
                s->next++;
                step.act();
            },
            &script, &timer);
        HostRunOptions options;
        options.documentTitle = "dots.png";
        std::string error;
        testing::internal::CaptureStdout();
        const int16_t result = HostRunFilter(PluginMain, HostImageDocument(&sDots), options, &error);
        out_ = testing::internal::GetCapturedStdout();
        RemoveEventLoopTimer(timer);
        EXPECT_EQ(result, noErr) << error << out_;
        EXPECT_EQ(script.next, script.steps.size()) << "the preview ended before its script did";
        return !script.endedByScript;
    }

    // orbisphericon --render of the dots panorama.
    std::vector<uint8_t> Render(const std::string& view, int width, int height, const char* projection = nullptr) {
        const std::string png = home + "/render.png";
        unlink(png.c_str());
        std::string cmd = "env -u DISPLAY '" ORBI_HOST_PATH "' --no-update-check --render '" + png + "' --as-preview --view " + view +
                          " --size " + std::to_string(width) + "x" + std::to_string(height) +
                          (projection ? std::string(" --projection ") + projection : "") + " '" + sTmp +
                          "/dots.png' > '" + home + "/render.log' 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        HostImage image;
        std::string error;
        EXPECT_TRUE(ReadImageFile(png.c_str(), &image, &error)) << error;
        return image.pixels;
    }

    std::string out_;
};

TEST_F(ViewKeysLive, F11FillsTheScreenAndBringsTheWindowBack) {
    Rect before = {0, 0, 0, 0}, full = {0, 0, 0, 0}, after = {0, 0, 0, 0};
    SDL_Rect screen = {0, 0, 0, 0};
    std::vector<uint8_t> frameBefore, frameFull, frameAfter;
    int32_t fullViewportW = 0, fullViewportH = 0, afterViewportW = 0, afterViewportH = 0;
    float fullAspect = 0, afterAspect = 0;
    const auto width = [](const Rect& r) { return r.right - r.left; };
    const auto height = [](const Rect& r) { return r.bottom - r.top; };
    const bool byItself = RunPreview({
        {nullptr,
         [&] {
             before = ContentBounds();
             frameBefore = ReadWindowImage(gPreviewWindow, 800, 600);
             SDL_Window* sdl = PlatformPortSDLWindow(GetWindowPort(gPreviewWindow));
             SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(sdl), &screen);
             Type("F11");
         }},
        {[&] { return Viewport() == screen.w; }, [] {}},
        {nullptr, [] {}},  // its frame drawn
        {nullptr,
         [&] {
             full = ContentBounds();
             OGL_FrameSize(&fullViewportW, &fullViewportH);
             fullAspect = gWindowAspectRatio;
             frameFull = ReadWindowImage(gPreviewWindow, width(full), height(full));
             Type("F11");
         }},
        {[&] { return Viewport() == 800; }, [] {}},
        {nullptr, [] {}},
        {nullptr,
         [&] {
             after = ContentBounds();
             OGL_FrameSize(&afterViewportW, &afterViewportH);
             afterAspect = gWindowAspectRatio;
             frameAfter = ReadWindowImage(gPreviewWindow, 800, 600);
             Type("Escape");
         }},
    });
    EXPECT_TRUE(byItself) << "Escape did not leave the preview";

    EXPECT_EQ(width(before), 800);
    EXPECT_EQ(height(before), 600);
    // The screen the window is on, whole, and the viewport with it.
    ASSERT_GT(screen.w, 800);
    EXPECT_EQ(full.left, screen.x);
    EXPECT_EQ(full.top, screen.y);
    EXPECT_EQ(width(full), screen.w);
    EXPECT_EQ(height(full), screen.h);
    EXPECT_EQ(fullViewportW, screen.w);
    EXPECT_EQ(fullViewportH, screen.h);
    EXPECT_FLOAT_EQ(fullAspect, (float)screen.w / (float)screen.h);
    // The same view at the screen's size: its direction and field of view kept.
    EXPECT_LE(MostApart(frameFull, Render("0,0,85", screen.w, screen.h)), 1);
    // Back where it was, as it was.
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(width(after), 800);
    EXPECT_EQ(height(after), 600);
    EXPECT_EQ(afterViewportW, 800);
    EXPECT_EQ(afterViewportH, 600);
    EXPECT_FLOAT_EQ(afterAspect, 800.0f / 600.0f);
    EXPECT_LE(MostApart(frameAfter, frameBefore), 1);
    EXPECT_LE(MostApart(frameBefore, Render("0,0,85", 800, 600)), 1);
}

// A drift that lasts until the test lets it end: the clock creeps (10 us a
// look, so friction takes next to nothing) and then runs on as the real one,
// whose jump ends the drift. Its looks come from the drag loop's frames,
// which is how the typist knows the loop runs.
std::atomic<bool> sDriftMayEnd, sDragLoopRuns;
std::atomic<uint64_t> sCreepLooks;
uint64_t sCreepFrom;

uint64_t MonotonicNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

AbsoluteTime CreepingClock() {
    if (sDriftMayEnd) return MonotonicNanoseconds();
    if (fabsf(gCubeRotDY) > 1.0f) sDragLoopRuns = true;  // only the drag gives the view a velocity
    return sCreepFrom + 10000 * sCreepLooks++;
}

// A key alone tapped while a drag's drift runs, or while its button is held,
// acts once the view is at rest: the drag loop reads the keys, so the tick
// after it would find the key up.
TEST_F(ViewKeysLive, KeyTappedDuringADragActsAfterIt) {
    SDL_Rect screen = {0, 0, 0, 0};
    struct Case {
        const char* key;
        bool buttonHeld;  // tapped before the release, else in the drift after it
        std::function<bool()> acted;
    } cases[] = {
        {"n", false, [] { return gCubeRotX == kPitchMax; }},
        {"F11", false, [&] { return screen.w > 800 && Viewport() == screen.w; }},
        {"p", true, [] { return gProjection == kProjectionStereographic; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.buttonHeld ? ", button held" : ", in the drift"));
        gCubeRotX = 0.0f;
        gProjection = kProjectionPerspective;
        sDriftMayEnd = sDragLoopRuns = false;
        std::atomic<bool> typed{false};
        bool loopRan = false, acted = false;
        std::thread typist;
        EXPECT_TRUE(RunPreview({
            {nullptr,
             [&] {
                 SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(PlatformPortSDLWindow(GetWindowPort(gPreviewWindow))),
                                      &screen);
                 sCreepFrom = MonotonicNanoseconds();
                 sCreepLooks = 0;
                 PlatformSetUpTimeForTest(CreepingClock);
                 const std::string xdo = "xdotool windowfocus --sync " + std::to_string(XWindowOf(gPreviewWindow));
                 typist = std::thread([&, xdo] {
                     const std::string w = " --window " + xdo.substr(xdo.rfind(' ') + 1);
                     (void)!system((xdo + " mousemove" + w + " 200 300 mousedown 1 sleep 0.05 mousemove" + w +
                                    " 500 300 sleep 0.05 mousemove" + w + " 600 300")
                                       .c_str());
                     for (int i = 0; i < 500 && !sDragLoopRuns; i++) usleep(10000);
                     loopRan = sDragLoopRuns;
                     const std::string tap = std::string(" key ") + c.key;
                     (void)!system(("xdotool" + std::string(c.buttonHeld ? tap + " mouseup 1" : " mouseup 1 sleep 0.2" + tap)).c_str());
                     usleep(300000);  // the loop has pumped the key
                     sDriftMayEnd = true;
                     typed = true;
                 });
             }},
            {[&] { return typed && c.acted(); },
             [&] {
                 typist.join();
                 PlatformSetUpTimeForTest(nullptr);
                 acted = c.acted();
                 Type("Escape");
             }},
        })) << "Escape did not leave the preview";
        if (typist.joinable()) typist.join();
        PlatformSetUpTimeForTest(nullptr);
        EXPECT_TRUE(loopRan) << "the drag loop never ran";
        EXPECT_TRUE(acted) << out_;
    }
    gProjection = kProjectionPerspective;
}

// N, 0 and P on a live preview show what --render draws for their views;
// Escape then leaves, as Space does.
TEST_F(ViewKeysLive, SpotAndProjectionKeysShowTheirViews) {
    gCubeRotY = 30.0f;
    gCubeRotX = -20.0f;
    gFOV = 70.0f;
    struct Shot {
        const char* keys;
        std::string view;
        const char* projection;
        std::vector<uint8_t> frame;
    } shots[] = {
        {"n", "30,90,70", nullptr, {}},
        {"0", "90,90,70", nullptr, {}},
        {"z", "90,-90,70", nullptr, {}},
        {"p", "90,-90,70", "stereographic", {}},
        {"p", "90,-90,70", "fisheye", {}},
        {"p", "90,-90,70", "perspective", {}},
    };
    std::vector<Step> steps;
    for (size_t i = 0; i <= sizeof shots / sizeof shots[0]; i++) {
        // A step waits for the frame of the key before it to be drawn.
        steps.push_back({[] { return true; },
                         [&, i] {
                             if (i > 0) shots[i - 1].frame = ReadWindowImage(gPreviewWindow, 800, 600);
                             Type(i < sizeof shots / sizeof shots[0] ? shots[i].keys : "Escape");
                         }});
        if (i < sizeof shots / sizeof shots[0])
            for (int poll = 0; poll < 4; poll++) steps.push_back({nullptr, [] {}});  // for the key's frame
    }
    EXPECT_TRUE(RunPreview(steps)) << "Escape did not leave the preview";
    for (const Shot& s : shots)
        EXPECT_LE(MostApart(s.frame, Render(s.view, 800, 600, s.projection)), 1)
            << "after " << s.keys << ": " << s.view << " " << (s.projection ? s.projection : "");
}

}  // namespace
