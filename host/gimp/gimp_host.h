// orbisphericon-gimp: the GIMP plug-in program that runs the filter on the
// drawable it is called on, a second user of the protocol library. One source
// for GIMP 2.10 and 3.0: what differs between their libgimp is below.
#pragma once

#include <libgimp/gimp.h>

#include <string>
#include <vector>

#include "host/common/host_common.h"
#include "host/common/host_exposure.h"
#include "host/protocol/protocol.h"
#include "host/remap/remap.h"

// ---- The two libgimp APIs ------------------------------------------------------

// GIMP 3 names images and items by object, GIMP 2.10 by id.
#if GIMP_MAJOR_VERSION >= 3
typedef GimpImage* GimpImageRef;
typedef GimpDrawable* GimpDrawableRef;
inline int32_t GimpDrawableWidth(GimpDrawableRef d) { return gimp_drawable_get_width(d); }
inline int32_t GimpDrawableHeight(GimpDrawableRef d) { return gimp_drawable_get_height(d); }
inline bool GimpDrawableIsChannel(GimpDrawableRef d) { return gimp_item_is_channel(GIMP_ITEM(d)); }
inline bool GimpDrawableIsValid(GimpDrawableRef d) { return d && gimp_item_is_valid(GIMP_ITEM(d)); }
inline int32_t GimpDrawableImageId(GimpDrawableRef d) { return gimp_image_get_id(gimp_item_get_image(GIMP_ITEM(d))); }
inline int32_t GimpImageId(GimpImageRef image) { return image ? gimp_image_get_id(image) : -1; }
inline void GimpDrawableOffsets(GimpDrawableRef d, gint* x, gint* y) { gimp_drawable_get_offsets(d, x, y); }
// 8-bit with the sRGB curve: GIMP 3 names it twice.
inline bool GimpIsEightBitPerceptual(GimpPrecision p) {
    return p == GIMP_PRECISION_U8_NON_LINEAR || p == GIMP_PRECISION_U8_PERCEPTUAL;
}
#else
typedef gint32 GimpImageRef;
typedef gint32 GimpDrawableRef;
inline int32_t GimpDrawableWidth(GimpDrawableRef d) { return gimp_drawable_width(d); }
inline int32_t GimpDrawableHeight(GimpDrawableRef d) { return gimp_drawable_height(d); }
inline bool GimpDrawableIsChannel(GimpDrawableRef d) { return gimp_item_is_channel(d); }
inline bool GimpDrawableIsValid(GimpDrawableRef d) { return gimp_item_is_valid(d) && gimp_item_is_drawable(d); }
inline int32_t GimpDrawableImageId(GimpDrawableRef d) { return gimp_item_get_image(d); }
inline int32_t GimpImageId(GimpImageRef image) { return image; }
inline void GimpDrawableOffsets(GimpDrawableRef d, gint* x, gint* y) { gimp_drawable_offsets(d, x, y); }
inline bool GimpIsEightBitPerceptual(GimpPrecision p) { return p == GIMP_PRECISION_U8_GAMMA; }
#endif

// ---- drawable_source.cpp: the drawable served tile by tile -------------------

struct GimpDrawableSource {
    GeglBuffer* buffer = nullptr;
    const Babl* format = nullptr;  // whole pixels, as read from the buffer
    int32_t planes = 0, depth = 8;
    bool floatSamples = false;     // format is float: served at 8 bits through the exposure
    std::vector<uint8_t> scratch;  // one tile's whole pixels, when fewer planes are asked for
    int64_t deliveries = 0, expectedDeliveries = 0;  // for GIMP's progress bar
    double shownFraction = 0;
    int32_t width = 0, height = 0;  // the drawable's
    bool placed = false;            // served in its full panorama, at placement
    HostPanoPlacement placement;
};

// Describes the drawable in document and makes s its source; false when GIMP
// gives no buffer for it.
bool GimpOpenDrawableSource(GimpImageRef image, GimpDrawableRef drawable, GimpDrawableSource* s,
                            HostDocument* document);
void GimpCloseDrawableSource(GimpDrawableSource* s);
// The document's pixel (x, y) read in format into pixel; false where the
// document shows no pixel of the drawable (around a placed crop).
bool GimpDocumentPixel(GimpDrawableSource* s, int32_t x, int32_t y, const Babl* format, void* pixel);
// The drawable's pixel that document pixel (x, y) shows; false for none.
bool GimpDrawablePixelOf(const GimpDrawableSource* s, int32_t* x, int32_t* y);
// A cropped panorama whose image's XMP (as GIMP keeps it) holds GPano
// values: the document becomes its full panorama, the drawable where the
// values put it, the rest empty. Values at odds leave it as it is; the line
// that says why is returned (empty otherwise).
std::string GimpPlaceByGPano(GimpImageRef image, GimpDrawableSource* s, HostDocument* document);

// ---- gimp_follow.cpp: the preview as a companion of the image ----------------

