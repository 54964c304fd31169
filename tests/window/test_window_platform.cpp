// The window layer on real SDL windows: geometry, title, the progress bar as
// the X server shows it, event translation and dispatch, and the lifetime of
// windows and of their event source.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/faults.h"
#include "tests/window/window_test_support.h"
#include "platform/test_seams.h"

// Last: its macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace {

// Checks the Carbon-style window calls against what SDL and the X server report on a live display.
// A window made through the fixture goes into a list that the teardown disposes of, and the
// teardown then expects no window and no event source to remain. The event tests put two recording
// handlers on one window, feed in SDL or X events, let the loop run, and compare the shared
// record, which must be cleared between cases. The last tests run in child processes, because the
// signal or X error they provoke may end the process.
const WindowAttributes kAttrs = 0x2000117;

class WindowPlatformTest : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_TRUE(PlatformInitVideo()); }
    // A window that a test leaks outside the list shows up here as a count other than zero. The
    // event source check relies on the disposals above it, since the source stays installed while
    // a window exists.
    void TearDown() override {
        PlatformResetForTest();
        for (WindowRef w : windows) DisposeWindow(w);
        EXPECT_EQ(PlatformWindowCount(), 0);
        EXPECT_FALSE(PlatformWindowEventSourceInstalled());
    }
    // The arguments follow the order of Rect, not x, y, width, height: Make(150, 320, 750, 1120)
    // asks for 800 wide by 600 high. Values must fit in 16 bits. A failure is recorded but does
    // not stop the test, so callers check for null themselves.
    WindowRef Make(int top, int left, int bottom, int right, WindowAttributes attrs = kAttrs) {
        Rect r = {(int16_t)top, (int16_t)left, (int16_t)bottom, (int16_t)right};
        WindowRef w = nullptr;
        EXPECT_EQ(CreateNewWindow(kFloatingWindowClass, attrs, &r, &w), noErr);
        if (w) windows.push_back(w);
        return w;
    }
    std::vector<WindowRef> windows;
};

TEST_F(WindowPlatformTest, WindowIsMadeHiddenThenCentredWithItsContentSize) {
    WindowRef w = Make(150, 320, 750, 1120);
    ASSERT_TRUE(w);
    SDL_Window* sdl = PlatformPortSDLWindow(GetWindowPort(w));
    ASSERT_TRUE(sdl);
    // Read before ShowWindow, as the hidden flag is only expected until then.
    Uint32 flags = SDL_GetWindowFlags(sdl);
    EXPECT_TRUE(flags & SDL_WINDOW_HIDDEN);
    EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
    EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);

    Rect b;
    ASSERT_EQ(GetWindowBounds(w, kWindowContentRgn, &b), noErr);
    // 750 - 150 is 600 and 1120 - 320 is 800: before any repositioning the content rectangle is
    // exactly the one asked for.
    EXPECT_EQ(b.bottom - b.top, 600);
    EXPECT_EQ(b.right - b.left, 800);
    EXPECT_EQ(b.top, 150);
    EXPECT_EQ(b.left, 320);

    Rect screen = PlatformDeviceBounds(GetMainDevice());
    ASSERT_EQ(RepositionWindow(w, nullptr, kWindowCenterOnMainScreen), noErr);
    ShowWindow(w);
    EXPECT_FALSE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_HIDDEN);
    ASSERT_EQ(GetWindowBounds(w, kWindowContentRgn, &b), noErr);
    EXPECT_EQ(b.right - b.left, 800);
    EXPECT_EQ(b.bottom - b.top, 600);
    // Midpoints are compared, so the test holds for any display size. On a screen 1024 wide
    // starting at 0, the window spans 112 to 912 and both midpoints are 512.
    EXPECT_EQ((b.left + b.right) / 2, (screen.left + screen.right) / 2);
    EXPECT_EQ((b.top + b.bottom) / 2, (screen.top + screen.bottom) / 2);
    // The X server agrees on where the content is.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    XWindowAttributes xa;
    Window child;
    int x = 0, y = 0;
    ASSERT_TRUE(XGetWindowAttributes(dpy, XWindowOf(w), &xa));
    // The x and y in XWindowAttributes are relative to the parent, which may be a window manager's
    // frame, so the content's origin is translated to root coordinates instead.
    XTranslateCoordinates(dpy, XWindowOf(w), DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    EXPECT_EQ(xa.width, 800);
    EXPECT_EQ(xa.height, 600);
    EXPECT_EQ(x, b.left);
    EXPECT_EQ(y, b.top);
    XCloseDisplay(dpy);
}

