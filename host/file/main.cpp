// orbisphericon: opens an image (or the built-in test panorama) and runs the
// Orbisphericon filter on it, as an image editor does from its Filter menu.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "host/common/host_common.h"
#include "host/file/file_host.h"
#include "orbi_config.h"
#include "window/key_bindings.h"

static const char kUsage[] =
    "usage: orbisphericon [options] [IMAGE]\n"
    "Previews IMAGE (JPEG, PNG, TIFF or WebP; without IMAGE the built-in test panorama)\n"
    "from inside a sphere through the Orbisphericon filter plug-in.\n"
    "\n"
    "options:\n"
    "  --plugin PATH          the plug-in bundle folder or its .so (default: $ORBISPHERICON_PLUGIN,\n"
    "                         else Orbisphericon.plugin beside this program, else the installed one)\n"
    "  --select X,Y,W,H       run on a selection of the image\n"
    "  --tile WxH             tile size offered to the plug-in (default 256x256)\n"
    "  --no-big-document      offer no big-document block (16-bit rectangles only)\n"
    "  --no-update-check      skip the plug-in's update check\n"
    "  --runs N               run the filter N times with the plug-in kept loaded\n"
    "  --about                show the plug-in's About box instead of running the filter\n"
    "  --renderer             print the renderer and the texture limits the plug-in would choose\n"
    "                         for the main screen, without a preview\n"
    "  --test-card OUT.png    write the built-in test panorama and exit\n"
    "  --render OUT.png       draw one view offscreen into OUT.png (8-bit RGB) instead of the\n"
    "                         preview, with no display and no update check; an old OUT.png is\n"
    "                         replaced only once the new one is complete; - or /dev/stdout: the\n"
    "                         picture on standard output, and the lines on standard error\n"
    "  --view YAW,PITCH,FOV   the view --render draws, in degrees (default 0,0,85: the preview's\n"
    "                         start view, longitude 270 on the horizon)\n"
    "  --size WxH             the size --render draws (default 800x600)\n"
    "  --projection NAME      the projection --render draws: perspective (default), stereographic\n"
    "                         (FOV up to 300) or fisheye (equisolid, FOV up to 360)\n"
    "  --cancel-at-tile N     the N-th tile delivery reports that the user cancelled\n"
    "  --error-at-tile N      the N-th tile delivery reports an I/O error\n"
    "  --version              print the version\n"
    "  --help                 show this help\n"
    "  --                     the end of the options: what follows is the image's name\n"
    "\n"
    "in the preview:\n"
    "  drag (left button)     look around; the view drifts on after release\n"
    "  scroll wheel           zoom\n";
// The keys come between these two, from the plug-in's key table.
static const char kUsageSettings[] =
    "\n"
    "settings (environment):\n"
    "  ORBISPHERICON_UPDATE_URLS   the three update locations, \"http://host[:port]\" each, blank-separated;\n"
    "                              set but empty: no update check\n"
    "  ORBISPHERICON_VIDEO_MEMORY  the video memory to assume: bytes, with an optional K, M or G\n"
    "  ORBISPHERICON_PLUGIN        the plug-in bundle, when --plugin is not given\n"
    "  ORBISPHERICON_TRACE         when set: time and memory of each step of a run on standard error\n"
    "  ORBISPHERICON_OFFSCREEN     set (as --render sets it): without a display, draw offscreen\n"
    "  ORBISPHERICON_FAULT         name:N: the N-th call of a failure point fails (for tests)\n"
    "  XDG_CONFIG_HOME             the preferences folder (else ~/.config)\n"
    "  DISPLAY, WAYLAND_DISPLAY    the display the preview opens on (X11 or Wayland)\n";

