// The plug-in's own bundle: the folder that holds the library, its info file
// and its resources.
#pragma once

#include "platform_types.h"

typedef struct OpaqueCFBundleRef* CFBundleRef;

// Finds a loaded bundle by its identifier: the bundle around the library that
// holds this code, when its info file names that identifier.
CFBundleRef CFBundleGetBundleWithIdentifier(const char* identifier);
// Packed version: major byte, minor and third nibbles, stage, pre-release.
uint32_t CFBundleGetVersionNumber(CFBundleRef bundle);
// Reads text resource id from the bundle into a new heap string (caller frees),
// null when missing.
char* PlatformBundleCopyTextResource(CFBundleRef bundle, int id);

// Test seam: look for the bundle in this folder instead of around the library.
void PlatformSetBundlePathForTest(const char* path);