TEST_F(WindowPlatformTest, ResizableOnlyWithTheAttribute) {
    // Only the one bit is cleared, so the missing SDL flag can come from nothing else.
    WindowRef fixed = Make(0, 0, 100, 100, kAttrs & ~kWindowResizableAttribute);
    ASSERT_TRUE(fixed);
    EXPECT_FALSE(SDL_GetWindowFlags(PlatformPortSDLWindow(GetWindowPort(fixed))) & SDL_WINDOW_RESIZABLE);
}

TEST_F(WindowPlatformTest, TitleFromLengthPrefixedString) {
    WindowRef w = Make(0, 0, 100, 200);
    ASSERT_TRUE(w);
    // The length byte counts, not a terminator: the text stops before "XYZ".
    const unsigned char title[] = "\x0bOrbi   testXYZ";
    // The length byte 0x0b is 11: four letters, three spaces and four letters. The hex escape
    // stops before the O because that is no hex digit.
    SetWTitle(w, title);
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    XTextProperty prop;
    ASSERT_TRUE(XGetWMName(dpy, XWindowOf(w), &prop));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(prop.value), prop.nitems), "Orbi   test");
    // Xlib allocates the property's text and the caller has to free it.
    XFree(prop.value);
    XCloseDisplay(dpy);
}

TEST_F(WindowPlatformTest, CreationFailuresReturnCodesAndNoWindow) {
    Rect r = {0, 0, 100, 100};
    // Starts as a non-null dummy, so the null check below proves that the failing call itself
    // clears the result.
    WindowRef w = reinterpret_cast<WindowRef>(1);
    PlatformArmFault(kFaultCreateWindow, 1);
    EXPECT_NE(CreateNewWindow(kFloatingWindowClass, kAttrs, &r, &w), noErr);
    EXPECT_EQ(w, nullptr);
    // Top and bottom are both 10, so the height is zero although the width is 40. That is enough
    // for the rectangle to be refused.
    Rect empty = {10, 10, 10, 50};
    EXPECT_EQ(CreateNewWindow(kFloatingWindowClass, kAttrs, &empty, &w), paramErr);
    EXPECT_EQ(w, nullptr);
    // A failed creation must not leave a half-registered window behind, nor the event source that
    // a first window brings with it.
    EXPECT_EQ(PlatformWindowCount(), 0);
    EXPECT_FALSE(PlatformWindowEventSourceInstalled());
}

// Calls on a window that does not exist (never made, or disposed) do nothing.
TEST_F(WindowPlatformTest, DisposedOnceAndUnusableAfter) {
    // Two windows are needed to show that the event source is shared: it outlives the first
    // disposal and goes with the last.
    WindowRef a = Make(0, 0, 100, 100);
    WindowRef b = Make(0, 0, 100, 100);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(PlatformWindowCount(), 2);
    EXPECT_TRUE(PlatformWindowEventSourceInstalled());
    DisposeWindow(a);
    EXPECT_TRUE(PlatformWindowEventSourceInstalled());  // b still needs it
    // The second disposal of the same window must change nothing; if it were counted, the count
    // below would be 0 while b still exists.
    DisposeWindow(a);
    EXPECT_EQ(PlatformWindowCount(), 1);
    // From here on a is a stale handle, which the layer has to recognise as gone; each call
    // reports that with null or paramErr.
    EXPECT_EQ(GetWindowPort(a), nullptr);
    EXPECT_EQ(GetWindowEventTarget(a), nullptr);
    Rect r;
    EXPECT_EQ(GetWindowBounds(a, kWindowContentRgn, &r), paramErr);
    ShowWindow(a);
    ShowWindow(nullptr);
    SetWTitle(nullptr, reinterpret_cast<const unsigned char*>("\x01x"));
    EXPECT_EQ(DrawControls(nullptr), paramErr);
    EXPECT_EQ(QDFlushPortBuffer(nullptr, nullptr), paramErr);
    ControlRef c = nullptr;
    EXPECT_EQ(CreateProgressBarControl(a, &r, 0, 0, 100, false, &c), paramErr);
    EXPECT_EQ(c, nullptr);
    DisposeWindow(b);
    EXPECT_FALSE(PlatformWindowEventSourceInstalled());
    // Both windows are already disposed of, so the teardown has nothing left to do for them.
    windows.clear();
}

