// The image file followed while its preview is open: inotify on its folder
// sees a save over it (written in place and closed, or written beside and
// renamed over it), and the plug-in reads the new picture through the
// re-read suite. A save is read once its writer has let go of it; a read that
// the file changed under is read again, so that a torn file is never shown.
#include <errno.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/file/file_host.h"

// Quiet this long after the last event before a save is read: a writer's
// close and rename come together. A writer that keeps the file open without
// closing it is taken as done after the longer wait. Saves that keep coming
// (each restarting the quiet) are read at least this often, each one once its
// writer has closed it.
static const double kSettleSeconds = 0.1, kOpenWriterSeconds = 2.0, kStormSeconds = 0.5;
// Links followed from the path given before the rest is taken as it is.
enum { kMostLinks = 8 };

static double NowSeconds(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0};
};

static FileStamp StampOf(const std::string& path) {
    FileStamp s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    return s;
}

static bool SameStamp(const FileStamp& a, const FileStamp& b) {
    return a.exists == b.exists && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// A name watched in its folder: the path given, and each link it leads
// through to the file.
struct WatchedName {
    std::string folder, name;
    int watch = -1;
    bool file = false;  // the last: the picture's own name, the others are links
};

struct HostFileFollower {
    std::string path;     // as given: what is opened, and what is followed
    HostRunOptions run;   // for the memory check of each new picture
    HostImageFile** file = nullptr;
    HostDocument* document = nullptr;
    int fd = -1;
    std::vector<WatchedName> names;
    bool rewatch = false;  // a folder or link on the way changed, or events were lost
    bool stopped = false;  // a folder could not be watched: said once, followed no more
    bool pending = false;  // a change seen and not yet read
    bool writing = false;  // written to and not yet closed
    double firstEventAt = 0, lastEventAt = 0;
    FileStamp readStamp;  // the file as it was when last opened
    unsigned servedExposure = 0;  // the exposure it was last served through
    HostDocumentFollower callbacks;
};

static void SplitPath(const std::string& path, std::string* folder, std::string* name) {
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

static const uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Watches the folders of the path given and of each link on from it, as they
// are now: a folder made again or a link pointed elsewhere is watched anew.
// False with the reason when a folder that is there cannot be watched; a
// folder not there (yet) is tried again on the next tick.
static bool WatchNames(HostFileFollower* f, std::string* error) {
    std::vector<WatchedName> names;
    std::string at = f->path;
    f->rewatch = false;
    for (int links = 0;; links++) {
        WatchedName n;
        SplitPath(at, &n.folder, &n.name);
        n.watch = inotify_add_watch(f->fd, n.folder.c_str(), kWatchMask);
        if (n.watch < 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                *error = "the folder " + n.folder + " cannot be watched: " + strerror(errno);
                return false;
            }
            f->rewatch = true;
            break;
        }
        char target[PATH_MAX];
        const ssize_t length = links < kMostLinks ? readlink(at.c_str(), target, sizeof target - 1) : -1;
        n.file = length <= 0;
        names.push_back(n);
        if (n.file) break;
        target[length] = 0;
        at = target[0] == '/' ? std::string(target) : n.folder + "/" + target;
    }
    // Watches no name needs any more go; one folder may hold several names.
    for (const WatchedName& old : f->names) {
        bool kept = false;
        for (const WatchedName& n : names) kept = kept || n.watch == old.watch;
        if (!kept) inotify_rm_watch(f->fd, old.watch);
    }
    f->names = names;
    return true;
}

static void NoteChange(HostFileFollower* f) {
    const double now = NowSeconds();
    if (!f->pending) f->firstEventAt = now;
    f->pending = true;
    f->lastEventAt = now;
}

// Takes the events queued for the folders; what they say about the file is
// noted in f.
static void TakeEvents(HostFileFollower* f) {
    alignas(struct inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = read(f->fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + (ssize_t)sizeof(struct inotify_event) <= n;) {
            const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(buf + at);
            at += (ssize_t)sizeof(struct inotify_event) + e->len;
            // Events were dropped: what the file is now tells (below).
            if (e->mask & IN_Q_OVERFLOW) f->rewatch = true;
            for (const WatchedName& w : f->names) {
                if (e->wd != w.watch) continue;
                // The folder itself went (deleted or renamed): its watch
                // would follow it elsewhere or end.
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    f->rewatch = true;
                    NoteChange(f);
                    continue;
                }
                if (e->len == 0 || w.name != e->name) continue;
                NoteChange(f);
                if (!w.file) {
                    f->rewatch = true;  // a link on the way points elsewhere now
                    continue;
                }
                if (e->mask & (IN_MODIFY | IN_CREATE)) f->writing = true;
                if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) f->writing = false;
            }
        }
    }
}

// Events and the watches brought up to date: after lost events or a folder
// watched anew, the file as it is now against the file last read.
static void Follow(HostFileFollower* f) {
    if (f->stopped) return;
    TakeEvents(f);
    if (!f->rewatch) return;
    std::string error;
    if (!WatchNames(f, &error)) {
        f->stopped = true;
        fprintf(stderr, "orbisphericon: %s; the preview no longer follows %s\n", error.c_str(), f->path.c_str());
        return;
    }
    if (!SameStamp(f->readStamp, StampOf(f->path)) && !f->pending) NoteChange(f);
}

