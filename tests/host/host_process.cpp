#include "tests/host/host_process.h"

#include "tests/support/close_box.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

static const char kModalLine[] = "running modal loop...";

bool StartHost(const std::string& host, const std::vector<std::string>& args, const std::string& configHome,
               const std::string& logPath, HostProcess* process) {
    std::vector<std::string> argv = {host, "--no-update-check"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Holds bare pointers into argv's strings, so argv must be complete by now: a later insertion
    // could move them.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + configHome, "ORBISPHERICON_UPDATE_URLS="};
    for (char** e = environ; *e; e++) {
        std::string s = *e;
        // rfind at position 0 gives 0 for a match and npos otherwise, so HOME=/x is kept while an
        // inherited XDG_CONFIG_HOME=/x is dropped and cannot compete with the entry above.
        if (s.rfind("XDG_CONFIG_HOME=", 0) && s.rfind("ORBISPHERICON_", 0)) env.push_back(s);
    }
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Sharing one open file keeps a single write offset, so the two streams cannot overwrite each
    // other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    int rc = posix_spawn(&process->pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) process->pid = -1;
    return rc == 0;
}

static std::string ReadFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The search resumes one character after each match, so overlaps count: "aa" occurs twice in
// "aaa".
size_t CountOf(const std::string& s, const std::string& text) {
    size_t n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) n++;
    return n;
}

static long WindowPid(Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    // Xlib hands format 32 items over as C longs, whatever their size, hence the cast; an absent
    // property or a vanished window leaves pid at -1, which matches no child.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        pid = (long)*reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return pid;
}

// The host's windows at the top level: every one, and the ones shown.
static void HostWindows(Display* dpy, pid_t pid, std::vector<Window>* all, std::vector<Window>* shown) {
    all->clear();
    shown->clear();
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; i++) {
            if (WindowPid(dpy, children[i]) != pid) continue;
            all->push_back(children[i]);
            XWindowAttributes xa;
            if (XGetWindowAttributes(dpy, children[i], &xa) && xa.map_state == IsViewable && xa.width > 1)
                shown->push_back(children[i]);
        }
    }
    if (children) XFree(children);
    // Brings in errors still on their way while the ignoring handler is in place.
    XSync(dpy, False);
    XSetErrorHandler(old);
}

// The host's X connection owns every window whose id shares the client
// part of the preview's; counted over the whole tree.
static int ClientWindowCount(Display* dpy, Window of) {
    // Clears the low 21 bits, which number a client's own resources: 0x2400007 and 0x2400123 both
    // give 0x2400000, but 0x2600001 does not.
    const unsigned long base = of & ~0x1FFFFFul;
    int count = 0;
    std::vector<Window> todo = {DefaultRootWindow(dpy)};
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    while (!todo.empty()) {
        Window w = todo.back(), root, parent, *children = nullptr;
        todo.pop_back();
        unsigned n = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) continue;
        for (unsigned i = 0; i < n; i++) {
            if ((children[i] & ~0x1FFFFFul) == base) count++;
            todo.push_back(children[i]);
        }
        if (children) XFree(children);
    }
    XSync(dpy, False);
    XSetErrorHandler(old);
    return count;
}

bool EndEachPreview(HostProcess* p, const std::string& logPath, EndBy how, std::vector<int>* xWindowsAtEach) {
    Display* dpy = XOpenDisplay(nullptr);
    // The host's windows come and go while we look: an error about one that
    // is gone (its reply may come late) must not end the test and leave the
    // host running.
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    size_t ended = 0;
    std::vector<Window> all, shown;
    // The window last ended: the next run's modal line can come before the
    // server has taken it away, and it must not be taken for the next one.
    // (The host keeps its X connection between runs, so a window id is
    // never used again within it.)
    Window last = 0;
    // At most three minutes (slow under the sanitizers): a guard, not a measure.
    for (int i = 0; i < 9000; i++) {
        int st = 0;
        if (waitpid(p->pid, &st, WNOHANG) == p->pid) {
            p->status = st;
            p->pid = -1;
            break;
        }
        if (dpy && CountOf(ReadFile(logPath), kModalLine) > ended) {
            HostWindows(dpy, p->pid, &all, &shown);
            if (shown.size() == 1 && std::find(all.begin(), all.end(), last) == all.end()) {
                last = shown[0];
                if (xWindowsAtEach) xWindowsAtEach->push_back(ClientWindowCount(dpy, shown[0]));
                if (how == EndBy::kCloseBox) {
                    SendCloseBoxMessage(dpy, shown[0]);
                } else {
                    std::string cmd = "xdotool windowfocus --sync " + std::to_string(shown[0]) + " key space";
                    (void)!system(cmd.c_str());
                }
                ended++;
            }
        }
        usleep(20000);
    }
    if (dpy) {
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
    XSetErrorHandler(old);
    if (p->pid > 0) {
        kill(p->pid, SIGKILL);
        waitpid(p->pid, &p->status, 0);
        p->pid = -1;
        p->log = ReadFile(logPath);
        return false;
    }
    p->log = ReadFile(logPath);
    return true;
}