// For whole-process benchmarks: with ORBISPHERICON_TRACE set, a line on
// standard error at a step (the plug-in writes its own in the same form).
static void Trace(const char* label) {
    if (!getenv("ORBISPHERICON_TRACE")) return;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    fprintf(stderr, "orbi-trace %s %lld -1 -1\n", label, (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
}

static void ErrorLine(const std::string& message) { fprintf(stderr, "orbisphericon: %s\n", message.c_str()); }

// Whole-string finite decimal number.
static bool ParseFloat(const std::string& text, float* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    float v = strtof(text.c_str(), &end);
    if (errno || *end || !isfinite(v)) return false;
    *out = v;
    return true;
}

// "A<sep>B<sep>..." into count integers.
static bool ParseList(const char* text, char separator, int count, long minimum, long maximum, long* out) {
    std::string s = text;
    size_t start = 0;
    for (int i = 0; i < count; i++) {
        size_t end = i + 1 < count ? s.find(separator, start) : s.size();
        if (end == std::string::npos) return false;
        if (!HostParseInt(s.substr(start, end - start).c_str(), minimum, maximum, &out[i])) return false;
        start = end + 1;
    }
    return true;
}

// The name of a PNG file to write: not empty, and no other format's extension
// (a name without one, /dev/stdout say, is taken as it is).
static bool PNGFileNameOK(const std::string& option, const char* path) {
    if (!*path) {
        ErrorLine(option + " wants the name of the PNG file to write, not an empty one");
        return false;
    }
    const char* slash = strrchr(path, '/');
    const char* leaf = slash ? slash + 1 : path;
    const char* dot = strrchr(leaf, '.');
    if (dot && dot != leaf && strcasecmp(dot, ".png") != 0) {
        ErrorLine(option + " writes PNG files only: name it .png, not '" + path + "'");
        return false;
    }
    return true;
}

struct Command {
    HostRunOptions run;
    const char* pluginPath = nullptr;
    const char* imagePath = nullptr;
    const char* testCardPath = nullptr;
    const char* renderPath = nullptr;
    bool hasView = false, hasSize = false, hasProjection = false;
    long runs = 1;
    bool about = false, help = false, version = false, noUpdateCheck = false, renderer = false;
};

// False (after an error line) for a bad command line.
static bool ParseCommand(int argc, char** argv, Command* cmd) {
    bool optionsEnded = false;  // after "--", every word is an image's name
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded) {
            if (cmd->imagePath) {
                ErrorLine("only one image at a time: '" + std::string(cmd->imagePath) + "' and '" + arg + "'");
                return false;
            }
            cmd->imagePath = argv[i];
            continue;
        }
        const char* value = nullptr;  // of --option=value, inside argv[i]
        size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = argv[i] + eq + 1;
            arg.resize(eq);
        }
        const bool hasValue = value != nullptr;
        auto needValue = [&](void) -> const char* {
            if (hasValue) return value;
            if (i + 1 >= argc) {
                ErrorLine(arg + " needs a value (see --help)");
                return nullptr;
            }
            return argv[++i];
        };
        auto noValue = [&](void) {
            if (hasValue) ErrorLine(arg + " takes no value (see --help)");
            return !hasValue;
        };
        long v[4];

        if (arg == "--help" || arg == "-h") {
            if (!noValue()) return false;
            cmd->help = true;
        } else if (arg == "--version") {
            if (!noValue()) return false;
            cmd->version = true;
        } else if (arg == "--about") {
            if (!noValue()) return false;
            cmd->about = true;
        } else if (arg == "--renderer") {
            if (!noValue()) return false;
            cmd->renderer = true;
        } else if (arg == "--no-big-document") {
            if (!noValue()) return false;
            cmd->run.bigDocument = false;
        } else if (arg == "--no-update-check") {
            if (!noValue()) return false;
            cmd->noUpdateCheck = true;
        } else if (arg == "--plugin") {
            if (!(cmd->pluginPath = needValue())) return false;
        } else if (arg == "--test-card") {
            if (!(cmd->testCardPath = needValue()) || !PNGFileNameOK(arg, cmd->testCardPath)) return false;
        } else if (arg == "--render") {
            if (!(cmd->renderPath = needValue()) || !PNGFileNameOK(arg, cmd->renderPath)) return false;
        } else if (arg == "--view") {
            const char* text = needValue();
            if (!text) return false;
            std::string t = text;
            size_t a = t.find(','), b = a == std::string::npos ? a : t.find(',', a + 1);
            OrbiViewRequest& view = cmd->run.viewRequest;
            if (b == std::string::npos || t.find(',', b + 1) != std::string::npos ||
                !ParseFloat(t.substr(0, a), &view.yaw) || !ParseFloat(t.substr(a + 1, b - a - 1), &view.pitch) ||
                !ParseFloat(t.substr(b + 1), &view.fieldOfView)) {
                ErrorLine(std::string("--view wants YAW,PITCH,FOV in degrees, not '") + text + "'");
                return false;
            }
            view.hasView = 1;
            cmd->hasView = true;
        } else if (arg == "--projection") {
            const char* text = needValue();
            if (!text) return false;
            static const char* const kNames[] = {"perspective", "stereographic", "fisheye"};
            const char* const* name = std::find_if(std::begin(kNames), std::end(kNames),
                                                   [&](const char* n) { return strcmp(n, text) == 0; });
            if (name == std::end(kNames)) {
                ErrorLine(std::string("--projection wants perspective, stereographic or fisheye, not '") + text + "'");
                return false;
            }
            cmd->run.viewRequest.projection = (uint8_t)(name - kNames);
            cmd->hasProjection = true;
        } else if (arg == "--size") {
            const char* text = needValue();
            if (!text) return false;
            if (!ParseList(text, 'x', 2, 1, 16384, v)) {
                ErrorLine(std::string("--size wants WxH, each 1 to 16384, not '") + text + "'");
                return false;
            }
            cmd->run.viewRequest.width = (int32_t)v[0];
            cmd->run.viewRequest.height = (int32_t)v[1];
            cmd->hasSize = true;
        } else if (arg == "--select") {
            const char* text = needValue();
            if (!text) return false;
            if (!ParseList(text, ',', 4, 0, INT_MAX, v) || v[2] < 1 || v[3] < 1 || v[0] + v[2] > INT_MAX ||
                v[1] + v[3] > INT_MAX) {
                ErrorLine(std::string("--select wants X,Y,W,H (W and H at least 1), not '") + text + "'");
                return false;
            }
            cmd->run.hasSelection = true;
            cmd->run.selection = VRect{(int32_t)v[1], (int32_t)v[0], (int32_t)(v[1] + v[3]), (int32_t)(v[0] + v[2])};
        } else if (arg == "--tile") {
            const char* text = needValue();
            if (!text) return false;
            if (!ParseList(text, 'x', 2, 1, SHRT_MAX, v)) {
                ErrorLine(std::string("--tile wants WxH, each 1 to 32767, not '") + text + "'");
                return false;
            }
            cmd->run.tileWidth = (int16_t)v[0];
            cmd->run.tileHeight = (int16_t)v[1];
        } else if (arg == "--runs" || arg == "--cancel-at-tile" || arg == "--error-at-tile") {
            const char* text = needValue();
            if (!text) return false;
            if (!HostParseInt(text, 1, INT_MAX, v)) {
                ErrorLine(arg + " wants a whole number of at least 1, not '" + text + "'");
                return false;
            }
            if (arg == "--runs") cmd->runs = v[0];
            else if (arg == "--cancel-at-tile") cmd->run.cancelAtTile = (int)v[0];
            else cmd->run.errorAtTile = (int)v[0];
        } else if (arg.size() > 1 && arg[0] == '-') {
            ErrorLine("unknown option '" + arg + "' (see --help)");
            return false;
        } else if (cmd->imagePath) {
            ErrorLine("only one image at a time: '" + std::string(cmd->imagePath) + "' and '" + arg + "'");
            return false;
        } else {
            cmd->imagePath = argv[i];
        }
    }
    if ((cmd->hasView || cmd->hasSize || cmd->hasProjection) && !cmd->renderPath) {
        ErrorLine(std::string(cmd->hasView ? "--view" : cmd->hasSize ? "--size" : "--projection") +
                  " goes with --render (see --help)");
        return false;
    }
    if (cmd->renderPath && cmd->about) {
        ErrorLine("--render and --about do not go together");
        return false;
    }
    cmd->run.wantsViewPicture = cmd->renderPath != nullptr;
    return true;
}

