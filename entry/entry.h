// The entry point and the selector handlers.
#pragma once

#include <stdint.h>

#include "../hostcalls/hostcalls.h"

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* filterRecord,
                                                                  intptr_t* data, int16_t* result);

void DoAbout(void);
void DoPrepare(void);
void DoStart(void);
void DoContinue(void);
void DoFinish(void);

// Continue for a host with the view-picture suite: one frame of the view it
// asks for, handed to it. False when the host has no such suite.
bool DrawViewPictureForHost(void);
// Whether the host asks for a picture of a view instead of the preview (it
// offers its view-picture suite).
bool HostWantsViewPicture(void);

// For tests: every module's state back to its load value and every platform
// seam to the real thing (what a filter run made is released first).
void ResetModuleStateForTest(void);

// Finish's releases, in their order; each object is tested first and cleared
// after, so calling this again does nothing.
void ReleaseFilterRunObjects(void);
