// The open preview following its document, in-process through the protocol
// library: a host with the re-read suite has the new picture shown at the
// same view, a re-read that fails (no document, a delivery that fails half-way)
// leaves the last picture and one line, and Continue's result is the
// preview's own. The companion suite: the start view given, the view left
// taken, the host's window named as the parent, the saved view told.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "acquire/acquire.h"
#include "render/render.h"
#include "tests/support/plugin_test.h"
#include "tests/support/test_images.h"
#include "tests/window/window_test_support.h"
#include "window/window.h"

namespace {

// One colour a document, so that a frame tells which it shows.
HostImage Plain(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b) {
    HostImage image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.depth = 8;
    image.pixels.resize((size_t)width * height * 3);
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
    }
    return image;
}

struct Host {
    HostImage images[2];
    HostDocument document;
    int next = 0;              // the image the next reopen gives
    bool changed = false;      // what DocumentChanged answers on a tick
    bool openFails = false;    // reopen says the document is gone
    int failAfterCopies = -1;  // the copy after this many fails (-1: none)
    int copies = 0;
    int reopens = 0, ends = 0;
    OSErr lastEnd = 1;
    // A slow disk: each reopen and copy waits this long, and is given to
    // `during` (-1: the reopen, else the copies served since it).
    int delayMs = 0;
    std::function<void(int)> during;
    int served = 0;

    void Wait(int at) {
        if (delayMs) usleep((useconds_t)delayMs * 1000);
        if (during) during(at);
    }
    static OSErr Copy(void* source, const VRect& r, int32_t lo, int32_t n, uint8_t* dst, size_t rowBytes) {
        Host* h = static_cast<Host*>(source);
        h->Wait(h->served++);
        if (h->failAfterCopies >= 0 && h->copies++ >= h->failAfterCopies) return kHostIOErr;
        HostDocument inner = HostImageDocument(&h->images[h->next]);
        return inner.copyRect(inner.source, r, lo, n, dst, rowBytes);
    }
    static bool Changed(void* info, int32_t occasion) {
        Host* h = static_cast<Host*>(info);
        return occasion == kOrbiRereadAsked || h->changed;
    }
    static bool Reopen(void* info, const HostDocument** document, bool*, VRect*, std::string* reason) {
        Host* h = static_cast<Host*>(info);
        h->changed = false;
        h->reopens++;
        h->served = 0;
        h->Wait(-1);
        if (h->openFails) {
            *reason = "the image was closed";
            return false;
        }
        h->copies = 0;
        HostDocument inner = HostImageDocument(&h->images[h->next]);
        h->document = inner;
        h->document.copyRect = Copy;
        h->document.source = h;
        *document = &h->document;
        return true;
    }
    static void Ended(void* info, OSErr result, std::string* reason) {
        Host* h = static_cast<Host*>(info);
        h->ends++;
        h->lastEnd = result;
        if (result != noErr) *reason = "the layer was deleted";
    }
};

Host* sHost;
OrbiPreviewView sStart, sLeft;
int sLefts;
uint32_t sParent;
int sFront;
std::string sSaved;

int32_t GetStartView(OrbiPreviewView* v) {
    *v = sStart;
    return 1;
}
void PutLastView(const OrbiPreviewView* v) {
    sLeft = *v;
    sLefts++;
}
uint32_t ParentWindow(void) { return sParent; }
int32_t WantsFront(void) { return sFront > 0 ? sFront-- : 0; }
void ViewSaved(const char* path) { sSaved = path; }
const char* NoWaylandParent(void) { return nullptr; }
// Without E's call, and with it.
OrbiCompanionSuite2 sCompanion = {{GetStartView, PutLastView, ParentWindow, WantsFront, ViewSaved}, NoWaylandParent, nullptr};
std::vector<std::pair<OrbiPreviewView, float>> sExtracted;
void ExtractView(const OrbiPreviewView* v, float aspect) { sExtracted.push_back({*v, aspect}); }
OrbiCompanionSuite2 sCompanion2 = {sCompanion.v1, NoWaylandParent, ExtractView};

