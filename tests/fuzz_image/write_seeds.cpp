// Writes the seed corpus of the image-reading fuzz target: small files in
// each format and layout the host reads, written by libvips.
//   fuzz_image_write_seeds FOLDER
#include <stdio.h>
#include <vips/vips.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/exr_writer.h"

// Makes tiny 8 x 4 images in memory and saves them one by one into the folder named on the command
// line. Pattern and Light build the pixels, Placed may attach metadata on the way, and Save
// encodes and releases the result; SaveExr goes round libvips with the tests' own encoder. A null
// image passes through Placed untouched and becomes a false from Save, so builders need no check
// at the call. gFolder must be set before the first save, since both savers put it in front of the
// file name.
static std::string gFolder;

// A width x height image of bands samples of the format, a pattern in it.
static VipsImage* Pattern(int width, int height, int bands, VipsBandFormat format, VipsInterpretation interp) {
    const size_t bytes = vips_format_sizeof(format);
    std::vector<uint8_t> samples((size_t)width * height * bands * bytes);
    // A multiplicative hash of the index, of which the cast keeps bits 24 to 31: index 1 gives
    // 158, index 2 gives 60. The bytes look scattered, yet each run writes the same ones.
    for (size_t i = 0; i < samples.size(); i++) samples[i] = (uint8_t)(i * 2654435761u >> 24);
    // Hashed bytes read as floats could be NaN, infinite or huge, so float samples are overwritten
    // with 0, 1/7 and so on up to 6/7.
    if (format == VIPS_FORMAT_FLOAT)
        for (size_t i = 0; i < samples.size() / 4; i++) reinterpret_cast<float*>(samples.data())[i] = (i % 7) / 7.0f;
    // The copying constructor is needed because samples is freed on return, while the image is
    // only read later, in Save.
    VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size(), width, height, bands, format);
    if (image) image->Type = interp;
    return image;
}

// The image with a GPano packet placing it in a 16 x 8 panorama.
static VipsImage* Placed(VipsImage* image) {
    // The crop size equals the 8 x 4 picture. Left 12 plus width 8 is 20, past the panorama's 16,
    // so the picture runs 4 columns over the right edge; top 2 plus height 4 stays within 8.
    static const char kPacket[] =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:GPano='http://ns.google.com/photos/1.0/panorama/'"
        " GPano:FullPanoWidthPixels='16' GPano:FullPanoHeightPixels='8' GPano:CroppedAreaImageWidthPixels='8'"
        " GPano:CroppedAreaImageHeightPixels='4' GPano:CroppedAreaLeftPixels='12' GPano:CroppedAreaTopPixels='2'/>"
        "</rdf:RDF></x:xmpmeta>";
    // The length leaves out the literal's closing zero byte, so the stored packet ends with its
    // last tag.
    if (image) vips_image_set_blob_copy(image, VIPS_META_XMP_NAME, kPacket, sizeof kPacket - 1);
    return image;
}

// Linear values, above 1.0 among them.
static VipsImage* Light(int width, int height, int bands) {
    std::vector<float> samples((size_t)width * height * bands);
    // Runs from 0 to 7.5 in steps of 0.75, so index 2 is already 1.5. With four bands the fourth
    // takes such values too.
    for (size_t i = 0; i < samples.size(); i++) samples[i] = (i % 11) * 0.75f;
    VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size() * 4, width, height, bands,
                                                       VIPS_FORMAT_FLOAT);
    if (image) image->Type = bands >= 3 ? VIPS_INTERPRETATION_scRGB : VIPS_INTERPRETATION_B_W;
    return image;
}

// With tile 0 the encoder writes scanlines. Tile 3 cuts 8 x 4 into columns of 3, 3 and 2 and rows
// of 3 and 1, so the edge tiles are smaller than the rest.
static bool SaveExr(const char* name, int tile) {
    std::vector<float> rgb(8 * 4 * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (i % 11) * 0.75f;
    const std::string bytes = exr_writer::Encode(rgb, 8, 4, tile);
    FILE* f = fopen((gFolder + "/" + name).c_str(), "wb");
    const bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) fclose(f);
    return ok;
}

