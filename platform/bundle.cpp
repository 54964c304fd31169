/*
 * Locates the plug-in's folder from the place its library was loaded from, reads the identifier
 * and version out of Info.txt there, and loads text files from its Resources folder. A lookup
 * refills one static record and hands out its address, so callers share that record and must not
 * free it. A later lookup rewrites it even when the identifier does not match. The version and
 * text calls read from the record, so a successful lookup comes first.
 */
#include "bundle.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "test_seams.h"

struct OpaqueCFBundleRef {
    std::string path;  // the bundle folder
    std::string identifier;
    uint32_t packedVersion;
};

// ---- State: the plug-in's own bundle and the test's bundle folder ----------
// The bundle is read again by every CFBundleGetBundleWithIdentifier and lives
// as long as the plug-in. The folder is a seam (PlatformSetBundlePathForTest);
// ResetBundleState clears it.
static OpaqueCFBundleRef gOwnBundle;
static std::string gBundlePathForTest;

void ResetBundleState(void) { gBundlePathForTest.clear(); }

void PlatformSetBundlePathForTest(const char* path) { gBundlePathForTest = path ? path : ""; }

// "/a/Linux/x.so" gives "/a/Linux", and a bare name gives ".". "/x" gives an empty string, which
// the lookup takes as no folder found.
static std::string ParentFolder(const std::string& p) {
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

// The folder that holds this code's library: <bundle>/Linux/<library>.
static std::string OwnBundleFolder(void) {
    if (!gBundlePathForTest.empty()) return gBundlePathForTest;
    Dl_info info;
    // The address of a function compiled into this library makes dladdr name this library's file,
    // not the host's.
    if (!dladdr(reinterpret_cast<void*>(&CFBundleGetBundleWithIdentifier), &info) || !info.dli_fname)
        return "";
    char* real = realpath(info.dli_fname, nullptr);
    if (!real) return "";
    std::string lib = real;
    free(real);
    return ParentFolder(ParentFolder(lib));
}

// Info.txt holds key=value lines.
static bool ReadInfo(const std::string& folder, OpaqueCFBundleRef* b) {
    FILE* f = fopen((folder + "/Info.txt").c_str(), "r");
    if (!f) return false;
    char line[512];
    // Reset only once the file is open: a failed open keeps the earlier record, and a key absent
    // from the file keeps no old value.
    b->path = folder;
    b->identifier.clear();
    b->packedVersion = 0;
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        char* eq = strchr(line, '=');
        if (!eq) continue;
        *eq = 0;
        const char* value = eq + 1;
        // Base 0 takes the version in decimal or 0x hex: "0x10" and "16" both give 16.
        if (!strcmp(line, "CFBundleIdentifier")) b->identifier = value;
        else if (!strcmp(line, "CFBundleNumericVersion")) b->packedVersion = (uint32_t)strtoul(value, nullptr, 0);
    }
    fclose(f);
    return true;
}

CFBundleRef CFBundleGetBundleWithIdentifier(const char* identifier) {
    if (!identifier) return nullptr;
    std::string folder = OwnBundleFolder();
    if (folder.empty() || !ReadInfo(folder, &gOwnBundle)) return nullptr;
    return gOwnBundle.identifier == identifier ? &gOwnBundle : nullptr;
}

uint32_t CFBundleGetVersionNumber(CFBundleRef bundle) { return bundle ? bundle->packedVersion : 0; }

char* PlatformBundleCopyTextResource(CFBundleRef bundle, int id) {
    if (!bundle) return nullptr;
    std::string file = bundle->path + "/Resources/TEXT-" + std::to_string(id) + ".txt";
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) return nullptr;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    // An empty file gives an empty string, not null; the copy comes from malloc, so it is released
    // with free.
    return strdup(text.c_str());
}
