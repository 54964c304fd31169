// Fuzz target: the preferences loader over arbitrary file contents. The
// record is the file's first 248 bytes when they are a valid record, else the
// defaults; the next save writes exactly 248 bytes of it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "update/update.h"

// Each input goes through a real file: it is written to the preferences path, loaded into
// gGamePrefs and compared as bytes with what it should give, then saved and read back for the same
// comparison. The temporary folder is made once per process and shared by every input.
static char sFolder[] = "/tmp/orbi-fuzz-prefs-XXXXXX";

static void RemoveFolder(void) {
    if (CreatePathToPreferencesFile()) remove(gPrefsFilePath);
    // rmdir takes only an empty folder, so the file goes first, then the inner folder, then the
    // outer one.
    rmdir((std::string(sFolder) + "/" + gOurPrefsFolderName).c_str());
    rmdir(sFolder);
}

static void SetUpOnce(void) {
    if (!mkdtemp(sFolder)) abort();
    atexit(RemoveFolder);
    // This comes before the folder lookup, so that the lookup can see the temporary folder.
    setenv("XDG_CONFIG_HOME", sFolder, 1);
    GetGamePrefsFolderFSRef();
    if (!CreatePathToPreferencesFile()) abort();
}

static std::string ReadAll(const char* path) {
    std::string s;
    FILE* f = fopen(path, "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool sReady = (SetUpOnce(), true);
    (void)sReady;
    std::string path = CreatePathToPreferencesFile();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);

    LoadPrefs();

    // The rest of the array is zeroed, so the expected defaults are a 1 followed by 247 zeros.
    uint8_t expected[kPrefsFileSize] = {1};
    bool valid = size >= kPrefsFileSize && data[0] == 1 && !data[1] && !data[2] && !data[3];
    if (valid) memcpy(expected, data, kPrefsFileSize);
    uint8_t loaded[kPrefsFileSize];
    PrefsToBytes(&gGamePrefs, loaded);
    if (memcmp(loaded, expected, kPrefsFileSize)) abort();

    SavePrefs();
    std::string saved = ReadAll(path.c_str());
    if (saved.size() != kPrefsFileSize || memcmp(saved.data(), expected, kPrefsFileSize)) abort();
    return 0;
}
