// orbisphericon-gimp: installs "plug-in-orbisphericon" and its About in GIMP's
// Filters > Map menu and, when chosen, drives the Orbisphericon bundle through
// the filter protocol on the procedure's drawable, as the file host does on a
// file.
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
static const char kMenu[] = "<Image>/Filters/Map";
// From the plug-in's installed folder to the bundle's (the build works it out).
static const char kInstalledBundleFolder[] = ORBI_GIMP_BUNDLE_FOLDER;

static GimpParamDef gArgs[] = {
    {GIMP_PDB_INT32, (gchar*)"run-mode", (gchar*)"The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
    {GIMP_PDB_IMAGE, (gchar*)"image", (gchar*)"Input image"},
    {GIMP_PDB_DRAWABLE, (gchar*)"drawable", (gchar*)"The drawable to preview"},
};

static void Query(void) {
    gimp_install_procedure(kProcedure, "Preview the drawable as a 360 x 180 degree panorama from inside a sphere",
                           "Shows the drawable (its selected part, if any) on the inside of a sphere in a window of "
                           "its own: drag to look around, wheel to zoom, Space to close. The image is not changed.",
                           "Orbisphericon developers", ORBI_RIGHTS_NOTICE, "2026", "Orbisphericon 360 Preview...",
                           "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN, G_N_ELEMENTS(gArgs), 0, gArgs, nullptr);
    gimp_plugin_menu_register(kProcedure, kMenu);
    gimp_install_procedure(kAboutProcedure, "About the Orbisphericon filter", "Shows the Orbisphericon About box.",
                           "Orbisphericon developers", ORBI_RIGHTS_NOTICE, "2026", "About Orbisphericon...", "",
                           GIMP_PLUGIN, 1, 0, gArgs, nullptr);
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

static int64_t Tiles(int32_t length, int32_t tile) { return (length + tile - 1) / tile; }

// The filter on the drawable; the status and, for a failure, its one line.
static GimpPDBStatusType RunOnDrawable(PluginMainProc plugin, gint32 image, gint32 drawable, std::string* message) {
    gint x = 0, y = 0, w = 0, h = 0;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) {
        *message = "The selection does not touch the drawable: there is nothing to preview.";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    if (w > SHRT_MAX || h > SHRT_MAX) {
        *message = "Orbisphericon previews at most 32767 pixels a side; the area to preview is " + std::to_string(w) +
                   " x " + std::to_string(h) + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }

    HostRunOptions options;
    options.hasSelection = !gimp_selection_is_empty(image);
    options.selection = VRect{y, x, y + h, x + w};
    options.tileWidth = (int16_t)std::min<guint>(gimp_tile_width(), SHRT_MAX);
    options.tileHeight = (int16_t)std::min<guint>(gimp_tile_height(), SHRT_MAX);
    options.cancelAtTile = HostFaultSetting("ORBISPHERICON_CANCEL_AT_TILE");
    options.errorAtTile = HostFaultSetting("ORBISPHERICON_ERROR_AT_TILE");

    GimpDrawableSource source;
    HostDocument document;
    if (!GimpOpenDrawableSource(image, drawable, &source, &document)) {
        *message = "GIMP gave no pixels for the drawable.";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    std::string problem = HostCheckDocument(document, options);
    if (!problem.empty()) {
        GimpCloseDrawableSource(&source);
        *message = "Orbisphericon cannot preview this drawable: " + problem + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    source.expectedDeliveries = Tiles(w, options.tileWidth) * Tiles(h, options.tileHeight) *
                                HostDocumentColourPlanes(document);

    gimp_progress_init("Orbisphericon 360 Preview");
    std::string error;
    int16_t result = HostRunFilter(plugin, document, options, &error);
    gimp_progress_end();
    GimpCloseDrawableSource(&source);

    if (!error.empty()) {
        *message = "Orbisphericon: " + error + ".";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    if (result == userCanceledErr) return GIMP_PDB_CANCEL;
    if (result != noErr) {
        *message = "Orbisphericon failed: the filter returned " + std::to_string(result) + " (" +
                   HostResultName(result) + ").";
        return GIMP_PDB_EXECUTION_ERROR;
    }
    return GIMP_PDB_SUCCESS;
}

static void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
                GimpParam** return_vals) {
    // Line by line, so that the plug-in's lines keep their order with GIMP's.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    *return_vals = gValues;
    const bool about = !strcmp(name, kAboutProcedure);
    if (nparams < (about ? 1 : 3)) {
        SetStatus(GIMP_PDB_CALLING_ERROR, "", nreturn_vals);
        return;
    }
    if (!HostHasDisplay()) {
        SetStatus(GIMP_PDB_EXECUTION_ERROR,
                  "Orbisphericon shows its preview in a window of its own and needs a display; none is set "
                  "(DISPLAY).",
                  nreturn_vals);
        return;
    }
    std::string error;
    std::string library = HostFindPlugin(nullptr, &error, kInstalledBundleFolder);
    PluginMainProc plugin = library.empty() ? nullptr : HostLoadPlugin(library, &error);
    if (!plugin) {
        SetStatus(GIMP_PDB_EXECUTION_ERROR, "Orbisphericon: " + error + ".", nreturn_vals);
        return;
    }
    if (about) {
        int16_t result = HostRunAbout(plugin);
        SetStatus(result == noErr ? GIMP_PDB_SUCCESS : GIMP_PDB_EXECUTION_ERROR,
                  result == noErr ? "" : "Orbisphericon's About box failed (" + std::to_string(result) + ").",
                  nreturn_vals);
        return;
    }
    gegl_init(nullptr, nullptr);
    std::string message;
    GimpPDBStatusType status = RunOnDrawable(plugin, param[1].data.d_image, param[2].data.d_drawable, &message);
    SetStatus(status, message, nreturn_vals);
}

static const GimpPlugInInfo gPlugInInfo = {nullptr, nullptr, Query, Run};

int main(int argc, char** argv) { return gimp_main(&gPlugInInfo, argc, argv); }
