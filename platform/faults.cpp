#include "faults.h"

#include <stdlib.h>
#include <string.h>

#include "test_seams.h"

// ---- State: the armed failure points ----------------------------------------
// Read once from ORBISPHERICON_FAULT at the first PlatformFaultHit, or armed
// by PlatformArmFault; each hit counts its point down. ResetFaultsState
// disarms them all (and the setting is not read again).
static int gFaultCountdown[kFaultCount];
static bool gFaultEnvRead;

void ResetFaultsState(void) { PlatformDisarmAllFaults(); }

// Indexed by PlatformFaultPoint, so the order must follow the enum.
static const char* const kNames[kFaultCount] = {
    "composite_alloc", "atlas_alloc",  "section_alloc",        "gworld",
    "create_window",   "progress_bar", "install_handler",      "install_timer",
    "choose_pixel_format", "create_context", "set_current_context", "color_space",
    "data_provider",   "image",        "bitmap_context",       "fragment_program",
};

static void ReadFaultEnvironment(void) {
    gFaultEnvRead = true;
    const char* env = getenv("ORBISPHERICON_FAULT");
    if (!env || !*env) return;
    for (int p = 0; p < kFaultCount; p++) {
        size_t n = strlen(kNames[p]);
        if (strncmp(env, kNames[p], n) == 0 && env[n] == ':') {
            gFaultCountdown[p] = atoi(env + n + 1);
        }
    }
}

bool PlatformFaultHit(PlatformFaultPoint p) {
    if (!gFaultEnvRead) ReadFaultEnvironment();
    if (p < 0 || p >= kFaultCount || gFaultCountdown[p] <= 0) return false;
    // Armed with 3, the calls leave 2, 1 and 0: only the third returns true, and the point is then
    // disarmed.
    return --gFaultCountdown[p] == 0;
}

void PlatformArmFault(PlatformFaultPoint p, int nth) {
    // Counts as read, so a later hit cannot replace this count from the environment.
    gFaultEnvRead = true;
    if (p >= 0 && p < kFaultCount) gFaultCountdown[p] = nth;
}

void PlatformDisarmAllFaults(void) {
    gFaultEnvRead = true;
    memset(gFaultCountdown, 0, sizeof gFaultCountdown);
}
