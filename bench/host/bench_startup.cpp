// From `orbisphericon PANO.jpg` to the first frame on screen, for an
// 8000 x 4000 JPEG with ORBISPHERICON_VIDEO_MEMORY=1G, against libvips
// decoding the same file into memory; and the run's peak memory against its
// image buffers (document, composite, atlas, one section).
//
// The host runs as a child process, with ORBISPHERICON_TRACE set: the host
// and the plug-in then write a line at each step to standard error (time and
// memory), the last at the first frame's swap, after which the child is ended.
// The JPEG (the test panorama enlarged, with noise as a camera gives it) is
// made once beside this program.
//
// usage: bench_startup [RUNS] [--host PATH] [--image PATH | --smooth] [--video-memory 1G]
//        bench_startup --profiles [RUNS] [--host PATH] [--before PATH] [--video-memory 256M]
//        bench_startup --tail [RUNS] [--host PATH] [--before PATH] [--image PATH] [--video-memory M] [--fresh MIB]
// The second form reads the same camera-like pixels with no profile, with
// libvips's sRGB, with sRGB by a camera maker's numbers and with Display P3,
// in turns, and gives medians (a second host, such as an older build, in the
// same turns). The third runs a 16000 x 8000 camera-like JPEG (made once) at
// the default budget RUNS times in turns with the second host, if any, and
// gives each run's first frame and how long the tile reading ran past the
// decode's end, then the median and the slowest against it. --fresh first has
// a child touch MIB of memory and exit, then waits 4 s: the kernel here hands
// freed memory back to the hypervisor (page reporting), so the run's large
// buffers are then memory whose first touch is slow, as after a pause.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/host/bench_pictures.h"
#include "host/file/file_host.h"

static double Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static std::string Dir(const char* path) {
    std::string s = path;
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string(".") : s.substr(0, slash);
}

// libvips decoding the file into memory, as the host reads it.
static double Decode(const std::string& path) {
    double t0 = Now();
    VipsImage* in = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, NULL);
    if (!in) return -1;
    const size_t bytes = VIPS_IMAGE_SIZEOF_LINE(in) * (size_t)in->Ysize;
    void* buffer = malloc(bytes);
    VipsImage* memory = vips_image_new_from_memory(buffer, bytes, in->Xsize, in->Ysize, in->Bands, in->BandFmt);
    bool ok = vips_image_write(in, memory) == 0;
    double t = Now() - t0;
    g_object_unref(memory);
    g_object_unref(in);
    free(buffer);
    return ok ? t : -1;
}

struct Mark {
    double t;  // seconds since the child was started
    long rss, peak;  // KiB, -1 when not known
};

struct Sizes {
    int textureW = 0, textureH = 0;  // the limits the plug-in chose
    int redraws = 0;                 // progress redraws before the first frame
    double redrawSeconds = 0;        // and their time
};

// One run of the host to its first frame; false when it never got there.
static bool RunHost(const std::string& host, const std::string& image, const char* videoMemory,
                    std::map<std::string, Mark>* marks, Sizes* sizes) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    double t0 = Now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        setenv("ORBISPHERICON_TRACE", "1", 1);
        if (videoMemory) setenv("ORBISPHERICON_VIDEO_MEMORY", videoMemory, 1);
        else unsetenv("ORBISPHERICON_VIDEO_MEMORY");
        execl(host.c_str(), host.c_str(), "--no-update-check", image.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    FILE* err = fdopen(fds[0], "r");
    char line[512];
    bool first = false;
    sizes->redraws = 0;
    sizes->redrawSeconds = 0;
    while (!first && fgets(line, sizeof line, err)) {
        char label[64];
        long long ns;
        long rss, peak;
        if (sscanf(line, "orbi-trace-span controls-shown %lld", &ns) == 1) {
            sizes->redraws++;
            sizes->redrawSeconds += ns * 1e-9;
        } else if (sscanf(line, "orbi-trace %63s %lld %ld %ld", label, &ns, &rss, &peak) == 4) {
            (*marks)[label] = Mark{ns * 1e-9 - t0, rss, peak};
            first = !strcmp(label, "first-frame");
        } else {
            sscanf(line, "Max texture size we can afford = %d x %d", &sizes->textureW, &sizes->textureH);
        }
    }
    kill(pid, SIGTERM);
    fclose(err);
    int status = 0;
    waitpid(pid, &status, 0);
    return first;
}