// The side of the thumbnail whose checksum tells an edit from none.
enum { kThumbnailSide = 256 };

// What one preview shows and follows: the drawable the procedure was called
// on, or (visible) the image's visible layers merged as the canvas shows
// them, read from a layer of a scratch image of its own.
struct GimpFollower {
    GimpImageRef image{};
    GimpDrawableRef drawable{};
    bool visible = false;
    GimpImageRef scratch{};
    GimpDrawableRef merged{};
    GimpDrawableSource source;
    HostDocument document;
    bool hasSelection = false;
    VRect selection{};      // the area read, in the drawable's pixels
    uint64_t signature = 0;  // of the subject when last read
    double checkedAt = 0;
    bool checkNow = false;   // the next tick checks, however soon
    bool placementNoted = false;  // the GPano note said
    std::string viewKey;     // the kept view's, by the image's file (empty: none)
    std::string sessionKey;  // the kept view's, by the image in this session
    uint32_t parentWindow = 0;
    std::string parentHandle;  // GIMP 3's window on Wayland, "wayland:HANDLE" (empty: none)
    int listenFd = -1;       // held while this is the image's preview
    HostDocumentFollower callbacks;
};

// The subject opened (again) into f->document, its area in f->selection;
// false with a one-line reason (the image closed, the drawable deleted, a
// selection beside it).
bool GimpOpenSubject(GimpFollower* f, std::string* reason);
// A checksum of what the subject shows, cheaper than reading it.
uint64_t GimpSubjectSignature(const GimpFollower* f);
// True when this is the image's first preview of its kind; false when one is
// open already, which has been asked to come to the front.
bool GimpClaimPreview(GimpFollower* f);
// The re-read and companion suites offered to the run, served from f; called
// with GIMP's progress shown (its window is the one to stay above).
void GimpStartFollowing(GimpFollower* f, HostRunOptions* options);
void GimpStopFollowing(GimpFollower* f);
// GIMP's progress (with its Cancel) for a reading, and its end: none is shown
// while the preview is open.
void GimpStartProgress(void);
void GimpEndProgress(void);
GimpFollower* GimpCurrentFollower(void);
// What S names the saved view after: the image's file name, else its title
// without GIMP's brackets.
std::string GimpImageTitle(GimpImageRef image);

// ---- gimp_exposure.cpp: the exposure suite over the followed drawable ----------

// The suite for the runs of the followed drawable (GimpCurrentFollower):
// the keys change the exposure of a half or float layer, read again.
const OrbiExposureSuite1* GimpExposureSuite(void);

// ---- gimp_pixel.cpp: the pixel-value suite over the followed drawable --------

// The values of the followed drawable's pixels as read for the preview (float
// layers linear), and guides through a pixel in its image.
const OrbiPixelValueSuite1* GimpPixelValueSuite(void);

// ---- gimp_retouch.cpp: a view taken out to edit, and put back ----------------

// A new image of the drawable's view (width, height 0: the document's own
// resolution at the view's centre), in its precision, the untouched view in
// a hidden, locked bottom layer and the view and its source in a parasite;
// shown in a display of its own when show. The status and, for a failure,
// its one line.
GimpPDBStatusType GimpExtractView(GimpImageRef image, GimpDrawableRef drawable, const RemapView& view, bool show,
                                  GimpImageRef* made, std::string* message);
// The edited view of viewImage put back into the drawable it came from as
// one undo step: only what differs from the hidden layer changes. Refused
// when the image holds no view, or its source is gone or changed size.
GimpPDBStatusType GimpPutViewBack(GimpImageRef viewImage, std::string* message);
// The preview's E: the view on screen taken out of the followed drawable at
// its own resolution, the window's shape, and shown; what fails is said in
// GIMP's messages.
void GimpExtractPreviewView(const OrbiPreviewView* view, float aspectRatio);
// The drawable turned as the file host's --rotate YAW,PITCH,ROLL turns a file
// (the same remap, in the drawable's precision), as one undo step; 0, 0, 0
// leaves it as it is. The status and, for a failure, its one line.
GimpPDBStatusType GimpRotateDrawable(GimpImageRef image, GimpDrawableRef drawable, double yaw, double pitch,
                                     double roll, std::string* message);
// The preview's Enter in its level mode (the level suite): the followed
// drawable turned by the angles shown; non-zero when it was. What fails is
// said in GIMP's messages.
int32_t GimpApplyPreviewLevel(double yaw, double pitch, double roll);

// ---- gimp_exact_view.cpp: the picture at rest -----------------------------------

// The exact-view suite for f's run (none for the visible layers merged); it
// answers for the drawable shown whole, without a selection or a GPano
// placement.
const OrbiExactViewSuite1* GimpExactViewSuite(const GimpFollower* f);
// The pixels held for it let go: the subject is read again, or the run ends.
void GimpDropExactPicture(void);
