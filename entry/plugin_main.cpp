// The exported entry point and the Prepare, Continue and Finish handlers.
#include <stdio.h>

#include "acquire/acquire.h"
#include "entry/entry.h"
#include "orbi_config.h"
#include "platform/log.h"
#include "render/render.h"
#include "update/update.h"
#include "window/window.h"

// The host's data word is left alone: the plug-in keeps no state in it.
extern "C" void PluginMain(int16_t selector, void* filterRecord, intptr_t* /*data*/, int16_t* result) {
    gFilterRecord = static_cast<FilterRecord*>(filterRecord);
    gResult = result;

    if (selector == filterSelectorAbout) {
        sSPBasic = static_cast<AboutRecord*>(filterRecord)->sSPBasic;
        PlatformLogLine("PluginMain - filterSelectorAbout");
        DoAbout();
        return;
    }

    gFilterRecord->cannotUndo = 1;  // the document is never changed
    sSPBasic = gFilterRecord->sSPBasic;
    if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;

    switch (selector) {
        case filterSelectorParameters:
            PlatformLogLine("PluginMain - filterSelectorParameters");
            ReportRendererToHost();
            break;
        case filterSelectorPrepare:
            PlatformLogLine("PluginMain - filterSelectorPrepare");
            DoPrepare();
            break;
        case filterSelectorStart:
            PlatformLogLine("PluginMain - filterSelectorStart");
            DoStart();
            break;
        case filterSelectorContinue:
            PlatformLogLine("PluginMain - filterSelectorContinue");
            DoContinue();
            break;
        case filterSelectorFinish:
            PlatformLogLine("PluginMain - filterSelectorFinish");
            DoFinish();
            break;
        default:
            PlatformLogLine("PluginMain - default");
            *gResult = filterBadParameters;
            break;
    }
}

void DoPrepare(void) {
    // Our image buffers are our own allocations, not the host's.
    gFilterRecord->bufferSpace = 0;
    gFilterRecord->maxSpace = 0;

    gBundle = CFBundleGetBundleWithIdentifier(ORBI_BUNDLE_IDENTIFIER);
    PlatformLogLine(gBundle ? "found Bundle!" : "CFBundleGetBundleWithIdentifier() failed!");

    GetGamePrefsFolderFSRef();
    LoadPrefs();
    UpdateCheckTrigger();
}

void DoContinue(void) {
    // After a failed Start there is nothing to show.
    if (gStartComplete && !DrawViewPictureForHost()) RunPreviewWindowModalLoop();

    AskForNoMoreTiles();
}

void DoFinish(void) { ReleaseFilterRunObjects(); }

// Each owner releases what it made, in this order: no tick during the
// releases, the GL's objects while their context lives, then the window.
void ReleaseFilterRunObjects(void) {
    MarkStartComplete(false);
    RemoveIdleTimer();
    OGL_ReleaseRunObjects();
    DisposePreviewWindow();
    // The composite of a Start that ended early (a cancelled or failed
    // delivery, no atlas): up to 2 GB that would otherwise stay in the
    // host's process until the next Start.
    ReleaseCompositeImage();
}
