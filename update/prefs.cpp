// The preferences record and its file in the product folder of the user's
// Preferences folder.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/log.h"
#include "update/update.h"

// ---- State: the preferences record and where it is kept --------------------
// Found and loaded by Prepare (GetGamePrefsFolderFSRef, LoadPrefs), written
// by the update check (SavePrefs); they live as long as the plug-in.
// ResetPrefsState for tests.
PrefsType gGamePrefs;
const char* gOurPrefsFolderName = "Orbisphericon";
FSRef gPrefsFolderFSRef;
char gPrefsFilePath[1500];

static const char kPrefsFileName[] = "/Orbisphericon Preferences-Intel";

// Without a stored record the update notice and the notes come back on every
// run: the line that says a record cannot be stored says so, once a run.
static bool gPrefsUnwritableSaid;

void ResetPrefsState(void) {
    memset(&gGamePrefs, 0, sizeof gGamePrefs);
    memset(&gPrefsFolderFSRef, 0, sizeof gPrefsFolderFSRef);
    gPrefsFilePath[0] = 0;
    gPrefsUnwritableSaid = false;
}

static std::string UnwritableNote(const std::string& folder, int error) {
    gPrefsUnwritableSaid = true;
    if (folder.empty())
        return "the preview will check for updates again next time, because neither XDG_CONFIG_HOME nor HOME names "
               "a preferences folder";
    std::string note = "the preview will check for updates again next time, because the preferences folder " + folder +
                       " cannot be written";
    if (error) note += std::string(" (") + strerror(error) + ")";
    return note;
}

// Where the Preferences folder would be, for the line that says it is not.
static std::string PreferencesFolderWanted(void) {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config";
    return "";
}

void GetGamePrefsFolderFSRef(void) {
    gPrefsUnwritableSaid = false;
    FSRef prefsFolder;
    if (FSFindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &prefsFolder) != noErr) {
        std::string note = UnwritableNote(PreferencesFolderWanted(), 0);
        note[0] = 'T';
        PlatformLog("Warning: Cannot locate the Preferences folder. %s.\n", note.c_str());
        return;
    }

    UniChar name[256];
    uint32_t nameLength = 0;
    for (const char* c = gOurPrefsFolderName; *c && nameLength < 256; c++) name[nameLength++] = (uint8_t)*c;
    OSErr err = FSCreateDirectoryUnicode(&prefsFolder, nameLength, name, kFSCatInfoNone, nullptr,
                                         nullptr, nullptr, nullptr);
    if (err != noErr && err != dupFNErr) {  // dupFNErr: it is there already
        const int error = errno;
        PlatformLog("GetGamePrefsFolderFSRef: FSCreateDirectoryUnicode() failed; %s\n",
               UnwritableNote(std::string(prefsFolder.path) + "/" + gOurPrefsFolderName, error).c_str());
        return;
    }

    // A path that does not fit the buffer is refused: the reference stays.
    char path[1000];
    if (FSRefMakePath(&prefsFolder, reinterpret_cast<uint8_t*>(path), sizeof path) != noErr) return;
    size_t used = strlen(path);
    if (used + 1 + strlen(gOurPrefsFolderName) + 1 > sizeof path) return;
    snprintf(path + used, sizeof path - used, "/%s", gOurPrefsFolderName);
    FSPathMakeRef(reinterpret_cast<const uint8_t*>(path), &gPrefsFolderFSRef, nullptr);
}

// Null when there is no folder or the path does not fit the 1500 bytes.
char* CreatePathToPreferencesFile(void) {
    gPrefsFilePath[0] = 0;
    if (FSRefMakePath(&gPrefsFolderFSRef, reinterpret_cast<uint8_t*>(gPrefsFilePath),
                      sizeof gPrefsFilePath) != noErr) {
        gPrefsFilePath[0] = 0;
        return nullptr;
    }
    size_t used = strlen(gPrefsFilePath);
    if (used + sizeof kPrefsFileName > sizeof gPrefsFilePath) {
        gPrefsFilePath[0] = 0;
        return nullptr;
    }
    memcpy(gPrefsFilePath + used, kPrefsFileName, sizeof kPrefsFileName);
    return gPrefsFilePath;
}

// The record's bytes, little-endian, whatever the structure's layout.
static uint32_t Get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

void PrefsFromBytes(const uint8_t bytes[kPrefsFileSize], PrefsType* prefs) {
    prefs->version = (int32_t)Get32(bytes);
    uint64_t bits = (uint64_t)Get32(bytes + 4) | (uint64_t)Get32(bytes + 8) << 32;
    memcpy(&prefs->lastUpdateCheckTime, &bits, sizeof bits);
    memcpy(prefs->didShowNote, bytes + 12, kNumNotes);
    for (int i = 0; i < 9; i++) prefs->reserved[i] = (int32_t)Get32(bytes + 212 + 4 * i);
}

