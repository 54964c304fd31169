// The exact view at rest in the file host's preview, from the outside: the
// host runs as a child on an 8000 x 4000 camera-like JPEG (made once beside
// this program, as bench_startup's) at the default budget, its window
// 1440 x 900, the view set by keys through xdotool, with ORBISPHERICON_TRACE
// set so that the plug-in writes the view it drew at rest and the marks of
// the rest (asked, drawn by the host, first shown), each timed from the tick
// the view came to rest.
//
//   bench_rest [--host PATH] figures
//     The window at rest, read from the X server, against the tests' 4 x 4
//     supersampled ray-cast of the whole photo (tests/support/ray_cast.h) at
//     fields of view 10, 85 and 140 and the stereographic little planet at
//     about 280 (MAE of R, G, B, 0..255), and with D the sections' frame of
//     the same views; then a one-pixel checker of the same size at 85 degrees:
//     the standard deviation of the window's green against the ray-cast's.
//   bench_rest [--host PATH] [--before PATH]... timing [RUNS] [RESTS]
//     RESTS rests a run (the Right arrow held 0.2 s, then let go), RUNS runs
//     of each host (this one and each --before) in turns: the medians from the rest to the host's call, to
//     its picture, and to the picture on screen, with the load beside them.
// Without a word, both. Needs xdotool, the whole photo's 128 MB for the
// ray-cast, and an X display of 1440 x 900 or more: on a smaller one (or
// none) it runs itself under xvfb-run with a screen of 1920 x 1200.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/host/bench_pictures.h"
#include "tests/support/ray_cast.h"

namespace {

const int kWidth = 1440, kHeight = 900;

std::string Dir(const char* path) {
    std::string s = path;
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string(".") : s.substr(0, slash);
}

double Load(void) {
    double l = 0;
    FILE* f = fopen("/proc/loadavg", "r");
    if (f && fscanf(f, "%lf", &l) != 1) l = 0;
    if (f) fclose(f);
    return l;
}

std::string Run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
}

void Xdo(const std::string& args) { Run("xdotool " + args + " 2>/dev/null"); }

void Hold(const char* key, double seconds) {
    Xdo(std::string("keydown ") + key);
    usleep((useconds_t)(seconds * 1e6));
    Xdo(std::string("keyup ") + key);
}

// The host on image, its lines on standard error into log.
struct Child {
    pid_t pid = -1;
    std::string log, window;
    size_t seen = 0;  // trace lines already read
};

bool Start(Child* c, const std::string& host, const std::string& image, const std::string& log) {
    c->log = log;
    c->seen = 0;
    unlink(log.c_str());
    fflush(stdout);
    c->pid = fork();
    if (c->pid == 0) {
        setenv("ORBISPHERICON_TRACE", "1", 1);
        unsetenv("ORBISPHERICON_VIDEO_MEMORY");
        if (!freopen("/dev/null", "w", stdout) || !freopen(log.c_str(), "w", stderr)) _exit(127);
        execl(host.c_str(), host.c_str(), "--no-update-check", image.c_str(), (char*)nullptr);
        _exit(127);
    }
    char cmd[160];
    snprintf(cmd, sizeof cmd, "xdotool search --sync --onlyvisible --pid %d --name '^Orbisphericon' | tail -1",
             (int)c->pid);
    c->window = Run(cmd);
    while (!c->window.empty() && c->window.back() == '\n') c->window.pop_back();
    if (c->window.empty()) return false;
    // Wholly on the screen: a window reaching past it cannot be read.
    Xdo("windowmove " + c->window + " 0 0");
    Xdo("windowsize " + c->window + " " + std::to_string(kWidth) + " " + std::to_string(kHeight));
    usleep(500000);
    Xdo("windowfocus --sync " + c->window);
    Xdo("mousemove --window " + c->window + " 720 450");
    return true;
}

void Stop(Child* c) {
    if (c->pid <= 0) return;
    Xdo("key --window " + c->window + " space");
    for (int i = 0; i < 50 && waitpid(c->pid, nullptr, WNOHANG) == 0; i++) usleep(100000);
    if (waitpid(c->pid, nullptr, WNOHANG) == 0) {
        kill(c->pid, SIGKILL);
        waitpid(c->pid, nullptr, 0);
    }
    c->pid = -1;
}

