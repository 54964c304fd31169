// orbisphericon-gimp: installs "plug-in-orbisphericon" and its About in GIMP's
// Filters > Map menu and, when chosen, drives the Orbisphericon bundle through
// the filter protocol on the procedure's drawable, as the file host does on a
// file. The procedures' work is one; GIMP 2.10 and 3.0 register and call them
// each their own way (the two blocks at the end).
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "host/common/host_common.h"
#include "host/gimp/gimp_host.h"
#include "orbi_config.h"

// Registers six procedures with GIMP and turns each call into a PDB status and, on failure,
// usually a line of text. The entry functions of each GIMP version unpack their arguments and hand
// over to shared code: preview, visible preview and About go through RunProcedure, which checks
// the run mode and the display and loads the bundle, and the first two go on to RunOnSubject.
// Extract, put back and rotate pass StartRetouch instead and then call the image-changing
// functions directly. GEGL has to be started before pixels are touched, so both paths call
// gegl_init first. These names are the keys the calls are dispatched by.
static const char kProcedure[] = "plug-in-orbisphericon";
static const char kAboutProcedure[] = "plug-in-orbisphericon-about";
static const char kVisibleProcedure[] = "plug-in-orbisphericon-visible";
static const char kExtractProcedure[] = "plug-in-orbisphericon-extract";
static const char kPutBackProcedure[] = "plug-in-orbisphericon-put-back";
static const char kRotateProcedure[] = "plug-in-orbisphericon-rotate";
// Shared by all the procedures, so changing it moves the six menu entries together.
static const char kMenu[] = "<Image>/Filters/Map";
// From the plug-in's installed folder to the bundle's (the build works it out).
static const char kInstalledBundleFolder[] = ORBI_GIMP_BUNDLE_FOLDER;

static const char kLabel[] = "Orbisphericon 360 Preview...";
static const char kBlurb[] = "Preview the drawable as a 360 x 180 degree panorama from inside a sphere";
static const char kHelp[] =
    "Shows the drawable (its selected part, if any) on the inside of a sphere in a window of its own: drag to "
    "look around, wheel to zoom, Space to close. The image is not changed.";
static const char kVisibleLabel[] = "Orbisphericon 360 Preview (Visible Layers)...";
static const char kVisibleBlurb[] = "Preview the image as the canvas shows it as a 360 x 180 degree panorama";
static const char kVisibleHelp[] =
    "Shows all visible layers of the image merged, as the canvas shows them, on the inside of a sphere in a "
    "window of its own, and follows the edits while it is open. The image, its layers and its undo history are "
    "not touched.";
static const char kExtractLabel[] = "Orbisphericon Extract View";
static const char kExtractBlurb[] = "Take a perspective view of the panorama out as an image of its own, to edit";
static const char kExtractHelp[] =
    "Makes a new image of the drawable's view of yaw, pitch and field of view (degrees, as the preview's), at "
    "width x height (0: the panorama's own resolution at the view's centre), in the drawable's precision. Edit it, "
    "then Filters > Map > Orbisphericon Put View Back writes what was edited back into the panorama. From the "
    "menu: the last view taken out (first the nadir). The panorama is not changed.";
static const char kPutBackLabel[] = "Orbisphericon Put View Back";
static const char kPutBackBlurb[] = "Put an edited view back into the panorama it was taken out of";
static const char kPutBackHelp[] =
    "On an image made by Orbisphericon Extract View: writes the edited view back into the drawable it came from, "
    "as one undo step. Only the panorama's pixels under edited view pixels change (a pixel equal to the hidden "
    "bottom layer's, or transparent, is not edited), blended in over about 2 view pixels at the edits' edge.";
static const char kRotateLabel[] = "Orbisphericon Level (Rotate)";
static const char kRotateBlurb[] = "Turn the panorama by a yaw, pitch and roll, as the preview's level mode shows it";
static const char kRotateHelp[] =
    "Turns the drawable as a 360 x 180 degree panorama, as one undo step in its own precision: afterwards its view "
    "of yaw 0, pitch 0, roll 0 shows what its view of yaw, pitch and roll (degrees, as the preview's; the roll "
    "turns the camera clockwise) showed, as orbisphericon --rotate YAW,PITCH,ROLL turns a file. In the preview, H "
    "and Enter apply the angles it shows. From the menu: the last angles given.";
static const char kAboutLabel[] = "About Orbisphericon...";
static const char kAboutBlurb[] = "About the Orbisphericon filter";
static const char kAboutHelp[] = "Shows the Orbisphericon About box.";
static const char kAuthor[] = "Orbisphericon developers";
static const char kDate[] = "2026";
// In GIMP's type patterns the star takes in the variant with alpha: RGB* matches both RGB and
// RGBA.
static const char kImageTypes[] = "RGB*, GRAY*, INDEXED*";
// Used for extract, put back and rotate, which make or change pixels; indexed images are left out,
// so these menu entries stay grey on them.
static const char kRetouchImageTypes[] = "RGB*, GRAY*";
// The view the menu's Extract View starts from: the nadir, where the tripod is.
static const RemapView kFirstView = [] {
    // Fields not set here keep RemapView's own defaults. GIMP 3 takes its argument defaults for
    // yaw, pitch and fov from this view; the 2.10 code copies the whole struct as its starting
    // point.
    RemapView v;
    v.yaw = 0.0, v.pitch = 90.0, v.fov = 90.0;
    return v;
}();

