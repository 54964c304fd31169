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

static const char kProcedure[] = "plug-in-orbisphericon";
static const char kAboutProcedure[] = "plug-in-orbisphericon-about";
static const char kVisibleProcedure[] = "plug-in-orbisphericon-visible";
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
static const char kAboutLabel[] = "About Orbisphericon...";
static const char kAboutBlurb[] = "About the Orbisphericon filter";
static const char kAboutHelp[] = "Shows the Orbisphericon About box.";
static const char kAuthor[] = "Orbisphericon developers";
static const char kDate[] = "2026";
static const char kImageTypes[] = "RGB*, GRAY*, INDEXED*";

// The filter on the drawable, or (visible) on the image's visible layers
// merged; the status and, for a failure, its one line.
static GimpPDBStatusType RunOnSubject(PluginMainProc plugin, GimpImageRef image, GimpDrawableRef drawable,
                                      bool visible, std::string* message) {
    // A drawable that is gone, or of another image, would read as a selection
    // that misses it: say what is wrong instead.
    if (!visible && !GimpDrawableIsValid(drawable)) {
        *message = "Orbisphericon was given no drawable to preview.";
        return GIMP_PDB_CALLING_ERROR;
    }
    if (!visible && GimpDrawableImageId(drawable) != GimpImageId(image)) {
        *message = "Orbisphericon was given a drawable of another image.";
        return GIMP_PDB_CALLING_ERROR;
    }

    GimpFollower follower;
    follower.image = image;
    follower.drawable = drawable;
    follower.visible = visible;
    // This image's preview is open already: it was asked to the front.
    if (!GimpClaimPreview(&follower)) return GIMP_PDB_SUCCESS;
    std::string reason;
    if (!GimpOpenSubject(&follower, &reason)) {
        GimpStopFollowing(&follower);
        *message = reason.compare(0, 13, "Orbisphericon") == 0 || reason.compare(0, 4, "The ") == 0
                       ? reason
                       : "Orbisphericon: " + reason + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }

    HostRunOptions options;
    options.hasSelection = follower.hasSelection;
    options.selection = follower.selection;
    options.tileWidth = (int16_t)std::min<guint>(gimp_tile_width(), SHRT_MAX);
    options.tileHeight = (int16_t)std::min<guint>(gimp_tile_height(), SHRT_MAX);
    options.cancelAtTile = HostFaultSetting("ORBISPHERICON_CANCEL_AT_TILE");
    options.errorAtTile = HostFaultSetting("ORBISPHERICON_ERROR_AT_TILE");
    options.documentTitle = GimpImageTitle(image);

    std::string problem = HostCheckDocument(follower.document, options);
    if (!problem.empty()) {
        GimpStopFollowing(&follower);
        *message = "Orbisphericon cannot preview this drawable: " + problem + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }

    GimpStartProgress();
    GimpStartFollowing(&follower, &options);
    std::string error;
    int16_t result = HostRunFilter(plugin, follower.document, options, &error);
    GimpEndProgress();
    GimpStopFollowing(&follower);

    if (!error.empty()) {
        *message = "Orbisphericon: " + error + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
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

static GimpPDBStatusType RunProcedure(ProcedureKind kind, int runMode, GimpImageRef image, GimpDrawableRef drawable,
                                      std::string* message) {
    // Line by line, so that the plug-in's lines keep their order with GIMP's.
    setvbuf(stdout, nullptr, _IOLBF, 0);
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
    std::string library = HostFindPlugin(nullptr, &error, kInstalledBundleFolder);
    PluginMainProc plugin = library.empty() ? nullptr : HostLoadPlugin(library, &error);
    if (!plugin) {
        *message = "Orbisphericon: " + error + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    if (kind == kRunAbout) {
        int16_t result = HostRunAbout(plugin);
        if (result == noErr) return GIMP_PDB_SUCCESS;
        *message = "Orbisphericon's About box failed (" + std::to_string(result) + ").";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    gegl_init(nullptr, nullptr);
    return RunOnSubject(plugin, image, drawable, kind == kRunVisible, message);
}

#if GIMP_MAJOR_VERSION >= 3

// ---- GIMP 3: a GimpPlugIn subclass ------------------------------------------------

#define ORBI_TYPE_GIMP_PLUG_IN (orbi_gimp_plug_in_get_type())
G_DECLARE_FINAL_TYPE(OrbiGimpPlugIn, orbi_gimp_plug_in, ORBI, GIMP_PLUG_IN, GimpPlugIn)
struct _OrbiGimpPlugIn {
    GimpPlugIn parent_instance;
};
G_DEFINE_TYPE(OrbiGimpPlugIn, orbi_gimp_plug_in, GIMP_TYPE_PLUG_IN)

static GimpValueArray* Returned(GimpProcedure* procedure, GimpPDBStatusType status, const std::string& message) {
    GError* error = message.empty() ? nullptr : g_error_new_literal(GIMP_PLUG_IN_ERROR, 0, message.c_str());
    return gimp_procedure_new_return_values(procedure, status, error);
}

// After an interactive run's success libgimp keeps the run's values on the
// image (a parasite). Chosen from the menu, the call does not hold the image:
// closed while the preview was open, it is gone, and that call would fail in
// GIMP's face. The run ends as cancelled there, which GIMP says nothing of.
static GimpPDBStatusType StatusForImage(GimpPDBStatusType status, GimpRunMode runMode, GimpImage* image) {
    if (status == GIMP_PDB_SUCCESS && runMode == GIMP_RUN_INTERACTIVE && image && !gimp_image_is_valid(image))
        return GIMP_PDB_CANCEL;
    return status;
}

static GimpValueArray* DoRunPreview(GimpProcedure* procedure, GimpRunMode runMode, GimpImage* image,
                                    GimpDrawable** drawables, GimpProcedureConfig*, gpointer) {
    int count = 0;
    while (drawables && drawables[count]) count++;
    // One preview at a time: the first of the selected drawables.
    if (count > 1) {
        std::string note = "Orbisphericon previews one drawable at a time: " + std::to_string(count) +
                           " are selected; it shows the first, \"";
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
    GimpPDBStatusType status = RunProcedure(kRunVisible, runMode, image, nullptr, &message);
    return Returned(procedure, StatusForImage(status, runMode, image), message);
}

static GimpValueArray* DoRunAbout(GimpProcedure* procedure, GimpProcedureConfig* config, gpointer) {
    GimpRunMode runMode = GIMP_RUN_INTERACTIVE;
    g_object_get(config, "run-mode", &runMode, nullptr);
    std::string message;
    GimpPDBStatusType status = RunProcedure(kRunAbout, runMode, nullptr, nullptr, &message);
    return Returned(procedure, status, message);
}

static GList* DoQueryProcedures(GimpPlugIn*) {
    GList* names = g_list_append(nullptr, g_strdup(kProcedure));
    names = g_list_append(names, g_strdup(kVisibleProcedure));
    return g_list_append(names, g_strdup(kAboutProcedure));
}

static GimpProcedure* DoCreateProcedure(GimpPlugIn* plugIn, const gchar* name) {
    GimpProcedure* procedure = nullptr;
    if (!strcmp(name, kProcedure)) {
        procedure = gimp_image_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, DoRunPreview, nullptr, nullptr);
        gimp_procedure_set_image_types(procedure, kImageTypes);
        gimp_procedure_set_sensitivity_mask(procedure,
                                            GIMP_PROCEDURE_SENSITIVE_DRAWABLE | GIMP_PROCEDURE_SENSITIVE_DRAWABLES);
        gimp_procedure_set_menu_label(procedure, kLabel);
        gimp_procedure_set_documentation(procedure, kBlurb, kHelp, name);
    } else if (!strcmp(name, kVisibleProcedure)) {
        procedure = gimp_image_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, DoRunVisible, nullptr, nullptr);
        gimp_procedure_set_image_types(procedure, kImageTypes);
        gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE |
                                                           GIMP_PROCEDURE_SENSITIVE_DRAWABLES |
                                                           GIMP_PROCEDURE_SENSITIVE_NO_DRAWABLES);
        gimp_procedure_set_menu_label(procedure, kVisibleLabel);
        gimp_procedure_set_documentation(procedure, kVisibleBlurb, kVisibleHelp, name);
    } else if (!strcmp(name, kAboutProcedure)) {
        procedure = gimp_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, DoRunAbout, nullptr, nullptr);
        gimp_procedure_add_enum_argument(procedure, "run-mode", "Run mode", "The run mode", GIMP_TYPE_RUN_MODE,
                                         GIMP_RUN_INTERACTIVE, G_PARAM_READWRITE);
        gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_ALWAYS);
        gimp_procedure_set_menu_label(procedure, kAboutLabel);
        gimp_procedure_set_documentation(procedure, kAboutBlurb, kAboutHelp, name);
    } else {
        return nullptr;
    }
    gimp_procedure_add_menu_path(procedure, kMenu);
    gimp_procedure_set_attribution(procedure, kAuthor, ORBI_RIGHTS_NOTICE, kDate);
    return procedure;
}

