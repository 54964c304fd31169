#include "whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string ByDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

static bool Failed(PlatformWholeFile* file, int error) {
    if (!file->error) file->error = error ? error : EIO;
    return false;
}

// The mode a new file would get: 0666 less the umask.
static mode_t NewFileMode(void) {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool PlatformWholeFileBegin(PlatformWholeFile* file, const char* path) {
    *file = PlatformWholeFile();
    if (!path || !*path) return Failed(file, ENOENT);
    file->path = path;
    // Through a link: the file it leads to is the one replaced, the link stays.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!realpath(path, resolved)) return Failed(file, errno);
        file->path = resolved;
    }
    mode_t mode = NewFileMode();
    if (stat(file->path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Failed(file, EISDIR);
        if (!S_ISREG(st.st_mode)) {
            // /dev/null, a FIFO a reader waits on: there is nothing to replace.
            file->inPlace = true;
            file->fd = open(file->path.c_str(), O_WRONLY | O_CLOEXEC);
            return file->fd >= 0 || Failed(file, errno);
        }
        // What could not be opened for writing is not replaced either.
        if (access(file->path.c_str(), W_OK) != 0) return Failed(file, errno);
        mode = st.st_mode & 07777;
    }
    const std::string folder = FolderOf(file->path);
    // No name at all while it is written: a kill leaves nothing.
    file->fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    struct stat named;
    if (file->fd >= 0 && stat(ByDescriptor(file->fd).c_str(), &named) != 0) {
        close(file->fd);  // it could not be given a name later
        file->fd = -1;
    }
    if (file->fd < 0) {
        const size_t slash = file->path.rfind('/');
        file->temp = folder + "/." + file->path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
        file->fd = mkostemp(&file->temp[0], O_CLOEXEC);
        if (file->fd < 0) {
            file->temp.clear();
            return Failed(file, errno);
        }
    }
    if (fchmod(file->fd, mode) != 0) {
        const int error = errno;
        PlatformWholeFileAbandon(file);
        return Failed(file, error);
    }
    return true;
}

bool PlatformWholeFileWrite(PlatformWholeFile* file, const void* bytes, size_t size) {
    if (file->error || file->fd < 0) return Failed(file, EBADF);
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = write(file->fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Failed(file, n < 0 ? errno : ENOSPC);
        p += n;
        size -= (size_t)n;
    }
    return true;
}

// A free hidden name beside path for the finished file; empty when none.
static std::string LinkBeside(int fd, const std::string& path) {
    const std::string from = ByDescriptor(fd);
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, ".%06x", (unsigned)(random() & 0xFFFFFF));
        const size_t slash = path.rfind('/');
        const std::string temp = FolderOf(path) + "/." + path.substr(slash == std::string::npos ? 0 : slash + 1) + suffix;
        if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return temp;
        if (errno != EEXIST) break;
    }
    return "";
}

bool PlatformWholeFileCommit(PlatformWholeFile* file, const char* path, bool replace) {
    const std::string target = path ? path : file->path;
    if (file->error == EEXIST) file->error = 0;  // the name taken last time
    if (file->error || file->fd < 0) {
        PlatformWholeFileAbandon(file);
        return Failed(file, EBADF);
    }
    if (file->inPlace) {
        const int rc = close(file->fd);
        file->fd = -1;
        return rc == 0 || Failed(file, errno);
    }
    // On the disk before it has the name: a crash leaves the old file or the new.
    if (fsync(file->fd) != 0) {
        const int error = errno;
        PlatformWholeFileAbandon(file);
        return Failed(file, error);
    }
    int rc = 0;
    if (file->temp.empty() && !replace) {
        rc = linkat(AT_FDCWD, ByDescriptor(file->fd).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
    } else {
        if (file->temp.empty()) {
            file->temp = LinkBeside(file->fd, target);
            if (file->temp.empty()) {
                const int error = errno;
                PlatformWholeFileAbandon(file);
                return Failed(file, error);
            }
        }
        if (replace) {
            rc = rename(file->temp.c_str(), target.c_str());
        } else {
            rc = renameat2(AT_FDCWD, file->temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
            // A file system without it: a second name, then the hidden one dropped.
            if (rc != 0 && errno == EINVAL && (rc = link(file->temp.c_str(), target.c_str())) == 0)
                unlink(file->temp.c_str());
        }
        if (rc == 0) file->temp.clear();
    }
    if (rc != 0) {
        const int error = errno;
        if (error == EEXIST && !replace) {
            file->error = EEXIST;  // kept for another name
            return false;
        }
        PlatformWholeFileAbandon(file);
        return Failed(file, error);
    }
    rc = close(file->fd);
    file->fd = -1;
    return rc == 0 || Failed(file, errno);
}

void PlatformWholeFileAbandon(PlatformWholeFile* file) {
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
    if (!file->temp.empty()) unlink(file->temp.c_str());
    file->temp.clear();
}