// The filter on the drawable, or (visible) on the image's visible layers
// merged; the status and, for a failure, its one line.
static GimpPDBStatusType RunOnSubject(PluginMainProc plugin, GimpImageRef image, GimpDrawableRef drawable,
                                      bool visible, std::string* message) {
    // A drawable that is gone, or of another image, would read as a selection
    // that misses it: say what is wrong instead.
    if (!visible && !GimpDrawableIsValid(drawable)) {
        *message = "Orbisphericon was given no drawable to preview.";
        // A calling error marks wrong arguments; failures of the work itself are returned as
        // execution errors further down.
        return GIMP_PDB_CALLING_ERROR;
    }
    // Comes after the validity test, because asking a vanished drawable for its image gives no
    // meaningful ID. A visible run skips both tests, since it does not preview a single drawable.
    if (!visible && GimpDrawableImageId(drawable) != GimpImageId(image)) {
        *message = "Orbisphericon was given a drawable of another image.";
        return GIMP_PDB_CALLING_ERROR;
    }

    // Lives on this stack frame and is passed on by address. Once GimpClaimPreview has returned
    // true, each way out of this function therefore calls GimpStopFollowing first; a refused claim
    // returns without it.
    GimpFollower follower;
    follower.image = image;
    follower.drawable = drawable;
    follower.visible = visible;
    // This image's preview is open already: it was asked to the front.
    if (!GimpClaimPreview(&follower)) return GIMP_PDB_SUCCESS;
    // A reason that already starts with "Orbisphericon" (13 letters) or "The " counts as a whole
    // sentence and is shown as it is. Anything else is a fragment and gets wrapped: "out of
    // memory" becomes "Orbisphericon: out of memory."
    std::string reason;
    if (!GimpOpenSubject(&follower, &reason)) {
        GimpStopFollowing(&follower);
        *message = reason.compare(0, 13, "Orbisphericon") == 0 || reason.compare(0, 4, "The ") == 0
                       ? reason
                       : "Orbisphericon: " + reason + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }

    // Filled from what GimpOpenSubject left in the follower, so it cannot be set up before the
    // subject is open.
    HostRunOptions options;
    options.hasSelection = follower.hasSelection;
    options.selection = follower.selection;
    // The filter's tile sizes are 16-bit signed and GIMP's are unsigned int. Without the limit of
    // 32767 a tile width of 40000 would wrap to -25536 in the cast.
    options.tileWidth = (int16_t)std::min<guint>(gimp_tile_width(), SHRT_MAX);
    options.tileHeight = (int16_t)std::min<guint>(gimp_tile_height(), SHRT_MAX);
    options.cancelAtTile = HostFaultSetting("ORBISPHERICON_CANCEL_AT_TILE");
    options.errorAtTile = HostFaultSetting("ORBISPHERICON_ERROR_AT_TILE");
    options.documentTitle = GimpImageTitle(image);

    // An empty string means the document can be shown; otherwise the text is a fragment that
    // completes the sentence below. The check runs before progress and following start, so only
    // the follower has to be stopped here.
    std::string problem = HostCheckDocument(follower.document, options);
    if (!problem.empty()) {
        GimpStopFollowing(&follower);
        *message = "Orbisphericon cannot preview this drawable: " + problem + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }

    GimpStartProgress();
    // Gets the address of options as well as the follower's, so both have to stay alive until
    // GimpStopFollowing. The two suites are added to options after this call and before
    // HostRunFilter receives it.
    GimpStartFollowing(&follower, &options);
    options.exposure = GimpExposureSuite();
    options.pixelValue = GimpPixelValueSuite();
    std::string error;
    // Failure can come back in two ways: as text in error, or as a nonzero result code with no
    // text.
    int16_t result = HostRunFilter(plugin, follower.document, options, &error);
    // Progress and following are ended before the outcome is looked at, so success, cancel and
    // failure all clean up alike.
    GimpEndProgress();
    GimpStopFollowing(&follower);

    // Text is tested before the code because it says more; a run that left text is reported as
    // failed whatever its result.
    if (!error.empty()) {
        *message = "Orbisphericon: " + error + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    // userCanceledErr is nonzero too, so it has to be picked out before the general test, or
    // closing by cancel would be reported as a failure.
    if (result == userCanceledErr) return GIMP_PDB_CANCEL;
    if (result != noErr) {
        *message = "Orbisphericon failed: " + HostFailureLine(result) + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    return GIMP_PDB_SUCCESS;
}

// Either procedure, as both GIMPs call it: the status and, for a failure, its
// one line. drawable is the one to preview of the selected drawables.
enum ProcedureKind { kRunPreview, kRunVisible, kRunAbout };

// Tests the run mode, then the display, then the bundle, so a wrong call ends before a library is
// loaded. About returns before GEGL is started and does not use image or drawable; its callers
// pass null or -1 for them.
static GimpPDBStatusType RunProcedure(ProcedureKind kind, int runMode, GimpImageRef image, GimpDrawableRef drawable,
                                      std::string* message) {
    // Line by line, so that the plug-in's lines keep their order with GIMP's.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Accepts just the three modes GIMP defines; a script passing 3 gets "unknown run mode 3" and
    // a calling error.
    if (runMode != GIMP_RUN_INTERACTIVE && runMode != GIMP_RUN_NONINTERACTIVE &&
        runMode != GIMP_RUN_WITH_LAST_VALS) {
        *message = "Orbisphericon: unknown run mode " + std::to_string(runMode) +
                   " (0 interactive, 1 non-interactive, 2 with the last values).";
        return GIMP_PDB_CALLING_ERROR;
    }
    if (!HostHasDisplay()) {
        *message = "Orbisphericon shows its preview in a window of its own and needs a display; none is set "
                   "(DISPLAY, WAYLAND_DISPLAY).";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    std::string error;
    // Finding and loading share one error string: if no library is found, loading is skipped and
    // the finder's text stays, otherwise the loader's text is there when plugin is null. One
    // message thus serves both failures.
    std::string library = HostFindPlugin(nullptr, &error, kInstalledBundleFolder);
    PluginMainProc plugin = library.empty() ? nullptr : HostLoadPlugin(library, &error);
    if (!plugin) {
        *message = "Orbisphericon: " + error + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    // The box needs no pixels, so it is run here, ahead of the GEGL start below.
    if (kind == kRunAbout) {
        int16_t result = HostRunAbout(plugin);
        if (result == noErr) return GIMP_PDB_SUCCESS;
        *message = "Orbisphericon's About box failed (" + std::to_string(result) + ").";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    // The preview only reads the drawable's buffer and runs no GEGL
    // operation: without loading the 40-odd operation modules GEGL starts in
    // a third of the time (90-120 ms less), on the way to the first frame.
    g_setenv("GEGL_PATH", "", TRUE);
    // GEGL looks for its operation modules while it starts, so the environment has to be set
    // before this call; set later, it would change nothing.
    gegl_init(nullptr, nullptr);
    return RunOnSubject(plugin, image, drawable, kind == kRunVisible, message);
}

// The procedures that change images: no display, no bundle.
static bool StartRetouch(int runMode, std::string* message) {
    // setvbuf is only defined before the first operation on a stream, so this has to stay ahead of
    // anything that prints.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (runMode != GIMP_RUN_INTERACTIVE && runMode != GIMP_RUN_NONINTERACTIVE && runMode != GIMP_RUN_WITH_LAST_VALS) {
        *message = "Orbisphericon: unknown run mode " + std::to_string(runMode) +
                   " (0 interactive, 1 non-interactive, 2 with the last values).";
        // Callers turn false into a calling error and pass on the message written here; GEGL has
        // not been started then, so they must not go on to the image work.
        return false;
    }
    // Unlike RunProcedure this leaves GEGL_PATH alone, so GEGL starts with its operation modules
    // as usual.
    gegl_init(nullptr, nullptr);
    return true;
}

#if GIMP_MAJOR_VERSION >= 3

// ---- GIMP 3: a GimpPlugIn subclass ------------------------------------------------

#define ORBI_TYPE_GIMP_PLUG_IN (orbi_gimp_plug_in_get_type())
// Declares the class struct, the cast macros and orbi_gimp_plug_in_get_type; the instance struct
// has to be spelled out by hand below.
G_DECLARE_FINAL_TYPE(OrbiGimpPlugIn, orbi_gimp_plug_in, ORBI, GIMP_PLUG_IN, GimpPlugIn)
struct _OrbiGimpPlugIn {
    // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
    // parent.
    GimpPlugIn parent_instance;
};
// Defines the type function and expects orbi_gimp_plug_in_init and orbi_gimp_plug_in_class_init
// under exactly these names, further down.
G_DEFINE_TYPE(OrbiGimpPlugIn, orbi_gimp_plug_in, GIMP_TYPE_PLUG_IN)

static GimpValueArray* Returned(GimpProcedure* procedure, GimpPDBStatusType status, const std::string& message) {
    // No message gives a null error, which is how success and a silent cancel are returned. The
    // return values take over the error, so it is not freed here.
    GError* error = message.empty() ? nullptr : g_error_new_literal(GIMP_PLUG_IN_ERROR, 0, message.c_str());
    return gimp_procedure_new_return_values(procedure, status, error);
}

// After an interactive run's success libgimp keeps the run's values on the
// image (a parasite). Chosen from the menu, the call does not hold the image:
// closed while the preview was open, it is gone, and that call would fail in
// GIMP's face. The run ends as cancelled there, which GIMP says nothing of.
static GimpPDBStatusType StatusForImage(GimpPDBStatusType status, GimpRunMode runMode, GimpImage* image) {
    // Only a success is changed, so a failure keeps its own status and message. The null test
    // covers calls without an image before gimp_image_is_valid is asked.
    if (status == GIMP_PDB_SUCCESS && runMode == GIMP_RUN_INTERACTIVE && image && !gimp_image_is_valid(image))
        return GIMP_PDB_CANCEL;
    return status;
}

static GimpValueArray* DoRunPreview(GimpProcedure* procedure, GimpRunMode runMode, GimpImage* image,
                                    GimpDrawable** drawables, GimpProcedureConfig*, gpointer) {
    // GIMP 3 passes the drawables as a null-terminated array. A null or empty one gives a count of
    // 0, and null is then handed on for RunOnSubject's validity check.
    int count = 0;
    while (drawables && drawables[count]) count++;
    // One preview at a time: the first of the selected drawables.
    if (count > 1) {
        // With three layers selected this reads "3 are selected; it shows the first" and the
        // layer's name. It is a notice, not an error: the preview runs afterwards.
        std::string note = "Orbisphericon previews one drawable at a time: " + std::to_string(count) +
                           " are selected; it shows the first, \"";
        // The name is a copy that belongs to the caller, hence g_free. A null name is replaced
        // before it reaches std::string, which may not be built from a null pointer.
        gchar* name = gimp_item_get_name(GIMP_ITEM(drawables[0]));
        note += std::string(name ? name : "") + "\".";
        g_free(name);
        gimp_message(note.c_str());
    }
    std::string message;
    GimpPDBStatusType status = RunProcedure(kRunPreview, runMode, image, count ? drawables[0] : nullptr, &message);
    return Returned(procedure, StatusForImage(status, runMode, image), message);
}

static GimpValueArray* DoRunVisible(GimpProcedure* procedure, GimpRunMode runMode, GimpImage* image,
                                    GimpDrawable**, GimpProcedureConfig*, gpointer) {
    std::string message;
    // The selected drawables are ignored, and null stands in for them: the merged image is the
    // subject, whatever is selected.
    GimpPDBStatusType status = RunProcedure(kRunVisible, runMode, image, nullptr, &message);
    return Returned(procedure, StatusForImage(status, runMode, image), message);
}

// About is a plain procedure, not an image procedure, so GIMP passes it no run mode or image; the
// mode is read from the config argument that DoCreateProcedure adds.
static GimpValueArray* DoRunAbout(GimpProcedure* procedure, GimpProcedureConfig* config, gpointer) {
    GimpRunMode runMode = GIMP_RUN_INTERACTIVE;
    g_object_get(config, "run-mode", &runMode, nullptr);
    std::string message;
    GimpPDBStatusType status = RunProcedure(kRunAbout, runMode, nullptr, nullptr, &message);
    return Returned(procedure, status, message);
}

// GIMP keeps the last values of an interactive run in the config: the menu
// entry takes out the view last taken out.
static GimpValueArray* DoRunExtract(GimpProcedure* procedure, GimpRunMode runMode, GimpImage* image,
                                    GimpDrawable** drawables, GimpProcedureConfig* config, gpointer) {
    std::string message;
    if (!StartRetouch(runMode, &message)) return Returned(procedure, GIMP_PDB_CALLING_ERROR, message);
    RemapView view;
    // g_object_get writes through untyped pointers: each name must match an argument registered in
    // DoCreateProcedure, and its variable must have the matching type, double for the angles and
    // int for the sizes. The closing nullptr ends the list.
    g_object_get(config, "yaw", &view.yaw, "pitch", &view.pitch, "fov", &view.fov, "width", &view.width, "height",
                 &view.height, nullptr);
    GimpImage* made = nullptr;
    GimpPDBStatusType status = GimpExtractView(image, drawables && drawables[0] ? drawables[0] : nullptr, view,
                                               runMode == GIMP_RUN_INTERACTIVE, &made, &message);
    GimpValueArray* values = Returned(procedure, status, message);
    // Slot 0 holds the status, so the image goes into slot 1, the first declared return value.
    // After a failure the slot is left unset.
    if (status == GIMP_PDB_SUCCESS) GIMP_VALUES_SET_IMAGE(values, 1, made);
    return values;
}

static GimpValueArray* DoRunPutBack(GimpProcedure* procedure, GimpRunMode runMode, GimpImage* image, GimpDrawable**,
                                    GimpProcedureConfig*, gpointer) {
    std::string message;
    // Works from the image alone, so the selected drawables do not matter. If StartRetouch
    // refuses, nothing is written back and its message goes out with the calling error.
    GimpPDBStatusType status = StartRetouch(runMode, &message) ? GimpPutViewBack(image, &message) : GIMP_PDB_CALLING_ERROR;
    return Returned(procedure, status, message);
}

static GimpValueArray* DoRunRotate(GimpProcedure* procedure, GimpRunMode runMode, GimpImage* image,
                                   GimpDrawable** drawables, GimpProcedureConfig* config, gpointer) {
    std::string message;
    if (!StartRetouch(runMode, &message)) return Returned(procedure, GIMP_PDB_CALLING_ERROR, message);
    // Must be doubles, as g_object_get writes a double through each of these addresses.
    double yaw = 0.0, pitch = 0.0, roll = 0.0;
    g_object_get(config, "yaw", &yaw, "pitch", &pitch, "roll", &roll, nullptr);
    GimpPDBStatusType status =
        GimpRotateDrawable(image, drawables && drawables[0] ? drawables[0] : nullptr, yaw, pitch, roll, &message);
    return Returned(procedure, status, message);
}

// GIMP asks DoCreateProcedure for each name listed here, so a new procedure needs an entry in
// both. The list and its strings pass to libgimp, which frees them; that is why the constants are
// duplicated.
static GList* DoQueryProcedures(GimpPlugIn*) {
    GList* names = g_list_append(nullptr, g_strdup(kProcedure));
    names = g_list_append(names, g_strdup(kVisibleProcedure));
    names = g_list_append(names, g_strdup(kExtractProcedure));
    names = g_list_append(names, g_strdup(kPutBackProcedure));
    names = g_list_append(names, g_strdup(kRotateProcedure));
    return g_list_append(names, g_strdup(kAboutProcedure));
}

// Builds the one procedure GIMP asks for. Each branch sets what differs, including run function,
// image types and arguments; menu path and attribution are added once at the end.
static GimpProcedure* DoCreateProcedure(GimpPlugIn* plugIn, const gchar* name) {
    GimpProcedure* procedure = nullptr;
    if (!strcmp(name, kProcedure)) {
        procedure = gimp_image_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, DoRunPreview, nullptr, nullptr);
        gimp_procedure_set_image_types(procedure, kImageTypes);
        // DRAWABLE allows one selected drawable and DRAWABLES several. Several are let through
        // because DoRunPreview picks the first and says so.
        gimp_procedure_set_sensitivity_mask(procedure,
                                            GIMP_PROCEDURE_SENSITIVE_DRAWABLE | GIMP_PROCEDURE_SENSITIVE_DRAWABLES);
        gimp_procedure_set_menu_label(procedure, kLabel);
        gimp_procedure_set_documentation(procedure, kBlurb, kHelp, name);
    } else if (!strcmp(name, kVisibleProcedure)) {
        procedure = gimp_image_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, DoRunVisible, nullptr, nullptr);
        gimp_procedure_set_image_types(procedure, kImageTypes);
        // NO_DRAWABLES keeps the entry usable with nothing selected, which is fine here because
        // DoRunVisible does not read the selection.
        gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE |
                                                           GIMP_PROCEDURE_SENSITIVE_DRAWABLES |
                                                           GIMP_PROCEDURE_SENSITIVE_NO_DRAWABLES);
        gimp_procedure_set_menu_label(procedure, kVisibleLabel);
        gimp_procedure_set_documentation(procedure, kVisibleBlurb, kVisibleHelp, name);
    } else if (!strcmp(name, kExtractProcedure)) {
        procedure = gimp_image_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, DoRunExtract, nullptr, nullptr);
        gimp_procedure_set_image_types(procedure, kRetouchImageTypes);
        // One drawable exactly: DoRunExtract takes the first entry and, unlike the preview, gives
        // no notice about others.
        gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
        gimp_procedure_set_menu_label(procedure, kExtractLabel);
        gimp_procedure_set_documentation(procedure, kExtractBlurb, kExtractHelp, name);
        // The argument names here are the ones DoRunExtract reads from the config, so a rename has
        // to be made in both places.
        gimp_procedure_add_double_argument(procedure, "yaw", "Yaw", "Degrees east of the preview's first view",
                                           -360.0, 360.0, kFirstView.yaw, G_PARAM_READWRITE);
        gimp_procedure_add_double_argument(procedure, "pitch", "Pitch", "Degrees down (90: the nadir)", -90.0, 90.0,
                                           kFirstView.pitch, G_PARAM_READWRITE);
        // The upper limit stays short of 180 degrees, where a flat perspective view would become
        // infinitely large: its half-height grows with the tangent of half the angle, about 11.4
        // at 170 degrees.
        gimp_procedure_add_double_argument(procedure, "fov", "Field of view", "Vertical, degrees", 1.0, 170.0,
                                           kFirstView.fov, G_PARAM_READWRITE);
        // 0 is both the lowest value and the default, so the menu's first run uses the panorama's
        // own resolution.
        gimp_procedure_add_int_argument(procedure, "width", "Width", "Pixels; 0: the panorama's resolution", 0,
                                        32767, 0, G_PARAM_READWRITE);
        gimp_procedure_add_int_argument(procedure, "height", "Height", "Pixels; 0: the panorama's resolution", 0,
                                        32767, 0, G_PARAM_READWRITE);
        // The first declared return value, which DoRunExtract fills as slot 1. TRUE allows it to
        // be empty, as it is after a failed run.
        gimp_procedure_add_image_return_value(procedure, "view-image", "View image", "The view taken out", TRUE,
                                              G_PARAM_READWRITE);
    } else if (!strcmp(name, kPutBackProcedure)) {
        procedure = gimp_image_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, DoRunPutBack, nullptr, nullptr);
        gimp_procedure_set_image_types(procedure, kRetouchImageTypes);
        // Usable with any selection, since DoRunPutBack looks only at the image.
        gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE |
                                                           GIMP_PROCEDURE_SENSITIVE_DRAWABLES |
                                                           GIMP_PROCEDURE_SENSITIVE_NO_DRAWABLES);
        gimp_procedure_set_menu_label(procedure, kPutBackLabel);
        gimp_procedure_set_documentation(procedure, kPutBackBlurb, kPutBackHelp, name);
    } else if (!strcmp(name, kRotateProcedure)) {
        procedure = gimp_image_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, DoRunRotate, nullptr, nullptr);
        gimp_procedure_set_image_types(procedure, kRetouchImageTypes);
        gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
        gimp_procedure_set_menu_label(procedure, kRotateLabel);
        gimp_procedure_set_documentation(procedure, kRotateBlurb, kRotateHelp, name);
        // All three angles span a full turn either way, so pitch may go past 90 degrees here,
        // unlike the pitch of an extracted view.
        gimp_procedure_add_double_argument(procedure, "yaw", "Yaw", "Degrees east, as the preview's", -360.0, 360.0,
                                           0.0, G_PARAM_READWRITE);
        gimp_procedure_add_double_argument(procedure, "pitch", "Pitch", "Degrees down, as the preview's", -360.0,
                                           360.0, 0.0, G_PARAM_READWRITE);
        gimp_procedure_add_double_argument(procedure, "roll", "Roll", "Degrees the camera turns clockwise", -360.0,
                                           360.0, 0.0, G_PARAM_READWRITE);
    } else if (!strcmp(name, kAboutProcedure)) {
        // A plain procedure has no run-mode argument of its own as image procedures do, so the
        // next call adds the one DoRunAbout reads.
        procedure = gimp_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, DoRunAbout, nullptr, nullptr);
        gimp_procedure_add_enum_argument(procedure, "run-mode", "Run mode", "The run mode", GIMP_TYPE_RUN_MODE,
                                         GIMP_RUN_INTERACTIVE, G_PARAM_READWRITE);
        // Keeps About available even when no image is open.
        gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_ALWAYS);
        gimp_procedure_set_menu_label(procedure, kAboutLabel);
        gimp_procedure_set_documentation(procedure, kAboutBlurb, kAboutHelp, name);
    } else {
        // Leaves before the shared calls below, which need a procedure to work on.
        return nullptr;
    }
    gimp_procedure_add_menu_path(procedure, kMenu);
    gimp_procedure_set_attribution(procedure, kAuthor, ORBI_RIGHTS_NOTICE, kDate);
    return procedure;
}

