// The S key: the frame on screen saved as a PNG in the user's pictures
// folder, named after the document and the time, its path printed.
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <pwd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostcalls/hostcalls.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/png_file.h"
#include "platform/whole_file.h"
#include "render/render.h"
#include "window/window.h"

extern char** environ;

static bool IsFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What `xdg-user-dir PICTURES` prints, without its line end; empty when it
// cannot be run or names no folder of its own (it prints $HOME then).
static std::string XDGPicturesFolder(void) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char name[] = "xdg-user-dir", which[] = "PICTURES";
    char* argv[] = {name, which, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, name, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; spawned == 0 && (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || out.size() > 4096) break;
        out.append(buf, (size_t)n);
    }
    close(fds[0]);
    int status = 0;
    if (spawned != 0) return "";
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    const char* home = getenv("HOME");
    if (home && out == home) return "";
    return out;
}

// The home folder: HOME, else the account's.
static std::string HomeFolder(void) {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    const struct passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// The pictures folder (XDG), else ~/Pictures, else the home folder; never
// the current folder, which in an editor's process is none of the user's
// choosing. Empty when there is no home folder either.
static std::string PicturesFolder(void) {
    std::string folder = XDGPicturesFolder();
    if (IsFolder(folder)) return folder;
    const std::string home = HomeFolder();
    if (!home.empty() && IsFolder(home + "/Pictures")) return home + "/Pictures";
    return IsFolder(home) ? home : "";
}

// The document's title from the host, fit for a file name: no folder
// separators or control characters, no leading dots (no hidden file and no
// way out of the folder), no extension. "Orbisphericon" when the host has none.
static std::string DocumentTitle(void) {
    char title[256] = "";
    if (const OrbiDocumentTitleSuite1* titles = static_cast<const OrbiDocumentTitleSuite1*>(
            AcquireHostSuite(kOrbiDocumentTitleSuiteName, kOrbiDocumentTitleSuiteVersion1))) {
        if (titles->GetDocumentTitle) titles->GetDocumentTitle(title, (int32_t)sizeof title);
        title[sizeof title - 1] = 0;
        ReleaseHostSuite(kOrbiDocumentTitleSuiteName, kOrbiDocumentTitleSuiteVersion1);
    }
    std::string name;
    for (const char* c = title; *c; c++) {
        const unsigned char u = (unsigned char)*c;
        name += (u < 0x20 || u == 0x7F || u == '/') ? '_' : (char)u;
    }
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    size_t start = name.find_first_not_of(". ");
    name = start == std::string::npos ? "" : name.substr(start);
    // Short enough for any file system, cut between UTF-8 characters.
    if (name.size() > 120) {
        size_t cut = 120;
        while (cut > 0 && ((unsigned char)name[cut] & 0xC0) == 0x80) cut--;
        name.resize(cut);
    }
    return name.empty() ? "Orbisphericon" : name;
}

// The picture's name without its extension: the document's title and the time.
static std::string PictureBase(const std::string& folder, const std::string& title) {
    char stamp[32] = "";
    const time_t now = (time_t)(CFAbsoluteTimeGetCurrent() + kCFAbsoluteTimeIntervalSince1970);
    struct tm local;
    if (localtime_r(&now, &local)) strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
    return folder + "/" + title + " " + stamp;
}

// The n-th name tried, numbered when the first is taken.
static std::string PictureName(const std::string& base, int n) {
    return n == 1 ? base + ".png" : base + " (" + std::to_string(n) + ").png";
}

bool SaveViewPicture(void) {
    int32_t width = 0, height = 0;
    OGL_FrameSize(&width, &height);
    if (!gAGLContext || width <= 0 || height <= 0) return false;
    // The frame on screen, drawn once more from the same view and read back
    // before it is shown.
    std::vector<uint8_t> pixels((size_t)width * height * 4);
    OGL_DrawFrame();
    if (!OGL_ReadFrame(width, height, pixels.data())) {
        PlatformLogLine("SaveViewPicture: the frame could not be read");
        return false;
    }

    // Written whole before it has a name, which never is an existing file's.
    const std::string folder = PicturesFolder();
    const std::string base = PictureBase(folder, DocumentTitle());
    std::string path = folder.empty() ? "the picture (no pictures or home folder)" : PictureName(base, 1);
    PlatformWholeFile file;
    if (folder.empty()) file.error = ENOENT;
    bool written = !folder.empty() && PlatformWholeFileBegin(&file, path.c_str()) &&
                   PlatformWritePNGFile(&file, pixels.data(), width, height, width * 4, 4);
    if (written) {
        written = false;
        for (int n = 1; n < 100 && !written; n++) {
            path = PictureName(base, n);
            written = PlatformWholeFileCommit(&file, path.c_str(), false);
            if (!written && file.error != EEXIST) break;
        }
    }
    PlatformWholeFileAbandon(&file);
    if (!written) {
        PlatformLog("SaveViewPicture: %s could not be written: %s\n", path.c_str(), strerror(file.error ? file.error : EEXIST));
    } else {
        PlatformLog("view saved: %s\n", path.c_str());
        OGL_StartSavedSign();
        TellHostViewSaved(path.c_str());
    }
    return written;
}

void SaveView(void) { SaveViewPicture(); }