TEST_F(WindowPlatformTest, ProgressBarFaultAndNoWindow) {
    WindowRef w = Make(0, 0, 600, 800);
    // Top, left, bottom, right: a bar 300 wide and 10 high, centred in the 800 x 600 content at
    // 400, 300.
    Rect bar = {295, 250, 305, 550};
    ControlRef c = reinterpret_cast<ControlRef>(1);
    PlatformArmFault(kFaultProgressBar, 1);
    EXPECT_NE(CreateProgressBarControl(w, &bar, 0, 0, 100, false, &c), noErr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(CreateProgressBarControl(nullptr, &bar, 0, 0, 100, false, &c), paramErr);
    EXPECT_EQ(c, nullptr);
}

// Window events: what reached each handler, in order.
struct Seen {
    uint32_t eventClass, kind;
    // Means something only when hasDelta is true; otherwise it stays 0.
    int32_t delta;
    bool hasDelta;
    Rect bounds;
};
// The number names the handler, 1 for the back one and 2 for the front one, so one list keeps the
// order of calls across both.
std::vector<std::pair<int, Seen>> gSeen;
// What the front handler returns; a test changes it to decide whether the back handler gets the
// event too.
OSStatus gFrontStatus = eventNotHandledErr;
// The window whose bounds are recorded, whichever window the event was for.
WindowRef gHandlerWindow;

static Seen Record(EventRef e) {
    Seen s{GetEventClass(e), GetEventKind(e), 0, false, {}};
    // The status doubles as the test for presence: an event without a wheel delta makes the call
    // fail.
    s.hasDelta = GetEventParameter(e, kEventParamMouseWheelDelta, typeSInt32, nullptr, sizeof s.delta, nullptr,
                                   &s.delta) == noErr;
    // Read while the handler runs, not afterwards, so a test can tell whether a new size was
    // already in force when the event was dispatched.
    GetWindowBounds(gHandlerWindow, kWindowContentRgn, &s.bounds);
    return s;
}

static OSStatus BackHandler(EventHandlerCallRef, EventRef e, void*) {
    gSeen.push_back({1, Record(e)});
    return eventNotHandledErr;
}

static OSStatus FrontHandler(EventHandlerCallRef, EventRef e, void*) {
    gSeen.push_back({2, Record(e)});
    return gFrontStatus;
}

// The installs below pass the count 5 by hand, so it has to change along with this table.
const EventTypeSpec kAllFive[] = {
    {kEventClassWindow, kEventWindowClose},         {kEventClassWindow, kEventWindowBoundsChanged},
    {kEventClassWindow, kEventWindowBoundsChanging}, {kEventClassMouse, kEventMouseDragged},
    {kEventClassMouse, kEventMouseWheelMoved},
};

class WindowEventTest : public WindowPlatformTest {
   protected:
    void SetUp() override {
        WindowPlatformTest::SetUp();
        gSeen.clear();
        gFrontStatus = eventNotHandledErr;
        w = gHandlerWindow = Make(100, 100, 400, 500);
        ASSERT_TRUE(w);
        ShowWindow(w);
        // Making and showing the window can queue events of its own. They are dropped before the
        // handlers go in, so that the tests see only what they cause.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        // Installed last, called first.
        ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(w), NewEventHandlerUPP(BackHandler), 5, kAllFive,
                                      nullptr, nullptr),
                  noErr);
        ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(w), NewEventHandlerUPP(FrontHandler), 5, kAllFive,
                                      nullptr, nullptr),
                  noErr);
        gSeen.clear();
    }
    WindowRef w = nullptr;
};

TEST_F(WindowEventTest, SDLEventsBecomeTheFiveWindowEvents) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture; the window comes
        // in as the argument.
        void (*push)(WindowRef);
        std::vector<uint32_t> kinds;  // as seen by the front handler
    } cases[] = {
        {"close", [](WindowRef w) { PushWindowEvent(w, SDL_WINDOWEVENT_CLOSE); }, {kEventWindowClose}},
        {"drag", [](WindowRef w) { PushMotion(w, SDL_BUTTON_LMASK); }, {kEventMouseDragged}},
        {"motion without button", [](WindowRef w) { PushMotion(w, 0); }, {}},
        {"right-button motion", [](WindowRef w) { PushMotion(w, SDL_BUTTON_RMASK); }, {}},
        {"wheel", [](WindowRef w) { PushWheel(w, 1); }, {kEventMouseWheelMoved}},
        {"horizontal wheel", [](WindowRef w) { PushWheel(w, 0); }, {}},
        {"moved", [](WindowRef w) { PushWindowEvent(w, SDL_WINDOWEVENT_MOVED, 10, 10); }, {}},
        {"quit", [](WindowRef) {
             SDL_Event e{};
             e.type = SDL_QUIT;
             SDL_PushEvent(&e);
         }, {}},
        {"key", [](WindowRef w) {
             SDL_Event e{};
             e.type = SDL_KEYDOWN;
             e.key.windowID = SDLWindowID(w);
             e.key.keysym.scancode = SDL_SCANCODE_A;
             SDL_PushEvent(&e);
         }, {}},
    };
    for (const Case& k : cases) {
        gSeen.clear();
        k.push(w);
        RunOnePass(w);
        std::vector<uint32_t> kinds;
        // Only the front handler's calls are listed; the back handler's would double every kind.
        for (auto& s : gSeen)
            if (s.first == 2) kinds.push_back(s.second.kind);
        EXPECT_EQ(kinds, k.kinds) << k.name;
        // Everything passed on (-9874) reaches the handler behind.
        EXPECT_EQ(gSeen.size(), 2 * k.kinds.size()) << k.name;
        EXPECT_EQ(PlatformWindowCount(), 1) << k.name;  // the close box does not dispose
    }
}

