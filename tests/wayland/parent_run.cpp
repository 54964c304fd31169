// One filter run of the real bundle on a plain grey document, as a host that
// names the window the preview belongs to by a Wayland handle (as the GIMP
// plug-in does with GIMP 3's): parent_run BUNDLE_FOLDER wayland:HANDLE. The
// preview runs until it is left; the plug-in's lines go to standard output.
// SIGUSR1 stands for the filter chosen again: the host asks for the preview
// in front.
#include <signal.h>
#include <stdio.h>

#include <string>

#include "host/common/host_common.h"
#include "host/file/file_host.h"

static const char* gHandle;
static volatile sig_atomic_t gFrontAsked;

static int32_t GetStartView(OrbiPreviewView*) { return 0; }
static void PutLastView(const OrbiPreviewView*) {}
static uint32_t ParentWindow(void) { return 0; }
static int32_t WantsFront(void) {
    if (!gFrontAsked) return 0;
    gFrontAsked = 0;
    return 1;
}
static void AskFront(int) { gFrontAsked = 1; }
static void ViewSaved(const char*) {}
static const char* ParentWindowHandle(void) { return gHandle; }
static const OrbiCompanionSuite2 kCompanion = {{GetStartView, PutLastView, ParentWindow, WantsFront, ViewSaved},
                                               ParentWindowHandle};

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: parent_run BUNDLE_FOLDER wayland:HANDLE\n");
        return 2;
    }
    gHandle = argv[2];
    signal(SIGUSR1, AskFront);
    std::string error;
    const std::string library = HostFindPlugin(argv[1], &error);
    PluginMainProc plugin = library.empty() ? nullptr : HostLoadPlugin(library, &error);
    if (!plugin) {
        fprintf(stderr, "parent_run: %s\n", error.c_str());
        return 1;
    }
    HostImage image;
    image.width = 512;
    image.height = 256;
    image.channels = 3;
    image.pixels.assign((size_t)image.width * image.height * 3, 128);
    HostRunOptions options;
    options.companion = &kCompanion;
    const int16_t result = HostRunFilter(plugin, image, options, &error);
    if (!error.empty()) fprintf(stderr, "parent_run: %s\n", error.c_str());
    return result == 0 && error.empty() ? 0 : 1;
}