// Takes over the caller's reference and drops it whether or not the write succeeds, so the image
// must not be used afterwards.
static bool Save(VipsImage* image, const char* name, const char* options = "") {
    if (!image) return false;
    // libvips picks the format from the suffix and reads a bracketed tail as saver options, as in
    // "rgb.webp[lossless]"; the tail does not become part of the file's name.
    std::string path = gFolder + "/" + name + options;
    int rc = vips_image_write_to_file(image, path.c_str(), NULL);
    g_object_unref(image);
    if (rc) fprintf(stderr, "%s: %s", name, vips_error_buffer());
    return rc == 0;
}

int main(int argc, char** argv) {
    if (argc != 2 || VIPS_INIT(argv[0])) {
        fprintf(stderr, "usage: fuzz_image_write_seeds FOLDER\n");
        return 2;
    }
    gFolder = argv[1];
    const VipsInterpretation gray = VIPS_INTERPRETATION_B_W, srgb = VIPS_INTERPRETATION_sRGB;
    // The chain stops at the first save that fails, leaving the files already written in place.
    bool ok = Save(Pattern(8, 4, 1, VIPS_FORMAT_UCHAR, gray), "gray.png") &&
              Save(Pattern(8, 4, 2, VIPS_FORMAT_UCHAR, gray), "gray-alpha.png") &&
              Save(Pattern(8, 4, 3, VIPS_FORMAT_UCHAR, srgb), "rgb.png") &&
              Save(Pattern(8, 4, 4, VIPS_FORMAT_UCHAR, srgb), "rgba-interlaced.png", "[interlace]") &&
              Save(Pattern(8, 4, 3, VIPS_FORMAT_UCHAR, srgb), "palette.png", "[palette]") &&
              Save(Pattern(8, 4, 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16), "rgb16.png") &&
              Save(Pattern(8, 4, 3, VIPS_FORMAT_UCHAR, srgb), "rgb.jpg") &&
              Save(Pattern(8, 4, 1, VIPS_FORMAT_UCHAR, gray), "gray-progressive.jpg", "[interlace]") &&
              Save(Pattern(8, 4, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK), "cmyk.jpg") &&
              Save(Pattern(8, 4, 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16), "rgb16.tif") &&
              Save(Pattern(8, 4, 4, VIPS_FORMAT_UCHAR, srgb), "rgba-tiled.tif", "[tile,tile-width=16,tile-height=16]") &&
              Save(Pattern(8, 4, 1, VIPS_FORMAT_FLOAT, gray), "gray-float.tif") &&
              Save(Pattern(8, 4, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK), "cmyk.tif") &&
              Save(Pattern(8, 4, 3, VIPS_FORMAT_UCHAR, srgb), "rgb-deflate.tif", "[compression=deflate]") &&
              Save(Pattern(8, 4, 3, VIPS_FORMAT_UCHAR, srgb), "rgb.webp", "[lossless]") &&
              Save(Pattern(8, 4, 4, VIPS_FORMAT_UCHAR, srgb), "rgba.webp") &&
              Save(Placed(Pattern(8, 4, 3, VIPS_FORMAT_UCHAR, srgb)), "gpano.png") &&
              Save(Placed(Pattern(8, 4, 3, VIPS_FORMAT_UCHAR, srgb)), "gpano.jpg") &&
              Save(Placed(Pattern(8, 4, 4, VIPS_FORMAT_UCHAR, srgb)), "gpano.webp", "[lossless]") &&
              Save(Placed(Pattern(8, 4, 3, VIPS_FORMAT_UCHAR, srgb)), "gpano.tif") &&
              Save(Light(8, 4, 3), "rgb.hdr") && Save(Light(8, 4, 3), "rgb-float.tif") &&
              Save(Light(8, 4, 4), "rgba-float-tiled.tif", "[tile,tile-width=16,tile-height=16]") &&
              SaveExr("rgb.exr", 0) && SaveExr("rgb-tiled.exr", 3);
    return ok ? 0 : 1;
}
