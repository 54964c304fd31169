// Writes the end-to-end test's images into a folder: small real files in each
// format and layout the host reads, and one too wide for 16-bit rectangles.
#include <stdio.h>
#include <vips/vips.h>

#include <cstdint>
#include <string>
#include <vector>

// Sample has to match format in size, uint8_t with UCHAR or uint16_t with USHORT, since the
// buffer's byte count is computed from it.
template <typename Sample>
static bool Write(const std::string& path, int width, int height, int bands, VipsBandFormat format,
                  VipsInterpretation interp) {
    std::vector<Sample> samples((size_t)width * height * bands);
    // Multiplicative hashing gives a repeatable, noise-like pattern. The cast keeps only the low
    // bits after the shift, so i = 1 (product 0x9E3779B1) yields 0x9E for 8-bit samples and 0x9E37
    // for 16-bit ones.
    for (size_t i = 0; i < samples.size(); i++) samples[i] = (Sample)(i * 2654435761u >> (sizeof(Sample) == 1 ? 24 : 16));
    VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size() * sizeof(Sample), width, height,
                                                       bands, format);
    if (!image) return false;
    // The constructor takes no interpretation, so it is set here, before saving.
    image->Type = interp;
    // libvips picks the saver from the path's suffix; NULL ends the option list.
    int rc = vips_image_write_to_file(image, path.c_str(), NULL);
    g_object_unref(image);
    if (rc != 0) fprintf(stderr, "write_fixtures: %s: %s", path.c_str(), vips_error_buffer());
    return rc == 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: write_fixtures FOLDER\n");
        return 2;
    }
    if (VIPS_INIT(argv[0])) return 1;
    const std::string dir = argv[1];
    // The && chain stops at the first failed write. Width 40000 exceeds 32767, the signed 16-bit
    // maximum.
    bool ok = Write<uint8_t>(dir + "/gray.png", 64, 32, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W) &&
              Write<uint8_t>(dir + "/rgba.png", 64, 32, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB) &&
              Write<uint16_t>(dir + "/rgb16.tif", 64, 32, 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16) &&
              Write<uint8_t>(dir + "/photo.jpg", 64, 32, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB) &&
              Write<uint8_t>(dir + "/wide.png", 40000, 4, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB) &&
              Write<uint8_t>(dir + "/tall.jpg", 64, 1024, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    // Plain text under an image suffix. The file is created even after an earlier failure, but
    // then stays empty.
    FILE* f = fopen((dir + "/notes.png").c_str(), "w");
    ok = ok && f && fputs("not an image\n", f) >= 0;
    if (f) fclose(f);
    return ok ? 0 : 1;
}
