// The preview as a companion of GIMP's image: it follows the edits (a cheap
// signature of the drawable, or of the image as the canvas shows it, asked
// twice a second, at once when the preview gets the focus back, and R),
// keeps the view per image (in a small file in GIMP's folder: for the
// session by image, across sessions by the image's file), stays above the
// image window, comes to the front when the filter is chosen again for the
// same image, and says in the status bar where S saved the view.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/gimp/gimp_host.h"

// A checksum of GIMP's thumbnail: what it shows of the pixels, made by GIMP
// from its own pyramid without the pixels crossing to us.
static uint64_t Hash(const guint8* data, size_t size, uint64_t h) {
    for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// ---- What differs between the two libgimp APIs, for this file -------------------

#if GIMP_MAJOR_VERSION >= 3
static bool ImageIsValid(GimpImageRef image) { return image && gimp_image_is_valid(image); }
static GimpImageRef NoImage(void) { return nullptr; }
static int32_t ImageWidth(GimpImageRef image) { return gimp_image_get_width(image); }
static int32_t ImageHeight(GimpImageRef image) { return gimp_image_get_height(image); }
static std::string ImageFilePath(GimpImageRef image) {
    GFile* file = gimp_image_get_file(image);
    if (!file) return "";
    gchar* path = g_file_get_path(file);
    std::string s = path ? path : "";
    g_free(path);
    g_object_unref(file);
    return s;
}
static uint64_t ThumbnailHash(GimpImageRef image, GimpDrawableRef drawable, uint64_t h) {
    // In: the size asked of the image's thumbnail; out: the size given.
    gint w = kThumbnailSide, ht = kThumbnailSide, bpp = 0;
    GBytes* bytes = drawable ? gimp_drawable_get_thumbnail_data(drawable, kThumbnailSide, kThumbnailSide, &w, &ht, &bpp)
                             : gimp_image_get_thumbnail_data(image, &w, &ht, &bpp);
    if (!bytes) return h;
    gsize size = 0;
    const guint8* data = static_cast<const guint8*>(g_bytes_get_data(bytes, &size));
    h = Hash(data, size, h);
    g_bytes_unref(bytes);
    return h;
}
static GimpImageRef NewScratchImage(GimpImageRef image) {
    GimpImageBaseType type = gimp_image_get_base_type(image) == GIMP_GRAY ? GIMP_GRAY : GIMP_RGB;
    return gimp_image_new_with_precision(ImageWidth(image), ImageHeight(image), type, gimp_image_get_precision(image));
}
static GimpDrawableRef LayerFromVisible(GimpImageRef image, GimpImageRef scratch) {
    GimpLayer* layer = gimp_layer_new_from_visible(image, scratch, "Orbisphericon visible");
    if (!layer) return nullptr;
    if (!gimp_image_insert_layer(scratch, layer, nullptr, 0)) return nullptr;
    return GIMP_DRAWABLE(layer);
}
// Whether the bytes are one word of printable text ended by its NUL: how
// GIMP 3 hands the handle of its xdg-foreign export on Wayland (32 hex
// digits). An X11 window id never is: its high bytes are 0.
static bool IsHandleText(const char* data, gsize size) {
    if (!data || size < 2 || data[size - 1] != 0) return false;
    for (gsize i = 0; i + 1 < size; i++)
        if (data[i] <= ' ' || data[i] > '~') return false;
    return true;
}

// GIMP's image window: an X11 window id (4 or 8 bytes), or on Wayland the
// handle its xdg-foreign export gave, as "wayland:HANDLE" (GIMP gives the
// handle alone; the prefix taken as well).
static uint32_t ProgressWindow(std::string* waylandHandle) {
    GBytes* handle = gimp_progress_get_window_handle();
    if (!handle) return 0;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(handle, &size));
    uint64_t xid = 0;
    static const char kWayland[] = "wayland:";
    if (data && size > sizeof kWayland - 1 && memcmp(data, kWayland, sizeof kWayland - 1) == 0)
        *waylandHandle = std::string(data, strnlen(data, size));
    else if (IsHandleText(data, size))
        *waylandHandle = kWayland + std::string(data);
    else if (size == 4)
        xid = *reinterpret_cast<const uint32_t*>(data);
    else if (size == 8)
        memcpy(&xid, data, 8);
    g_bytes_unref(handle);
    return xid <= UINT32_MAX ? (uint32_t)xid : 0;
}
#else
static bool ImageIsValid(GimpImageRef image) { return image > 0 && gimp_image_is_valid(image); }
static GimpImageRef NoImage(void) { return -1; }
static int32_t ImageWidth(GimpImageRef image) { return gimp_image_width(image); }
static int32_t ImageHeight(GimpImageRef image) { return gimp_image_height(image); }
static std::string ImageFilePath(GimpImageRef image) {
    gchar* path = gimp_image_get_filename(image);
    std::string s = path ? path : "";
    g_free(path);
    return s;
}
static uint64_t ThumbnailHash(GimpImageRef image, GimpDrawableRef drawable, uint64_t h) {
    gint w = kThumbnailSide, ht = kThumbnailSide, bpp = 0;
    guchar* data = drawable > 0 ? gimp_drawable_get_thumbnail_data(drawable, &w, &ht, &bpp)
                                : gimp_image_get_thumbnail_data(image, &w, &ht, &bpp);
    if (!data) return h;
    h = Hash(data, (size_t)w * ht * bpp, h);
    g_free(data);
    return h;
}
static GimpImageRef NewScratchImage(GimpImageRef image) {
    GimpImageBaseType type = gimp_image_base_type(image) == GIMP_GRAY ? GIMP_GRAY : GIMP_RGB;
    return gimp_image_new_with_precision(ImageWidth(image), ImageHeight(image), type, gimp_image_get_precision(image));
}
static GimpDrawableRef LayerFromVisible(GimpImageRef image, GimpImageRef scratch) {
    gint32 layer = gimp_layer_new_from_visible(image, scratch, "Orbisphericon visible");
    if (layer <= 0) return -1;
    if (!gimp_image_insert_layer(scratch, layer, 0, 0)) return -1;
    return layer;
}
static uint32_t ProgressWindow(std::string*) { return (uint32_t)gimp_progress_get_window_handle(); }
#endif