// No message catalog: without this GIMP looks for one on every call.
static gboolean DoSetI18n(GimpPlugIn*, const gchar*, gchar**, gchar**) { return FALSE; }

// Hooks the three functions into the class: libgimp calls them to list the procedures, to build
// one by name and to ask about translations.
static void orbi_gimp_plug_in_class_init(OrbiGimpPlugInClass* klass) {
    GimpPlugInClass* plugInClass = GIMP_PLUG_IN_CLASS(klass);
    plugInClass->query_procedures = DoQueryProcedures;
    plugInClass->create_procedure = DoCreateProcedure;
    plugInClass->set_i18n = DoSetI18n;
}

// Empty because the instance holds no state of its own, but G_DEFINE_TYPE refers to it, so it has
// to exist.
static void orbi_gimp_plug_in_init(OrbiGimpPlugIn*) {}

// Expands to the program's main function, which hands the type to libgimp.
GIMP_MAIN(ORBI_TYPE_GIMP_PLUG_IN)

#else

// ---- GIMP 2.10: gimp_main with query and run ------------------------------------

static GimpParamDef gArgs[] = {
    {GIMP_PDB_INT32, (gchar*)"run-mode", (gchar*)"The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
    {GIMP_PDB_IMAGE, (gchar*)"image", (gchar*)"Input image"},
    {GIMP_PDB_DRAWABLE, (gchar*)"drawable", (gchar*)"The drawable to preview"},
};

static GimpParamDef gExtractArgs[] = {
    {GIMP_PDB_INT32, (gchar*)"run-mode", (gchar*)"The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
    {GIMP_PDB_IMAGE, (gchar*)"image", (gchar*)"Input image"},
    {GIMP_PDB_DRAWABLE, (gchar*)"drawable", (gchar*)"The panorama to take a view of"},
    {GIMP_PDB_FLOAT, (gchar*)"yaw", (gchar*)"Degrees east of the preview's first view"},
    {GIMP_PDB_FLOAT, (gchar*)"pitch", (gchar*)"Degrees down (90: the nadir)"},
    {GIMP_PDB_FLOAT, (gchar*)"fov", (gchar*)"Vertical field of view, degrees"},
    {GIMP_PDB_INT32, (gchar*)"width", (gchar*)"Pixels; 0: the panorama's resolution"},
    {GIMP_PDB_INT32, (gchar*)"height", (gchar*)"Pixels; 0: the panorama's resolution"},
};
// RunRotate reads the angles by position too, from param[3] to param[5].
static GimpParamDef gRotateArgs[] = {
    {GIMP_PDB_INT32, (gchar*)"run-mode", (gchar*)"The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
    {GIMP_PDB_IMAGE, (gchar*)"image", (gchar*)"Input image"},
    {GIMP_PDB_DRAWABLE, (gchar*)"drawable", (gchar*)"The panorama to turn"},
    {GIMP_PDB_FLOAT, (gchar*)"yaw", (gchar*)"Degrees east, as the preview's"},
    {GIMP_PDB_FLOAT, (gchar*)"pitch", (gchar*)"Degrees down, as the preview's"},
    {GIMP_PDB_FLOAT, (gchar*)"roll", (gchar*)"Degrees the camera turns clockwise"},
};
// The status is not declared: GIMP 2.10 puts it in front by itself, so this image is the second
// value RunExtract returns.
static GimpParamDef gExtractReturns[] = {
    {GIMP_PDB_IMAGE, (gchar*)"view-image", (gchar*)"The view taken out"},
};

// Each procedure is installed before its menu entry is registered, because the registration refers
// to it by name. The argument counts come from the arrays, so an added argument is counted by
// itself.
static void DoQuery(void) {
    gimp_install_procedure(kProcedure, kBlurb, kHelp, kAuthor, ORBI_RIGHTS_NOTICE, kDate, kLabel, kImageTypes,
                           GIMP_PLUGIN, G_N_ELEMENTS(gArgs), 0, gArgs, nullptr);
    gimp_plugin_menu_register(kProcedure, kMenu);
    gimp_install_procedure(kVisibleProcedure, kVisibleBlurb, kVisibleHelp, kAuthor, ORBI_RIGHTS_NOTICE, kDate,
                           kVisibleLabel, kImageTypes, GIMP_PLUGIN, G_N_ELEMENTS(gArgs), 0, gArgs, nullptr);
    gimp_plugin_menu_register(kVisibleProcedure, kMenu);
    gimp_install_procedure(kExtractProcedure, kExtractBlurb, kExtractHelp, kAuthor, ORBI_RIGHTS_NOTICE, kDate,
                           kExtractLabel, kRetouchImageTypes, GIMP_PLUGIN, G_N_ELEMENTS(gExtractArgs),
                           G_N_ELEMENTS(gExtractReturns), gExtractArgs, gExtractReturns);
    gimp_plugin_menu_register(kExtractProcedure, kMenu);
    gimp_install_procedure(kPutBackProcedure, kPutBackBlurb, kPutBackHelp, kAuthor, ORBI_RIGHTS_NOTICE, kDate,
                           kPutBackLabel, kRetouchImageTypes, GIMP_PLUGIN, G_N_ELEMENTS(gArgs), 0, gArgs, nullptr);
    gimp_plugin_menu_register(kPutBackProcedure, kMenu);
    gimp_install_procedure(kRotateProcedure, kRotateBlurb, kRotateHelp, kAuthor, ORBI_RIGHTS_NOTICE, kDate,
                           kRotateLabel, kRetouchImageTypes, GIMP_PLUGIN, G_N_ELEMENTS(gRotateArgs), 0, gRotateArgs,
                           nullptr);
    gimp_plugin_menu_register(kRotateProcedure, kMenu);
    // The count of 1 takes only the first entry of gArgs, the run mode, so About can be called
    // without an image or a drawable.
    gimp_install_procedure(kAboutProcedure, kAboutBlurb, kAboutHelp, kAuthor, ORBI_RIGHTS_NOTICE, kDate,
                           kAboutLabel, "", GIMP_PLUGIN, 1, 0, gArgs, nullptr);
    gimp_plugin_menu_register(kAboutProcedure, kMenu);
}

// Static because GIMP reads the values after DoRun has returned. Two slots are enough: the status,
// then either a message or the extracted image.
static GimpParam gValues[2];
// Owns the text that gValues[1] points to, for the same reason: the run functions' own strings are
// gone by the time GIMP reads it.
static std::string gMessage;

// Returns one value without a message and two with one. RunExtract relies on slot 1 being free to
// overwrite after a success.
static void SetStatus(GimpPDBStatusType status, const std::string& message, gint* nreturn_vals) {
    gValues[0].type = GIMP_PDB_STATUS;
    gValues[0].data.d_status = status;
    *nreturn_vals = 1;
    if (!message.empty()) {
        // Copied first, so that the pointer stored below refers to the static string and not to
        // the caller's local one.
        gMessage = message;
        gValues[1].type = GIMP_PDB_STRING;
        gValues[1].data.d_string = (gchar*)gMessage.c_str();
        *nreturn_vals = 2;
    }
}

// The view an interactive run takes out: the last one, kept by GIMP.
static void RunExtract(gint nparams, const GimpParam* param, gint* nreturn_vals) {
    // The first three values (run mode, image, drawable) are read in every mode, so fewer than
    // three ends the call before any is touched.
    if (nparams < 3) return SetStatus(GIMP_PDB_CALLING_ERROR, "", nreturn_vals);
    const int runMode = param[0].data.d_int32;
    std::string message;
    if (!StartRetouch(runMode, &message)) return SetStatus(GIMP_PDB_CALLING_ERROR, message, nreturn_vals);
    // Interactive and last-values runs start from this and replace it with the kept view, if one
    // of the right size exists. The first run from the menu in a GIMP session therefore takes out
    // the nadir.
    RemapView view = kFirstView;
    if (runMode == GIMP_RUN_NONINTERACTIVE) {
        // A script has to give the whole view: three common values and five of its own, 8 in all.
        if (nparams < 8) return SetStatus(GIMP_PDB_CALLING_ERROR, "", nreturn_vals);
        view.yaw = param[3].data.d_float, view.pitch = param[4].data.d_float, view.fov = param[5].data.d_float;
        view.width = param[6].data.d_int32, view.height = param[7].data.d_int32;
    } else {
        // Only what this build kept: another's of another size would overrun.
        if (gimp_get_data_size(kExtractProcedure) == (gint)sizeof view) gimp_get_data(kExtractProcedure, &view);
    }
    // -1 is the image ID for none in GIMP 2.10.
    gint32 made = -1;
    GimpPDBStatusType status =
        GimpExtractView(param[1].data.d_image, param[2].data.d_drawable, view, runMode == GIMP_RUN_INTERACTIVE, &made,
                        &message);
    SetStatus(status, message, nreturn_vals);
    // After a failure the status and message just set are the answer, and the previously kept view
    // stays as it was.
    if (status != GIMP_PDB_SUCCESS) return;
    // Kept after each success, a script's included, so the next run from the menu repeats that
    // view. The struct is stored as raw bytes, so RemapView must hold plain values and no
    // pointers.
    gimp_set_data(kExtractProcedure, &view, sizeof view);
    // Takes the slot SetStatus uses for a message; a successful run returns the image there.
    gValues[1].type = GIMP_PDB_IMAGE;
    gValues[1].data.d_image = made;
    *nreturn_vals = 2;
}

// The angles an interactive run turns by: the last ones given, kept by GIMP.
static void RunRotate(gint nparams, const GimpParam* param, gint* nreturn_vals) {
    if (nparams < 3) return SetStatus(GIMP_PDB_CALLING_ERROR, "", nreturn_vals);
    const int runMode = param[0].data.d_int32;
    std::string message;
    if (!StartRetouch(runMode, &message)) return SetStatus(GIMP_PDB_CALLING_ERROR, message, nreturn_vals);
    // With nothing kept yet these zeros stand, so the first run from the menu asks for a turn by
    // 0, 0, 0.
    double angles[3] = {0.0, 0.0, 0.0};
    if (runMode == GIMP_RUN_NONINTERACTIVE) {
        // Three common values and three angles make 6; param[3 + i] below reaches param[5], the
        // roll.
        if (nparams < 6) return SetStatus(GIMP_PDB_CALLING_ERROR, "", nreturn_vals);
        for (int i = 0; i < 3; i++) angles[i] = param[3 + i].data.d_float;
    } else if (gimp_get_data_size(kRotateProcedure) == (gint)sizeof angles) {
        // Reached only when the kept data is exactly as long as the array, three doubles or 24
        // bytes, so the copy cannot run past its end.
        gimp_get_data(kRotateProcedure, angles);
    }
    GimpPDBStatusType status = GimpRotateDrawable(param[1].data.d_image, param[2].data.d_drawable, angles[0],
                                                  angles[1], angles[2], &message);
    // Angles of a failed run are not kept; the next menu run falls back on the last ones that
    // worked.
    if (status == GIMP_PDB_SUCCESS) gimp_set_data(kRotateProcedure, angles, sizeof angles);
    SetStatus(status, message, nreturn_vals);
}

// The one entry point for all six procedures in 2.10. Extract, rotate and put back are split off
// by name first; the rest share the RunProcedure path. The results are handed out through the
// static gValues.
static void DoRun(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
                  GimpParam** return_vals) {
    *return_vals = gValues;
    if (!strcmp(name, kExtractProcedure)) return RunExtract(nparams, param, nreturn_vals);
    if (!strcmp(name, kRotateProcedure)) return RunRotate(nparams, param, nreturn_vals);
    if (!strcmp(name, kPutBackProcedure)) {
        std::string message;
        // Stands unless GimpPutViewBack runs and replaces it, so too few values and a refused run
        // mode both come out as calling errors.
        GimpPDBStatusType status = GIMP_PDB_CALLING_ERROR;
        // Two values suffice, as the drawable is not read. The count is tested first, so param is
        // not touched when it is too short.
        if (nparams >= 2 && StartRetouch(param[0].data.d_int32, &message))
            status = GimpPutViewBack(param[1].data.d_image, &message);
        return SetStatus(status, message, nreturn_vals);
    }
    const bool about = !strcmp(name, kAboutProcedure);
    // A name that is neither About nor the visible preview counts as the plain preview; the other
    // three have returned above.
    const ProcedureKind kind = about ? kRunAbout : !strcmp(name, kVisibleProcedure) ? kRunVisible : kRunPreview;
    // About reads just the run mode, while the previews read param[0] to param[2].
    if (nparams < (about ? 1 : 3)) {
        SetStatus(GIMP_PDB_CALLING_ERROR, "", nreturn_vals);
        return;
    }
    std::string message;
    // About has no image or drawable, and -1 is GIMP 2.10's ID for none.
    GimpPDBStatusType status = RunProcedure(kind, param[0].data.d_int32, about ? -1 : param[1].data.d_image,
                                            about ? -1 : param[2].data.d_drawable, &message);
    SetStatus(status, message, nreturn_vals);
}

// The order is init, quit, query, run. The first two are null because there is nothing to set up
// or tear down outside a call.
static const GimpPlugInInfo gPlugInInfo = {nullptr, nullptr, DoQuery, DoRun};

// gimp_main reads from the command line GIMP starts the program with whether to call DoQuery or
// DoRun.
int main(int argc, char** argv) { return gimp_main(&gPlugInInfo, argc, argv); }

#endif
