// Finding the plug-in bundle and loading its library.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/protocol/protocol.h"

// Settles on one library path, then loads it and hands back its entry point. A place given by
// option or environment is final: if no library is there, the search fails instead of falling back
// to the bundles near the program. Both steps report failure through the error string, with an
// empty path or a null pointer as the result.
static const char kBundleName[] = "Orbisphericon.plugin";
static const char kBundleLibrary[] = "/Linux/Orbisphericon.so";

static bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A bundle folder stands for the library inside it.
static std::string LibraryOf(const std::string& path) { return IsFolder(path) ? path + kBundleLibrary : path; }

static std::string ProgramFolder(void) {
    char buf[PATH_MAX];
    // readlink() writes no terminating zero, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    std::string exe = buf;
    size_t slash = exe.find_last_of('/');
    // For a program directly in the root this is empty, and the "/" added by the caller still
    // makes a correct absolute path.
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

std::string HostFindPlugin(const char* optionPath, std::string* error, const char* installedFolder) {
    const char* env = getenv("ORBISPHERICON_PLUGIN");
    // An empty environment variable counts as unset, but an empty option still counts as given.
    const char* given = optionPath ? optionPath : (env && *env ? env : nullptr);
    if (given) {
        std::string library = LibraryOf(given);
        if (IsFile(library)) return library;
        *error = std::string("plug-in not found: ") + library + (optionPath ? "" : " (from ORBISPHERICON_PLUGIN)");
        return "";
    }
    const std::string folder = ProgramFolder();
    const std::string beside = folder + "/" + kBundleName, installed = folder + "/" + installedFolder + "/" + kBundleName;
    for (const std::string& bundle : {beside, installed}) {
        std::string library = bundle + kBundleLibrary;
        if (IsFile(library)) return library;
    }
    *error = "plug-in not found: neither " + beside + " nor " + installed + " holds " + (kBundleLibrary + 1) +
             "; give its place with --plugin PATH";
    return "";
}

PluginMainProc HostLoadPlugin(const std::string& libraryPath, std::string* error) {
    // An absolute path: dlopen() would search the library path for a bare name.
    char* real = realpath(libraryPath.c_str(), nullptr);
    if (!real) {
        *error = "plug-in not found: " + libraryPath;
        return nullptr;
    }
    std::string path = real;
    free(real);

    // RTLD_NOW makes an unresolved function fail here, with a message, not at its first call in
    // the middle of a run. RTLD_LOCAL keeps the library's symbols from serving libraries loaded
    // later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() clears its message when read, so it is called once and the result kept.
        const char* why = dlerror();
        *error = std::string("cannot load the plug-in: ") + (why ? why : path.c_str());
        return nullptr;
    }
    // Kept loaded for the life of the process, as an editor keeps it.
    void* entry = dlsym(handle, "PluginMain");
    if (!entry) {
        *error = "the plug-in " + path + " has no entry point PluginMain";
        dlclose(handle);
        return nullptr;
    }
    return reinterpret_cast<PluginMainProc>(entry);
}
