// The image file followed while its preview is open: inotify on its folder
// sees a save over it (written in place and closed, or written beside and
// renamed over it), and the plug-in reads the new picture through the
// re-read suite. A save is read once its writer has let go of it; a read that
// the file changed under is read again, so that a torn file is never shown.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "host/file/file_host.h"

// Quiet this long after the last event before a save is read: a writer's
// close and rename come together. A writer that keeps the file open without
// closing it is taken as done after the longer wait.
static const double kSettleSeconds = 0.1, kOpenWriterSeconds = 2.0;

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

struct HostFileFollower {
    std::string path;     // as given: what is opened
    std::string name;     // the watched name in its folder
    HostRunOptions run;   // for the memory check of each new picture
    HostImageFile** file = nullptr;
    HostDocument* document = nullptr;
    int fd = -1, watch = -1;
    bool pending = false;  // a change seen and not yet read
    bool writing = false;  // written to and not yet closed
    double lastEventAt = 0;
    FileStamp readStamp;  // the file as it was when last opened
    HostDocumentFollower callbacks;
};

// Takes the events queued for the folder; true when any was about the file.
static bool TakeEvents(HostFileFollower* f) {
    bool any = false;
    alignas(struct inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = read(f->fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + (ssize_t)sizeof(struct inotify_event) <= n;) {
            const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(buf + at);
            at += (ssize_t)sizeof(struct inotify_event) + e->len;
            if (e->len == 0 || f->name != e->name) continue;
            any = true;
            f->pending = true;
            f->lastEventAt = NowSeconds();
            if (e->mask & (IN_MODIFY | IN_CREATE)) f->writing = true;
            if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) f->writing = false;
        }
    }
    return any;
}

static bool Changed(void* info, int32_t occasion) {
    HostFileFollower* f = static_cast<HostFileFollower*>(info);
    TakeEvents(f);
    if (occasion == kOrbiRereadAsked) return true;
    if (!f->pending) return false;
    const double quiet = NowSeconds() - f->lastEventAt;
    return quiet >= (f->writing ? kOpenWriterSeconds : kSettleSeconds);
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
    TakeEvents(f);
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
    if (result == noErr) return;
    if (*f->file && !HostImageFileError(*f->file).empty()) *reason = HostImageFileError(*f->file);
    // Not the run's failure: the last picture stays on screen.
    CloseCurrent(f);
    TakeEvents(f);
    if (f->pending || !SameStamp(f->readStamp, StampOf(f->path))) {
        // Saved over while it was read: read again once the save is done.
        f->pending = true;
        *reason = "the file changed while it was read (" + (reason->empty() ? std::string("no reason given") : *reason) +
                  "); it is read again once the save is complete";
    }
}

HostFileFollower* HostFollowImageFile(const char* path, const HostRunOptions& run, HostImageFile** file,
                                      HostDocument* document, std::string* error) {
    // A link is followed to the file it names: that is what editors save over.
    char real[PATH_MAX];
    std::string target = realpath(path, real) ? real : path;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);

    HostFileFollower* f = new HostFileFollower();
    f->path = path;
    f->name = slash == std::string::npos ? target : target.substr(slash + 1);
    f->run = run;
    f->file = file;
    f->document = document;
    f->readStamp = StampOf(path);
    f->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (f->fd >= 0)
        f->watch = inotify_add_watch(f->fd, folder.c_str(),
                                     IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM);
    if (f->fd < 0 || f->watch < 0) {
        *error = "the folder " + folder + " cannot be watched: " + strerror(errno);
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
