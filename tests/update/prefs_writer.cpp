// Saves the preferences record COUNT times, as one host process does, each
// record marked with ID so that a reader can tell the writers' records apart:
// version 1, time ID x 1e6 + i, every note flag and reserved word ID.
//   update_prefs_writer ID COUNT   (the folder from XDG_CONFIG_HOME)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "update/update.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s ID COUNT\n", argv[0]);
        return 2;
    }
    const int id = atoi(argv[1]), count = atoi(argv[2]);
    if (id < 1 || id > 255 || count < 1) return 2;
    GetGamePrefsFolderFSRef();
    if (!CreatePathToPreferencesFile()) return 1;
    for (int i = 0; i < count; i++) {
        gGamePrefs.version = kPrefsVersion;
        gGamePrefs.lastUpdateCheckTime = id * 1e6 + i;
        memset(gGamePrefs.didShowNote, id, sizeof gGamePrefs.didShowNote);
        for (int32_t& r : gGamePrefs.reserved) r = id;
        SavePrefs();
    }
    return 0;
}