std::string GimpImageTitle(GimpImageRef image) {
    // The file's name, as the user named it: GIMP's own title adds a
    // "[...]" and "(imported)" that tools read as frame numbers.
    std::string path = ImageFilePath(image);
    if (!path.empty()) return path.substr(path.find_last_of('/') + 1);
    std::string title;
    if (gchar* name = gimp_image_get_name(image)) {
        title = name;
        g_free(name);
    }
    title.erase(std::remove_if(title.begin(), title.end(), [](char c) { return c == '[' || c == ']'; }), title.end());
    return title;
}

// ---- The subject: the drawable, or the visible layers merged -----------------------

static double NowSeconds(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

// Asked this often on the preview's idle ticks: a check costs GIMP a thumbnail.
static const double kCheckSeconds = 0.5;

static void DropScratch(GimpFollower* f) {
    if (ImageIsValid(f->scratch)) gimp_image_delete(f->scratch);
    f->scratch = NoImage();
    f->merged = GimpDrawableRef();
}

// The area of the drawable the preview shows: its part under the selection.
// False with the reason when there is none to show.
static bool TakeArea(GimpFollower* f, GimpDrawableRef drawable, std::string* reason) {
    gint x = 0, y = 0, w = 0, h = 0;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) {
        *reason = "The selection does not touch the drawable: there is nothing to preview.";
        return false;
    }
    if (w > SHRT_MAX || h > SHRT_MAX) {
        *reason = "Orbisphericon previews at most 32767 pixels a side; the area to preview is " + std::to_string(w) +
                  " x " + std::to_string(h) + ".";
        return false;
    }
    f->hasSelection = !gimp_selection_is_empty(f->image);
    f->selection = VRect{y, x, y + h, x + w};
    return true;
}

bool GimpOpenSubject(GimpFollower* f, std::string* reason) {
    GimpCloseDrawableSource(&f->source);
    if (!ImageIsValid(f->image)) {
        *reason = "the image was closed";
        return false;
    }
    GimpDrawableRef drawable = f->drawable;
    if (f->visible) {
        DropScratch(f);
        // The canvas as it shows: a layer made from the image's projection,
        // in an image of our own without undo, never shown; the user's image
        // and its history are not touched.
        f->scratch = NewScratchImage(f->image);
        if (ImageIsValid(f->scratch)) {
            gimp_image_undo_disable(f->scratch);
            f->merged = LayerFromVisible(f->image, f->scratch);
        }
        if (!ImageIsValid(f->scratch) || !GimpDrawableIsValid(f->merged)) {
            DropScratch(f);
            *reason = "GIMP gave no picture of the visible layers";
            return false;
        }
        drawable = f->merged;
    } else if (!GimpDrawableIsValid(drawable) || GimpDrawableImageId(drawable) != GimpImageId(f->image)) {
        *reason = "the drawable is no longer in the image (deleted?)";
        return false;
    }
    if (!TakeArea(f, drawable, reason)) return false;
    if (!GimpOpenDrawableSource(f->visible ? f->scratch : f->image, drawable, &f->source, &f->document)) {
        *reason = "GIMP gave no pixels for the drawable";
        return false;
    }
    int64_t w = f->selection.right - f->selection.left, h = f->selection.bottom - f->selection.top;
    // A selection is a part of the drawable as it is: only the whole is
    // placed in its full panorama; the note about its values is said once.
    if (!f->hasSelection) {
        const std::string note = GimpPlaceByGPano(f->image, &f->source, &f->document);
        if (!note.empty() && !f->placementNoted) gimp_message(note.c_str());
        f->placementNoted = true;
        if (f->source.placed) {
            w = f->document.width;
            h = f->document.height;
        }
    }
    const int64_t tw = std::max<guint>(1, std::min<guint>(gimp_tile_width(), SHRT_MAX));
    const int64_t th = std::max<guint>(1, std::min<guint>(gimp_tile_height(), SHRT_MAX));
    f->source.expectedDeliveries = (w + tw - 1) / tw * ((h + th - 1) / th) * HostDocumentColourPlanes(f->document);
    f->signature = GimpSubjectSignature(f);
    f->checkedAt = NowSeconds();
    return true;
}