// --render's file, written from the plug-in's own pixels as it hands them
// over: no copy of the picture is made.
struct PictureOutput {
    const char* path = nullptr;
    int fd = -1;  // standard output's own descriptor, when the picture goes there
    bool written = false;
    std::string error;
};

static OSErr WriteViewPicture(void* user, const uint8_t* rgb, int32_t width, int32_t height, int32_t rowBytes) {
    PictureOutput* output = static_cast<PictureOutput*>(user);
    Trace("view-drawn");
    if (output->fd >= 0 ? !HostWritePictureStream(output->fd, "standard output", rgb, width, height, rowBytes,
                                                  &output->error)
                        : !HostWritePictureFile(output->path, rgb, width, height, rowBytes, &output->error))
        return kHostIOErr;
    Trace("picture-written");
    output->written = true;
    return noErr;
}

// Whether --render's picture is to go to standard output: "-", or a name of
// the file descriptor 1 is (/dev/stdout, a pipe's /proc name, the file it
// was redirected to).
static bool IsStandardOutput(const char* path) {
    if (strcmp(path, "-") == 0) return true;
    struct stat out, named;
    return fstat(1, &out) == 0 && stat(path, &named) == 0 && out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

// Standard input, output and error open, on /dev/null where they were closed:
// a file opened later must never take their place and get the log lines.
static void KeepStandardStreams(void) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

int main(int argc, char** argv) {
    // Each of libvips's worker threads would take a malloc arena of its own
    // and keep what it freed there: over many re-reads the process grew to
    // several times the largest picture. Two arenas, before any thread starts.
    mallopt(M_ARENA_MAX, 2);
    KeepStandardStreams();
    // A reader that went away (| head -1) ends our output, never the run.
    signal(SIGPIPE, SIG_IGN);
    // Line by line, so that the plug-in's lines and ours keep their order.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    Command cmd;
    if (!ParseCommand(argc, argv, &cmd)) return 2;
    if (cmd.help) {
        fputs(kUsage, stdout);
        for (const KeyHelp& k : kKeyHelp) printf("  %-22s %s\n", k.keys, k.help);
        fputs(kUsageSettings, stdout);
        return 0;
    }
    if (cmd.version) {
        puts("orbisphericon " ORBI_VERSION_STRING);
        return 0;
    }
    // The plug-in reads this when it checks for updates: empty means none. A
    // picture is for scripts, which nobody watches: no check, so no alert.
    if (cmd.noUpdateCheck || cmd.renderPath) setenv("ORBISPHERICON_UPDATE_URLS", "", 1);
    // Pictures only: the plug-in may draw offscreen when there is no display.
    if (cmd.renderPath) setenv("ORBISPHERICON_OFFSCREEN", "1", 1);

    std::string error;
    PictureOutput output;
    if (cmd.renderPath && !cmd.about && !cmd.renderer) {
        // Said before anything is read: the photo itself is never written over.
        const bool toStandardOutput = IsStandardOutput(cmd.renderPath);
        if (cmd.imagePath && HostSameFile(toStandardOutput ? "/dev/stdout" : cmd.renderPath, cmd.imagePath)) {
            ErrorLine(std::string("--render ") + cmd.renderPath + " would write over the image " + cmd.imagePath +
                      " itself: name another file");
            return 1;
        }
        if (toStandardOutput) {
            // The picture keeps descriptor 1 to itself; every line meant for
            // standard output (the plug-in's as well) goes to standard error.
            fflush(stdout);
            output.fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
            if (output.fd < 0 || dup2(2, 1) < 0) {
                ErrorLine(std::string("standard output: ") + strerror(errno));
                return 1;
            }
        } else if (!HostCanWritePictureFile(cmd.renderPath, &error)) {
            ErrorLine(error);
            return 1;
        }
        output.path = cmd.renderPath;
        cmd.run.viewPictureSink = WriteViewPicture;
        cmd.run.viewPictureUser = &output;
    }
    HostImage image;
    if (cmd.testCardPath) {
        MakeTestCard(&image);
        if (!WritePNGFile(cmd.testCardPath, image, &error)) {
            ErrorLine(error);
            return 1;
        }
        return 0;
    }

    HostDocument document;
    HostImageFile* file = nullptr;
    if (!cmd.about && !cmd.renderer) {
        if (cmd.imagePath) {
            Trace("reading");
            if (!HostOpenImageForRun(cmd.imagePath, cmd.run, &file, &document, &error)) {
                ErrorLine(error);
                return 1;
            }
            Trace("header-read");
        } else {
            MakeTestCard(&image);
            document = HostImageDocument(&image);
        }
        std::string problem = HostCheckDocument(document, cmd.run);
        if (problem.empty() && file)
            problem = HostCheckMemory(document, cmd.run, HostImageFileHeldBytes(file, cmd.run.tileHeight));
        if (problem.empty()) problem = HostCheckAddressSpace(&document, cmd.run);
        if (!problem.empty()) {
            ErrorLine(problem);
            HostCloseImageFile(file);
            return 1;
        }
    }

    // The title an editor shows: the file's name without its folder.
    if (cmd.imagePath) {
        const char* slash = strrchr(cmd.imagePath, '/');
        cmd.run.documentTitle = slash ? slash + 1 : cmd.imagePath;
    } else {
        cmd.run.documentTitle = "test panorama";
    }

    std::string library = HostFindPlugin(cmd.pluginPath, &error);
    PluginMainProc plugin = library.empty() ? nullptr : HostLoadPlugin(library, &error);
    if (!plugin) {
        ErrorLine(error);
        HostCloseImageFile(file);
        return 1;
    }

    if (cmd.renderer) {
        const std::string problem = HostCheckAddressSpace(nullptr, cmd.run);
        if (!problem.empty()) {
            ErrorLine(problem);
            return 1;
        }
        OrbiRendererReport report;
        if (!HostRunRendererReport(plugin, &report)) {
            ErrorLine("the plug-in gave no renderer report: it made no GL context (see its lines above), or it is "
                      "too old to report");
            return 1;
        }
        fputs(HostRendererReportText(report).c_str(), stdout);
        return 0;
    }

    // The preview follows the file as it is saved over.
    HostFileFollower* follower = nullptr;
    if (file && !cmd.about && !cmd.renderPath) {
        follower = HostFollowImageFile(cmd.imagePath, cmd.run, &file, &document, &error);
        if (!follower) ErrorLine(error + "; the preview will not follow its saves");
        cmd.run.follower = HostFileFollowerCallbacks(follower);
        error.clear();
    }

    for (long run = 0; run < (cmd.about ? 1 : cmd.runs); run++) {
        // The last re-read failed: the next run reads the file as it is now.
        if (follower && !file && !HostOpenImageForRun(cmd.imagePath, cmd.run, &file, &document, &error)) {
            ErrorLine(error);
            HostStopFollowing(follower);
            return 1;
        }
        int16_t result = cmd.about ? HostRunAbout(plugin) : HostRunFilter(plugin, document, cmd.run, &error);
        // A file found damaged while it was read says so, as it would have
        // before the run.
        if (file && !HostImageFileError(file).empty()) error = HostImageFileError(file);
        // A picture that could not be written says why, in the system's words.
        if (!output.error.empty()) error = output.error;
        if (!error.empty() || result != noErr) {
            ErrorLine(!error.empty() ? error : HostFailureLine(result));
            HostCloseImageFile(file);
            HostStopFollowing(follower);
            return 1;
        }
        if (output.path && !output.written) {
            ErrorLine("no picture was drawn (see the lines above)");
            HostCloseImageFile(file);
            return 1;
        }
        output.written = false;
    }
    HostCloseImageFile(file);
    HostStopFollowing(follower);
    return 0;
}
