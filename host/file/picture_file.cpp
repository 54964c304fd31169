// The PNG files the host writes (--render, --test-card): encoded row by row
// from the pixels given, into a file that takes its name only once complete.
#include <string.h>
#include <sys/stat.h>

#include "host/file/file_host.h"
#include "platform/png_file.h"
#include "platform/whole_file.h"

static bool Failed(std::string* error, const char* path, int why) {
    *error = std::string(path) + ": " + strerror(why);
    return false;
}

bool HostWritePictureFile(const char* path, const uint8_t* rgb, int32_t width, int32_t height, int32_t rowBytes,
                          std::string* error) {
    PlatformWholeFile file;
    if (PlatformWholeFileBegin(&file, path) && PlatformWritePNGFile(&file, rgb, width, height, rowBytes, 3) &&
        PlatformWholeFileCommit(&file, nullptr, true))
        return true;
    PlatformWholeFileAbandon(&file);
    return Failed(error, path, file.error);
}

bool HostWritePictureStream(int fd, const char* name, const uint8_t* rgb, int32_t width, int32_t height,
                            int32_t rowBytes, std::string* error) {
    PlatformWholeFile stream;
    stream.fd = fd;
    stream.inPlace = true;
    return PlatformWritePNGFile(&stream, rgb, width, height, rowBytes, 3) || Failed(error, name, stream.error);
}

bool WritePNGFile(const char* path, const HostImage& image, std::string* error) {
    if (image.depth != 8 || image.channels != 3) {
        *error = std::string(path) + ": only 8-bit RGB images are written";
        return false;
    }
    return HostWritePictureFile(path, image.pixels.data(), image.width, image.height, (int32_t)HostImageRowBytes(image),
                                error);
}

bool HostCanWritePictureFile(const char* path, std::string* error) {
    // A FIFO would wait for its reader here: it is opened when written to.
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
    PlatformWholeFile file;
    const bool can = PlatformWholeFileBegin(&file, path);
    PlatformWholeFileAbandon(&file);
    return can || Failed(error, path, file.error);
}

bool HostSameFile(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
