// The built host with the plug-in, watched from outside as a user sees it:
// the 800 x 600 window centred on the screen, the progress bar growing during
// Start, the sphere in its place, and the run ended by the close box or the
// Space bar with exit status 0. Run alone: it reads the screen and types.
#include <gtest/gtest.h>
// After gtest: Xlib's macros would clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orbi_config.h"
#include "tests/support/close_box.h"

extern char** environ;

namespace {

const std::string kTitle = "Orbisphericon 2.2.1   " ORBI_RIGHTS_NOTICE "   " ORBI_WEB_ADDRESS;

struct Rgb {
    int r, g, b;
};

// An X server of two screens, of other sizes than the test's display, for as
// long as this lives: Xvfb :N, its screen 0 1024 x 768 and screen 1 1600 x 1200.
struct TwoScreenServer {
    pid_t pid = -1;
    std::string name;  // ":N"
    TwoScreenServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
                              "-screen", "1", "1600x1200x24", nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        char c;
        std::string number;
        while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) name = ":" + number;
    }
    ~TwoScreenServer() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

class HostEndToEndTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dpy = XOpenDisplay(nullptr);
        ASSERT_TRUE(dpy) << "no display";
        char dir[] = "/tmp/orbi-window-e2e-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        tmp = dir;
        ASSERT_TRUE(PreviewWindows().empty()) << "a preview window is already on the screen";
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (dpy) XCloseDisplay(dpy);
        std::string rm = "rm -rf " + tmp;
        if (!tmp.empty()) (void)system(rm.c_str());
    }

    void Spawn(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {ORBI_HOST_PATH, "--no-update-check"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        setenv("XDG_CONFIG_HOME", tmp.c_str(), 1);
        setenv("ORBISPHERICON_UPDATE_URLS", "", 1);
        unsetenv("ORBISPHERICON_FAULT");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        std::string log = tmp + "/log";
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        ASSERT_EQ(posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
    }
    std::string Log() {
        std::ifstream f(tmp + "/log");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // True while the host runs; its exit status in *status once it has ended.
    bool Running(int* status = nullptr) {
        int st = 0;
        if (pid <= 0) return false;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == 0) return true;
        pid = -1;
        if (status) *status = st;
        return false;
    }
    // Waits (in 20 ms steps, at most 60 s: a guard, not a measure) for cond.
    template <class F>
    bool WaitFor(F cond) {
        for (int i = 0; i < 3000; i++) {
            if (cond()) return true;
            usleep(20000);
        }
        return false;
    }
    int WaitForExit() {
        int status = -1;
        if (!WaitFor([&] { return !Running(&status); })) return -1;
        return status;
    }

    // The preview windows on the display's default screen, or on screen.
    std::vector<Window> PreviewWindows(int screen = -1) {
        std::vector<Window> found;
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        // A window may be destroyed between the query and the look at it
        // (the host's own come and go); Xlib's default handler would end the
        // test there and leave the host running.
        XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (XQueryTree(dpy, screen < 0 ? DefaultRootWindow(dpy) : RootWindow(dpy, screen), &root, &parent, &children,
                       &n)) {
            for (unsigned i = 0; i < n; i++) {
                XWindowAttributes xa;
                XTextProperty name;
                if (!XGetWindowAttributes(dpy, children[i], &xa) || xa.map_state != IsViewable) continue;
                if (!XGetWMName(dpy, children[i], &name)) continue;
                std::string s(reinterpret_cast<char*>(name.value), name.nitems);
                XFree(name.value);
                if (s == kTitle) found.push_back(children[i]);
            }
        }
        if (children) XFree(children);
        XSync(dpy, False);
        XSetErrorHandler(old);
        return found;
    }
    Window WaitForWindow() {
        Window w = 0;
        WaitFor([&] {
            std::vector<Window> ws = PreviewWindows();
            if (ws.size() == 1) w = ws[0];
            return w != 0 || !Running();
        });
        return w;
    }
    std::vector<Rgb> Row(Window w, int y, int x0, int x1) {
        std::vector<Rgb> row;
        XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // window may be gone
        XImage* img = XGetImage(dpy, w, x0, y, x1 - x0, 1, AllPlanes, ZPixmap);
        XSync(dpy, False);
        XSetErrorHandler(old);
        if (!img) return row;
        for (int x = 0; x < x1 - x0; x++) {
            unsigned long p = XGetPixel(img, x, 0);
            row.push_back(Rgb{(int)((p >> 16) & 255), (int)((p >> 8) & 255), (int)(p & 255)});
        }
        XDestroyImage(img);
        return row;
    }
    // The bar's filled width along its middle row; -1 when no bar is shown.
    int BarFilled(Window w) {
        std::vector<Rgb> row = Row(w, 300, 250, 550);
        if (row.size() != 300) return -1;
        for (int x : {0, 299})  // the frame
            if (row[x].r != 115 || row[x].g != 115 || row[x].b != 115) return -1;
        int end = 1;
        while (end < 299 && row[end].b > row[end].r + 60) end++;
        for (int x = end; x < 299; x++)
            if (row[x].r != 255 || row[x].g != 255 || row[x].b != 255) return -1;
        return end - 1;
    }
    // A frame of the sphere: no window background (232 grey), and colour.
    bool SphereShown(Window w) {
        std::vector<Rgb> row = Row(w, 200, 0, 800);
        if (row.size() != 800) return false;
        int grey = 0, coloured = 0;
        for (const Rgb& p : row) {
            if (p.r == 232 && p.g == 232 && p.b == 232) grey++;
            if (abs(p.r - p.g) > 40 || abs(p.g - p.b) > 40) coloured++;
        }
        return grey == 0 && coloured > 400;
    }
    void ClickCloseBox(Window w) { SendCloseBoxMessage(dpy, w); }

    Display* dpy = nullptr;
    std::string tmp;
    pid_t pid = -1;
};

TEST_F(HostEndToEndTest, WindowProgressSphereAndCloseBox) {
    // Thin tiles and large textures: Start takes long enough to watch the
    // bar, which is redrawn at most 30 times a second.
    setenv("ORBISPHERICON_VIDEO_MEMORY", "1G", 1);
    Spawn({"--tile", "4096x2"});
    unsetenv("ORBISPHERICON_VIDEO_MEMORY");
    Window w = WaitForWindow();
    ASSERT_TRUE(w) << Log();

    XWindowAttributes xa;
    ASSERT_TRUE(XGetWindowAttributes(dpy, w, &xa));
    EXPECT_EQ(xa.width, 800);
    EXPECT_EQ(xa.height, 600);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    Screen* s = DefaultScreenOfDisplay(dpy);
    EXPECT_EQ(x + 400, WidthOfScreen(s) / 2);
    EXPECT_EQ(y + 300, HeightOfScreen(s) / 2);

    // The bar while Start reads the document: it only grows.
    std::vector<int> seen;
    WaitFor([&] {
        int f = BarFilled(w);
        if (f >= 0 && (seen.empty() || f != seen.back())) seen.push_back(f);
        return (f < 0 && !seen.empty()) || !Running();
    });
    ASSERT_GE(seen.size(), 2u) << Log();
    for (size_t i = 1; i < seen.size(); i++) EXPECT_GT(seen[i], seen[i - 1]);
    bool partial = false;
    for (int f : seen) partial |= f > 0 && f < 298;
    EXPECT_TRUE(partial);

    ASSERT_TRUE(WaitFor([&] { return SphereShown(w) || !Running(); })) << Log();
    ASSERT_TRUE(Running()) << Log();
    EXPECT_EQ(PreviewWindows().size(), 1u);

    ClickCloseBox(w);
    int status = WaitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << Log();
    EXPECT_EQ(WEXITSTATUS(status), 0) << Log();
    EXPECT_TRUE(PreviewWindows().empty());
    std::string log = Log();
    size_t made = log.find("make window...\n"), loop = log.find("running modal loop...\n"),
           finish = log.find("PluginMain - filterSelectorFinish\n");
    ASSERT_NE(made, std::string::npos) << log;
    ASSERT_NE(loop, std::string::npos) << log;
    ASSERT_NE(finish, std::string::npos) << log;
    EXPECT_LT(made, loop);
    EXPECT_LT(loop, finish);
    EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
}

// Two runs with the plug-in kept loaded: the first window is gone before the
// second opens, and the Space bar ends the second.
TEST_F(HostEndToEndTest, EachRunDisposesOfItsWindowAndSpaceEndsIt) {
    Spawn({"--runs", "2"});
    Window first = WaitForWindow();
    ASSERT_TRUE(first) << Log();
    ASSERT_TRUE(WaitFor([&] { return SphereShown(first) || !Running(); })) << Log();
    ClickCloseBox(first);

    size_t most = 0;
    Window second = 0;
    WaitFor([&] {
        std::vector<Window> ws = PreviewWindows();
        most = std::max(most, ws.size());
        if (ws.size() == 1 && ws[0] != first) second = ws[0];
        return second != 0 || !Running();
    });
    ASSERT_TRUE(second) << Log();
    EXPECT_EQ(most, 1u);
    ASSERT_TRUE(WaitFor([&] { return SphereShown(second) || !Running(); })) << Log();
    // The window has the keyboard focus from its activation.
    ASSERT_EQ(system("xdotool key space"), 0);
    int status = WaitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << Log();
    EXPECT_EQ(WEXITSTATUS(status), 0) << Log();
    std::string log = Log();
    size_t n = 0;
    for (size_t p = log.find("running modal loop..."); p != std::string::npos; p = log.find("running modal loop...", p + 1)) n++;
    EXPECT_EQ(n, 2u) << log;
}

// The preview opens where the user last left it, kept in the host's settings
// folder; one left where it opened keeps nothing, and a place where the
// window would lie off every screen is passed over: the preview opens
// centred, as before.
TEST_F(HostEndToEndTest, ThePreviewOpensWhereItWasLastLeft) {
    const std::string placeFile = tmp + "/Orbisphericon/window-place";
    const auto place = [&](Window w) {
        Window child;
        int x = -1, y = -1;
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        return std::vector<int>{x, y};
    };
    Screen* s = DefaultScreenOfDisplay(dpy);
    const std::vector<int> centred = {WidthOfScreen(s) / 2 - 400, HeightOfScreen(s) / 2 - 300};
    const auto kept = [&] {
        std::ifstream f(placeFile);
        std::stringstream text;
        text << f.rdbuf();
        return text.str();
    };
    // One run: the window's place once it shows the sphere, then moved to
    // moveTo (when given) and ended with Space.
    const auto run = [&](const std::vector<int>& moveTo) {
        Spawn({});
        const Window w = WaitForWindow();
        EXPECT_TRUE(w) << Log();
        if (!w) return std::vector<int>{};
        EXPECT_TRUE(WaitFor([&] { return SphereShown(w) || !Running(); })) << Log();
        const std::vector<int> opened = place(w);
        const std::string id = std::to_string(w);
        if (!moveTo.empty()) {
            EXPECT_EQ(system(("xdotool windowmove " + id + " " + std::to_string(moveTo[0]) + " " +
                              std::to_string(moveTo[1]))
                                 .c_str()),
                      0);
            EXPECT_TRUE(WaitFor([&] { return place(w) == moveTo; }));
        }
        EXPECT_EQ(system(("xdotool windowfocus --sync " + id + " key space").c_str()), 0);
        const int status = WaitForExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
        return opened;
    };

    EXPECT_EQ(run({}), centred);
    EXPECT_EQ(access(placeFile.c_str(), F_OK), -1) << "a place kept for a window never moved";
    EXPECT_EQ(run({60, 90}), centred);
    EXPECT_EQ(kept(), "60 90\n");
    EXPECT_EQ(run({}), (std::vector<int>{60, 90}));
    EXPECT_EQ(kept(), "60 90\n");
    {
        std::ofstream f(placeFile);
        f << "5000 4000\n";
    }
    EXPECT_EQ(run({}), centred);
}

// A display that names its second screen: the preview opens there, centred
// on it, and F11 fills that screen and gives the window back; nothing of it
// shows on the first screen.
TEST_F(HostEndToEndTest, TheScreenTheDisplayNamesHoldsThePreviewAndItsFullScreen) {
    TwoScreenServer server;
    ASSERT_FALSE(server.name.empty()) << "no Xvfb";
    const std::string second = server.name + ".1";
    Display* shared = dpy;
    dpy = XOpenDisplay(second.c_str());
    ASSERT_TRUE(dpy) << second;
    ASSERT_EQ(DefaultScreen(dpy), 1);
    const std::string was = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    setenv("DISPLAY", second.c_str(), 1);
    Spawn({});
    setenv("DISPLAY", was.c_str(), 1);

    auto geometry = [&](Window w) {
        XWindowAttributes xa = {};
        Window child;
        int x = -1, y = -1;
        XGetWindowAttributes(dpy, w, &xa);
        XTranslateCoordinates(dpy, w, xa.root, 0, 0, &x, &y, &child);
        return std::vector<int>{x, y, xa.width, xa.height, xa.root == RootWindow(dpy, 1)};
    };
    const Window w = WaitForWindow();
    EXPECT_TRUE(w) << Log();
    if (w) {
        EXPECT_TRUE(PreviewWindows(0).empty());
        EXPECT_EQ(geometry(w), (std::vector<int>{400, 300, 800, 600, 1}));
        ASSERT_TRUE(WaitFor([&] { return SphereShown(w) || !Running(); })) << Log();
        const std::string xdo = "DISPLAY=" + second + " xdotool ";
        ASSERT_EQ(system((xdo + "windowfocus --sync " + std::to_string(w)).c_str()), 0);
        // F11 held until the window answers: a press and release between two
        // of the preview's looks at the keys would go unseen.
        for (const std::vector<int>& want : {std::vector<int>{0, 0, 1600, 1200, 1}, std::vector<int>{400, 300, 800, 600, 1}}) {
            ASSERT_EQ(system((xdo + "keydown F11").c_str()), 0);
            EXPECT_TRUE(WaitFor([&] { return geometry(w) == want || !Running(); }))
                << geometry(w)[2] << " x " << geometry(w)[3] << ", not " << want[2] << " x " << want[3] << "\n" << Log();
            ASSERT_EQ(system((xdo + "keyup F11").c_str()), 0);
        }
        ASSERT_EQ(system((xdo + "key space").c_str()), 0);
        const int status = WaitForExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
    }
    XCloseDisplay(dpy);
    dpy = shared;
}

}  // namespace
