// The file host's peak memory while the plug-in reads a large JPEG: the
// process's peak resident memory once every tile of every plane has been
// delivered and converted into the composite, against the composite and the
// decoded image's sizes. The JPEG (the test panorama enlarged to 16000 x 8000)
// is made once beside this program.
//
// usage: bench_host_memory [RUNS] [--host PATH] [--image PATH]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <string>

#include "bench/bench_machine.h"
#include "host/file/file_host.h"

static std::string Dir(const char* path) {
    std::string s = path;
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string(".") : s.substr(0, slash);
}

static bool MakePanorama(const std::string& path, int width, int height) {
    HostImage card;
    MakeTestCard(&card);
    VipsImage* in = vips_image_new_from_memory(card.pixels.data(), card.pixels.size(), card.width, card.height, 3,
                                               VIPS_FORMAT_UCHAR);
    VipsImage* big = nullptr;
    bool ok = in && !vips_resize(in, &big, (double)width / card.width, "vscale", (double)height / card.height, NULL) &&
              !vips_jpegsave(big, path.c_str(), "Q", 90, NULL);
    for (VipsImage* im : {in, big})
        if (im) g_object_unref(im);
    if (!ok) fprintf(stderr, "bench_host_memory: cannot make %s: %s\n", path.c_str(), vips_error_buffer());
    return ok;
}

struct Memory {
    long beforeKiB = -1;  // resident as Start begins to composite (window and GL made)
    long peakKiB = -1;    // peak resident once the document is read
    double readMs = 0;    // from the start of compositing to the document read
};

// One run of the host until the plug-in has read the whole document.
static bool RunHost(const std::string& host, const std::string& image, Memory* memory) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        setenv("ORBISPHERICON_TRACE", "1", 1);
        setenv("ORBISPHERICON_VIDEO_MEMORY", "256M", 1);
        execl(host.c_str(), host.c_str(), "--no-update-check", image.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[512];
    bool read = false;
    while (!read && fgets(line, sizeof line, out)) {
        char label[64];
        long long ns;
        long rss, peak;
        if (sscanf(line, "orbi-trace %63s %lld %ld %ld", label, &ns, &rss, &peak) != 4) continue;
        if (!strcmp(label, "compositing")) memory->beforeKiB = rss, memory->readMs = -ns * 1e-6;
        if (!strcmp(label, "document-read")) memory->peakKiB = peak, memory->readMs += ns * 1e-6, read = true;
    }
    kill(pid, SIGTERM);
    fclose(out);
    int status = 0;
    waitpid(pid, &status, 0);
    return read;
}

int main(int argc, char** argv) {
    int runs = 3;
    std::string host = Dir(argv[0]) + "/../../orbisphericon", image = Dir(argv[0]) + "/pano-16000x8000.jpg";
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--host") && i + 1 < argc) host = argv[++i];
        else if (!strcmp(argv[i], "--image") && i + 1 < argc) image = argv[++i];
        else runs = atoi(argv[i]);
    }
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_host_memory: needs an X display\n");
        return 1;
    }
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
    struct stat st;
    if (stat(image.c_str(), &st) != 0 && (!MakePanorama(image, 16000, 8000) || stat(image.c_str(), &st) != 0))
        return 1;
    int width = 0, height = 0, bands = 0;
    if (VipsImage* header = vips_image_new_from_file(image.c_str(), NULL)) {
        width = header->Xsize, height = header->Ysize, bands = header->Bands;
        g_object_unref(header);
    }

    Memory best;
    for (int r = 0; r < runs; r++) {
        Memory m;
        if (!RunHost(host, image, &m)) {
            fprintf(stderr, "bench_host_memory: %s did not read the document\n", host.c_str());
            return 1;
        }
        if (best.peakKiB < 0 || m.peakKiB < best.peakKiB) best = m;
    }
    const double mib = 1024.0 * 1024.0;
    const double decoded = (double)width * height * bands, composite = (double)width * std::max(height, width / 2) * 4;
    BenchPrintMachine();
    printf("%s (%d x %d, %.1f MB), %s, least of %d\n", image.c_str(), width, height, st.st_size / 1e6, host.c_str(),
           runs);
    printf("decoded image %.0f MiB, composite %.0f MiB\n", decoded / mib, composite / mib);
    printf("resident as compositing starts: %.0f MiB; peak once the document is read: %.0f MiB"
           " (%.0f MiB above the start of compositing)\n",
           best.beforeKiB / 1024.0, best.peakKiB / 1024.0, (best.peakKiB - best.beforeKiB) / 1024.0);
    printf("tiles served and converted (every plane): %.0f ms\n", best.readMs);
    return 0;
}
