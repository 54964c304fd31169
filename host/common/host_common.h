// What every host program does the same way around the protocol library:
// finding and loading the bundle, reading its fault settings, checking for a
// display.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "sdk/orbi_filter.h"

// ---- plugin_loader.cpp: finding and loading the bundle ---------------------------

// The plug-in library to load: --plugin PATH, else ORBISPHERICON_PLUGIN, else
// the bundle beside the program, else the installed bundle in installedFolder
// (relative to the program's folder). A bundle folder stands for its
// Linux/Orbisphericon.so. Empty (with the reason) when none.
std::string HostFindPlugin(const char* optionPath, std::string* error,
                           const char* installedFolder = "../lib/orbisphericon");
// dlopen()s the library and looks up PluginMain; null with the reason.
PluginMainProc HostLoadPlugin(const std::string& libraryPath, std::string* error);

// ---- host_settings.cpp: numbers from the user, the display -----------------------

// Whole-string decimal integer in [minimum, maximum].
bool HostParseInt(const char* text, long minimum, long maximum, long* out);
// A fault setting from the environment (a 1-based tile delivery, as the file
// host's --cancel-at-tile and --error-at-tile); 0 when unset or not a whole
// number of at least 1.
int HostFaultSetting(const char* name);
// Whether a display to open the preview window on is set (DISPLAY or
// WAYLAND_DISPLAY).
bool HostHasDisplay(void);
// The folder of the file host's own settings: Orbisphericon in
// XDG_CONFIG_HOME (else in ~/.config), where the plug-in keeps its
// preferences too.
std::string HostSettingsFolder(void);
// The window-place suite over the file at path, one line "x y": where the
// user last left the preview, kept for each host in its own settings (the
// file host in HostSettingsFolder, GIMP in its folder). A file that holds
// anything else keeps no place; only a regular file is read or replaced. One
// file for the host's process: a later call takes the place of an earlier.
const OrbiWindowPlaceSuite1* HostWindowPlaceSuite(const std::string& path);

// ---- gpano.cpp: a cropped panorama's place in the sphere ----------------------------

// The full panorama (GPano's FullPanoWidthPixels and FullPanoHeightPixels)
// and where the picture's top left corner lies in it (CroppedAreaLeftPixels,
// CroppedAreaTopPixels). A picture that runs past the right edge goes on at
// the left: it spans the 0/360 seam.
struct HostPanoPlacement {
    int32_t fullWidth = 0, fullHeight = 0, left = 0, top = 0;
};
enum HostGPanoResult {
    kHostGPanoNone,     // no GPano, or the picture is the whole panorama
    kHostGPanoPlaced,   // *placement holds where it goes
    kHostGPanoIgnored,  // values missing, not numbers, at odds or not 2:1: *why says which
};
// A GPano property's text by its name without prefix ("FullPanoWidthPixels");
// false when the picture has none.
typedef std::function<bool(const char* name, std::string* value)> HostGPanoLookup;
// The placement of a width x height picture from its GPano properties.
HostGPanoResult HostGPanoPlacement(const HostGPanoLookup& lookup, int32_t width, int32_t height,
                                   HostPanoPlacement* placement, std::string* why);