std::vector<std::string> TraceLines(const Child& c) {
    std::vector<std::string> lines;
    FILE* f = fopen(c.log.c_str(), "r");
    char buf[512];
    while (f && fgets(buf, sizeof buf, f))
        if (!strncmp(buf, "orbi-trace", 10)) lines.push_back(buf);
    if (f) fclose(f);
    return lines;
}

// One rest's marks, milliseconds from the rest; the view drawn.
struct Rest {
    double asked = -1, drawn = -1, shown = -1;
    double yaw = 0, pitch = 0, fov = 0;
    int projection = 0, width = 0, height = 0;
};

// Waits up to seconds for the next rest's picture on screen.
bool NextRest(Child* c, Rest* r, double seconds = 30) {
    *r = Rest();
    const double end = Seconds() + seconds;
    while (Seconds() < end) {
        std::vector<std::string> lines = TraceLines(*c);
        for (; c->seen < lines.size(); c->seen++) {
            const char* l = lines[c->seen].c_str();
            long long ns;
            if (sscanf(l, "orbi-trace-span rest-asked %lld", &ns) == 1) r->asked = ns / 1e6;
            else if (sscanf(l, "orbi-trace-span rest-drawn %lld", &ns) == 1) r->drawn = ns / 1e6;
            else if (sscanf(l, "orbi-trace-text exact-view %lf %lf %lf %d %d %d", &r->yaw, &r->pitch, &r->fov,
                            &r->projection, &r->width, &r->height) == 6) {
            } else if (sscanf(l, "orbi-trace-span rest-shown %lld", &ns) == 1) {
                r->shown = ns / 1e6;
                c->seen++;
                return true;
            }
        }
        usleep(20000);
    }
    return false;
}

// The window's content, R, G, B, rows top first.
std::vector<uint8_t> Grab(const Child& c) {
    std::vector<uint8_t> rgb;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return rgb;
    XImage* img = XGetImage(dpy, strtoul(c.window.c_str(), nullptr, 10), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (img) {
        rgb.resize((size_t)kWidth * kHeight * 3);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                const unsigned long p = XGetPixel(img, x, y);
                uint8_t* q = &rgb[((size_t)y * kWidth + x) * 3];
                q[0] = (uint8_t)(p >> 16), q[1] = (uint8_t)(p >> 8), q[2] = (uint8_t)p;
            }
        XDestroyImage(img);
    }
    XCloseDisplay(dpy);
    return rgb;
}

// The whole picture of a file as A, R, G, B for the ray-cast.
std::vector<uint8_t> ReadARGB(const std::string& path, int* w, int* h) {
    std::vector<uint8_t> argb;
    VipsImage* in = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, NULL);
    VipsImage* mem = in ? vips_image_copy_memory(in) : nullptr;
    if (mem && mem->Bands >= 3 && mem->BandFmt == VIPS_FORMAT_UCHAR) {
        *w = mem->Xsize, *h = mem->Ysize;
        argb.resize((size_t)*w * *h * 4);
        for (int y = 0; y < *h; y++) {
            const uint8_t* s = VIPS_IMAGE_ADDR(mem, 0, y);
            uint8_t* d = &argb[(size_t)y * *w * 4];
            for (int x = 0; x < *w; x++, s += mem->Bands, d += 4) d[0] = 255, d[1] = s[0], d[2] = s[1], d[3] = s[2];
        }
    }
    for (VipsImage* im : {in, mem})
        if (im) g_object_unref(im);
    return argb;
}

// The ray-cast of the view drawn at rest, on all cores in bands of rows.
std::vector<uint8_t> Reference(const Rest& r, const RayCastImage& image) {
    std::vector<uint8_t> out((size_t)r.width * r.height * 3);
    const int n = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (int k = 0; k < n; k++)
        workers.emplace_back([&, k] {
            const RayCastView view = {r.fov, r.pitch, r.yaw, r.width, r.height};
            RayCastSupersampledRows(view, r.projection, image, r.height * k / n, r.height * (k + 1) / n, out.data());
        });
    for (std::thread& t : workers) t.join();
    return out;
}

double MeanApart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += abs(a[i] - b[i]);
    return sum / a.size();
}

double GreenDeviation(const std::vector<uint8_t>& rgb) {
    double sum = 0, sum2 = 0;
    const size_t n = rgb.size() / 3;
    for (size_t i = 0; i < n; i++) sum += rgb[3 * i + 1], sum2 += (double)rgb[3 * i + 1] * rgb[3 * i + 1];
    return n ? sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n))) : -1;
}