TEST_F(WindowEventTest, WheelDeltaIsPositiveTowardTheUser) {
    struct Case {
        int y;
        // SDL counts a turn away from the user as positive, and a flipped direction means the sign
        // is already reversed. So a normal 1 becomes -1 and a normal -3 becomes 3, while a flipped
        // 2 stays 2.
        SDL_MouseWheelDirection dir;
        int32_t delta;
    } cases[] = {{1, SDL_MOUSEWHEEL_NORMAL, -1}, {-3, SDL_MOUSEWHEEL_NORMAL, 3}, {2, SDL_MOUSEWHEEL_FLIPPED, 2}};
    for (const Case& k : cases) {
        gSeen.clear();
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = SDLWindowID(w);
        e.wheel.y = k.y;
        e.wheel.direction = k.dir;
        SDL_PushEvent(&e);
        RunOnePass(w);
        ASSERT_EQ(gSeen.size(), 2u);
        EXPECT_TRUE(gSeen[0].second.hasDelta);
        EXPECT_EQ(gSeen[0].second.delta, k.delta) << k.y;
    }
}

TEST_F(WindowEventTest, AStatusOtherThanNotHandledEndsTheDispatch) {
    gFrontStatus = 1;
    PushWheel(w, 1);
    PushWindowEvent(w, SDL_WINDOWEVENT_CLOSE);
    RunOnePass(w);
    // Two events with one call each: the back handler is skipped for both. Had the status been
    // eventNotHandledErr there would be four.
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[0].first, 2);
    EXPECT_EQ(gSeen[1].first, 2);
    EXPECT_FALSE(gSeen[1].second.hasDelta);  // no wheel delta on a close event
}

TEST_F(WindowEventTest, ResizeGivesChangingThenChangedWithTheNewSize) {
    // A real resize instead of a pushed event, so SDL's own notifications are what gets
    // translated.
    SDL_SetWindowSize(PlatformPortSDLWindow(GetWindowPort(w)), 640, 360);
    RunOnePass(w);
    std::vector<uint32_t> kinds;
    for (auto& s : gSeen) {
        if (s.first != 2) continue;
        kinds.push_back(s.second.kind);
        // Holds for the changing event as well: the window already has its new size when the first
        // of the two arrives.
        EXPECT_EQ(s.second.bounds.right - s.second.bounds.left, 640);
        EXPECT_EQ(s.second.bounds.bottom - s.second.bounds.top, 360);
    }
    // The whole list is compared, so a wrong order or a repeated pair fails.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{kEventWindowBoundsChanging, kEventWindowBoundsChanged}));
}

TEST_F(WindowEventTest, EventsMadeByHandAndTheirParameters) {
    EventRef e = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, kEventClassMouse, kEventMouseWheelMoved, 0, 0, &e), noErr);
    int32_t d = 7, out = 0;
    uint32_t type = 0, size = 0;
    // The event is fresh and has no delta yet, which is reported as not found, not as a zero.
    EXPECT_EQ(GetEventParameter(e, kEventParamMouseWheelDelta, typeSInt32, nullptr, 4, nullptr, &out),
              eventParameterNotFoundErr);
    ASSERT_EQ(SetEventParameter(e, kEventParamMouseWheelDelta, typeSInt32, 4, &d), noErr);
    EXPECT_EQ(GetEventParameter(e, kEventParamMouseWheelDelta, typeSInt32, &type, 4, &size, &out), noErr);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(type, (uint32_t)typeSInt32);
    EXPECT_EQ(size, 4u);
    // The parameter exists now, but under another type; asking for the wrong type is an error of
    // its own.
    EXPECT_EQ(GetEventParameter(e, kEventParamMouseWheelDelta, ORBI_FOURCC('s', 'h', 'r', 't'), nullptr, 4,
                                nullptr, &out),
              errAECoercionFail);
    gFrontStatus = 1;
    // The sender gets back the status of the handler that ended the dispatch, here the front one's
    // 1.
    EXPECT_EQ(SendEventToEventTarget(e, GetWindowEventTarget(w)), 1);
    gFrontStatus = eventNotHandledErr;
    EXPECT_EQ(SendEventToEventTarget(e, GetWindowEventTarget(w)), eventNotHandledErr);
    // One call from the first send, which stopped at the front handler, and two from the second,
    // which reached both.
    EXPECT_EQ(gSeen.size(), 3u);
    ReleaseEvent(e);
}

