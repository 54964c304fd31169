// The About box: the text resource 16000 of the plug-in's bundle.
#include <stdlib.h>

#include "entry/entry.h"
#include "orbi_config.h"
#include "platform/debug.h"

enum { kAboutResourceID = 16000 };

void DoAbout(void) {
    // The UI hooks are held while the box is up, as the host expects of a
    // modal dialog; the box itself needs nothing from them.
    const void* hooks = nullptr;
    bool acquired = sSPBasic && sSPBasic->AcquireSuite &&
                    sSPBasic->AcquireSuite(kPSUIHooksSuiteName, kPSUIHooksSuiteVersion1, &hooks) == 0;

    // A local lookup: the About call leaves the plug-in's state alone.
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(ORBI_BUNDLE_IDENTIFIER);
    char* text = PlatformBundleCopyTextResource(bundle, kAboutResourceID);
    PlatformShowAboutBox("About Orbisphericon", text ? text : "Orbisphericon " ORBI_VERSION_STRING);
    free(text);

    if (acquired && sSPBasic->ReleaseSuite) sSPBasic->ReleaseSuite(kPSUIHooksSuiteName, kPSUIHooksSuiteVersion1);
}