// The sections' frame of the same view: D off, the frame read, D on again.
std::vector<uint8_t> SectionsFrame(Child* c) {
    Xdo("key --window " + c->window + " d");
    usleep(600000);
    std::vector<uint8_t> frame = Grab(*c);
    Xdo("key --window " + c->window + " d");
    Rest again;
    NextRest(c, &again);
    return frame;
}

int Figures(const std::string& host, const std::string& dir, const std::string& photo) {
    int pw = 0, ph = 0;
    std::vector<uint8_t> argb = ReadARGB(photo, &pw, &ph);
    if (argb.empty()) return fprintf(stderr, "cannot read %s\n", photo.c_str()), 1;
    const RayCastImage image = {pw, ph, argb.data()};
    Child c;
    if (!Start(&c, host, photo, dir + "/bench_rest_photo.log")) return fprintf(stderr, "no window\n"), 1;
    printf("| view | field of view | load | MAE at rest | MAE of the sections' frame |\n|---|---|---|---|---|\n");
    struct Step {
        const char* what;
        void (*set)(void);
    } steps[] = {
        {"perspective, the start view", [] {}},
        {"perspective, narrowest", [] { Hold("shift", 4.5); }},
        {"perspective, widest", [] { Hold("ctrl", 7.5); }},
        {"the little planet", [] {
             Hold("p", 0.3);
             usleep(300000);
             Hold("n", 0.3);
             Hold("ctrl", 9.0);
             usleep(300000);
             Hold("shift", 1.0);
         }},
    };
    for (const Step& s : steps) {
        s.set();
        // The rests on the way (P alone makes one) are not the view's.
        if (&s != steps) c.seen = TraceLines(c).size();
        Rest r;
        // The window's first rests may come before it took its size.
        while (NextRest(&c, &r) && r.width != kWidth) {
        }
        if (r.width != kWidth) return fprintf(stderr, "no picture at rest for %s\n", s.what), Stop(&c), 1;
        usleep(300000);
        const std::vector<uint8_t> shown = Grab(c);
        const double load = Load();
        const std::vector<uint8_t> sections = SectionsFrame(&c);
        const std::vector<uint8_t> ray = Reference(r, image);
        printf("| %s | %.1f | %.0f | %.2f | %.2f |\n", s.what, r.fov, load, MeanApart(shown, ray),
               MeanApart(sections, ray));
        fflush(stdout);
    }
    Stop(&c);

    // Shimmer: a one-pixel checker, the photo's size, at the start view.
    const std::string checker = dir + "/checker-8000x4000.png";
    struct stat st;
    if (stat(checker.c_str(), &st) != 0) {
        std::vector<uint8_t> px((size_t)pw * ph * 3);
        for (int y = 0; y < ph; y++)
            for (int x = 0; x < pw; x++) memset(&px[((size_t)y * pw + x) * 3], (x + y) % 2 ? 255 : 0, 3);
        VipsImage* im = vips_image_new_from_memory(px.data(), px.size(), pw, ph, 3, VIPS_FORMAT_UCHAR);
        if (!im || vips_pngsave(im, checker.c_str(), "compression", 1, NULL)) return fprintf(stderr, "no checker\n"), 1;
        g_object_unref(im);
    }
    argb = ReadARGB(checker, &pw, &ph);
    const RayCastImage checks = {pw, ph, argb.data()};
    if (!Start(&c, host, checker, dir + "/bench_rest.log")) return fprintf(stderr, "no window\n"), 1;
    Rest r;
    while (NextRest(&c, &r) && r.width != kWidth) {
    }
    if (r.width != kWidth) return fprintf(stderr, "no picture at rest of the checker\n"), Stop(&c), 1;
    usleep(300000);
    const std::vector<uint8_t> shown = Grab(c);
    const double load = Load();
    const std::vector<uint8_t> sections = SectionsFrame(&c);
    Stop(&c);
    const std::vector<uint8_t> ray = Reference(r, checks);
    printf("\none-pixel checker at %.1f degrees, load %.0f: standard deviation of the green at rest %.2f, "
           "the sections' frame %.2f, the ray-cast %.2f\n",
           r.fov, load, GreenDeviation(shown), GreenDeviation(sections), GreenDeviation(ray));
    return 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Timing(const std::vector<std::string>& hosts, const std::string& dir, const std::string& photo, int runs,
           int rests) {
    struct Figures {
        std::vector<double> asked, drawn, shown;
        double loadLeast = 1e9, loadMost = 0;
    };
    std::vector<Figures> figures(hosts.size());
    for (int run = 0; run < runs; run++)
        for (size_t h = 0; h < hosts.size(); h++) {
            Child c;
            if (!Start(&c, hosts[h], photo, dir + "/bench_rest.log")) return fprintf(stderr, "no window\n"), 1;
            Rest r;
            while (NextRest(&c, &r) && r.width != kWidth) {
            }
            if (r.width != kWidth) return fprintf(stderr, "no first picture at rest\n"), Stop(&c), 1;
            for (int k = 0; k < rests; k++) {
                Hold("Right", 0.2);
                if (!NextRest(&c, &r)) return fprintf(stderr, "no picture at rest\n"), Stop(&c), 1;
                Figures& f = figures[h];
                f.asked.push_back(r.asked), f.drawn.push_back(r.drawn), f.shown.push_back(r.shown);
                const double l = Load();
                f.loadLeast = std::min(f.loadLeast, l), f.loadMost = std::max(f.loadMost, l);
                usleep(300000);
            }
            Stop(&c);
        }
    printf("| host | rests | load | asked ms | host's picture ms | on screen ms | on screen, slowest ms |\n"
           "|---|---|---|---|---|---|---|\n");
    for (size_t h = 0; h < hosts.size(); h++) {
        const Figures& f = figures[h];
        printf("| %s | %zu | %.0f-%.0f | %.1f | %.1f | %.1f | %.1f |\n", h ? hosts[h].c_str() : "this", f.shown.size(),
               f.loadLeast, f.loadMost, Median(f.asked), Median(f.drawn), Median(f.shown),
               *std::max_element(f.shown.begin(), f.shown.end()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0])) return 1;
    const std::string dir = Dir(argv[0]);
    std::string host = dir + "/../../orbisphericon";
    std::vector<std::string> before;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (!strcmp(argv[i], "--host")) host = argv[i + 1];
        else if (!strcmp(argv[i], "--before")) before.push_back(argv[i + 1]);
    }
    if (i < argc && strcmp(argv[i], "figures") && strcmp(argv[i], "timing")) {
        fprintf(stderr, "usage: bench_rest [--host PATH] [--before PATH]... [figures | timing [RUNS] [RESTS]]\n");
        return 2;
    }
    // A display too small for the window (./orbi bench's): a display of its own.
    Display* dpy = getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
    const bool fits = dpy && DisplayWidth(dpy, DefaultScreen(dpy)) >= kWidth &&
                      DisplayHeight(dpy, DefaultScreen(dpy)) >= kHeight;
    if (dpy) XCloseDisplay(dpy);
    if (!fits) {
        if (getenv("ORBI_BENCH_REST_OWN_DISPLAY")) return fprintf(stderr, "bench_rest: no display of 1440 x 900\n"), 1;
        setenv("ORBI_BENCH_REST_OWN_DISPLAY", "1", 1);
        std::vector<char*> args = {(char*)"xvfb-run", (char*)"-a", (char*)"-s", (char*)"-screen 0 1920x1200x24"};
        for (int k = 0; k < argc; k++) args.push_back(argv[k]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        return fprintf(stderr, "bench_rest: needs a display of 1440 x 900 or xvfb-run\n"), 1;
    }
    const std::string photo = dir + "/pano-8000x4000.jpg";
    struct stat st;
    if (stat(photo.c_str(), &st) != 0 && !MakePanorama(photo, 8000, false)) return 1;
    printf("%s, %u cores\n", BenchCpuModel().c_str(), std::thread::hardware_concurrency());
    const bool both = i >= argc;
    if ((both || !strcmp(argv[i], "figures")) && Figures(host, dir, photo)) return 1;
    if (!both && strcmp(argv[i], "timing")) return 0;
    std::vector<std::string> hosts = {host};
    hosts.insert(hosts.end(), before.begin(), before.end());
    const int runs = !both && i + 1 < argc ? atoi(argv[i + 1]) : 3, rests = !both && i + 2 < argc ? atoi(argv[i + 2]) : 5;
    return Timing(hosts, dir, photo, runs, rests);
}