TEST_F(WindowEventTest, InstallFailuresAndUnwantedKinds) {
    PlatformArmFault(kFaultInstallHandler, 1);
    EXPECT_NE(InstallEventHandler(GetWindowEventTarget(w), BackHandler, 5, kAllFive, nullptr, nullptr), noErr);
    EXPECT_EQ(InstallEventHandler(nullptr, BackHandler, 5, kAllFive, nullptr, nullptr), paramErr);
    // A handler only for the wheel does not see a close.
    const EventTypeSpec wheelOnly[] = {{kEventClassMouse, kEventMouseWheelMoved}};
    WindowRef other = Make(0, 0, 50, 50);
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(other), FrontHandler, 1, wheelOnly, nullptr, nullptr), noErr);
    // The close goes to the other window. An empty record shows both that its wheel-only handler
    // was passed over and that the first window's handlers, which do take closes, were not called
    // in its place.
    PushWindowEvent(other, SDL_WINDOWEVENT_CLOSE);
    RunOnePass(w);
    EXPECT_TRUE(gSeen.empty());
}

TEST_F(WindowEventTest, CloseBoxClickArrivesAsTheCloseEvent) {
    SendCloseBoxClick(w);
    // The click comes by way of the X server and takes an unknown time, so the loop runs until
    // something is recorded instead of for a single pass.
    ASSERT_TRUE(RunUntil(w, [] { return !gSeen.empty(); }));
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[0].second.kind, (uint32_t)kEventWindowClose);
    EXPECT_EQ(PlatformWindowCount(), 1);
}

static void OpenAWindowAndRaiseSigterm() {
    PlatformInitVideo();
    Rect r = {0, 0, 50, 50};
    WindowRef w = nullptr;
    CreateNewWindow(kFloatingWindowClass, kAttrs, &r, &w);
    // With the default action the process ends here. If SDL had turned the signal into a quit
    // event, it would live on to the exit with status 0 and the test would fail.
    raise(SIGTERM);
    SDL_Delay(200);
    exit(0);
}

// The layer drops SDL's quit events, so SDL must not turn signals into them.
TEST(WindowSignals, TerminationSignalStillEndsTheProcess) {
    // This style starts the test program afresh for the child instead of only forking, so the
    // child does not inherit SDL or X state from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(OpenAWindowAndRaiseSigterm(), ::testing::KilledBySignal(SIGTERM), "");
}

// A request about a window that is gone, on a connection of its own (as
// SDL's wake-up messages go), once the video runs; the process lives on only
// if the error is dropped.
void AskAboutAGoneWindow(bool sendAMessage) {
    // Status 2 keeps a failed setup apart from 0 and 1, the two outcomes the test expects.
    if (!PlatformInitVideo()) exit(2);
    Display* display = XOpenDisplay(nullptr);
    if (!display) exit(2);
    // Made and destroyed at once, so the id is well formed but no longer names a window.
    Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, gone);
    if (sendAMessage) {
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = gone;
        e.xclient.format = 8;
        XSendEvent(display, gone, False, NoEventMask, &e);
    } else {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, gone, &attributes);
    }
    // Requests are buffered and errors come back later. Waiting for the server here makes sure the
    // error has been handled before the exit, which would otherwise report success too early.
    XSync(display, False);
    exit(0);
}

// SDL's own late wake-up message is dropped; any other X error still ends
// the process as Xlib's default handler does.
TEST(X11Errors, OnlyAMessageToAGoneWindowIsDropped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AskAboutAGoneWindow(true), ::testing::ExitedWithCode(0), "");
    // Both calls provoke a BadWindow error and only the request differs, so the error code alone
    // is not enough to decide what to drop.
    EXPECT_EXIT(AskAboutAGoneWindow(false), ::testing::ExitedWithCode(1), "BadWindow");
}

}  // namespace
