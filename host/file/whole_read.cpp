// An image file read whole into memory.
#include <string.h>
#include <vips/vips.h>

#include <new>
#include <string>
#include <vector>

#include "host/file/image_file.h"

bool ReadImageFile(const char* path, HostImage* image, std::string* error) {
    *image = HostImage();
    OpenFile file;
    if (!OpenRegularFile(path, &file, error)) return false;
    VipsRef ref;
    std::string note;
    if (!OpenPipelineShown(path, file, &ref, error, nullptr, &note)) return false;
    NoteLine(note);

    image->width = ref.image->Xsize;
    image->height = ref.image->Ysize;
    image->channels = ref.image->Bands;
    const int32_t depth = SampleDepthOf(ref.image->BandFmt);
    image->depth = ServedDepth(depth);
    size_t bytes = HostImageRowBytes(*image) * (size_t)image->height;
    // Float samples are decoded beside, then served through the exposure.
    std::vector<uint8_t> decoded;
    const size_t decodedBytes = bytes * (depth / image->depth);
    if (decodedBytes > ImageByteLimit()) {
        *image = HostImage();
        return Fail(error, path, "not enough memory for a " + std::to_string(ref.image->Xsize) + " x " +
                                     std::to_string(ref.image->Ysize) + " image");
    }
    try {
        image->pixels.resize(bytes);
        if (depth == 32) decoded.resize(decodedBytes);
    } catch (const std::bad_alloc&) {
        *image = HostImage();
        return Fail(error, path, "not enough memory for a " + std::to_string(ref.image->Xsize) + " x " +
                                     std::to_string(ref.image->Ysize) + " image");
    }

    // Decode straight into our buffer. libvips 8.14's worker pool can lose a
    // loader's failure (about one cut-short PNG in a hundred came back done,
    // its rows never written), but not its message: a write said to be done
    // while an error was recorded failed.
    uint8_t* into = depth == 32 ? decoded.data() : image->pixels.data();
    VipsImage* memory = vips_image_new_from_memory(into, decodedBytes, image->width, image->height,
                                                   image->channels, ref.image->BandFmt);
    vips_error_clear();
    bool written = memory && vips_image_write(ref.image, memory) == 0 && !vips_error_buffer()[0];
    if (memory) g_object_unref(memory);
    if (!written) {
        std::string why = FailureReason(file, path);
        *image = HostImage();
        return Fail(error, path, why);
    }

    if (depth == 32)
        ServePlanes(decoded.data(), HostImageRowBytes(*image) * 4, image->channels, depth, image->width, image->height,
                    0, image->channels, image->pixels.data(), HostImageRowBytes(*image));
    if (image->depth == 16) MapSamplesToEditor(reinterpret_cast<uint16_t*>(image->pixels.data()), bytes / 2);
    return true;
}