class FollowDocument : public PluginTest {
   protected:
    // A filter run whose preview's every 50 ms is given to step (its tick
    // count); the run ends when step returns false.
    // companion: 1 the companion suite without E's call, 2 with it.
    int16_t Run(Host* host, std::function<bool(int)> step, int companion = 0) {
        sHost = host;
        host->document = HostImageDocument(&host->images[0]);
        HostDocumentFollower follower;
        follower.changed = Host::Changed;
        follower.reopen = Host::Reopen;
        follower.ended = Host::Ended;
        follower.info = host;
        HostRunOptions options;
        options.tileWidth = options.tileHeight = 64;
        options.follower = &follower;
        if (companion == 1) options.companion = &sCompanion;
        if (companion == 2) options.companion = &sCompanion2;
        struct Watch {
            std::function<bool(int)> step;
            int ticks;
        } watch{std::move(step), 0};
        EventLoopTimerRef timer = nullptr;
        InstallEventLoopTimer(
            GetCurrentEventLoop(), 0.05, 0.05,
            [](EventLoopTimerRef, void* p) {
                Watch* w = static_cast<Watch*>(p);
                if (RunLoopDepth() == 0 || !gPreviewWindow || !gTimer) return;
                if (!w->step(++w->ticks) || w->ticks > 400) QuitAppModalLoopForWindow(gPreviewWindow);
            },
            &watch, &timer);
        std::string error;
        testing::internal::CaptureStdout();
        int16_t result = HostRunFilter(PluginMain, host->document, options, &error);
        out_ = testing::internal::GetCapturedStdout();
        RemoveEventLoopTimer(timer);
        EXPECT_TRUE(error.empty()) << error;
        return result;
    }
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) n++;
        return n;
    }
    std::string out_;
};

std::vector<uint8_t> Screen(void) { return ReadWindowImage(gPreviewWindow, 800, 600); }

// The colour in the middle of the window.
Rgb Middle(const std::vector<uint8_t>& s) {
    const uint8_t* p = &s[(300 * 800 + 400) * 3];
    return Rgb{p[0], p[1], p[2]};
}

TEST_F(FollowDocument, ANewPictureAtTheSameViewAndFailedReReadsKeepTheLast) {
    Host host;
    host.images[0] = Plain(256, 128, 200, 40, 40);
    host.images[1] = Plain(128, 64, 40, 40, 200);  // another size too
    float yaw = 0, fov = 0;
    double rez = 0;
    std::vector<uint8_t> before;
    int16_t result = Run(&host, [&](int tick) {
        switch (tick) {
            case 4:  // a view of the user's own
                gCubeRotY = 37.0f;
                gFOV = 50.0f;
                gSphereRez = 24.0;
                return true;
            case 8:
                yaw = gCubeRotY, fov = gFOV, rez = gSphereRez;
                EXPECT_EQ(Middle(Screen()).r, 200);
                host.next = 1;
                host.changed = true;
                return true;
            case 12: {
                std::vector<uint8_t> s = Screen();
                EXPECT_EQ(Middle(s).b, 200) << "the new picture";
                EXPECT_EQ(gCubeRotY, yaw);
                EXPECT_EQ(gFOV, fov);
                EXPECT_EQ(gSphereRez, rez);
                EXPECT_EQ(gImageWidth, 128);
                // The document is gone.
                host.openFails = true;
                host.changed = true;
                before = s;
                return true;
            }
            case 16:
                EXPECT_EQ(Screen(), before) << "the last picture stays";
                // A delivery fails half-way through the next reading.
                host.openFails = false;
                host.next = 0;
                host.failAfterCopies = 2;
                host.changed = true;
                return true;
            case 20:
                EXPECT_EQ(Screen(), before) << "the last picture stays";
                EXPECT_EQ(gImageWidth, 128);
                for (int i = 0; i < kNumSections; i++) EXPECT_NE(gTextureNames[i], 0u) << i;
                // And a reading that works again.
                host.failAfterCopies = -1;
                host.changed = true;
                return true;
            case 24:
                EXPECT_EQ(Middle(Screen()).r, 200);
                return false;
        }
        return true;
    });
    EXPECT_EQ(result, noErr) << out_;
    EXPECT_EQ(host.reopens, 4);
    EXPECT_EQ(host.ends, 3);  // a document that could not be opened is not read
    EXPECT_EQ(Count("The document was read again."), 2u) << out_;
    EXPECT_EQ(Count("could not be read again"), 2u) << out_;
    EXPECT_NE(out_.find("could not be read again (-36): the image was closed; the last picture stays."),
              std::string::npos)
        << out_;
    EXPECT_NE(out_.find("could not be read again (-36): the layer was deleted; the last picture stays."),
              std::string::npos)
        << out_;
}

