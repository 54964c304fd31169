// A file's own reason for failing to load, where its framing shows it: cut
// short, or still being written.
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/file/image_file.h"

// Why a file that failed to load cannot be read, in the file's own terms
// where its framing shows them: a PNG whose chunks, a WebP whose RIFF size or
// a TIFF whose image directory lie beyond its end, or a TIFF that has no
// directory yet (libtiff writes it last). Empty otherwise: the decoder's
// reason stands. Only asked after a failure, so a walk through the PNG's
// chunks costs a good file nothing.
std::string UnfinishedFileReason(const OpenFile& file) {
    struct stat now;
    if (fstat(file.fd, &now) != 0) return std::string();
    const uint64_t size = (uint64_t)now.st_size;
    const std::string endsEarly =
        "the file ends early (" + std::to_string(size) + " bytes): cut short, or still being written";
    unsigned char b[16];
    auto read = [&](uint64_t at, size_t n) { return at + n <= size && pread(file.fd, b, n, (off_t)at) == (ssize_t)n; };
    auto be32 = [&](int at) { return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3]; };
    if (!read(0, size < 16 ? (size_t)size : 16)) return std::string();
    if (size >= 8 && !memcmp(b, "\x89PNG\r\n\x1a\n", 8)) {
        // A damaged length is the decoder's to name; so is a file of a
        // million chunks that all fit.
        uint64_t at = 8;
        for (int chunks = 0; chunks < (1 << 20); chunks++) {
            if (!read(at, 8)) return endsEarly;
            const uint32_t length = be32(0);
            if (length > 0x7FFFFFFFu) return std::string();
            at += 12 + (uint64_t)length;
            if (at > size) return endsEarly;
            if (!memcmp(b + 4, "IEND", 4)) return std::string();
        }
        return std::string();
    }
    if (size >= 4 && (!memcmp(b, "II*\0", 4) || !memcmp(b, "MM\0*", 4) || !memcmp(b, "II+\0", 4) ||
                      !memcmp(b, "MM\0+", 4))) {
        const bool little = b[0] == 'I', big = b[2] == '+' || b[3] == '+';
        auto number = [&](int at, int bytes) {
            uint64_t v = 0;
            for (int i = 0; i < bytes; i++) v |= (uint64_t)b[at + i] << (8 * (little ? i : bytes - 1 - i));
            return v;
        };
        if (size < (big ? 16u : 8u)) return endsEarly;
        const uint64_t directory = big ? number(8, 8) : number(4, 4);
        if (directory == 0) return "the file is being written: its TIFF header points to no image directory yet";
        const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, nextBytes = big ? 8 : 4;
        if (directory > size || !read(directory, (size_t)countBytes)) return endsEarly;
        const uint64_t count = number(0, countBytes);
        if (count > size || directory + countBytes + count * entryBytes + nextBytes > size) return endsEarly;
        return std::string();
    }
    if (size >= 12 && !memcmp(b, "RIFF", 4) && !memcmp(b + 8, "WEBP", 4)) {
        const uint64_t riff = (uint64_t)b[4] | (uint64_t)b[5] << 8 | (uint64_t)b[6] << 16 | (uint64_t)b[7] << 24;
        return 8 + riff > size ? endsEarly : std::string();
    }
    return std::string();
}

// libvips's reason for a failed step on the file, unless the file's own says
// more; libvips's buffer is cleared either way.
std::string FailureReason(const OpenFile& file, const std::string& path) {
    std::string vips = ShownAs(TakeVipsError(), file, path);
    // Some loaders (Radiance's) start with the file's name, which our line has already.
    if (vips.compare(0, path.size() + 2, path + ": ") == 0) vips.erase(0, path.size() + 2);
    const std::string own = UnfinishedFileReason(file);
    return own.empty() ? vips : own;
}
