// Stand-ins for the update check until it is merged: the entry point refers
// to it, and the render tests pull the entry point in through Start's state.
// Weak, so that the real functions win once they exist.
#include "update/update.h"

__attribute__((weak)) void GetGamePrefsFolderFSRef(void) {}
__attribute__((weak)) void LoadPrefs(void) {}
__attribute__((weak)) void UpdateCheckTrigger(void) {}
