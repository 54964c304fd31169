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
#include "sdk/orbi_projections.h"
#include "window/key_bindings.h"

static const char kUsage[] =
    "usage: orbisphericon [options] [IMAGE]\n"
    "Previews IMAGE (JPEG, PNG, TIFF, WebP, Radiance HDR or OpenEXR; without IMAGE the\n"
    "built-in test panorama)\n"
    "from inside a sphere through the Orbisphericon filter plug-in.\n"
    "\n"
    "options:\n";
// The options come next, from the option table, then this.
static const char kUsagePreview[] =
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
    // The seconds are widened before the multiplication, so the product in nanoseconds does not
    // overflow a narrower type: 3 s and 5 ns print as 3000000005.
    fprintf(stderr, "orbi-trace %s %lld -1 -1\n", label, (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
}

// Standard error, so that messages never mix with a picture, a version or a report written to
// standard output.
static void ErrorLine(const std::string& message) { fprintf(stderr, "orbisphericon: %s\n", message.c_str()); }

// Whole-string finite decimal number.
static bool ParseDouble(const std::string& text, double* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    if (errno || *end || !isfinite(v)) return false;
    *out = v;
    return true;
}

// Whole-string finite decimal number.
static bool ParseFloat(const std::string& text, float* out) {
    // strtof converts nothing from an empty string and leaves end on its terminator, which the
    // test below would take for a complete number.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    float v = strtof(text.c_str(), &end);
    // Each part refuses something different: errno a value out of range such as 1e99, *end
    // leftover characters as in 85x, and isfinite the words inf and nan, which strtof accepts. The
    // caller's value is left as it was.
    if (errno || *end || !isfinite(v)) return false;
    *out = v;
    return true;
}

// "A<sep>B<sep>..." into count integers.
static bool ParseList(const char* text, char separator, int count, long minimum, long maximum, long* out) {
    std::string s = text;
    size_t start = 0;
    for (int i = 0; i < count; i++) {
        // The last item takes all the rest of the text, so a surplus separator ends up inside it
        // and is put before HostParseInt with the digits. For 800x600 the first pass has start 0
        // and end 3, the second start 4 and end 7. Too few separators fail at the find.
        size_t end = i + 1 < count ? s.find(separator, start) : s.size();
        if (end == std::string::npos) return false;
        // A failure here can leave the earlier items already stored in out, so callers use the
        // array only after a true result.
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
    // The extension is looked for after the last slash only, so a dot in a folder's name, as in
    // shots.d/view, is not taken for one.
    const char* slash = strrchr(path, '/');
    const char* leaf = slash ? slash + 1 : path;
    const char* dot = strrchr(leaf, '.');
    // A dot that begins the name marks a hidden file, not an extension, so .view passes. The
    // comparison ignores case: view.PNG passes, view.jpg is refused.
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
    bool asPreview = false;  // --render draws the preview's frame, through the plug-in
    bool atRest = false;     // --render draws the preview's picture at rest
    const char* extractPath = nullptr;  // --extract's view picture
    const char* putBackPath = nullptr;  // --put-back's edited view
    const char* outputPath = nullptr;   // --put-back's and --rotate's panorama
    bool hasRotate = false;
    double rotation[3] = {0.0, 0.0, 0.0};  // --rotate's yaw, pitch, roll
    long runs = 1;
    float exposure = 0;  // of an HDR image, in EV
    bool automaticExposure = false;
    int tone = kHostToneClip;
    bool about = false, help = false, version = false, noUpdateCheck = false, renderer = false;
};

// ---- The options: one table read by the parser and by --help ---------------

// What an option does with its value (null for one that takes none); false
// after an error line. name: the option as given.
typedef bool (*TakeOption)(const std::string& name, const char* value, Command* cmd);

static bool TakeHelp(const std::string&, const char*, Command* cmd) { return cmd->help = true; }
static bool TakeVersion(const std::string&, const char*, Command* cmd) { return cmd->version = true; }
static bool TakeAbout(const std::string&, const char*, Command* cmd) { return cmd->about = true; }
static bool TakeRenderer(const std::string&, const char*, Command* cmd) { return cmd->renderer = true; }
static bool TakeNoBigDocument(const std::string&, const char*, Command* cmd) {
    cmd->run.bigDocument = false;
    return true;
}
static bool TakeAsPreview(const std::string&, const char*, Command* cmd) { return cmd->asPreview = true; }
static bool TakeAtRest(const std::string&, const char*, Command* cmd) { return cmd->atRest = true; }
static bool TakeNoUpdateCheck(const std::string&, const char*, Command* cmd) { return cmd->noUpdateCheck = true; }
static bool TakePlugin(const std::string&, const char* value, Command* cmd) {
    cmd->pluginPath = value;
    return true;
}
static bool TakeTestCard(const std::string& name, const char* value, Command* cmd) {
    cmd->testCardPath = value;
    return PNGFileNameOK(name, value);
}
static bool TakeRender(const std::string& name, const char* value, Command* cmd) {
    cmd->renderPath = value;
    return PNGFileNameOK(name, value);
}

static bool TakeExtract(const std::string& name, const char* value, Command* cmd) {
    if (!*value) {
        ErrorLine(name + " wants the name of the picture to write, not an empty one");
        return false;
    }
    cmd->extractPath = value;
    return true;
}
static bool TakePutBack(const std::string& name, const char* value, Command* cmd) {
    if (!*value) {
        ErrorLine(name + " wants the edited view's file, not an empty name");
        return false;
    }
    cmd->putBackPath = value;
    return true;
}
static bool TakeOutput(const std::string& name, const char* value, Command* cmd) {
    if (!*value) {
        ErrorLine(name + " wants the name of the panorama to write, not an empty one");
        return false;
    }
    cmd->outputPath = value;
    return true;
}
static bool TakeRotate(const std::string&, const char* text, Command* cmd) {
    std::string t = text;
    size_t a = t.find(','), b = a == std::string::npos ? a : t.find(',', a + 1);
    // In double precision: the angles as written, as the preview's level
    // mode and GIMP turn by them.
    double* v = cmd->rotation;
    if (b == std::string::npos || t.find(',', b + 1) != std::string::npos || !ParseDouble(t.substr(0, a), &v[0]) ||
        !ParseDouble(t.substr(a + 1, b - a - 1), &v[1]) || !ParseDouble(t.substr(b + 1), &v[2])) {
        ErrorLine(std::string("--rotate wants YAW,PITCH,ROLL in degrees, not '") + text + "'");
        return false;
    }
    cmd->hasRotate = true;
    return true;
}

static bool TakeView(const std::string&, const char* text, Command* cmd) {
    std::string t = text;
    size_t a = t.find(','), b = a == std::string::npos ? a : t.find(',', a + 1);
    OrbiViewRequest& view = cmd->run.viewRequest;
    if (b == std::string::npos || t.find(',', b + 1) != std::string::npos || !ParseFloat(t.substr(0, a), &view.yaw) ||
        !ParseFloat(t.substr(a + 1, b - a - 1), &view.pitch) || !ParseFloat(t.substr(b + 1), &view.fieldOfView)) {
        ErrorLine(std::string("--view wants YAW,PITCH,FOV in degrees, not '") + text + "'");
        return false;
    }
    view.hasView = 1;
    cmd->hasView = true;
    return true;
}

static bool TakeProjection(const std::string&, const char* text, Command* cmd) {
    const char* const* name = std::find_if(std::begin(kOrbiProjectionNames), std::end(kOrbiProjectionNames),
                                           [&](const char* n) { return strcmp(n, text) == 0; });
    if (name == std::end(kOrbiProjectionNames)) {
        ErrorLine(std::string("--projection wants perspective, stereographic or fisheye, not '") + text + "'");
        return false;
    }
    cmd->run.viewRequest.projection = (uint8_t)(name - kOrbiProjectionNames);
    cmd->hasProjection = true;
    return true;
}

static bool TakeSize(const std::string&, const char* text, Command* cmd) {
    long v[2];
    if (!ParseList(text, 'x', 2, 1, 16384, v)) {
        ErrorLine(std::string("--size wants WxH, each 1 to 16384, not '") + text + "'");
        return false;
    }
    cmd->run.viewRequest.width = (int32_t)v[0];
    cmd->run.viewRequest.height = (int32_t)v[1];
    cmd->hasSize = true;
    return true;
}

static bool TakeSelect(const std::string&, const char* text, Command* cmd) {
    long v[4];
    if (!ParseList(text, ',', 4, 0, INT_MAX, v) || v[2] < 1 || v[3] < 1 || v[0] + v[2] > INT_MAX ||
        v[1] + v[3] > INT_MAX) {
        ErrorLine(std::string("--select wants X,Y,W,H (W and H at least 1), not '") + text + "'");
        return false;
    }
    cmd->run.hasSelection = true;
    cmd->run.selection = VRect{(int32_t)v[1], (int32_t)v[0], (int32_t)(v[1] + v[3]), (int32_t)(v[0] + v[2])};
    return true;
}

static bool TakeTile(const std::string&, const char* text, Command* cmd) {
    long v[2];
    if (!ParseList(text, 'x', 2, 1, SHRT_MAX, v)) {
        ErrorLine(std::string("--tile wants WxH, each 1 to 32767, not '") + text + "'");
        return false;
    }
    cmd->run.tileWidth = (int16_t)v[0];
    cmd->run.tileHeight = (int16_t)v[1];
    return true;
}

static bool TakeExposure(const std::string&, const char* text, Command* cmd) {
    cmd->automaticExposure = strcmp(text, "auto") == 0;
    if (!cmd->automaticExposure && (!ParseFloat(text, &cmd->exposure) || fabsf(cmd->exposure) > 10)) {
        ErrorLine(std::string("--exposure wants EV from -10 to 10, or auto, not '") + text + "'");
        return false;
    }
    return true;
}

static bool TakeTone(const std::string&, const char* text, Command* cmd) {
    cmd->tone = HostToneByName(text);
    if (cmd->tone < 0) {
        ErrorLine(std::string("--tone wants clip or filmic, not '") + text + "'");
        return false;
    }
    return true;
}

// --runs, --cancel-at-tile and --error-at-tile: a count from 1.
static bool TakeCount(const std::string& name, const char* text, Command* cmd) {
    long v;
    if (!HostParseInt(text, 1, INT_MAX, &v)) {
        ErrorLine(name + " wants a whole number of at least 1, not '" + text + "'");
        return false;
    }
    if (name == "--runs") cmd->runs = v;
    else if (name == "--cancel-at-tile") cmd->run.cancelAtTile = (int)v;
    else cmd->run.errorAtTile = (int)v;
    return true;
}

// An option: its name (and a second one --help does not show), the value it
// takes (null: none), its lines in --help (the first beside the name, each
// further one under it), and what it does. "--" has no take: the parser
// ends the options there.
struct Option {
    const char* name;
    const char* alias;
    const char* value;
    const char* help;
    TakeOption take;
};

static const Option kOptions[] = {
    {"--plugin", nullptr, "PATH",
     "the plug-in bundle folder or its .so (default: $ORBISPHERICON_PLUGIN,\n"
     "else Orbisphericon.plugin beside this program, else the installed one)",
     TakePlugin},
    {"--select", nullptr, "X,Y,W,H", "run on a selection of the image", TakeSelect},
    {"--tile", nullptr, "WxH", "tile size offered to the plug-in (default 256x256)", TakeTile},
    {"--no-big-document", nullptr, nullptr, "offer no big-document block (16-bit rectangles only)", TakeNoBigDocument},
    {"--no-update-check", nullptr, nullptr, "skip the plug-in's update check", TakeNoUpdateCheck},
    {"--runs", nullptr, "N", "run the filter N times with the plug-in kept loaded", TakeCount},
    {"--about", nullptr, nullptr, "show the plug-in's About box instead of running the filter", TakeAbout},
    {"--renderer", nullptr, nullptr,
     "print the renderer and the texture limits the plug-in would choose\n"
     "for the main screen, without a preview",
     TakeRenderer},
    {"--test-card", nullptr, "OUT.png", "write the built-in test panorama and exit", TakeTestCard},
    {"--render", nullptr, "OUT.png",
     "draw one view into OUT.png (8-bit RGB) instead of the preview: the\n"
     "exact view from the image's own pixels, with no display, GL or\n"
     "plug-in; an old OUT.png is replaced only once the new one is\n"
     "complete; - or /dev/stdout: the picture on standard output, and the\n"
     "lines on standard error",
     TakeRender},
    {"--as-preview", nullptr, nullptr,
     "--render draws the preview's frame while it moves instead, offscreen\n"
     "through the plug-in (no update check); so do --select, --tile,\n"
     "--no-big-document, --runs and the tile faults",
     TakeAsPreview},
    {"--at-rest", nullptr, nullptr,
     "--render draws the picture the preview shows at rest instead: each\n"
     "pixel the mean over its footprint on the image (no aliasing where the\n"
     "view shrinks it), where --render takes one sample a pixel",
     TakeAtRest},
    {"--view", nullptr, "YAW,PITCH,FOV",
     "the view --render draws or --extract takes out, in degrees (default\n"
     "0,0,85: the preview's start view, longitude 270 on the horizon)",
     TakeView},
    {"--size", nullptr, "WxH", "the size --render draws (default 800x600) or --extract takes out", TakeSize},
    {"--projection", nullptr, "NAME",
     "the projection --render draws: perspective (default), stereographic\n"
     "(FOV up to 300) or fisheye (equisolid, FOV up to 360)",
     TakeProjection},
    {"--extract", nullptr, "OUT",
     "write the view of --view (at --size, default the document's own\n"
     "resolution at its centre) of IMAGE into OUT (.png, or .tif; float:\n"
     ".tif) in IMAGE's depth, noting the view and the document in it",
     TakeExtract},
    {"--put-back", nullptr, "VIEW",
     "put the edited VIEW (from --extract) back into IMAGE, written to\n"
     "--output in IMAGE's format: only the pixels edited change",
     TakePutBack},
    {"--rotate", nullptr, "Y,P,R",
     "turn IMAGE so that its view 0,0,0 shows what the view of yaw Y and\n"
     "pitch P, the camera rolled R clockwise, showed; written to --output",
     TakeRotate},
    {"--output", nullptr, "OUT", "the panorama --put-back and --rotate write (may be IMAGE itself)", TakeOutput},
    {"--exposure", nullptr, "EV|auto",
     "the exposure an HDR image (Radiance, OpenEXR, float TIFF) is shown\n"
     "at: -10 to 10 (default 0), or auto: metered on the view",
     TakeExposure},
    {"--tone", nullptr, "NAME",
     "the view transform of an HDR image after its exposure: clip\n"
     "(default) or filmic (highlights rolled off, not cut)",
     TakeTone},
    {"--cancel-at-tile", nullptr, "N", "the N-th tile delivery reports that the user cancelled", TakeCount},
    {"--error-at-tile", nullptr, "N", "the N-th tile delivery reports an I/O error", TakeCount},
    {"--version", nullptr, nullptr, "print the version", TakeVersion},
    {"--help", "-h", nullptr, "show this help", TakeHelp},
    {"--", nullptr, nullptr, "the end of the options: what follows is the image's name", nullptr},
};

// The option named so, or null.
static const Option* FindOption(const std::string& name) {
    for (const Option& o : kOptions)
        if (o.take && (name == o.name || (o.alias && name == o.alias))) return &o;
    return nullptr;
}

// The options' lines of --help, in the table's order.
static void PrintOptions(void) {
    for (const Option& o : kOptions) {
        const std::string left = o.value ? std::string(o.name) + " " + o.value : std::string(o.name);
        const char* line = o.help;
        for (bool first = true; *line; first = false) {
            const char* end = strchr(line, '\n');
            const int length = end ? (int)(end - line) : (int)strlen(line);
            printf("  %-22s %.*s\n", first ? left.c_str() : "", length, line);
            line += length + (end != nullptr);
        }
    }
}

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
        if (const Option* option = FindOption(arg)) {
            if (!option->value && value) {
                ErrorLine(arg + " takes no value (see --help)");
                return false;
            }
            if (option->value && !value) {
                if (i + 1 >= argc) {
                    ErrorLine(arg + " needs a value (see --help)");
                    return false;
                }
                value = argv[++i];
            }
            if (!option->take(arg, value, cmd)) return false;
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
    const int picks = (cmd->renderPath != nullptr) + (cmd->extractPath != nullptr) + (cmd->putBackPath != nullptr) +
                      cmd->hasRotate;
    if (picks > 1) {
        ErrorLine("--render, --extract, --put-back and --rotate do not go together: one at a time");
        return false;
    }
    const char* retouch = cmd->extractPath ? "--extract" : cmd->putBackPath ? "--put-back" : cmd->hasRotate ? "--rotate"
                                                                                                            : nullptr;
    if (retouch && !cmd->imagePath) {
        ErrorLine(std::string(retouch) + " needs the IMAGE, the panorama (see --help)");
        return false;
    }
    if ((cmd->putBackPath || cmd->hasRotate) && !cmd->outputPath) {
        ErrorLine(std::string(retouch) + " needs --output, the panorama to write (it may be IMAGE itself)");
        return false;
    }
    if (cmd->outputPath && !cmd->putBackPath && !cmd->hasRotate) {
        ErrorLine("--output goes with --put-back or --rotate (see --help)");
        return false;
    }
    if (cmd->extractPath && !cmd->hasProjection) {
        if (cmd->hasView && (cmd->run.viewRequest.pitch < -90.0f || cmd->run.viewRequest.pitch > 90.0f ||
                             cmd->run.viewRequest.fieldOfView < 1.0f || cmd->run.viewRequest.fieldOfView > 170.0f)) {
            ErrorLine("--extract wants a pitch from -90 to 90 and a field of view from 1 to 170 degrees");
            return false;
        }
        return true;
    }
    if (cmd->putBackPath && !cmd->hasSize && !cmd->hasProjection) return true;
    if ((cmd->hasView || cmd->hasSize || cmd->hasProjection) && !cmd->renderPath) {
        ErrorLine(std::string(cmd->hasView ? "--view" : cmd->hasSize ? "--size" : "--projection") +
                  " goes with --render (see --help)");
        return false;
    }
    if ((cmd->asPreview || cmd->atRest) && !cmd->renderPath) {
        ErrorLine(std::string(cmd->asPreview ? "--as-preview" : "--at-rest") + " goes with --render (see --help)");
        return false;
    }
    if (cmd->asPreview && cmd->atRest) {
        ErrorLine("--as-preview and --at-rest do not go together");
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
    // Set once the file is written and cleared by main after each run, so every one of several
    // --runs has to deliver its own picture.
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
    // Goes upwards because open returns the lowest free descriptor: with 0 already filled, a
    // closed 1 is the next one handed out, and so on.
    for (int fd = 0; fd <= 2; fd++) {
        // EBADF is the answer for a closed descriptor; on any other result the stream is left
        // alone.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // Normally open has returned fd itself and nothing is left to do. The numbers differ when
        // a lower descriptor is still free because its own open failed; the copy then goes to fd
        // and the spare is closed.
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

// ---- The paths of a run ------------------------------------------------------

// --help: the usage, the options, the preview's mouse and keys (from the
// plug-in's key table) and the settings.
static void PrintHelp(void) {
    fputs(kUsage, stdout);
    PrintOptions();
    fputs(kUsagePreview, stdout);
    for (const KeyHelp& k : kKeyHelp) printf("  %-22s %s\n", k.keys, k.help);
    fputs(kUsageSettings, stdout);
}

// --render's picture made ready to be written, before anything is read:
// the photo itself is never written over. False after an error line.
static bool PrepareRender(Command* cmd, PictureOutput* output) {
    const bool toStandardOutput = IsStandardOutput(cmd->renderPath);
    if (cmd->imagePath && HostSameFile(toStandardOutput ? "/dev/stdout" : cmd->renderPath, cmd->imagePath)) {
        ErrorLine(std::string("--render ") + cmd->renderPath + " would write over the image " + cmd->imagePath +
                  " itself: name another file");
        return false;
    }
    std::string error;
    if (toStandardOutput) {
        // The picture keeps descriptor 1 to itself; every line meant for
        // standard output (the plug-in's as well) goes to standard error.
        fflush(stdout);
        output->fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (output->fd < 0 || dup2(2, 1) < 0) {
            ErrorLine(std::string("standard output: ") + strerror(errno));
            return false;
        }
    } else if (!HostCanWritePictureFile(cmd->renderPath, &error)) {
        ErrorLine(error);
        return false;
    }
    output->path = cmd->renderPath;
    cmd->run.viewPictureSink = WriteViewPicture;
    cmd->run.viewPictureUser = output;
    return true;
}

// --test-card: the test panorama written to path.
static int WriteTestCard(const char* path) {
    HostImage image;
    std::string error;
    MakeTestCard(&image);
    if (!WritePNGFile(path, image, &error)) {
        ErrorLine(error);
        return 1;
    }
    return 0;
}

// The document the filter runs on: the file opened from its header, or the
// test panorama in image. False after an error line, nothing left open.
static bool OpenDocument(const Command& cmd, HostImage* image, HostImageFile** file, HostDocument* document) {
    std::string error;
    if (cmd.imagePath) {
        Trace("reading");
        if (!HostOpenImageForRun(cmd.imagePath, cmd.run, file, document, &error)) {
            ErrorLine(error);
            return false;
        }
        Trace("header-read");
    } else {
        MakeTestCard(image);
        *document = HostImageDocument(image);
    }
    std::string problem = HostCheckDocument(*document, cmd.run);
    if (problem.empty() && *file)
        problem = HostCheckMemory(*document, cmd.run, HostImageFileHeldBytes(*file, cmd.run.tileHeight));
    if (problem.empty()) problem = HostCheckAddressSpace(document, cmd.run);
    if (!problem.empty()) {
        ErrorLine(problem);
        HostCloseImageFile(*file);
        *file = nullptr;
        return false;
    }
    return true;
}

// The exposure an HDR file is first served at: auto is metered on the view
// --render draws, or the preview's start view.
static void SetStartExposure(const Command& cmd, HostImageFile* file) {
    float ev = cmd.exposure;
    if (cmd.automaticExposure) {
        const OrbiViewRequest& r = cmd.run.viewRequest;
        HostExposureView view;
        if (r.hasView) {
            view.yaw = r.yaw;
            view.pitch = r.pitch;
            view.fieldOfView = r.fieldOfView;
        }
        if (cmd.renderPath && r.height > 0) view.aspect = (float)r.width / (float)r.height;
        if (!HostMeterImageFile(file, view, &ev)) ev = cmd.exposure;
    }
    HostSetExposure(ev, cmd.automaticExposure, cmd.tone);
}

// --renderer: the plug-in's report on the renderer, without a preview.
static int ReportRenderer(PluginMainProc plugin, const HostRunOptions& run) {
    const std::string problem = HostCheckAddressSpace(nullptr, run);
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

// The exact-view suite: the view drawn from the run's document as it is now
// (a re-read replaces the file).
static HostImageFile* const* gExactFile = nullptr;
static const HostImage* gExactImage = nullptr;

static OSErr DrawExactView(const OrbiViewRequest* request, uint8_t* rgb, int32_t rowBytes) {
    if (!request || !rgb) return filterBadParameters;
    HostImageFile* file = gExactFile ? *gExactFile : nullptr;
    if (!file && !gExactImage) return kHostIOErr;  // between a re-read's close and its open
    return HostDrawExactViewInto(file, file ? nullptr : gExactImage, *request, rgb, rowBytes);
}
static const OrbiExactViewSuite1 kExactViewSuite = {DrawExactView};

// The filter's runs (--runs of them), or the About box once: the preview,
// which follows the file as it is saved over, or --render's picture. error:
// a line still to be said, failing the first run.
static int RunFilter(Command* cmd, PluginMainProc plugin, HostImageFile* file, const HostImage* image,
                     HostDocument document, PictureOutput* output, std::string error) {
    cmd->run.exposure = HostExposureSuite(&file);
    cmd->run.pixelValue = HostPixelValueSuite(&file);
    HostFileFollower* follower = nullptr;
    if (file && !cmd->about && !cmd->renderPath) {
        follower = HostFollowImageFile(cmd->imagePath, cmd->run, &file, &document, &error);
        if (!follower) ErrorLine(error + "; the preview will not follow its saves");
        cmd->run.follower = HostFileFollowerCallbacks(follower);
        error.clear();
    }

    if (!cmd->about && !cmd->renderPath) {
        gExactFile = cmd->imagePath ? &file : nullptr;
        gExactImage = cmd->imagePath ? nullptr : image;
        cmd->run.exactView = &kExactViewSuite;
        cmd->run.windowPlace = HostWindowPlaceSuite(HostSettingsFolder() + "/window-place");
        cmd->run.level = HostLevelSuite(cmd->imagePath);
    }
    for (long run = 0; run < (cmd->about ? 1 : cmd->runs); run++) {
        // The last re-read failed: the next run reads the file as it is now.
        if (follower && !file && !HostOpenImageForRun(cmd->imagePath, cmd->run, &file, &document, &error)) {
            ErrorLine(error);
            HostStopFollowing(follower);
            return 1;
        }
        int16_t result = cmd->about ? HostRunAbout(plugin) : HostRunFilter(plugin, document, cmd->run, &error);
        // A file found damaged while it was read says so, as it would have
        // before the run.
        if (file && !HostImageFileError(file).empty()) error = HostImageFileError(file);
        // A picture that could not be written says why, in the system's words.
        if (!output->error.empty()) error = output->error;
        if (!error.empty() || result != noErr) {
            ErrorLine(!error.empty() ? error : HostFailureLine(result));
            HostCloseImageFile(file);
            HostStopFollowing(follower);
            return 1;
        }
        if (output->path && !output->written) {
            ErrorLine("no picture was drawn (see the lines above)");
            HostCloseImageFile(file);
            return 1;
        }
        output->written = false;
    }
    HostCloseImageFile(file);
    HostStopFollowing(follower);
    return 0;
}

// --render without --as-preview: the view remapped by the host itself from
// the whole picture, without the plug-in.
static int RenderExactView(const Command& cmd, HostImageFile* file, const HostImage& image, PictureOutput* output) {
    std::string error;
    OSErr result = noErr;
    const bool drawn = HostDrawExactView(file, &image, cmd.run.viewRequest, cmd.atRest, WriteViewPicture, output, Trace,
                                         &error, &result);
    if (file && error.empty() && !HostImageFileError(file).empty()) error = HostImageFileError(file);
    HostCloseImageFile(file);
    if (!output->error.empty()) error = output->error;
    if (!drawn || !output->written) {
        ErrorLine(!error.empty() ? error : HostFailureLine(result));
        return 1;
    }
    return 0;
}

// --extract, --put-back, --rotate: the panorama's pixels remapped by the host
// itself, without the plug-in.
static int RunRetouch(const Command& cmd) {
    HostRetouchView view;
    const OrbiViewRequest& asked = cmd.run.viewRequest;
    view.given = cmd.hasView;
    if (cmd.hasView) view.yaw = asked.yaw, view.pitch = asked.pitch, view.fov = asked.fieldOfView;
    if (cmd.hasSize) view.width = asked.width, view.height = asked.height;
    std::string error;
    const bool done = cmd.extractPath ? HostExtractView(cmd.imagePath, cmd.extractPath, view, &error)
                      : cmd.putBackPath
                          ? HostPutViewBack(cmd.putBackPath, cmd.imagePath, cmd.outputPath, view, &error)
                          : HostRotatePanorama(cmd.imagePath, cmd.outputPath, cmd.rotation[0], cmd.rotation[1],
                                               cmd.rotation[2], &error);
    if (!done) ErrorLine(error);
    return done ? 0 : 1;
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
        PrintHelp();
        return 0;
    }
    if (cmd.version) {
        puts("orbisphericon " ORBI_VERSION_STRING);
        return 0;
    }
    if (cmd.extractPath || cmd.putBackPath || cmd.hasRotate) return RunRetouch(cmd);
    // The plug-in reads this when it checks for updates: empty means none. A
    // picture is for scripts, which nobody watches: no check, so no alert.
    if (cmd.noUpdateCheck || cmd.renderPath) setenv("ORBISPHERICON_UPDATE_URLS", "", 1);
    // Pictures only: the plug-in may draw offscreen when there is no display.
    if (cmd.renderPath) setenv("ORBISPHERICON_OFFSCREEN", "1", 1);

    PictureOutput output;
    if (cmd.renderPath && !cmd.about && !cmd.renderer && !PrepareRender(&cmd, &output)) return 1;
    if (cmd.testCardPath) return WriteTestCard(cmd.testCardPath);

    HostImage image;
    HostDocument document;
    HostImageFile* file = nullptr;
    if (!cmd.about && !cmd.renderer && !OpenDocument(cmd, &image, &file, &document)) return 1;
    SetStartExposure(cmd, file);

    // The options of a plug-in's run (a selection, tiles, runs, faults) draw
    // through the plug-in, as --as-preview does: the exact view has no run.
    const HostRunOptions plain;
    const bool pluginRun = cmd.runs != 1 || cmd.run.hasSelection ||
                           cmd.run.tileWidth != plain.tileWidth || cmd.run.tileHeight != plain.tileHeight ||
                           cmd.run.bigDocument != plain.bigDocument || cmd.run.cancelAtTile || cmd.run.errorAtTile;
    if (cmd.renderPath && !cmd.asPreview && !pluginRun) return RenderExactView(cmd, file, image, &output);

    // The title an editor shows: the file's name without its folder.
    if (cmd.imagePath) {
        const char* slash = strrchr(cmd.imagePath, '/');
        cmd.run.documentTitle = slash ? slash + 1 : cmd.imagePath;
    } else {
        cmd.run.documentTitle = "test panorama";
    }

    std::string error;
    std::string library = HostFindPlugin(cmd.pluginPath, &error);
    PluginMainProc plugin = library.empty() ? nullptr : HostLoadPlugin(library, &error);
    if (!plugin) {
        ErrorLine(error);
        HostCloseImageFile(file);
        return 1;
    }
    if (cmd.renderer) return ReportRenderer(plugin, cmd.run);
    return RunFilter(&cmd, plugin, file, &image, document, &output, error);
}
