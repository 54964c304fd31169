// One view to a file: `orbisphericon --render` against Hugin's nona on the
// same photo and view, whole processes in turns, medians. The photos (the
// test panorama enlarged, camera-like noise, the camera sRGB profile) are made
// once beside this program, and a .pto for nona per photo: the equirectangular
// photo in, a rectilinear PNG of the view out.
//
// usage: bench_render [RUNS] [--sizes 4000,8000,16000] [--view-size 1600x900] [--host PATH]
//                     [--nona-tiff] [--as-preview]
//        bench_render --make WIDTH PATH   (a photo only, for other benchmarks)
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <map>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/host/bench_pictures.h"

static std::string Dir(const char* path) {
    std::string s = path;
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string(".") : s.substr(0, slash);
}

static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// One process to its end, its output to /dev/null; seconds, or -1 if it failed.
static double RunToEnd(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       std::map<std::string, double>* marks = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const double t0 = Seconds();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (FILE* null = fopen("/dev/null", "w")) dup2(fileno(null), 1);
        for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    FILE* err = fdopen(fds[0], "r");
    char line[512];
    while (fgets(line, sizeof line, err)) {
        char label[64];
        long long ns;
        if (marks && sscanf(line, "orbi-trace %63s %lld", label, &ns) == 2) (*marks)[label] = ns * 1e-9;
    }
    fclose(err);
    int status = 0;
    waitpid(pid, &status, 0);
    const double t = Seconds() - t0;
    if (marks)  // the marks from the process start on
        for (auto& m : *marks) m.second -= t0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

// Mean absolute difference of two pictures' samples, each shrunk 8 times (so
// that a sampling that differs by a pixel does not count): small when both
// show the same view.
static double PictureDifference(const std::string& a, const std::string& b) {
    VipsImage *ia = vips_image_new_from_file(a.c_str(), NULL), *ib = vips_image_new_from_file(b.c_str(), NULL);
    VipsImage *sa = nullptr, *sb = nullptr, *ea = nullptr, *eb = nullptr, *d = nullptr;
    double mean = -1;
    if (ia && ib && !vips_extract_band(ia, &ea, 0, "n", 3, NULL) && !vips_extract_band(ib, &eb, 0, "n", 3, NULL) &&
        !vips_shrink(ea, &sa, 8, 8, NULL) && !vips_shrink(eb, &sb, 8, 8, NULL) && !vips_subtract(sa, sb, &d, NULL)) {
        VipsImage* ab = nullptr;
        if (!vips_abs(d, &ab, NULL)) {
            vips_avg(ab, &mean, NULL);
            g_object_unref(ab);
        }
    }
    for (VipsImage* im : {ia, ib, sa, sb, ea, eb, d})
        if (im) g_object_unref(im);
    return mean;
}

// The detail of a picture: the mean squared step between neighbours, across
// and down, of its green samples (gradient energy).
static double GradientEnergy(const std::string& path) {
    VipsImage* image = vips_image_new_from_file(path.c_str(), NULL);
    VipsImage* green = nullptr;
    double energy = -1;
    if (image && !vips_extract_band(image, &green, 1, NULL)) {
        size_t size = 0;
        uint8_t* g = (uint8_t*)vips_image_write_to_memory(green, &size);
        const int w = green->Xsize, h = green->Ysize;
        if (g && size == (size_t)w * h) {
            double sum = 0;
            for (int y = 0; y + 1 < h; y++)
                for (int x = 0; x + 1 < w; x++) {
                    const int v = g[(size_t)y * w + x], dx = g[(size_t)y * w + x + 1] - v, dy = g[(size_t)(y + 1) * w + x] - v;
                    sum += dx * dx + dy * dy;
                }
            energy = sum / ((double)(w - 1) * (h - 1));
        }
        g_free(g);
    }
    for (VipsImage* im : {image, green})
        if (im) g_object_unref(im);
    return energy;
}

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
    if (argc == 4 && !strcmp(argv[1], "--make"))
        return Exists(argv[3]) || MakePanorama(argv[3], atoi(argv[2]), false, CameraSRGBProfile()) ? 0 : 1;

    int runs = 5, viewW = 1600, viewH = 900;
    std::vector<int> sizes = {4000, 8000, 16000};
    char* real = realpath(Dir(argv[0]).c_str(), nullptr);  // nona reads paths from beside its .pto
    const std::string dir = real ? real : Dir(argv[0]);
    free(real);
    std::string host = dir + "/../../orbisphericon";
    bool nonaTiff = false, asPreview = false;  // nona writes an uncompressed TIFF; ours the preview's frame
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--sizes") && i + 1 < argc) {
            sizes.clear();
            for (char* s = strtok(argv[++i], ","); s; s = strtok(nullptr, ",")) sizes.push_back(atoi(s));
        } else if (!strcmp(argv[i], "--view-size") && i + 1 < argc) {
            sscanf(argv[++i], "%dx%d", &viewW, &viewH);
        } else if (!strcmp(argv[i], "--nona-tiff")) {
            nonaTiff = true;
        } else if (!strcmp(argv[i], "--as-preview")) {
            asPreview = true;
        } else if (!strcmp(argv[i], "--host") && i + 1 < argc) {
            host = argv[++i];
        } else {
            runs = atoi(argv[i]);
        }
    }
    if (system("command -v nona >/dev/null") != 0) {
        fprintf(stderr, "bench_render: needs Hugin's nona (Debian's hugin-tools)\n");
        return 1;
    }
    // The preview's start view: the picture's centre at longitude 270 on the
    // horizon, 85 degrees high; nona's field of view is the width's.
    const double vfov = 85.0, hfov = 2 * atan(tan(vfov / 2 * M_PI / 180) * viewW / viewH) * 180 / M_PI;
    const std::string size = std::to_string(viewW) + "x" + std::to_string(viewH);

    BenchPrintMachine();
    printf("view %s, vertical field of view %.0f (nona: %.2f across), medians of %d in turns\n", size.c_str(), vfov,
           hfov, runs);
    printf("ours: %s; nona: %s\n", asPreview ? "--as-preview" : "--render (the exact view)",
           nonaTiff ? "uncompressed TIFF" : "PNG");
    printf("| photo | ours ms | nona ms | ours / nona | ours: to the picture, draw, PNG ms | view difference | "
           "detail ours, nona | detail ours / nona |\n");
    printf("|---|---|---|---|---|---|---|---|\n");
    for (int w : sizes) {
        const std::string photo = dir + "/pano-camera-" + std::to_string(w) + ".jpg";
        if (!Exists(photo) && !MakePanorama(photo, w, false, CameraSRGBProfile())) return 1;
        // Longitude 270 is three quarters across: 90 degrees right of the
        // photo's centre, where nona's yaw 0 looks.
        const std::string pto = dir + "/view-" + std::to_string(w) + ".pto";
        if (FILE* f = fopen(pto.c_str(), "w")) {
            fprintf(f, "p f0 w%d h%d v%.4f n\"PNG\" E0 R0\nm i0\ni w%d h%d f4 v360 r0 p0 y-90 Eev0 Er1 Eb1 n\"%s\"\n",
                    viewW, viewH, hfov, w, w / 2, photo.c_str());
            fclose(f);
        }
        const std::string ours = dir + "/view-ours.png", nonaBase = dir + "/view-nona";
        std::vector<double> t1, t2, read, draw, write;
        for (int r = 0; r < runs; r++) {
            std::map<std::string, double> marks;
            std::vector<std::string> command = {host, "--no-update-check", "--render", ours, "--size", size, photo};
            if (asPreview) command.push_back("--as-preview");
            const double a = RunToEnd(command, {{"ORBISPHERICON_TRACE", "1"}}, &marks);
            const double b = nonaTiff ? RunToEnd({"nona", "-m", "TIFF", "-z", "NONE", "-o", nonaBase, pto}, {})
                                      : RunToEnd({"nona", "-m", "PNG", "-o", nonaBase, pto}, {});
            if (a < 0 || b < 0) {
                fprintf(stderr, "bench_render: %s failed\n", a < 0 ? "orbisphericon --render" : "nona");
                return 1;
            }
            t1.push_back(a);
            t2.push_back(b);
            // The exact view has no textures: its picture is whole when decoded.
            const char* ready = asPreview ? "textures-made" : "picture-decoded";
            read.push_back(marks[ready]);
            draw.push_back(marks["view-drawn"] - marks[ready]);
            write.push_back(marks["picture-written"] - marks["view-drawn"]);
        }
        const std::string nonaPicture = nonaBase + (nonaTiff ? ".tif" : ".png");
        const double detailOurs = GradientEnergy(ours), detailNona = GradientEnergy(nonaPicture);
        printf("| %d x %d | %.0f | %.0f | %.2f | %.0f, %.0f, %.0f | %.1f | %.1f, %.1f | %.2f |\n", w, w / 2,
               Median(t1) * 1e3, Median(t2) * 1e3, Median(t1) / Median(t2), Median(read) * 1e3, Median(draw) * 1e3,
               Median(write) * 1e3, PictureDifference(ours, nonaPicture), detailOurs, detailNona,
               detailOurs / detailNona);
        fflush(stdout);
    }
    return 0;
}
