// The formats we do not read, named from their first bytes.
#include <ctype.h>
#include <stddef.h>

#include <string>

#include "host/file/image_file.h"

// The common name of a format we do not read, from the file's first bytes,
// or null. libvips keeps most of these loaders shut (or has none), so it
// could not name them.
const char* UnsupportedFormatName(const unsigned char* b, size_t n) {
    struct Magic {
        std::string bytes;
        const char* name;
    };
    static const Magic kMagic[] = {
        {"GIF87a", "GIF"},
        {"GIF89a", "GIF"},
        {"%PDF", "PDF"},
        {std::string("\x00\x00\x00\x0cjP  ", 8), "JPEG 2000"},
        {"\xff\x4f\xff\x51", "JPEG 2000"},
        {"\xff\x0a", "JPEG XL"},
        {std::string("\x00\x00\x00\x0cJXL ", 8), "JPEG XL"},
        {"SIMPLE  =", "FITS"},
        {"8BPS", "Photoshop (PSD)"},
        {std::string("\x00\x00\x01\x00", 4), "ICO"},
    };
    const std::string head(reinterpret_cast<const char*>(b), n);
    for (const Magic& m : kMagic)
        if (head.compare(0, m.bytes.size(), m.bytes) == 0) return m.name;
    // "BM", the file size, then two reserved words that are zero.
    if (n >= 26 && head.compare(0, 2, "BM") == 0 && head.compare(6, 4, std::string(4, '\0')) == 0) return "BMP";
    if (n >= 12 && head.compare(4, 4, "ftyp") == 0) {
        const std::string brand = head.substr(8, 4);
        if (brand == "avif" || brand == "avis") return "AVIF";
        for (const char* heif : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
            if (brand == heif) return "HEIF";
    }
    if (n >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' && n > 2 && isspace(b[2])) return "PNM";
    if (head.find("<svg") != std::string::npos) return "SVG";
    return nullptr;
}