void Type(const char* keys) {
    const std::string cmd = "xdotool windowfocus --sync " + std::to_string(XWindowOf(gPreviewWindow)) + " key " + keys;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// A re-read on a slow disk: its bar once it has taken a while, counted from
// before the host's opening, and from the start once the last was slow; the
// keys pressed while it reads act after it, each in turn; Space stops it.
TEST_F(FollowDocument, ASlowReReadShowsItsBarAndKeepsTheKeysPressedMeanwhile) {
    Host host;
    host.images[0] = Plain(512, 256, 200, 40, 40);
    host.images[1] = Plain(512, 256, 40, 40, 200);
    const int copies = 8 * 4 * 3;  // 64-pixel tiles, three planes
    int round = 0;
    bool barAtFirstCopy = false, barAtSecondOpening = false;
    int servedInSecond = -1;
    host.during = [&](int at) {
        if (round == 1 && at == -1) {
            usleep(400000);  // the opening alone outlasts the bar's delay
            Type("n F11 0");  // three keys no tick sees
        }
        if (round == 1 && at == 0) barAtFirstCopy = gProgressControl != nullptr;
        if (round == 2 && at == -1) {
            barAtSecondOpening = gProgressControl != nullptr;
            Type("space");
        }
        if (round == 2) servedInSecond = at + 1;
    };
    int16_t result = Run(&host, [&](int tick) {
        switch (tick) {
            case 4:
                EXPECT_FALSE(PlatformWindowIsFullScreen(gPreviewWindow));
                round = 1;
                host.delayMs = 5;
                host.next = 1;
                host.changed = true;
                return true;
            case 12:
                EXPECT_EQ(Middle(Screen()).b, 200) << "the new picture";
                EXPECT_TRUE(barAtFirstCopy) << "no bar by the first tile after a slow opening";
                EXPECT_TRUE(PlatformWindowIsFullScreen(gPreviewWindow)) << "F11 was lost";
                EXPECT_EQ(gCubeRotX, kPitchMax) << "N was lost";
                EXPECT_EQ(fmodf(gCubeRotY - 90.0f, 360.0f), 0.0f) << "0 was lost";
                round = 2;
                host.next = 0;
                host.changed = true;
                return true;
        }
        return true;
    });
    EXPECT_EQ(result, noErr) << out_;
    EXPECT_EQ(round, 2) << out_;
    EXPECT_TRUE(barAtSecondOpening) << "the last re-read was slow: this one's bar from its start";
    EXPECT_GE(servedInSecond, 0);
    EXPECT_LT(servedInSecond, copies) << "Space stopped the reading only at its end";
    EXPECT_EQ(Count("The reading was stopped; the last picture stays."), 1u) << out_;
    EXPECT_EQ(Count("PluginMain - filterSelectorFinish"), 1u) << out_;
}

// A slow re-read's bar is drawn over the last picture, which stays around
// it until the new one is shown: a bar that comes once the reading has begun
// (the last picture's textures put aside), and one from the start.
TEST_F(FollowDocument, ASlowReReadsBarIsDrawnOverTheLastPicture) {
    Host host;
    host.images[0] = Plain(512, 256, 200, 40, 40);
    host.images[1] = Plain(512, 256, 40, 40, 200);
    struct Round {
        int shotAt;  // the copy served when the window is read
        const char* bar;
    };
    // 96 copies of 5 ms: the first reading's bar comes half-way; it took
    // that long, so the next one's is there from the start.
    const Round rounds[] = {{95, "half-way"}, {2, "from the start"}};
    int round = -1;
    bool bar[2] = {false, false};
    std::vector<uint8_t> before[2], during[2], after;
    host.during = [&](int at) {
        if (round >= 0 && at == rounds[round].shotAt) {
            bar[round] = gProgressControl != nullptr;
            during[round] = Screen();
        }
    };
    int16_t result = Run(&host, [&](int tick) {
        if (tick == 6 || tick == 14) {
            round++;
            before[round] = Screen();
            host.delayMs = 5;
            host.next = 1 - host.next;
            host.changed = true;
        }
        if (tick == 22) {
            after = Screen();
            return false;
        }
        return true;
    });
    EXPECT_EQ(result, noErr) << out_;
    ASSERT_EQ(round, 1);
    EXPECT_EQ(Count("The document was read again."), 2u) << out_;
    auto at = [](const std::vector<uint8_t>& s, int x, int y) {
        const uint8_t* p = &s[((size_t)y * 800 + x) * 3];
        return Rgb{p[0], p[1], p[2]};
    };
    // Rows 295 to 304 hold the bar, 300 pixels wide in the middle.
    const size_t row = 800 * 3;
    auto part = [&](const std::vector<uint8_t>& s, int y0, int y1, int x1 = 800) {
        std::vector<uint8_t> p;
        for (int y = y0; y < y1; y++) p.insert(p.end(), s.begin() + y * row, s.begin() + y * row + x1 * 3);
        return p;
    };
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(rounds[r].bar);
        ASSERT_TRUE(bar[r]) << "no bar by copy " << rounds[r].shotAt;
        ASSERT_EQ(before[r].size(), (size_t)800 * 600 * 3);
        ASSERT_EQ(during[r].size(), before[r].size());
        EXPECT_EQ(r == 0 ? Middle(before[r]).r : Middle(before[r]).b, 200) << "the picture before";
        EXPECT_LE(MostApart(part(during[r], 0, 295), part(before[r], 0, 295)), 2) << "the last picture above the bar";
        EXPECT_LE(MostApart(part(during[r], 305, 600), part(before[r], 305, 600)), 2)
            << "the last picture below the bar";
        EXPECT_LE(MostApart(part(during[r], 295, 305, 250), part(before[r], 295, 305, 250)), 2)
            << "the last picture beside the bar";
        const Rgb edge = at(during[r], 250, 300);
        EXPECT_TRUE(edge.r == 115 && edge.g == 115 && edge.b == 115)
            << "no bar's frame: " << edge.r << " " << edge.g << " " << edge.b;
    }
    ASSERT_EQ(after.size(), (size_t)800 * 600 * 3);
    EXPECT_EQ(at(after, 250, 300).r, 200) << "the new picture, the bar gone";
    EXPECT_EQ(Middle(after).r, 200) << "the new picture";
}

