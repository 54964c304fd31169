// A small OpenEXR writer for the tests (libvips reads the format but does not
// write it): uncompressed float R, G, B, scanline or tiled, one level.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace exr_writer {

inline void Put(std::string* s, const void* p, size_t n) { s->append(static_cast<const char*>(p), n); }
inline void PutI32(std::string* s, int32_t v) { Put(s, &v, 4); }
inline void PutAttribute(std::string* s, const char* name, const char* type, const std::string& value) {
    Put(s, name, strlen(name) + 1);
    Put(s, type, strlen(type) + 1);
    PutI32(s, (int32_t)value.size());
    s->append(value);
}

// rgb: width x height x 3 floats, rows top first. tile 0: scanlines, one a
// block; else tile x tile tiles.
inline std::string Encode(const std::vector<float>& rgb, int32_t width, int32_t height, int32_t tile = 0) {
    std::string s;
    const uint32_t magic = 20000630, version = 2 | (tile ? 0x200 : 0);
    Put(&s, &magic, 4);
    Put(&s, &version, 4);
    std::string channels;
    for (const char* c : {"B", "G", "R"}) {  // in name order
        Put(&channels, c, 2);
        PutI32(&channels, 2);  // FLOAT
        PutI32(&channels, 0);  // pLinear and reserved
        PutI32(&channels, 1);
        PutI32(&channels, 1);
    }
    channels.push_back('\0');
    PutAttribute(&s, "channels", "chlist", channels);
    PutAttribute(&s, "compression", "compression", std::string(1, '\0'));
    std::string box;
    for (int32_t v : {0, 0, width - 1, height - 1}) PutI32(&box, v);
    PutAttribute(&s, "dataWindow", "box2i", box);
    PutAttribute(&s, "displayWindow", "box2i", box);
    PutAttribute(&s, "lineOrder", "lineOrder", std::string(1, '\0'));
    const float one = 1, zero = 0;
    PutAttribute(&s, "pixelAspectRatio", "float", std::string(reinterpret_cast<const char*>(&one), 4));
    std::string centre;
    Put(&centre, &zero, 4);
    Put(&centre, &zero, 4);
    PutAttribute(&s, "screenWindowCenter", "v2f", centre);
    PutAttribute(&s, "screenWindowWidth", "float", std::string(reinterpret_cast<const char*>(&one), 4));
    if (tile) {
        std::string desc;
        PutI32(&desc, tile);
        PutI32(&desc, tile);
        desc.push_back('\0');  // one level, rounded down
        PutAttribute(&s, "tiles", "tiledesc", desc);
    }
    s.push_back('\0');

    // The blocks, then their offsets in front of them.
    std::vector<std::string> blocks;
    auto samples = [&](std::string* b, int32_t y, int32_t x0, int32_t x1) {
        for (int c : {2, 1, 0})
            for (int32_t x = x0; x < x1; x++) Put(b, &rgb[((size_t)y * width + x) * 3 + c], 4);
    };
    if (!tile) {
        for (int32_t y = 0; y < height; y++) {
            std::string b;
            PutI32(&b, y);
            PutI32(&b, width * 12);
            samples(&b, y, 0, width);
            blocks.push_back(b);
        }
    } else {
        for (int32_t ty = 0; ty * tile < height; ty++)
            for (int32_t tx = 0; tx * tile < width; tx++) {
                const int32_t x0 = tx * tile, x1 = std::min(width, x0 + tile);
                const int32_t y0 = ty * tile, y1 = std::min(height, y0 + tile);
                std::string data;
                for (int32_t y = y0; y < y1; y++) samples(&data, y, x0, x1);
                std::string b;
                for (int32_t v : {tx, ty, 0, 0, (int32_t)data.size()}) PutI32(&b, v);
                blocks.push_back(b + data);
            }
    }
    uint64_t at = s.size() + blocks.size() * 8;
    for (const std::string& b : blocks) {
        Put(&s, &at, 8);
        at += b.size();
    }
    for (const std::string& b : blocks) s += b;
    return s;
}

}  // namespace exr_writer
