// The About box: the text resource 16000 of the plug-in's bundle.
#include <stdlib.h>

#include <string>

#include "entry/entry.h"
#include "orbi_config.h"
#include "platform/debug.h"
#include "window/key_bindings.h"

enum { kAboutResourceID = 16000 };

void DoAbout(void) {
    // The UI hooks are held while the box is up, as the host expects of a
    // modal dialog; the box itself needs nothing from them.
    const bool acquired = AcquireHostSuite(kPSUIHooksSuiteName, kPSUIHooksSuiteVersion1) != nullptr;

    // A local lookup: the About call leaves the plug-in's state alone.
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(ORBI_BUNDLE_IDENTIFIER);
    char* resource = PlatformBundleCopyTextResource(bundle, kAboutResourceID);
    std::string text = resource ? resource : "Orbisphericon " ORBI_VERSION_STRING;
    free(resource);
    // The keys follow the resource's text, one a line, as the preview tests them.
    while (!text.empty() && text.back() == '\n') text.pop_back();
    text += "\n";
    for (const KeyHelp& k : kKeyHelp) text += std::string("\n") + k.keys + ": " + k.help + ".";
    PlatformShowAboutBox("About Orbisphericon", text.c_str());

    if (acquired) ReleaseHostSuite(kPSUIHooksSuiteName, kPSUIHooksSuiteVersion1);
}