void PrefsToBytes(const PrefsType* prefs, uint8_t bytes[kPrefsFileSize]) {
    Put32(bytes, (uint32_t)prefs->version);
    uint64_t bits;
    memcpy(&bits, &prefs->lastUpdateCheckTime, sizeof bits);
    Put32(bytes + 4, (uint32_t)bits);
    Put32(bytes + 8, (uint32_t)(bits >> 32));
    memcpy(bytes + 12, prefs->didShowNote, kNumNotes);
    for (int i = 0; i < 9; i++) Put32(bytes + 212 + 4 * i, (uint32_t)prefs->reserved[i]);
}

static void SetDefaultPrefs(void) {
    memset(&gGamePrefs, 0, sizeof gGamePrefs);
    gGamePrefs.version = kPrefsVersion;
    gGamePrefs.lastUpdateCheckTime = 0.0;
}

// Something other than a regular file at the file's place (a FIFO, a
// device): reading it could wait for ever, and replacing it is not ours to do.
static bool IsSpecialFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

static bool IsLeftoverName(const char* name) {
    const size_t base = sizeof kPrefsFileName - 2;  // without the slash and the NUL
    if (strncmp(name, kPrefsFileName + 1, base) != 0 || name[base] != '.' || strlen(name) != base + 7) return false;
    for (const char* c = name + base + 1; *c; c++)
        if (!isalnum((unsigned char)*c)) return false;
    return true;
}

// A save cut short by a kill leaves its temporary file. Only while no save
// is under way (each holds the folder's lock shared) are such files known
// to be nobody's.
static void RemoveLeftoverTemporaries(void) {
    if (!gPrefsFolderFSRef.path[0]) return;
    const int folder = open(gPrefsFolderFSRef.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    DIR* entries = flock(folder, LOCK_EX | LOCK_NB) == 0 ? fdopendir(dup(folder)) : nullptr;
    for (struct dirent* e; entries && (e = readdir(entries));) {
        struct stat st;
        if (IsLeftoverName(e->d_name) && fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            unlinkat(folder, e->d_name, 0);
    }
    if (entries) closedir(entries);
    close(folder);  // and the lock with it
}

void LoadPrefs(void) {
    SetDefaultPrefs();
    RemoveLeftoverTemporaries();
    const char* path = CreatePathToPreferencesFile();
    if (!path) return;
    if (IsSpecialFile(path)) {
        if (!gPrefsUnwritableSaid)
            PlatformLog("LoadPrefs: %s is not a regular file: the preferences are neither read nor written\n", path);
        gPrefsUnwritableSaid = true;
        return;
    }
    // Without waiting, should a FIFO have taken the file's place since.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return;
    }
    uint8_t bytes[kPrefsFileSize];
    size_t items = fread(bytes, kPrefsFileSize, 1, f);
    fclose(f);
    if (items != 1) return;  // short file or read error: the defaults stand
    PrefsType stored;
    PrefsFromBytes(bytes, &stored);
    if (stored.version != kPrefsVersion) return;
    gGamePrefs = stored;
}

// The record goes to a new file beside the old one, which is replaced only
// once the new one is complete: a failed or cut-short save keeps the old.
static void SaveFailed(int error) {
    if (gPrefsUnwritableSaid) return;
    PlatformLog("SavePrefs: %s\n", UnwritableNote(gPrefsFolderFSRef.path, error).c_str());
}

// Held shared while a save writes its temporary file: see
// RemoveLeftoverTemporaries. -1 where the folder cannot be opened.
static int LockFolderForSave(void) {
    const int folder = open(gPrefsFolderFSRef.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) flock(folder, LOCK_SH);
    return folder;
}

static void WriteRecord(const char* path);

void SavePrefs(void) {
    const char* path = CreatePathToPreferencesFile();
    if (!path) return;
    if (IsSpecialFile(path)) return;  // said when it was loaded
    const int folder = LockFolderForSave();
    WriteRecord(path);
    if (folder >= 0) close(folder);
}

static void WriteRecord(const char* path) {
    char temp[sizeof gPrefsFilePath + 8];
    snprintf(temp, sizeof temp, "%s.XXXXXX", path);
    int fd = mkstemp(temp);
    if (fd < 0) {
        SaveFailed(errno);
        return;
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        SaveFailed(errno);
        close(fd);
        unlink(temp);
        return;
    }
    uint8_t bytes[kPrefsFileSize];
    PrefsToBytes(&gGamePrefs, bytes);
    errno = 0;
    bool ok = fwrite(bytes, kPrefsFileSize, 1, f) == 1;
    ok = fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (ok && rename(temp, path) == 0) return;
    SaveFailed(errno);
    unlink(temp);
}
