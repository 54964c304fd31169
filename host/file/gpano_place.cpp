// A cropped panorama set where its GPano XMP says it lies in the sphere.
#include <string.h>
#include <vips/vips.h>

#include <string>

#include "host/common/host_common.h"
#include "host/file/image_file.h"

// A cropped panorama whose GPano XMP says where it lies in the sphere is
// set there in its full panorama, the rest empty (zero, and transparent with
// alpha); one that spans the 0/360 seam goes on at the left edge. Values
// that are at odds, or a packet that cannot be parsed, leave the picture as
// it is, with a line in *note. exiv2 reads the packet from the file as GIMP
// does, but for a TIFF, whose one packet libvips has read already: exiv2 maps
// a TIFF into memory, and a file cut short under the mapping would end the
// host on a bus error.
bool PlaceByGPano(const char* path, const OpenFile& file, const char* nickname, VipsRef* ref,
                         std::string* error, std::string* note) {
    std::string packet;
    if (strcmp(nickname, "tiffload") != 0) {
        packet = HostFileXMPPacket(file.loadPath);
    } else if (vips_image_get_typeof(ref->image, VIPS_META_XMP_NAME)) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (vips_image_get_blob(ref->image, VIPS_META_XMP_NAME, &data, &bytes) == 0 && data)
            packet.assign(static_cast<const char*>(data), bytes);
    }
    HostGPanoValues values;
    std::string why;
    if (!HostGPanoOfPacket(packet, &values, &why)) {
        if (note) *note = std::string(path) + ": its XMP cannot be read (" + why + "); shown as it is";
        return true;
    }
    HostPanoPlacement at;
    const HostGPanoResult result = HostGPanoPlacement(
        [&](const char* name, std::string* value) {
            const auto found = values.find(name);
            if (found == values.end()) return false;
            *value = found->second;
            return true;
        },
        ref->image->Xsize, ref->image->Ysize, &at, &why);
    if (result == kHostGPanoIgnored && note)
        *note = std::string(path) + ": its GPano placement is ignored (" + why + "); shown as it is";
    if (result != kHostGPanoPlaced) return true;
    const bool seam = at.left + ref->image->Xsize > at.fullWidth;
    return Step(ref, path, error,
                [&](VipsImage* in, VipsImage** out) {
                    return vips_embed(in, out, seam ? 0 : at.left, at.top, at.fullWidth, at.fullHeight, "extend",
                                      VIPS_EXTEND_BLACK, NULL);
                }) &&
           (!seam ||
            Step(ref, path, error, [&](VipsImage* in, VipsImage** out) { return vips_wrap(in, out, "x", at.left, "y", 0, NULL); }));
}