uint64_t GimpSubjectSignature(const GimpFollower* f) {
    if (!ImageIsValid(f->image)) return 1;
    uint64_t h = 1469598103934665603ull;
    const int32_t figures[] = {ImageWidth(f->image), ImageHeight(f->image), (int32_t)gimp_image_get_precision(f->image)};
    h = Hash(reinterpret_cast<const guint8*>(figures), sizeof figures, h);
    if (f->visible) return ThumbnailHash(f->image, GimpDrawableRef(), h);
    if (!GimpDrawableIsValid(f->drawable)) return 2;
    gint area[4] = {0, 0, 0, 0};
    gimp_drawable_mask_intersect(f->drawable, &area[0], &area[1], &area[2], &area[3]);
    const int32_t size[2] = {GimpDrawableWidth(f->drawable), GimpDrawableHeight(f->drawable)};
    h = Hash(reinterpret_cast<const guint8*>(area), sizeof area, h);
    h = Hash(reinterpret_cast<const guint8*>(size), sizeof size, h);
    return ThumbnailHash(f->image, f->drawable, h);
}

// ---- The re-read suite's callbacks ----------------------------------------------

static bool Changed(void* info, int32_t occasion) {
    GimpFollower* f = static_cast<GimpFollower*>(info);
    if (occasion == kOrbiRereadAsked) return true;
    const double now = NowSeconds();
    if (occasion == kOrbiRereadTick && !f->checkNow && now - f->checkedAt < kCheckSeconds) return false;
    f->checkNow = false;
    f->checkedAt = now;
    const uint64_t signature = GimpSubjectSignature(f);
    if (signature == f->signature) return false;
    f->signature = signature;  // a failing re-read is not repeated until it changes again
    return true;
}

// Where the user looks while editing: GIMP's messages, not the console.
static void SayKept(const std::string& reason) {
    const std::string text = "Orbisphericon: the preview keeps the last picture: " + reason + ".";
    gimp_message(text.c_str());
}

static bool Reopen(void* info, const HostDocument** document, bool* hasSelection, VRect* selection,
                   std::string* reason) {
    GimpFollower* f = static_cast<GimpFollower*>(info);
    if (!GimpOpenSubject(f, reason)) {
        SayKept(*reason);
        return false;
    }
    GimpStartProgress();
    *hasSelection = f->hasSelection;
    *selection = f->selection;
    *document = &f->document;
    return true;
}

static void Ended(void* info, OSErr result, std::string*) {
    GimpFollower* f = static_cast<GimpFollower*>(info);
    if (result != noErr) {
        GimpCloseDrawableSource(&f->source);
        SayKept("it could not be read again (" + std::string(HostResultName(result)) + ")");
    }
    GimpEndProgress();
}

// ---- The view kept per image --------------------------------------------------

// GIMP's folder for the user: views kept as lines "yaw pitch fov rez key",
// the newest first, at most this many.
enum { kMaxKeptViews = 200 };

static std::string ViewsFile(void) { return std::string(gimp_directory()) + "/orbisphericon-views"; }

// By the image's file where it has one (so that the view outlives the
// session); empty otherwise.
static std::string FileViewKey(GimpImageRef image) {
    const std::string path = ImageFilePath(image);
    if (!path.empty() && path.find('\n') == std::string::npos) return "file " + path;
    return "";
}

