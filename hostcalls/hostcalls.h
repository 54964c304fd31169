// What the plug-in holds of its host: the parameter block of the current
// call, its result word, the basic suite and the plug-in's own bundle; the
// host's suites, acquired and released through one pair of calls; the
// host-interface utilities. Every folder above may read these.
#pragma once

#include <stdint.h>

#include "../platform/bundle.h"
#include "../sdk/orbi_filter.h"

// Taken by PluginMain at every call (entry/plugin_main.cpp); gBundle by
// Prepare. They live as long as the plug-in stays loaded.
extern FilterRecord* gFilterRecord;
extern int16_t* gResult;
extern SPBasicSuite* sSPBasic;
extern CFBundleRef gBundle;

// The host's suite of that name and version, or null when the host has no
// basic suite or does not offer it. Each suite acquired is given back with
// ReleaseHostSuite, with the same name and version.
const void* AcquireHostSuite(const char* name, int32_t version);
void ReleaseHostSuite(const char* name, int32_t version);

// Host-interface utilities: the 32-bit rectangles when the host has the
// big-document block and the plug-in uses it, else the 16-bit ones.
VRect GetFilterRect(void);
VRect GetOutRect(void);
void SetOutRect(VRect r);
// A step of Start's own failed: the code goes into the result word and, to a
// host that offers the failure suite, the reason in one line.
void ReportStartFailure(OSErr code, const char* reason);
// The reason of the last ReportStartFailure ("" after a clear).
const char* StartFailureReason(void);
void ClearStartFailureReason(void);

// Back to the load values (the test reset calls this).
void ResetHostCallsState(void);