// The same pixels read with each profile, by each host, in turns: medians of
// the time to the textures made and to the first frame.
static int RunProfiles(int runs, const std::vector<std::string>& hosts, const char* videoMemory, const std::string& dir) {
    const std::string base = dir + "/pano-8000x4000.jpg";
    struct stat st;
    if (stat(base.c_str(), &st) != 0 && !MakePanorama(base, 8000, false)) return 1;
    struct Kind { const char* name; std::vector<uint8_t> profile; std::string path; } kinds[] = {
        {"no profile", {}, dir + "/pano-none.jpg"},
        {"libvips's sRGB", NamedProfile("srgb"), dir + "/pano-srgb.jpg"},
        {"camera sRGB", CameraSRGBProfile(), dir + "/pano-camera-srgb.jpg"},
        {"Display P3", NamedProfile("p3"), dir + "/pano-p3.jpg"},
    };
    for (Kind& k : kinds)
        if (stat(k.path.c_str(), &st) != 0 && !SaveWithProfile(base, k.path, k.profile)) return 1;
    const size_t nk = sizeof kinds / sizeof kinds[0];
    std::vector<std::vector<double>> textures(nk * hosts.size()), first(nk * hosts.size());
    for (int r = 0; r < runs; r++)
        for (size_t k = 0; k < nk; k++)
            for (size_t h = 0; h < hosts.size(); h++) {
                std::map<std::string, Mark> marks;
                Sizes sizes;
                if (!RunHost(hosts[h], kinds[k].path, videoMemory, &marks, &sizes)) {
                    fprintf(stderr, "bench_startup: %s showed no frame for %s\n", hosts[h].c_str(), kinds[k].path.c_str());
                    return 1;
                }
                textures[k * hosts.size() + h].push_back(marks["textures-made"].t);
                first[k * hosts.size() + h].push_back(marks["first-frame"].t);
            }
    BenchPrintMachine();
    printf("8000 x 4000 camera-like JPEG, ORBISPHERICON_VIDEO_MEMORY=%s, medians of %d in turns\n", videoMemory, runs);
    printf("| profile | host | textures made ms | / no profile | first frame ms | / no profile |\n|---|---|---|---|---|---|\n");
    for (size_t k = 0; k < nk; k++)
        for (size_t h = 0; h < hosts.size(); h++) {
            const double t = Median(textures[k * hosts.size() + h]), f = Median(first[k * hosts.size() + h]);
            const double t0 = Median(textures[h]), f0 = Median(first[h]);
            printf("| %s | %s | %.0f | %.2f | %.0f | %.2f |\n", kinds[k].name, h ? "before" : "this build", t * 1e3,
                   t / t0, f * 1e3, f / f0);
        }
    return 0;
}

