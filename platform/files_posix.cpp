/*
 * Resolves the Preferences folder, makes folders and converts between paths and FSRef values with
 * plain POSIX calls. An FSRef here is just a path in a fixed buffer, with no open descriptor
 * behind it, so the object can vanish after the reference was made. Failures come back as result
 * codes, and a path too long for the buffer is refused before anything is made on disk.
 */
#include "files.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

static bool IsDirectory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p, each new level private to the user (XDG asks for 0700).
static bool MakeFolders(const std::string& path) {
    // Starts at 1 so that a leading slash does not yield an empty part: /a/b makes /a at i = 2,
    // then /a/b at i = 4.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST also covers a plain file, so what the full path is now decides the result.
    return IsDirectory(path.c_str());
}

static bool SetRef(FSRef* ref, const std::string& path) {
    // The terminator needs a byte too: at most 4095 characters fit.
    if (path.size() >= sizeof ref->path) return false;
    memcpy(ref->path, path.c_str(), path.size() + 1);
    return true;
}

OSErr FSFindFolder(int16_t /*vRefNum*/, uint32_t folderType, Boolean /*createFolder*/, FSRef* foundRef) {
    if (!foundRef) return paramErr;
    if (folderType != kPreferencesFolderType) return fnfErr;
    std::string folder;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    // A relative XDG_CONFIG_HOME is passed over, and HOME is tried instead.
    if (xdg && xdg[0] == '/') folder = xdg;
    else if (home && home[0] == '/') folder = std::string(home) + "/.config";
    else return fnfErr;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.size() >= sizeof foundRef->path) return pathTooLongErr;
    if (!IsDirectory(folder.c_str()) && !MakeFolders(folder)) return fnfErr;
    SetRef(foundRef, folder);
    return noErr;
}

// UTF-16 units to UTF-8; false for a name that cannot be a single path part.
static bool NameFromUnits(uint32_t length, const UniChar* units, std::string* out) {
    if (!units || length == 0 || length > 255) return false;
    out->clear();
    for (uint32_t i = 0; i < length; i++) {
        uint32_t u = units[i];
        // Surrogates are refused, so three bytes are enough for any unit that passes: 0x20AC
        // becomes E2 82 AC.
        if (u == 0 || u == '/' || (u >= 0xD800 && u <= 0xDFFF)) return false;
        if (u < 0x80) {
            out->push_back((char)u);
        } else if (u < 0x800) {
            out->push_back((char)(0xC0 | (u >> 6)));
            out->push_back((char)(0x80 | (u & 0x3F)));
        } else {
            out->push_back((char)(0xE0 | (u >> 12)));
            out->push_back((char)(0x80 | ((u >> 6) & 0x3F)));
            out->push_back((char)(0x80 | (u & 0x3F)));
        }
    }
    return *out != "." && *out != "..";
}

OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, uint32_t nameLength, const UniChar* name,
                               uint32_t /*whichInfo*/, const void* /*catalogInfo*/, FSRef* newRef,
                               void* /*newSpec*/, uint32_t* /*newDirID*/) {
    if (!parentRef || !parentRef->path[0]) return paramErr;
    std::string leaf;
    if (!NameFromUnits(nameLength, name, &leaf)) return bdNamErr;
    std::string path = parentRef->path;
    // The root folder already ends in a slash and gets no second one.
    if (path.back() != '/') path += '/';
    path += leaf;
    if (path.size() >= sizeof parentRef->path) return pathTooLongErr;
    if (mkdir(path.c_str(), 0755) != 0) {
        switch (errno) {
            case EEXIST: return dupFNErr;
            case ENOENT:
            case ENOTDIR: return dirNFErr;
            case EACCES:
            case EPERM:
            case EROFS: return afpAccessDenied;
            case ENAMETOOLONG: return pathTooLongErr;
            default: return ioErr;
        }
    }
    if (newRef) SetRef(newRef, path);
    return noErr;
}

OSStatus FSRefMakePath(const FSRef* ref, uint8_t* path, uint32_t maxPathSize) {
    if (!ref || !ref->path[0] || !path) return paramErr;
    size_t n = strnlen(ref->path, sizeof ref->path);
    // No terminator within the buffer: copying n + 1 bytes would read past its end.
    if (n >= sizeof ref->path) return paramErr;
    if (n + 1 > maxPathSize) return pathTooLongErr;
    memcpy(path, ref->path, n + 1);
    return noErr;
}

OSStatus FSPathMakeRef(const uint8_t* path, FSRef* ref, Boolean* isDirectory) {
    if (!path || !path[0] || !ref) return paramErr;
    const char* p = reinterpret_cast<const char*>(path);
    if (strlen(p) >= sizeof ref->path) return pathTooLongErr;
    struct stat st;
    // stat follows symbolic links, so a link whose target is gone counts as no object.
    if (stat(p, &st) != 0) return fnfErr;
    SetRef(ref, p);
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
    return noErr;
}