// No message catalog: without this GIMP looks for one on every call.
static gboolean DoSetI18n(GimpPlugIn*, const gchar*, gchar**, gchar**) { return FALSE; }

static void orbi_gimp_plug_in_class_init(OrbiGimpPlugInClass* klass) {
    GimpPlugInClass* plugInClass = GIMP_PLUG_IN_CLASS(klass);
    plugInClass->query_procedures = DoQueryProcedures;
    plugInClass->create_procedure = DoCreateProcedure;
    plugInClass->set_i18n = DoSetI18n;
}

static void orbi_gimp_plug_in_init(OrbiGimpPlugIn*) {}

GIMP_MAIN(ORBI_TYPE_GIMP_PLUG_IN)

#else

// ---- GIMP 2.10: gimp_main with query and run ------------------------------------

static GimpParamDef gArgs[] = {
    {GIMP_PDB_INT32, (gchar*)"run-mode", (gchar*)"The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
    {GIMP_PDB_IMAGE, (gchar*)"image", (gchar*)"Input image"},
    {GIMP_PDB_DRAWABLE, (gchar*)"drawable", (gchar*)"The drawable to preview"},
};

static void DoQuery(void) {
    gimp_install_procedure(kProcedure, kBlurb, kHelp, kAuthor, ORBI_RIGHTS_NOTICE, kDate, kLabel, kImageTypes,
                           GIMP_PLUGIN, G_N_ELEMENTS(gArgs), 0, gArgs, nullptr);
    gimp_plugin_menu_register(kProcedure, kMenu);
    gimp_install_procedure(kVisibleProcedure, kVisibleBlurb, kVisibleHelp, kAuthor, ORBI_RIGHTS_NOTICE, kDate,
                           kVisibleLabel, kImageTypes, GIMP_PLUGIN, G_N_ELEMENTS(gArgs), 0, gArgs, nullptr);
    gimp_plugin_menu_register(kVisibleProcedure, kMenu);
    gimp_install_procedure(kAboutProcedure, kAboutBlurb, kAboutHelp, kAuthor, ORBI_RIGHTS_NOTICE, kDate,
                           kAboutLabel, "", GIMP_PLUGIN, 1, 0, gArgs, nullptr);
    gimp_plugin_menu_register(kAboutProcedure, kMenu);
}

static GimpParam gValues[2];
static std::string gMessage;

static void SetStatus(GimpPDBStatusType status, const std::string& message, gint* nreturn_vals) {
    gValues[0].type = GIMP_PDB_STATUS;
    gValues[0].data.d_status = status;
    *nreturn_vals = 1;
    if (!message.empty()) {
        gMessage = message;
        gValues[1].type = GIMP_PDB_STRING;
        gValues[1].data.d_string = (gchar*)gMessage.c_str();
        *nreturn_vals = 2;
    }
}

static void DoRun(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
                  GimpParam** return_vals) {
    *return_vals = gValues;
    const bool about = !strcmp(name, kAboutProcedure);
    const ProcedureKind kind = about ? kRunAbout : !strcmp(name, kVisibleProcedure) ? kRunVisible : kRunPreview;
    if (nparams < (about ? 1 : 3)) {
        SetStatus(GIMP_PDB_CALLING_ERROR, "", nreturn_vals);
        return;
    }
    std::string message;
    GimpPDBStatusType status = RunProcedure(kind, param[0].data.d_int32, about ? -1 : param[1].data.d_image,
                                            about ? -1 : param[2].data.d_drawable, &message);
    SetStatus(status, message, nreturn_vals);
}

static const GimpPlugInInfo gPlugInInfo = {nullptr, nullptr, DoQuery, DoRun};

int main(int argc, char** argv) { return gimp_main(&gPlugInInfo, argc, argv); }

#endif