// By GIMP's process and the image's id: the image in this session, whatever
// file it is saved under meanwhile.
static std::string SessionViewKey(GimpImageRef image) {
    return "image " + std::to_string((long)getppid()) + " " + std::to_string(GimpImageId(image));
}

// Only a regular file is read, opened without waiting: a FIFO or a device
// in its place would hold the plug-in (and GIMP's call) for ever.
static std::vector<std::string> KeptViewLines(void) {
    std::vector<std::string> lines;
    const int fd = open(ViewsFile().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return lines;
    struct stat st;
    FILE* in = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "r") : nullptr;
    if (!in) {
        close(fd);
        return lines;
    }
    char line[PATH_MAX + 128];
    while (fgets(line, sizeof line, in) && lines.size() < kMaxKeptViews) {
        size_t n = strlen(line);
        if (n && line[n - 1] == '\n') line[--n] = 0;
        lines.push_back(line);
    }
    fclose(in);
    return lines;
}

// The view's limits as the preview keeps them: a written value beyond them
// (a hand-edited file, another program's) would leave a view that cannot be
// turned, and be written back.
static const float kPitchLimit = 90.0f, kFieldOfViewMin = 10.0f, kFieldOfViewMax = 140.0f;
static const double kTessellationMin = 4.0, kTessellationMax = 48.0;

static bool BroughtWithinRanges(OrbiPreviewView* v) {
    if (!isfinite(v->yaw) || !isfinite(v->pitch) || !isfinite(v->fieldOfView) || !isfinite(v->tessellation))
        return false;
    v->yaw = (float)fmod((double)v->yaw, 360.0);
    if (v->yaw < 0) v->yaw += 360.0f;
    v->pitch = std::max(-kPitchLimit, std::min(kPitchLimit, v->pitch));
    v->fieldOfView = std::max(kFieldOfViewMin, std::min(kFieldOfViewMax, v->fieldOfView));
    v->tessellation = std::max(kTessellationMin, std::min(kTessellationMax, v->tessellation));
    return true;
}

// The key of a line, after its four numbers, the view brought within its
// ranges; empty when it has none or a number is not finite.
static std::string LineKey(const std::string& line, OrbiPreviewView* view) {
    OrbiPreviewView v = {0, 0, 0, 0};
    int used = 0;
    if (sscanf(line.c_str(), "%f %f %f %lf %n", &v.yaw, &v.pitch, &v.fieldOfView, &v.tessellation, &used) != 4 ||
        used <= 0 || !BroughtWithinRanges(&v))
        return "";
    if (view) *view = v;
    return line.substr((size_t)used);
}

// The image's keys now: it may have been saved under another name since the
// preview opened. The ones taken then once the image is gone.
static void CurrentViewKeys(GimpFollower* f) {
    if (!ImageIsValid(f->image)) return;
    const std::string file = FileViewKey(f->image);
    if (!file.empty()) f->viewKey = file;
}

static int32_t GetStartView(OrbiPreviewView* view) {
    GimpFollower* f = GimpCurrentFollower();
    // The reading is done: GIMP's Cancel would end the plug-in's process
    // (it is killed, no Finish runs), so none is offered while the preview
    // is open; Space or the close box end it.
    GimpEndProgress();
    if (!f) return 0;
    const std::vector<std::string> lines = KeptViewLines();
    // This session's view of the image first, then its file's.
    for (const std::string* key : {&f->sessionKey, &f->viewKey})
        for (const std::string& line : lines)
            if (!key->empty() && LineKey(line, view) == *key) return 1;
    return 0;
}

static void PutLastView(const OrbiPreviewView* view) {
    GimpFollower* f = GimpCurrentFollower();
    if (!f || !view) return;
    CurrentViewKeys(f);
    OrbiPreviewView v = *view;
    if (!BroughtWithinRanges(&v)) return;
    char first[128];
    snprintf(first, sizeof first, "%.4f %.4f %.4f %.1f ", v.yaw, v.pitch, v.fieldOfView, v.tessellation);
    std::vector<std::string> lines = {first + f->sessionKey};
    if (!f->viewKey.empty()) lines.push_back(first + f->viewKey);
    for (const std::string& line : KeptViewLines()) {
        const std::string key = LineKey(line, nullptr);
        if (lines.size() < kMaxKeptViews && key != f->sessionKey && key != f->viewKey) lines.push_back(line);
    }
    // Written beside and renamed over: a preview of another image closed at
    // the same moment loses its view, never the file. Never over anything
    // but a regular file.
    const std::string path = ViewsFile(), temporary = path + "." + std::to_string((long)getpid());
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
    FILE* out = fopen(temporary.c_str(), "w");
    if (!out) return;
    bool ok = true;
    for (const std::string& line : lines) ok = ok && fprintf(out, "%s\n", line.c_str()) > 0;
    ok = fclose(out) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

// ---- One preview per image --------------------------------------------------------

// An abstract socket named for GIMP's process, the image and the entry: the
// first preview holds it; a second one asks it to come to the front.
static sockaddr_un PreviewAddress(const GimpFollower* f, socklen_t* length) {
    sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    const int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "orbisphericon-gimp/%ld/%d/%s", (long)getppid(),
                           (int)GimpImageId(f->image), f->visible ? "visible" : "drawable");
    *length = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + n);
    return a;
}

