// The retoucher's round trip in GIMP: a view of the drawable taken out as an
// image of its own (the untouched view kept in a hidden, locked bottom
// layer, the view and its source noted in a parasite), and the edited view
// put back into the source drawable as one undo step, changing only what was
// edited (host/remap's put-back). Samples stay in the drawable's precision.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/gimp/gimp_host.h"
#include "host/remap/held_image.h"

// ---- What differs between the two libgimp APIs, for this file -------------------

#if GIMP_MAJOR_VERSION >= 3
static bool ImageIsValid(GimpImageRef image) { return image && gimp_image_is_valid(image); }
static GimpImageRef NoImage(void) { return nullptr; }
static GimpDrawableRef NoDrawable(void) { return nullptr; }
static GimpImageRef ImageById(int32_t id) { return gimp_image_get_by_id(id); }
static GimpDrawableRef DrawableById(int32_t id) {
    GimpItem* item = gimp_item_get_by_id(id);
    return item && GIMP_IS_DRAWABLE(item) ? GIMP_DRAWABLE(item) : nullptr;
}
static int32_t DrawableId(GimpDrawableRef d) { return gimp_item_get_id(GIMP_ITEM(d)); }
static GimpDrawableRef NewLayer(GimpImageRef image, const char* name, int32_t w, int32_t h, GimpImageType type) {
    GimpLayer* layer = gimp_layer_new(image, name, w, h, type, 100.0, GIMP_LAYER_MODE_NORMAL);
    if (!layer || !gimp_image_insert_layer(image, layer, nullptr, 0)) return nullptr;
    return GIMP_DRAWABLE(layer);
}
static GimpDrawableRef VisibleLayer(GimpImageRef image, GimpImageRef scratch) {
    GimpLayer* layer = gimp_layer_new_from_visible(image, scratch, "Orbisphericon edited view");
    if (!layer || !gimp_image_insert_layer(scratch, layer, nullptr, 0)) return nullptr;
    return GIMP_DRAWABLE(layer);
}
static GimpDrawableRef LayerByTattoo(GimpImageRef image, guint tattoo) {
    GimpLayer* layer = gimp_image_get_layer_by_tattoo(image, tattoo);
    return layer ? GIMP_DRAWABLE(layer) : nullptr;
}
static guint Tattoo(GimpDrawableRef d) { return gimp_item_get_tattoo(GIMP_ITEM(d)); }
static void HideAndLock(GimpDrawableRef d) {
    gimp_item_set_visible(GIMP_ITEM(d), FALSE);
    gimp_item_set_lock_content(GIMP_ITEM(d), TRUE);
    gimp_item_set_lock_position(GIMP_ITEM(d), TRUE);
}
static std::string ParasiteText(GimpParasite* p) {
    guint32 size = 0;
    const char* data = static_cast<const char*>(gimp_parasite_get_data(p, &size));
    return data ? std::string(data, strnlen(data, size)) : "";
}
static void SetImageFile(GimpImageRef image, const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gimp_image_set_file(image, file);
    g_object_unref(file);
}
static void ShowImage(GimpImageRef image) { gimp_display_new(image); }
// A picture opened from a file other than XCF has its file as the imported one.
static std::string DocumentName(GimpImageRef image) {
    if (GFile* file = gimp_image_get_imported_file(image)) {
        gchar* name = g_file_get_basename(file);
        const std::string s = name ? name : "";
        g_free(name);
        g_object_unref(file);
        if (!s.empty()) return s;
    }
    return GimpImageTitle(image);
}
#else
static bool ImageIsValid(GimpImageRef image) { return image > 0 && gimp_image_is_valid(image); }
static GimpImageRef NoImage(void) { return -1; }
static GimpDrawableRef NoDrawable(void) { return -1; }
static GimpImageRef ImageById(int32_t id) { return id; }
static GimpDrawableRef DrawableById(int32_t id) { return gimp_item_is_valid(id) && gimp_item_is_drawable(id) ? id : -1; }
static int32_t DrawableId(GimpDrawableRef d) { return d; }
static GimpDrawableRef NewLayer(GimpImageRef image, const char* name, int32_t w, int32_t h, GimpImageType type) {
    gint32 layer = gimp_layer_new(image, name, w, h, type, 100.0, GIMP_LAYER_MODE_NORMAL);
    if (layer <= 0 || !gimp_image_insert_layer(image, layer, 0, 0)) return -1;
    return layer;
}
static GimpDrawableRef VisibleLayer(GimpImageRef image, GimpImageRef scratch) {
    gint32 layer = gimp_layer_new_from_visible(image, scratch, "Orbisphericon edited view");
    if (layer <= 0 || !gimp_image_insert_layer(scratch, layer, 0, 0)) return -1;
    return layer;
}
static GimpDrawableRef LayerByTattoo(GimpImageRef image, guint tattoo) {
    gint32 layer = gimp_image_get_layer_by_tattoo(image, tattoo);
    return layer > 0 ? layer : -1;
}
static guint Tattoo(GimpDrawableRef d) { return gimp_item_get_tattoo(d); }
static void HideAndLock(GimpDrawableRef d) {
    gimp_item_set_visible(d, FALSE);
    gimp_item_set_lock_content(d, TRUE);
    gimp_item_set_lock_position(d, TRUE);
}
static std::string ParasiteText(GimpParasite* p) {
    const char* data = static_cast<const char*>(gimp_parasite_data(p));
    return data ? std::string(data, strnlen(data, gimp_parasite_data_size(p))) : "";
}
static void SetImageFile(GimpImageRef image, const std::string& path) { gimp_image_set_filename(image, path.c_str()); }
static void ShowImage(GimpImageRef image) { gimp_display_new(image); }
static std::string DocumentName(GimpImageRef image) { return GimpImageTitle(image); }
#endif