static bool Changed(void* info, int32_t occasion) {
    HostFileFollower* f = static_cast<HostFileFollower*>(info);
    Follow(f);
    if (occasion == kOrbiRereadAsked) return true;
    if (!f->pending) return false;
    const double now = NowSeconds();
    if (now - f->lastEventAt >= (f->writing ? kOpenWriterSeconds : kSettleSeconds)) return true;
    return !f->writing && now - f->firstEventAt >= kStormSeconds;
}

// Whether the whole decoded picture and the plug-in's composite fit in half
// the memory free now, leaving the rest to the atlas and the textures.
static bool DecodeAheadFits(const HostDocument& document, const HostRunOptions& run) {
    const uint64_t picture = (uint64_t)document.width * document.height * document.planes * (document.depth / 8);
    return HostCheckMemory(document, run, picture, std::max<uint64_t>(1, HostMemoryAvailable() / 2)).empty();
}

bool HostOpenImageForRun(const char* path, const HostRunOptions& run, HostImageFile** file, HostDocument* document,
                         std::string* error) {
    *file = HostOpenImageFile(path, document, error);
    // The run starts from the header. Where the decoded picture fits beside
    // the composite in half the free memory, a thread of ours decodes it once
    // while the plug-in reads; else the rows are read as the plug-in asks for
    // them, a strip at a time, and each plane decodes the file again: slower,
    // but the picture is never whole.
    if (!*file || (DecodeAheadFits(*document, run) && !HostDecodeImageFileAhead(*file, error))) {
        HostCloseImageFile(*file);
        *file = nullptr;
        return false;
    }
    return true;
}

static OSErr NoPicture(void*, const VRect&, int32_t, int32_t, uint8_t*, size_t) { return kHostIOErr; }

// The last picture's file, closed: nothing reads it once a re-read begins.
static void CloseCurrent(HostFileFollower* f) {
    HostCloseImageFile(*f->file);
    *f->file = nullptr;
    *f->document = HostDocument();
    f->document->copyRect = NoPicture;
}

static bool Reopen(void* info, const HostDocument** document, bool*, VRect*, std::string* reason) {
    HostFileFollower* f = static_cast<HostFileFollower*>(info);
    Follow(f);
    // Only the exposure changed: the picture held is served again through it.
    if (f->servedExposure != HostExposureGeneration() && !f->pending && *f->file &&
        HostImageFileError(*f->file).empty() && SameStamp(f->readStamp, StampOf(f->path))) {
        f->servedExposure = HostExposureGeneration();
        *document = f->document;
        return true;
    }
    f->servedExposure = HostExposureGeneration();
    f->pending = false;
    f->writing = false;
    CloseCurrent(f);
    f->readStamp = StampOf(f->path);
    HostImageFile* file = nullptr;
    HostDocument opened;
    if (!HostOpenImageForRun(f->path.c_str(), f->run, &file, &opened, reason)) return false;
    const std::string problem = HostCheckMemory(opened, f->run, HostImageFileHeldBytes(file, f->run.tileHeight));
    if (!problem.empty()) {
        HostCloseImageFile(file);
        *reason = problem;
        return false;
    }
    *f->file = file;
    *f->document = opened;
    *document = f->document;
    return true;
}

static void Ended(void* info, OSErr result, std::string* reason) {
    HostFileFollower* f = static_cast<HostFileFollower*>(info);
    // The last picture's decoding and the plug-in's composite are freed by
    // now: their pages go back to the system, not kept for the next.
    malloc_trim(0);
    if (result == noErr) return;
    if (*f->file && !HostImageFileError(*f->file).empty()) *reason = HostImageFileError(*f->file);
    // Not the run's failure: the last picture stays on screen.
    CloseCurrent(f);
    Follow(f);
    if (f->pending || !SameStamp(f->readStamp, StampOf(f->path))) {
        // Saved over while it was read: read again once the save is done.
        f->pending = false;
        NoteChange(f);
        *reason = "the file changed while it was read (" + (reason->empty() ? std::string("no reason given") : *reason) +
                  "); it is read again once the save is complete";
    }
}

HostFileFollower* HostFollowImageFile(const char* path, const HostRunOptions& run, HostImageFile** file,
                                      HostDocument* document, std::string* error) {
    HostFileFollower* f = new HostFileFollower();
    f->path = path;
    f->run = run;
    f->file = file;
    f->document = document;
    f->readStamp = StampOf(path);
    f->servedExposure = HostExposureGeneration();
    f->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (f->fd < 0) *error = std::string("the file cannot be watched: ") + strerror(errno);
    if (f->fd < 0 || !WatchNames(f, error)) {
        HostStopFollowing(f);
        return nullptr;
    }
    f->callbacks.changed = Changed;
    f->callbacks.reopen = Reopen;
    f->callbacks.ended = Ended;
    f->callbacks.info = f;
    return f;
}

const HostDocumentFollower* HostFileFollowerCallbacks(HostFileFollower* follower) {
    return follower ? &follower->callbacks : nullptr;
}

void HostStopFollowing(HostFileFollower* f) {
    if (!f) return;
    if (f->fd >= 0) close(f->fd);
    delete f;
}