bool GimpClaimPreview(GimpFollower* f) {
    socklen_t length = 0;
    const sockaddr_un address = PreviewAddress(f, &length);
    f->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (f->listenFd < 0) return true;  // no way to tell: a preview of its own
    if (bind(f->listenFd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(f->listenFd, 4) == 0)
        return true;
    close(f->listenFd);
    f->listenFd = -1;
    if (errno != EADDRINUSE) return true;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    // The name can be taken by anyone: only a listener of our own user is
    // our preview. Another's gets nothing, and this call opens its own.
    struct ucred peer;
    socklen_t size = sizeof peer;
    const bool ours = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
    const bool told = ours && write(fd, "front\n", 6) == 6;
    close(fd);
    return !told;
}

static int32_t WantsFront(void) {
    GimpFollower* f = GimpCurrentFollower();
    if (!f || f->listenFd < 0) return 0;
    int32_t wanted = 0;
    for (int fd; (fd = accept4(f->listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        // Only a process of the same user may ask.
        struct ucred peer;
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid()) wanted = 1;
        close(fd);
    }
    // Chosen again: the user wants the image as it is now too.
    if (wanted) f->checkNow = true;
    return wanted;
}

static uint32_t ParentWindow(void) {
    GimpFollower* f = GimpCurrentFollower();
    return f ? f->parentWindow : 0;
}

static void ViewSaved(const char* path) {
    if (!path) return;
    const std::string text = std::string("Orbisphericon: the view was saved as ") + path;
    // A message said while the plug-in shows a progress goes to the image
    // window's status bar, for a while; the progress (and its Cancel) is
    // there only for that moment.
    GimpStartProgress();
    gimp_message(text.c_str());
    GimpEndProgress();
    printf("%s\n", text.c_str());
}

static const char* ParentWindowHandle(void) {
    GimpFollower* f = GimpCurrentFollower();
    return f && !f->parentHandle.empty() ? f->parentHandle.c_str() : nullptr;
}

static OrbiCompanionSuite2 gCompanion = {{GetStartView, PutLastView, ParentWindow, WantsFront, ViewSaved},
                                         ParentWindowHandle, GimpExtractPreviewView};
static const OrbiLevelSuite1 kLevelSuite = {GimpApplyPreviewLevel};
// ---- State: the run followed ----------------------------------------------------
// The follower of the run in progress (GimpStartFollowing to
// GimpStopFollowing), and whether GIMP's progress is shown for a reading.
static GimpFollower* gCurrent;
static bool gProgressShown;

GimpFollower* GimpCurrentFollower(void) { return gCurrent; }

void GimpStartFollowing(GimpFollower* f, HostRunOptions* options) {
    gCurrent = f;
    f->viewKey = FileViewKey(f->image);
    f->sessionKey = SessionViewKey(f->image);
    f->parentWindow = ProgressWindow(&f->parentHandle);
    // Only a Wayland window can be tied to GIMP's Wayland window: that
    // driver first, even where XWayland's DISPLAY is set too (unless the
    // user named a driver).
    if (!f->parentHandle.empty() && !getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "wayland", 1);
    f->callbacks.changed = Changed;
    f->callbacks.reopen = Reopen;
    f->callbacks.ended = Ended;
    f->callbacks.info = f;
    options->follower = &f->callbacks;
    options->companion = &gCompanion;
    options->windowPlace = HostWindowPlaceSuite(std::string(gimp_directory()) + "/orbisphericon-window-place");
    options->level = &kLevelSuite;
}

void GimpEndProgress(void) {
    if (gProgressShown) gimp_progress_end();
    gProgressShown = false;
}

void GimpStartProgress(void) {
    gimp_progress_init("Orbisphericon 360 Preview");
    gProgressShown = true;
}

void GimpStopFollowing(GimpFollower* f) {
    GimpCloseDrawableSource(&f->source);
    DropScratch(f);
    if (f->listenFd >= 0) close(f->listenFd);
    f->listenFd = -1;
    if (gCurrent == f) gCurrent = nullptr;
}