namespace {

// The panorama's own pixel (x, y) in its padded copy, and its row stride.
uint8_t* PanoramaAt(VipsImage* padded, int32_t x, int32_t y) {
    return (uint8_t*)VIPS_IMAGE_ADDR(padded, x + kRemapMargin, y + kRemapMargin);
}

// How a drawable's pixels are remapped: in its own colour model and space,
// with 8 and 16-bit integer and float samples as they are; half floats as
// floats (exact both ways); 32-bit integers and doubles as floats, written
// back only where they changed.
struct Samples {
    std::string model;           // babl's colour model, "R'G'B'A"
    const Babl* native = nullptr;  // the drawable's own format
    const Babl* work = nullptr;    // the remap's
    const Babl* space = nullptr;
    VipsBandFormat vips = VIPS_FORMAT_UCHAR;
    int32_t bands = 0;
    bool exact = true;  // work to native and back loses nothing
};

bool TakeSamples(GimpDrawableRef d, Samples* s, std::string* reason) {
    if (gimp_drawable_is_indexed(d)) {
        *reason = "indexed images are not remapped: convert the image to RGB first";
        return false;
    }
    s->native = gimp_drawable_get_format(d);
    s->space = s->native;
    s->model = babl_get_name(babl_format_get_model(s->native));
    s->bands = babl_format_get_n_components(s->native);
    const std::string type = babl_get_name(babl_format_get_type(s->native, 0));
    const char* work = "float";
    s->vips = VIPS_FORMAT_FLOAT;
    if (type == "u8") work = "u8", s->vips = VIPS_FORMAT_UCHAR;
    else if (type == "u16") work = "u16", s->vips = VIPS_FORMAT_USHORT;
    s->exact = type == "u8" || type == "u16" || type == "float" || type == "half";
    s->work = babl_format_with_space((s->model + " " + work).c_str(), s->space);
    if (s->bands < 1 || s->bands > 4) {
        *reason = "only gray and RGB drawables, with or without alpha, are remapped";
        return false;
    }
    return true;
}

// The model with an alpha added, as a visible projection has it.
const Babl* WithAlpha(const Samples& s) {
    const bool has = s.bands == 2 || s.bands == 4;
    const char* type = s.vips == VIPS_FORMAT_UCHAR ? " u8" : s.vips == VIPS_FORMAT_USHORT ? " u16" : " float";
    return babl_format_with_space((s.model + (has ? "" : "A") + type).c_str(), s.space);
}

// An image in memory of w x h pixels of bands samples of format f.
VipsImage* NewMemoryImage(int32_t w, int32_t h, int32_t bands, VipsBandFormat f) {
    VipsImage* image = vips_image_new_memory();
    vips_image_init_fields(image, w, h, bands, f, VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND, 1.0, 1.0);
    if (vips_image_write_prepare(image)) {
        g_object_unref(image);
        return nullptr;
    }
    return image;
}

// The whole drawable into a new image in memory, in format.
VipsImage* ReadDrawable(GimpDrawableRef d, const Babl* format, VipsBandFormat f) {
    const int32_t w = GimpDrawableWidth(d), h = GimpDrawableHeight(d);
    VipsImage* image = NewMemoryImage(w, h, babl_format_get_n_components(format), f);
    if (!image) return nullptr;
    GeglBuffer* buffer = gimp_drawable_get_buffer(d);
    const GeglRectangle all = {0, 0, w, h};
    gegl_buffer_get(buffer, &all, 1.0, format, VIPS_IMAGE_ADDR(image, 0, 0), (gint)VIPS_IMAGE_SIZEOF_LINE(image),
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return image;
}

void WritePixels(GimpDrawableRef d, VipsImage* image, const Babl* format) {
    GeglBuffer* buffer = gimp_drawable_get_buffer(d);
    const GeglRectangle all = {0, 0, image->Xsize, image->Ysize};
    gegl_buffer_set(buffer, &all, 0, format, VIPS_IMAGE_ADDR(image, 0, 0), (gint)VIPS_IMAGE_SIZEOF_LINE(image));
    gegl_buffer_flush(buffer);
    g_object_unref(buffer);
}

bool StartVips(std::string* reason) {
    static bool started = false;
    if (!started && VIPS_INIT("orbisphericon-gimp") != 0) {
        *reason = std::string("libvips did not start: ") + vips_error_buffer();
        vips_error_clear();
        return false;
    }
    started = true;
    return true;
}

std::string TakeVipsReason(void) {
    std::string s = vips_error_buffer();
    vips_error_clear();
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// ---- The view's parasite -----------------------------------------------------------

// Not saved with the image: the ids it names are this session's.
const char kParasite[] = "orbisphericon-view";

struct ViewNote {
    RemapView view;
    int32_t sourceImage = -1, sourceDrawable = -1;
    int32_t documentWidth = 0, documentHeight = 0;
    unsigned original = 0;  // the hidden layer's tattoo
    long gimp = 0;          // GIMP's process
};

std::string NoteText(const ViewNote& n) {
    char text[320];
    snprintf(text, sizeof text,
             "yaw=%.17g pitch=%.17g roll=%.17g fov=%.17g size=%dx%d source-image=%d source-drawable=%d "
             "document=%dx%d original=%u gimp=%ld",
             n.view.yaw, n.view.pitch, n.view.roll, n.view.fov, (int)n.view.width, (int)n.view.height,
             (int)n.sourceImage, (int)n.sourceDrawable, (int)n.documentWidth, (int)n.documentHeight, n.original,
             n.gimp);
    return text;
}

bool ParseNote(const std::string& text, ViewNote* n) {
    int w, h, si, sd, dw, dh;
    if (sscanf(text.c_str(),
               "yaw=%lf pitch=%lf roll=%lf fov=%lf size=%dx%d source-image=%d source-drawable=%d document=%dx%d "
               "original=%u gimp=%ld",
               &n->view.yaw, &n->view.pitch, &n->view.roll, &n->view.fov, &w, &h, &si, &sd, &dw, &dh, &n->original,
               &n->gimp) != 12)
        return false;
    n->view.width = w, n->view.height = h, n->sourceImage = si, n->sourceDrawable = sd;
    n->documentWidth = dw, n->documentHeight = dh;
    return isfinite(n->view.yaw) && isfinite(n->view.pitch) && isfinite(n->view.roll) && n->view.fov > 0.0 &&
           n->view.fov < 180.0 && w > 0 && h > 0 && dw > 0 && dh > 0;
}

bool ReadNote(GimpImageRef image, ViewNote* n) {
    GimpParasite* p = gimp_image_get_parasite(image, kParasite);
    if (!p) return false;
    const bool ok = ParseNote(ParasiteText(p), n);
    gimp_parasite_free(p);
    return ok;
}

std::string Degrees(double v) {
    char s[32];
    snprintf(s, sizeof s, "%g", v);
    return s;
}

// The largest side of a view: GIMP's own limit is far beyond what a view of
// any panorama needs.
enum { kMaxViewSide = 32767 };

}  // namespace

// ---- Taking a view out ------------------------------------------------------------

GimpPDBStatusType GimpExtractView(GimpImageRef image, GimpDrawableRef drawable, const RemapView& asked, bool show,
                                  GimpImageRef* made, std::string* message) {
    *made = NoImage();
    if (!GimpDrawableIsValid(drawable) || GimpDrawableImageId(drawable) != GimpImageId(image)) {
        *message = "Orbisphericon was given no drawable of the image to take a view of.";
        return GIMP_PDB_CALLING_ERROR;
    }
    RemapView view = asked;
    view.roll = 0.0;
    if (!isfinite(view.yaw) || !(view.pitch >= -90.0 && view.pitch <= 90.0) || !(view.fov >= 1.0 && view.fov <= 170.0) ||
        view.width < 0 || view.height < 0 || view.width > kMaxViewSide || view.height > kMaxViewSide) {
        *message = "Orbisphericon takes out views of a pitch from -90 to 90 degrees, a field of view from 1 to 170 "
                   "and at most " + std::to_string((int)kMaxViewSide) + " pixels a side.";
        return GIMP_PDB_CALLING_ERROR;
    }
    std::string reason;
    Samples s;
    if (!StartVips(&reason) || !TakeSamples(drawable, &s, &reason)) {
        *message = "Orbisphericon cannot take a view of this drawable: " + reason + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    const int32_t dw = GimpDrawableWidth(drawable), dh = GimpDrawableHeight(drawable);
    // 0 x 0: the document's own resolution at the view's centre; one side
    // alone: the other at 4:3.
    if (view.width == 0 && view.height == 0) RemapViewSizeForPanorama(dh, view.fov, &view.width, &view.height);
    else if (view.height == 0) view.height = std::max(1, (int32_t)lrint(view.width * 0.75));
    else if (view.width == 0) view.width = std::max(1, (int32_t)lrint(view.height / 0.75));
    if (view.width > kMaxViewSide || view.height > kMaxViewSide) {
        *message = "Orbisphericon: the view would be " + std::to_string(view.width) + " x " +
                   std::to_string(view.height) + " pixels, more than " + std::to_string((int)kMaxViewSide) +
                   " a side: give its size.";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    Held pixels;
    {
        Held panorama(ReadDrawable(drawable, s.work, s.vips));
        Held padded(panorama.image ? RemapPadPanorama(panorama.image, &reason) : nullptr);
        panorama.Reset(nullptr);
        pixels.Reset(padded.image ? RemapExtractView(padded.image, view, &reason) : nullptr);
    }
    if (!pixels.image) {
        *message = "Orbisphericon could not take the view out: " + (reason.empty() ? TakeVipsReason() : reason) + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }

    const bool gray = gimp_drawable_is_gray(drawable), alpha = gimp_drawable_has_alpha(drawable);
    const GimpImageType type = gray ? (alpha ? GIMP_GRAYA_IMAGE : GIMP_GRAY_IMAGE)
                                    : (alpha ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE);
    GimpImageRef out = gimp_image_new_with_precision(view.width, view.height, gray ? GIMP_GRAY : GIMP_RGB,
                                                     gimp_image_get_precision(image));
    if (!ImageIsValid(out)) {
        *message = "Orbisphericon: GIMP made no image for the view.";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    gimp_image_undo_disable(out);
    if (GimpColorProfile* profile = gimp_image_get_color_profile(image)) {
        gimp_image_set_color_profile(out, profile);
        g_object_unref(profile);
    }
    const std::string title = DocumentName(image);
    const std::string viewName = "view " + Degrees(view.yaw) + "," + Degrees(view.pitch) + "," + Degrees(view.fov);
    GimpDrawableRef original = NewLayer(out, "Orbisphericon: the view as taken out (do not edit)", view.width,
                                        view.height, type);
    GimpDrawableRef edited = GimpDrawableIsValid(original)
                                 ? NewLayer(out, (title + " " + viewName).c_str(), view.width, view.height, type)
                                 : NoDrawable();
    if (!GimpDrawableIsValid(edited)) {
        gimp_image_delete(out);
        *message = "Orbisphericon: GIMP made no layers for the view.";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    // Written in the new layer's own space (the source's profile).
    const Babl* format = babl_format_with_space(babl_get_name(s.work), gimp_drawable_get_format(edited));
    WritePixels(original, pixels.image, format);
    WritePixels(edited, pixels.image, format);
    HideAndLock(original);

    ViewNote note;
    note.view = view;
    note.sourceImage = GimpImageId(image);
    note.sourceDrawable = DrawableId(drawable);
    note.documentWidth = dw, note.documentHeight = dh;
    note.original = Tattoo(original);
    note.gimp = (long)getppid();
    const std::string text = NoteText(note);
    GimpParasite* parasite = gimp_parasite_new(kParasite, 0, (guint32)text.size() + 1, text.c_str());
    gimp_image_attach_parasite(out, parasite);
    gimp_parasite_free(parasite);

    // Named after the document and the view; saved, it goes beside the
    // document as an XCF of that name.
    std::string stem = title.substr(0, title.find_last_of('.'));
    if (stem.empty()) stem = "panorama";
    std::string name = stem + " " + viewName + ".xcf";
    std::replace(name.begin(), name.end(), '/', '_');
    SetImageFile(out, name);
    gimp_image_undo_enable(out);
    gimp_image_clean_all(out);
    if (show) {
        ShowImage(out);
        gimp_displays_flush();
    }
    *made = out;
    printf("orbisphericon-gimp: took out a %d x %d view of %s: yaw %g, pitch %g, fov %g\n", (int)view.width,
           (int)view.height, title.c_str(), view.yaw, view.pitch, view.fov);
    return GIMP_PDB_SUCCESS;
}

// ---- Putting it back -----------------------------------------------------------------

// The panorama's pixels as they go into the drawable: for a sample type the
// remap does not hold exactly, the drawable's own bytes wherever the remap
// left a pixel as it was.
static std::vector<uint8_t> NativePixels(GimpDrawableRef d, const Samples& s, VipsImage* padded,
                                         const std::vector<uint8_t>& before) {
    const int32_t w = GimpDrawableWidth(d), h = GimpDrawableHeight(d);
    const size_t nativeBytes = babl_format_get_bytes_per_pixel(s.native), workBytes = VIPS_IMAGE_SIZEOF_PEL(padded);
    const size_t row = (size_t)w * nativeBytes;
    std::vector<uint8_t> native(row * h), converted(row * h);
    GeglBuffer* buffer = gimp_drawable_get_buffer(d);
    const GeglRectangle all = {0, 0, w, h};
    gegl_buffer_get(buffer, &all, 1.0, s.native, native.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    const Babl* fish = babl_fish(s.work, s.native);
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* a = PanoramaAt(padded, 0, y);
        const uint8_t* was = before.data() + (size_t)y * w * workBytes;
        uint8_t* out = converted.data() + y * row;
        babl_process(fish, a, out, w);
        for (int32_t x = 0; x < w; x++)
            if (!memcmp(a + x * workBytes, was + x * workBytes, workBytes))
                memcpy(out + x * nativeBytes, native.data() + y * row + x * nativeBytes, nativeBytes);
    }
    return converted;
}

GimpPDBStatusType GimpPutViewBack(GimpImageRef viewImage, std::string* message) {
    ViewNote note;
    if (!ImageIsValid(viewImage) || !ReadNote(viewImage, &note)) {
        *message = "Orbisphericon: this image holds no view taken out of a panorama (Filters > Map > Orbisphericon "
                   "Extract View makes one).";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    GimpImageRef source = ImageById(note.sourceImage);
    GimpDrawableRef drawable = DrawableById(note.sourceDrawable);
    if (note.gimp != (long)getppid() || !ImageIsValid(source) || !GimpDrawableIsValid(drawable) ||
        GimpDrawableImageId(drawable) != note.sourceImage) {
        *message = "Orbisphericon cannot put the view back: the drawable it was taken out of is gone (its image "
                   "closed, or the layer deleted).";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    if (GimpDrawableWidth(drawable) != note.documentWidth || GimpDrawableHeight(drawable) != note.documentHeight) {
        *message = "Orbisphericon cannot put the view back: the drawable it was taken out of was " +
                   std::to_string(note.documentWidth) + " x " + std::to_string(note.documentHeight) + ", it is " +
                   std::to_string(GimpDrawableWidth(drawable)) + " x " + std::to_string(GimpDrawableHeight(drawable)) +
                   " now.";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    GimpDrawableRef original = LayerByTattoo(viewImage, note.original);
    if (!GimpDrawableIsValid(original) || GimpDrawableWidth(original) != note.view.width ||
        GimpDrawableHeight(original) != note.view.height) {
        *message = "Orbisphericon cannot put the view back: its hidden bottom layer, the view as taken out, is gone "
                   "or changed size.";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    std::string reason;
    Samples s;
    if (!StartVips(&reason) || !TakeSamples(drawable, &s, &reason)) {
        *message = "Orbisphericon cannot put the view back: " + reason + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    // The view as the canvas shows it (the hidden layer not in it), read
    // from a scratch image without undo.
    GimpImageRef scratch = gimp_image_new_with_precision(note.view.width, note.view.height,
                                                         s.bands <= 2 ? GIMP_GRAY : GIMP_RGB,
                                                         gimp_image_get_precision(viewImage));
    if (!ImageIsValid(scratch)) {
        *message = "Orbisphericon: GIMP made no scratch image.";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    gimp_image_undo_disable(scratch);
    GimpDrawableRef visible = VisibleLayer(viewImage, scratch);
    Held edited(GimpDrawableIsValid(visible) ? ReadDrawable(visible, WithAlpha(s), s.vips) : nullptr);
    gimp_image_delete(scratch);
    if (!edited.image || edited.image->Xsize != note.view.width || edited.image->Ysize != note.view.height) {
        *message = "Orbisphericon cannot put the view back: the view's image is not " +
                   std::to_string(note.view.width) + " x " + std::to_string(note.view.height) + " as taken out.";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    Held untouched(ReadDrawable(original, s.work, s.vips));
    Held panorama;
    std::vector<uint8_t> before;
    {
        // The padded copy is the one the put-back writes into.
        Held read(ReadDrawable(drawable, s.work, s.vips));
        if (read.image && !s.exact) {
            const uint8_t* p = (const uint8_t*)VIPS_IMAGE_ADDR(read.image, 0, 0);
            before.assign(p, p + VIPS_IMAGE_SIZEOF_IMAGE(read.image));
        }
        panorama.Reset(read.image ? RemapPadPanorama(read.image, &reason) : nullptr);
    }
    if (!untouched.image || !panorama.image) {
        *message = "Orbisphericon: " + (reason.empty() ? TakeVipsReason() : reason) + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    int64_t edits = 0, changes = 0;
    if (!RemapPutViewBack(panorama.image, note.view, untouched.image, edited.image, &edits, &changes, &reason)) {
        *message = "Orbisphericon cannot put the view back: " + reason + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    if (edits == 0 || changes == 0) {
        *message = "";
        gimp_message(edits == 0 ? "Orbisphericon: no pixel of the view was edited; the panorama is left as it is."
                                : "Orbisphericon: the edits change no pixel of the panorama.");
        return GIMP_PDB_SUCCESS;
    }

    // One undo step: the whole drawable through its shadow, merged with undo
    // (within the source image's selection, as GIMP's filters do).
    gimp_image_undo_group_start(source);
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    const GeglRectangle all = {0, 0, note.documentWidth, note.documentHeight};
    if (s.exact) {
        gegl_buffer_set(shadow, &all, 0, s.work, PanoramaAt(panorama.image, 0, 0),
                        (gint)VIPS_IMAGE_SIZEOF_LINE(panorama.image));
    } else {
        const std::vector<uint8_t> native = NativePixels(drawable, s, panorama.image, before);
        gegl_buffer_set(shadow, &all, 0, s.native, native.data(), GEGL_AUTO_ROWSTRIDE);
    }
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, 0, 0, note.documentWidth, note.documentHeight);
    gimp_image_undo_group_end(source);
    gimp_displays_flush();
    printf("orbisphericon-gimp: put back %lld edited view pixels: %lld panorama pixels changed\n", (long long)edits,
           (long long)changes);
    return GIMP_PDB_SUCCESS;
}

void GimpExtractPreviewView(const OrbiPreviewView* v, float aspectRatio) {
    GimpFollower* f = GimpCurrentFollower();
    if (!f || !v) return;
    // The preview's directions are the drawable's only when it shows the
    // drawable whole, as it is.
    const char* why = f->visible            ? "the preview shows the visible layers merged: open it on the layer"
                      : f->hasSelection     ? "the preview shows a selected part of the drawable: select none first"
                      : f->source.placed    ? "the preview shows the drawable placed in its full panorama (GPano)"
                                            : nullptr;
    std::string message;
    if (!why) {
        RemapView view;
        view.yaw = v->yaw, view.pitch = v->pitch, view.fov = v->fieldOfView;
        if (GimpDrawableIsValid(f->drawable)) {
            RemapViewSizeForPanorama(GimpDrawableHeight(f->drawable), view.fov, &view.width, &view.height);
            const double aspect = isfinite(aspectRatio) && aspectRatio > 0.1f && aspectRatio < 10.0f ? aspectRatio : 4.0 / 3.0;
            view.width = std::max(1, (int32_t)lrint(view.height * aspect));
        }
        GimpImageRef made = NoImage();
        if (GimpExtractView(f->image, f->drawable, view, true, &made, &message) == GIMP_PDB_SUCCESS) return;
    } else {
        message = std::string("Orbisphericon cannot take this view out: ") + why + ".";
    }
    GimpStartProgress();
    gimp_message(message.c_str());
    GimpEndProgress();
}

// ---- Turning the panorama ----------------------------------------------------------

GimpPDBStatusType GimpRotateDrawable(GimpImageRef image, GimpDrawableRef drawable, double yaw, double pitch,
                                     double roll, std::string* message) {
    if (!GimpDrawableIsValid(drawable) || GimpDrawableImageId(drawable) != GimpImageId(image)) {
        *message = "Orbisphericon was given no drawable of the image to turn.";
        return GIMP_PDB_CALLING_ERROR;
    }
    if (!isfinite(yaw) || !isfinite(pitch) || !isfinite(roll)) {
        *message = "Orbisphericon turns a panorama by finite angles only.";
        return GIMP_PDB_CALLING_ERROR;
    }
    if (yaw == 0.0 && pitch == 0.0 && roll == 0.0) {
        *message = "";
        return GIMP_PDB_SUCCESS;  // turned by nothing: left as it is, no undo step
    }
    std::string reason;
    Samples s;
    if (!StartVips(&reason) || !TakeSamples(drawable, &s, &reason)) {
        *message = "Orbisphericon cannot turn this drawable: " + reason + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    Held turned;
    {
        Held panorama(ReadDrawable(drawable, s.work, s.vips));
        Held padded(panorama.image ? RemapPadPanorama(panorama.image, &reason) : nullptr);
        panorama.Reset(nullptr);
        turned.Reset(padded.image ? RemapRotatePanorama(padded.image, yaw, pitch, roll, &reason) : nullptr);
    }
    if (!turned.image) {
        *message = "Orbisphericon could not turn the panorama: " + (reason.empty() ? TakeVipsReason() : reason) + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    // One undo step, through the shadow as GIMP's filters write (within the
    // image's selection); a sample type the remap holds as float is
    // converted back by babl.
    const int32_t w = GimpDrawableWidth(drawable), h = GimpDrawableHeight(drawable);
    gimp_image_undo_group_start(image);
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    const GeglRectangle all = {0, 0, w, h};
    gegl_buffer_set(shadow, &all, 0, s.work, VIPS_IMAGE_ADDR(turned.image, 0, 0),
                    (gint)VIPS_IMAGE_SIZEOF_LINE(turned.image));
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, 0, 0, w, h);
    gimp_image_undo_group_end(image);
    gimp_displays_flush();
    printf("orbisphericon-gimp: turned the drawable by yaw %.2f, pitch %.2f, roll %.2f\n", yaw, pitch, roll);
    return GIMP_PDB_SUCCESS;
}

int32_t GimpApplyPreviewLevel(double yaw, double pitch, double roll) {
    GimpFollower* f = GimpCurrentFollower();
    if (!f) return 0;
    // The preview's directions are the drawable's only when it shows the
    // drawable whole, as it is.
    const char* why = f->visible         ? "the preview shows the visible layers merged: open it on the layer"
                      : f->hasSelection  ? "the preview shows a selected part of the drawable: select none first"
                      : f->source.placed ? "the preview shows the drawable placed in its full panorama (GPano)"
                                         : nullptr;
    std::string message;
    if (!why && GimpRotateDrawable(f->image, f->drawable, yaw, pitch, roll, &message) == GIMP_PDB_SUCCESS) return 1;
    if (why) message = std::string("Orbisphericon cannot turn the drawable from this preview: ") + why + ".";
    GimpStartProgress();
    gimp_message(message.c_str());
    GimpEndProgress();
    printf("%s\n", message.c_str());
    return 0;
}
