// The file held open while it is read, and whether it is still the file
// that was opened.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/file/image_file.h"

// Only a regular file is read: a FIFO or a device would never end.
bool OpenRegularFile(const char* path, OpenFile* file, std::string* error) {
    struct stat st;
    if (stat(path, &st) != 0) return Fail(error, path, strerror(errno));
    if (S_ISDIR(st.st_mode)) return Fail(error, path, "is a folder, not an image file");
    if (!S_ISREG(st.st_mode)) return Fail(error, path, "is not a regular file (a FIFO, a device or a socket)");
    // Without blocking, should a FIFO have taken the file's place since.
    file->fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file->fd < 0) return Fail(error, path, strerror(errno));
    if (fstat(file->fd, &file->st) != 0) return Fail(error, path, strerror(errno));
    if (!S_ISREG(file->st.st_mode)) return Fail(error, path, "is not a regular file (a FIFO, a device or a socket)");
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(file->fd);
    struct stat same;
    const bool procNames = stat(byDescriptor.c_str(), &same) == 0 && same.st_dev == file->st.st_dev &&
                           same.st_ino == file->st.st_ino;
    file->loadPath = procNames ? byDescriptor : path;
    return true;
}

// Whether the file is as it was opened: the same size and time of change.
bool FileUnchanged(const OpenFile& file) {
    struct stat now;
    if (fstat(file.fd, &now) != 0) return false;
    return now.st_size == file.st.st_size && now.st_mtim.tv_sec == file.st.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == file.st.st_mtim.tv_nsec;
}

// A libvips message about the file, naming it as the user did.
std::string ShownAs(std::string text, const OpenFile& file, const std::string& path) {
    if (file.loadPath == path) return text;
    for (size_t at; (at = text.find(file.loadPath)) != std::string::npos;) text.replace(at, file.loadPath.size(), path);
    return text;
}

// The file's first bytes, which also shows it can be read at all: the
// system's reason when it cannot.
bool ReadFileHead(int fd, unsigned char* head, size_t size, size_t* got, std::string* why) {
    ssize_t n = pread(fd, head, size, 0);
    if (n < 0) {
        *why = strerror(errno);
        return false;
    }
    *got = (size_t)n;
    return true;
}