TEST_F(FollowDocument, TheCompanionGivesTheStartViewAndTakesTheLast) {
    Host host;
    host.images[0] = MakeDotsPanorama(512);
    host.images[1] = host.images[0];
    const char* savedHome = getenv("HOME");
    const std::string oldHome = savedHome ? savedHome : "";
    setenv("HOME", home.c_str(), 1);
    // An X window of the test's own stands for the host's.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    Window parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XSync(dpy, False);
    sStart = OrbiPreviewView{33.0f, -12.0f, 60.0f, 21.0};
    sParent = (uint32_t)parent;
    sFront = 1;
    sLefts = 0;
    sSaved.clear();
    Window transientFor = 0;
    int16_t result = Run(
        &host,
        [&](int tick) {
            if (tick == 2) {
                EXPECT_EQ(gCubeRotY, 33.0f);
                EXPECT_EQ(gCubeRotX, -12.0f);
                EXPECT_EQ(gFOV, 60.0f);
                EXPECT_EQ(gSphereRez, 20.0) << "the nearest step the arrow keys reach";
                EXPECT_EQ(sFront, 0) << "asked for the front";
                XGetTransientForHint(dpy, XWindowOf(gPreviewWindow), &transientFor);
                // A parent that names no window is refused, and the process lives on.
                EXPECT_NE(PlatformSetWindowParent(gPreviewWindow, 0x7ffffff0u), noErr);
                EXPECT_TRUE(SaveViewPicture());
                ExtractViewOnScreen();  // a host without E's call: nothing happens
                gCubeRotY = 50.0f;
            }
            return tick < 4;
        },
        1);
    EXPECT_EQ(result, noErr) << out_;
    EXPECT_EQ(transientFor, parent);
    EXPECT_EQ(sLefts, 1);
    EXPECT_EQ(sLeft.yaw, 50.0f);
    EXPECT_EQ(sLeft.fieldOfView, 60.0f);
    EXPECT_EQ(sLeft.tessellation, 20.0);
    ASSERT_FALSE(sSaved.empty());
    EXPECT_NE(out_.find("view saved: " + sSaved + "\n"), std::string::npos) << out_;
    EXPECT_EQ(access(sSaved.c_str(), R_OK), 0);
    EXPECT_TRUE(sExtracted.empty());
    XDestroyWindow(dpy, parent);
    XCloseDisplay(dpy);
    setenv("HOME", oldHome.c_str(), 1);
}

