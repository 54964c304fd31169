// What every host program does the same way around the protocol library:
// finding and loading the bundle, reading its fault settings, checking for a
// display.
#pragma once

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
