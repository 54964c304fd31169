// Fuzz target: the file host's reading of an XMP packet for its GPano
// placement, as exiv2 parses it and the placement rules take it. A packet
// either gives GPano values or fails with exiv2's reason in one line and no
// values; the values either place the picture within a full panorama of 1 to
// 32767 pixels a side, twice as wide as high, or are ignored with a reason
// in one line. The picture's size is the crop the packet claims where it is
// a number (else 400 x 200), so that most packets reach the placement.
#include <stdlib.h>

#include <string>

#include "host/common/host_common.h"
#include "host/file/file_host.h"

static bool OneLine(const std::string& why) { return !why.empty() && why.find_first_of("\r\n") == std::string::npos; }

static int32_t ClaimedSide(const HostGPanoValues& values, const char* name, int32_t otherwise) {
    const auto found = values.find(name);
    long side = 0;
    if (found == values.end() || !HostParseInt(found->second.c_str(), 1, 32767, &side)) return otherwise;
    return (int32_t)side;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string packet(reinterpret_cast<const char*>(data), size);
    HostGPanoValues values;
    std::string why;
    if (!HostGPanoOfPacket(packet, &values, &why)) {
        if (!OneLine(why) || !values.empty()) abort();
        return 0;
    }
    const int32_t width = ClaimedSide(values, "CroppedAreaImageWidthPixels", 400);
    const int32_t height = ClaimedSide(values, "CroppedAreaImageHeightPixels", 200);
    HostPanoPlacement at;
    why.clear();
    const HostGPanoResult result = HostGPanoPlacement(
        [&](const char* name, std::string* value) {
            const auto found = values.find(name);
            if (found == values.end()) return false;
            *value = found->second;
            return true;
        },
        width, height, &at, &why);
    switch (result) {
        case kHostGPanoNone:
            if (!why.empty()) abort();
            break;
        case kHostGPanoIgnored:
            if (!OneLine(why)) abort();
            break;
        case kHostGPanoPlaced:
            if (at.fullWidth < 1 || at.fullHeight < 1 || at.fullWidth > 32767 || at.fullHeight > 32767) abort();
            if (at.fullWidth < 2 * at.fullHeight - 1 || at.fullWidth > 2 * at.fullHeight + 1) abort();
            if (at.left < 0 || at.left >= at.fullWidth || at.top < 0 || width > at.fullWidth ||
                at.top + height > at.fullHeight)
                abort();
            if (at.fullWidth == width && at.fullHeight == height) abort();  // the whole sphere is no placement
            break;
    }
    return 0;
}