// A host offering version 2 gets version 1's calls and E's: the view on
// screen and the window's shape.
TEST_F(FollowDocument, ECallsTheHostWithTheViewOnScreen) {
    Host host;
    host.images[0] = MakeDotsPanorama(512);
    host.images[1] = host.images[0];
    sStart = OrbiPreviewView{120.0f, 75.0f, 50.0f, 21.0};
    sParent = 0;
    sFront = 0;
    sLefts = 0;
    sExtracted.clear();
    int16_t result = Run(
        &host,
        [&](int tick) {
            if (tick == 2) ExtractViewOnScreen();
            return tick < 3;
        },
        2);
    EXPECT_EQ(result, noErr) << out_;
    EXPECT_EQ(sLefts, 1) << "version 1's calls through version 2";
    ASSERT_EQ(sExtracted.size(), 1u);
    EXPECT_EQ(sExtracted[0].first.yaw, 120.0f);
    EXPECT_EQ(sExtracted[0].first.pitch, 75.0f);
    EXPECT_EQ(sExtracted[0].first.fieldOfView, 50.0f);
    EXPECT_FLOAT_EQ(sExtracted[0].second, 800.0f / 600.0f);
}

}  // namespace

// The preview opens beside the host's window, on its screen (1280 x 1024
// under the tests' Xvfb), where it covers the least of it: to the right of
// a window on the left half, above one along the bottom, and where every
// place covers some, below a window across the top.
TEST_F(FollowDocument, ThePreviewOpensBesideTheHostsWindow) {
    struct Case {
        int x, y, w, h;      // the host's window
        int left, top;       // the preview's content, 800 x 600
    } cases[] = {
        {0, 0, 600, 1024, 480, 0},
        {0, 700, 1280, 324, 0, 100},
        {40, 60, 900, 500, 40, 424},
    };
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const Rect screen = PlatformDeviceBounds(GetMainDevice());
    ASSERT_EQ(screen.right - screen.left, 1280);
    ASSERT_EQ(screen.bottom - screen.top, 1024);
    for (const Case& c : cases) {
        Window parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), c.x, c.y, c.w, c.h, 0, 0, 0);
        XSync(dpy, False);
        sParent = (uint32_t)parent;
        sFront = 0;
        Host host;
        host.images[0] = Plain(256, 128, 200, 40, 40);
        Rect bounds = {0, 0, 0, 0};
        Run(
            &host,
            [&](int) {
                GetWindowBounds(gPreviewWindow, kWindowContentRgn, &bounds);
                return false;
            },
            true);
        EXPECT_EQ(bounds.left, c.left) << "beside " << c.w << "x" << c.h << "+" << c.x << "+" << c.y;
        EXPECT_EQ(bounds.top, c.top) << "beside " << c.w << "x" << c.h << "+" << c.x << "+" << c.y;
        XDestroyWindow(dpy, parent);
        XSync(dpy, False);
    }
    XCloseDisplay(dpy);
}
