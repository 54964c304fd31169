// The exposure suite of the file host: the file a run serves, asked whether
// it is float and metered on its picture decoded ahead.
#include "host/file/file_host.h"

static bool FileIsFloat(void* info) {
    HostImageFile* const* file = static_cast<HostImageFile* const*>(info);
    return HostImageFileIsFloat(*file);
}

static bool MeterFile(void* info, const HostExposureView& view, float* ev) {
    HostImageFile* const* file = static_cast<HostImageFile* const*>(info);
    return HostMeterImageFile(*file, view, ev);
}

static void SettleFile(void* info) { HostSettleImageFileExposure(*static_cast<HostImageFile* const*>(info)); }
static void ExposeFileAhead(void* info) { HostExposeImageFileAhead(*static_cast<HostImageFile* const*>(info)); }

// ---- State: the file the runs serve (the caller's pointer, set for each run) ----
static HostExposureSubject gFileSubject;

const OrbiExposureSuite1* HostExposureSuite(HostImageFile* const* file) {
    gFileSubject.isFloat = FileIsFloat;
    gFileSubject.meter = MeterFile;
    gFileSubject.settle = SettleFile;
    gFileSubject.changed = ExposeFileAhead;
    gFileSubject.info = const_cast<HostImageFile**>(file);
    return HostExposureSuiteFor(&gFileSubject);
}