// A child touches `mib` of fresh memory and exits; then a pause, for the
// kernel to give it back.
static void LeaveFreedMemory(int mib) {
    if (mib <= 0) return;
    pid_t pid = fork();
    if (pid == 0) {
        const size_t bytes = (size_t)mib << 20;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
            for (size_t i = 0; i < bytes; i += 4096) static_cast<volatile char*>(p)[i] = 1;
        _exit(0);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
    sleep(4);
}

// Each host RUNS times in turns on one photo: the spread of the first frame.
static int RunTail(int runs, const std::vector<std::string>& hosts, const std::string& image, const char* videoMemory,
                   int freshMib) {
    std::vector<std::vector<double>> first(hosts.size()), past(hosts.size());
    BenchPrintMachine();
    printf("%s, %s, %d runs in turns", image.c_str(),
           videoMemory ? (std::string("ORBISPHERICON_VIDEO_MEMORY=") + videoMemory).c_str() : "default budget", runs);
    if (freshMib > 0) printf(", each after %d MiB touched and freed elsewhere and 4 s", freshMib);
    printf("\n");
    printf("| run | host | load | decoded at ms | tiles read past it ms | first frame ms |\n|---|---|---|---|---|---|\n");
    for (int r = 0; r < runs; r++)
        for (size_t h = 0; h < hosts.size(); h++) {
            LeaveFreedMemory(freshMib);
            double load[1] = {0};
            getloadavg(load, 1);
            std::map<std::string, Mark> marks;
            Sizes sizes;
            if (!RunHost(hosts[h], image, videoMemory, &marks, &sizes) || !marks.count("file-decoded")) {
                fprintf(stderr, "bench_startup: %s showed no frame (or no decode mark) for %s\n", hosts[h].c_str(),
                        image.c_str());
                return 1;
            }
            const double decoded = marks["file-decoded"].t, read = marks["document-read"].t, f = marks["first-frame"].t;
            first[h].push_back(f);
            past[h].push_back(read - decoded);
            printf("| %d | %s | %.1f | %.0f | %.0f | %.0f |\n", r + 1, h ? "before" : "this build", load[0], decoded * 1e3,
                   (read - decoded) * 1e3, f * 1e3);
            fflush(stdout);
        }
    printf("\n| host | first frame median ms | slowest ms | slowest / median | tiles past the decode: median, slowest ms |\n"
           "|---|---|---|---|---|\n");
    for (size_t h = 0; h < hosts.size(); h++) {
        const double m = Median(first[h]), worst = *std::max_element(first[h].begin(), first[h].end());
        printf("| %s | %.0f | %.0f | %.2f | %.0f, %.0f |\n", h ? "before" : "this build", m * 1e3, worst * 1e3, worst / m,
               Median(past[h]) * 1e3, *std::max_element(past[h].begin(), past[h].end()) * 1e3);
    }
    return 0;
}

int main(int argc, char** argv) {
    int runs = 5, freshMib = 0;
    std::string host = Dir(argv[0]) + "/../../orbisphericon", image = Dir(argv[0]) + "/pano-8000x4000.jpg";
    const char* videoMemory = "1G";
    bool smooth = false, profiles = false, tail = false, imageGiven = false, memoryGiven = false;
    std::string beforeHost;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--host") && i + 1 < argc) host = argv[++i];
        else if (!strcmp(argv[i], "--before") && i + 1 < argc) beforeHost = argv[++i];
        else if (!strcmp(argv[i], "--profiles")) profiles = true, videoMemory = "256M";
        else if (!strcmp(argv[i], "--tail")) tail = true;
        else if (!strcmp(argv[i], "--fresh") && i + 1 < argc) freshMib = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--image") && i + 1 < argc) image = argv[++i], imageGiven = true;
        else if (!strcmp(argv[i], "--video-memory") && i + 1 < argc) videoMemory = argv[++i], memoryGiven = true;
        else if (!strcmp(argv[i], "--smooth")) smooth = true, image = Dir(argv[0]) + "/pano-8000x4000-smooth.jpg";
        else runs = atoi(argv[i]);
    }
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_startup: needs an X display\n");
        return 1;
    }
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
    if (tail) {
        std::vector<std::string> hosts = {host};
        if (!beforeHost.empty()) hosts.push_back(beforeHost);
        if (!imageGiven) image = Dir(argv[0]) + "/pano-camera-16000.jpg";
        struct stat st;
        if (stat(image.c_str(), &st) != 0 && !MakePanorama(image, 16000, false, CameraSRGBProfile())) return 1;
        return RunTail(runs, hosts, image, memoryGiven ? videoMemory : nullptr, freshMib);
    }
    if (profiles) {
        std::vector<std::string> hosts = {host};
        if (!beforeHost.empty()) hosts.push_back(beforeHost);
        return RunProfiles(runs, hosts, videoMemory, Dir(argv[0]));
    }
    struct stat st;
    if (stat(image.c_str(), &st) != 0 && (!MakePanorama(image, 8000, smooth) || stat(image.c_str(), &st) != 0)) return 1;
    int width = 0, height = 0, bands = 0;
    if (VipsImage* header = vips_image_new_from_file(image.c_str(), NULL)) {
        width = header->Xsize, height = header->Ysize, bands = header->Bands;
        g_object_unref(header);
    }

    double decode = 1e9;
    std::map<std::string, Mark> best;
    Sizes sizes;
    double bestFirst = 1e9;
    Sizes bestSizes;
    for (int r = 0; r < runs; r++) {
        double d = Decode(image);
        if (d < 0) {
            fprintf(stderr, "bench_startup: libvips cannot decode %s\n", image.c_str());
            return 1;
        }
        decode = std::min(decode, d);
        std::map<std::string, Mark> marks;
        if (!RunHost(host, image, videoMemory, &marks, &sizes)) {
            fprintf(stderr, "bench_startup: %s showed no frame\n", host.c_str());
            return 1;
        }
        if (marks["first-frame"].t < bestFirst) {
            bestFirst = marks["first-frame"].t;
            best = marks;
            bestSizes = sizes;
        }
    }

    BenchPrintMachine();
    printf("%s (%.1f MB), ORBISPHERICON_VIDEO_MEMORY=%s, best of %d\n", image.c_str(), st.st_size / 1e6, videoMemory,
           runs);
    printf("libvips decode into memory: %.0f ms\n", decode * 1e3);
    printf("orbisphericon to the first frame: %.0f ms, %.2f x the decode\n", bestFirst * 1e3, bestFirst / decode);
    // The host decodes on a thread of its own while the plug-in opens its
    // window and reads the rows decoded so far: the steps below follow one
    // another on the main thread; the decode runs beside them.
    static const char* const steps[][2] = {
        {"reading", "process start, libvips start"},
        {"header-read", "file opened: header and first rows"},
        {"start", "plug-in load, Prepare"},
        {"window-shown", "SDL's video and GL, the window and its bar"},
        {"gl-context", "the plug-in's GL context"},
        {"compositing", "handler, timer, the GL workers' contexts"},
        {"document-read", "tiles served and converted, 3 planes"},
        {"atlas-made", "atlas scaled into the section blocks"},
        {"textures-made", "sections uploaded"},
        {"first-frame", "Continue to the first frame"},
    };
    double before = 0;
    for (const auto& s : steps) {
        auto m = best.find(s[0]);
        if (m == best.end()) continue;
        printf("  %-44s %6.0f ms  (at %5.0f ms, resident %5ld MiB)\n", s[1], (m->second.t - before) * 1e3,
               m->second.t * 1e3, m->second.rss > 0 ? m->second.rss / 1024 : -1);
        before = m->second.t;
    }
    auto decoded = best.find("file-decoded"), opened = best.find("header-read");
    if (decoded != best.end() && opened != best.end())
        printf("  the host's decode on its own thread: %.0f ms, done at %.0f ms; the first frame %.0f ms after it\n",
               (decoded->second.t - opened->second.t) * 1e3, decoded->second.t * 1e3,
               (bestFirst - decoded->second.t) * 1e3);
    printf("  progress redraws (the window's controls drawn and shown): %d, %.0f ms, %.1f %% of the first frame\n",
           bestSizes.redraws, bestSizes.redrawSeconds * 1e3, 100 * bestSizes.redrawSeconds / bestFirst);
    // Peak memory against the run's image buffers. What the process holds
    // besides them (libraries, the GL and its window buffers) is its resident
    // memory once the window and context exist, less the document.
    const double mib = 1024.0 * 1024.0;
    const double doc = (double)width * height * bands, composite = (double)width * std::max(height, width / 2) * 4;
    const double atlas = 32.0 * sizes.textureW * sizes.textureH * 4, section = 4.0 * sizes.textureW * sizes.textureH;
    const double buffers = doc + composite + atlas + section;
    const double other = best["compositing"].rss * 1024.0 - doc * best["compositing"].t / std::max(1e-9, best["file-decoded"].t);
    const double peak = best["first-frame"].peak * 1024.0;
    printf("peak resident memory by the first frame: %.0f MiB; without the %.0f MiB of libraries and GL: %.0f MiB\n",
           peak / mib, other / mib, (peak - other) / mib);
    printf("image buffers: document %.0f + composite %.0f + atlas %.0f (%d x %d) + one section %.0f = %.0f MiB;"
           " peak / buffers = %.3f\n",
           doc / mib, composite / mib, atlas / mib, 8 * sizes.textureW, 4 * sizes.textureH, section / mib,
           buffers / mib, (peak - other) / buffers);
    return 0;
}
