// The host interface shared by the plug-in and the host program: the filter
// record, the About record, the basic and UI-hooks suites and the suites of
// our own (renderer report, view picture, document title, re-read,
// companion, exposure), the big-document block, rectangles, selectors and result
// codes. Written for this project; field names follow the image editor's
// filter protocol.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t OSErr;

// The window system's rectangle: 16-bit, top, left, bottom, right.
typedef struct Rect {
    int16_t top, left, bottom, right;
} Rect;

// The host's 32-bit rectangle, same order.
typedef struct VRect {
    int32_t top, left, bottom, right;
} VRect;

typedef struct Point16 {
    int16_t v, h;
} Point16;

typedef struct VPoint {
    int32_t v, h;
} VPoint;

enum {
    filterSelectorAbout = 0,
    filterSelectorParameters = 1,
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5
};

enum {
    noErr = 0,
    memFullErr = -108,
    userCanceledErr = -128,
    filterBadParameters = -30100
};

// The largest side of an area the plug-in takes: its image bounds are 16-bit.
enum { kOrbiMaxImageSide = 32767 };

// filterCase values the host offers.
enum {
    filterCaseFlatImageNoSelection = 1,
    filterCaseFlatImageWithSelection = 2,
    filterCaseFloatingSelection = 3,
    filterCaseEditableTransparencyNoSelection = 4,
    filterCaseEditableTransparencyWithSelection = 5
};

// The basic suite: the door to every further host suite.
typedef struct SPBasicSuite {
    int32_t (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    int32_t (*ReleaseSuite)(const char* name, int32_t version);
} SPBasicSuite;

// UI hooks: the host's event callback, for modal dialogs of the plug-in that
// want the host's windows kept up to date.
#define kPSUIHooksSuiteName "orbi.host.UIHooks"
#define kPSUIHooksSuiteVersion1 1
typedef struct PSUIHooksSuite1 {
    void (*processEvent)(void* event);
    void* (*MainAppWindow)(void);
} PSUIHooksSuite1;

// Views as pictures: a host that offers this suite gets, at Continue, one
// frame of the view it asks for, drawn offscreen and handed to it, in place
// of the preview window's modal loop. A host without it gets the preview.
#define kOrbiViewPictureSuiteName "orbi.host.ViewPicture"
#define kOrbiViewPictureSuiteVersion1 1
typedef struct OrbiViewRequest {
    uint8_t hasView;        // 0: the preview's start view
    float yaw, pitch;       // degrees: the centre of the view at longitude 270 + yaw, latitude -pitch
    float fieldOfView;      // vertical, degrees
    int32_t width, height;  // of the picture, in pixels
    uint8_t projection;     // 0 perspective, 1 stereographic, 2 equisolid fisheye
} OrbiViewRequest;
typedef struct OrbiViewPictureSuite1 {
    void (*GetViewRequest)(OrbiViewRequest* request);
    // The picture: height rows of width pixels of R, G, B (8 bits each), top
    // row first, rowBytes apart. A result other than noErr becomes the
    // filter's result.
    OSErr (*PutViewPicture)(const uint8_t* rgb, int32_t width, int32_t height, int32_t rowBytes);
} OrbiViewPictureSuite1;

// The document's title as the host shows it (for an image file, its name
// without the folder), for the names of files the plug-in makes.
#define kOrbiDocumentTitleSuiteName "orbi.host.DocumentTitle"
#define kOrbiDocumentTitleSuiteVersion1 1
typedef struct OrbiDocumentTitleSuite1 {
    // The title into title, cut to size - 1 bytes and ended by a NUL.
    void (*GetDocumentTitle)(char* title, int32_t size);
} OrbiDocumentTitleSuite1;

// Following the document, a suite of our own: a host that offers it has the
// plug-in read the document again while the preview stays open, into the
// same window at the same view. At every idle tick the plug-in asks whether
// the document changed (the host answers from a signal of its own, without
// reading the document); when it did, or the user asks for it, the host
// describes the document as it is now in the filter record and the plug-in
// reads it through advanceState as Start does. A host without the suite
// gets the preview of the first reading only.
#define kOrbiRereadSuiteName "orbi.host.Reread"
#define kOrbiRereadSuiteVersion1 1
enum {
    kOrbiRereadTick = 0,   // an idle tick: answer at once
    kOrbiRereadFocus = 1,  // the preview got the keyboard focus back
    kOrbiRereadAsked = 2   // the user asked (the R key): the plug-in reads whatever the answer
};
typedef struct OrbiRereadSuite1 {
    // Non-zero when the document may have changed since it was last read.
    int32_t (*DocumentChanged)(int32_t occasion);
    // The filter record made to describe the document as it is now (filter
    // rectangle, planes, depth, filter case, tile size), ready for
    // advanceState. noErr, or an error with the reason in one line in
    // reason (size bytes, NUL-ended).
    OSErr (*BeginReread)(char* reason, int32_t size);
    // The re-read is over: noErr when the new picture is shown; otherwise the
    // host may give the reason of a failed delivery in reason.
    void (*EndReread)(OSErr result, char* reason, int32_t size);
} OrbiRereadSuite1;

// The exact view, a suite of our own: a host that holds the document's own
// pixels draws a view of them at full resolution, for the preview to show
// while the view is at rest in place of the sections' frame. Found at
// Continue; a host without it gets the sections' frame only.
#define kOrbiExactViewSuiteName "orbi.host.ExactView"
#define kOrbiExactViewSuiteVersion1 1
enum { kOrbiExactViewNotYet = 1 };
typedef struct OrbiExactViewSuite1 {
    // The view of request (its width and height the picture's) into rgb:
    // height rows of width R, G, B bytes, rowBytes apart, top row first.
    // noErr; kOrbiExactViewNotYet while the host is still reading the
    // document (ask again later); memFullErr where it has not the memory,
    // or another error: nothing drawn.
    OSErr (*DrawExactView)(const OrbiViewRequest* request, uint8_t* rgb, int32_t rowBytes);
} OrbiExactViewSuite1;

// The preview as a companion of the host's windows, a suite of our own,
// found at Continue: a host that offers it gives the view the preview starts
// from and takes the one it leaves (so that its next preview of the same
// document starts there), names the window the preview belongs to (kept
// above it), asks for the preview to come to the front, and is told where the
// S key saved the view. A host without it gets the preview as it is alone.
#define kOrbiCompanionSuiteName "orbi.host.Companion"
#define kOrbiCompanionSuiteVersion1 1
typedef struct OrbiPreviewView {
    float yaw, pitch;     // degrees, as the view state has them
    float fieldOfView;    // vertical, degrees
    double tessellation;  // of each section
} OrbiPreviewView;
typedef struct OrbiCompanionSuite1 {
    // Non-zero, with the view, when the host has one to start from.
    int32_t (*GetStartView)(OrbiPreviewView* view);
    // The view as the preview is left.
    void (*PutLastView)(const OrbiPreviewView* view);
    // The X11 window the preview belongs to; 0 for none.
    uint32_t (*ParentWindow)(void);
    // Non-zero once for each time the host wants the preview in front;
    // asked on every idle tick, it answers at once.
    int32_t (*WantsFront)(void);
    // The S key saved the view into the file at path.
    void (*ViewSaved)(const char* path);
} OrbiCompanionSuite1;
// Version 2: version 1's calls, then the window the preview belongs to as a
// handle another client exported on Wayland ("wayland:HANDLE", GIMP 3's on a
// Wayland session; null for none), and the E key asking the host to take the
// view on screen out to edit (aspectRatio: the window's width over its
// height); either may be null where the host has none. A host offering it
// offers version 1 too.
#define kOrbiCompanionSuiteVersion2 2
typedef struct OrbiCompanionSuite2 {
    OrbiCompanionSuite1 v1;
    const char* (*ParentWindowHandle)(void);
    void (*ExtractView)(const OrbiPreviewView* view, float aspectRatio);
} OrbiCompanionSuite2;

// Where the user last put the preview window, a suite of our own: a host
// that keeps it in its settings hands the place the next preview opens at,
// and takes the place a preview the user moved is left at. The place is the
// top left of the window's content on the X11 root window; a Wayland client
// cannot place its window, so neither call is made there.
#define kOrbiWindowPlaceSuiteName "orbi.host.WindowPlace"
#define kOrbiWindowPlaceSuiteVersion1 1
typedef struct OrbiWindowPlace {
    int32_t x, y;
} OrbiWindowPlace;
typedef struct OrbiWindowPlaceSuite1 {
    // Non-zero, with the place, when the host kept one.
    int32_t (*GetLastPlace)(OrbiWindowPlace* place);
    void (*PutLastPlace)(const OrbiWindowPlace* place);
} OrbiWindowPlaceSuite1;
// The level mode's angles applied, a suite of our own: the host turns its
// document as the file host's --rotate YAW,PITCH,ROLL turns a file (the
// direction d of the result shows what the document showed at the level
// rotation of d). Non-zero when the document was changed (the plug-in reads
// it again); 0 when the host changed nothing: it said how to do it (the file
// host prints the command) or why it cannot.
#define kOrbiLevelSuiteName "orbi.host.Level"
#define kOrbiLevelSuiteVersion1 1
typedef struct OrbiLevelSuite1 {
    int32_t (*ApplyLevel)(double yaw, double pitch, double roll);
} OrbiLevelSuite1;

// The exposure of an HDR document, a suite of our own: a host that serves a
// document of float samples (linear light, values above 1.0) at 8 bits
// through an exposure and a view transform changes them when the user asks;
// the plug-in then reads the document again through the re-read suite, at
// the same view. A host without it, or a document of 8 or 16-bit samples,
// shows the samples as they are.
#define kOrbiExposureSuiteName "orbi.host.Exposure"
#define kOrbiExposureSuiteVersion1 1
enum {
    kOrbiExposureStep = 0,       // thirds of a stop up (or down, negative) from the exposure now
    kOrbiExposureAutomatic = 1,  // metered on the view
    kOrbiExposureNextTone = 2    // the next view transform
};
typedef struct OrbiExposureState {
    float ev;           // -10 to +10
    uint8_t automatic;  // metered on the view
    char tone[16];      // the view transform's name, NUL-ended
} OrbiExposureState;
typedef struct OrbiExposureSuite1 {
    // Changes the exposure (thirds: for kOrbiExposureStep) of the view, of
    // width / height aspect; the exposure then in *now. Non-zero when it
    // changed and the document must be read again to show it; 0, changing
    // nothing, for a document of 8 or 16-bit samples (and for a view metered
    // again to about the exposure it has, *now then holding it).
    int32_t (*ChangeExposure)(int32_t change, int32_t thirds, const OrbiPreviewView* view, float aspect,
                              OrbiExposureState* now);
} OrbiExposureSuite1;

// The value of a document pixel, a suite of our own: a host answers with the
// document's own samples at a pixel (the plug-in's composite holds them at 8
// bits, through the exposure for an HDR document), and may mark the pixel in
// its image with guides. Found at Continue; without it the preview shows the
// composite's value and says so.
#define kOrbiPixelValueSuiteName "orbi.host.PixelValue"
#define kOrbiPixelValueSuiteVersion1 1
enum {
    kOrbiPixelEightBit = 0,   // values 0..255
    kOrbiPixelSixteenBit = 1, // values 0..65535
    kOrbiPixelLinearFloat = 2 // linear light, 1.0 the white of the encoding, above it kept
};
typedef struct OrbiPixelValue {
    int32_t kind;       // kOrbiPixel...
    int32_t planes;     // 1 gray, 3 RGB, with alpha 2 or 4
    int32_t alpha;      // the last plane is alpha
    double values[4];   // the planes' values, alpha as the document holds it
} OrbiPixelValue;
typedef struct OrbiPixelValueSuite1 {
    // The document's pixel (x, y), in document coordinates, into *value;
    // non-zero when the host answered.
    int32_t (*PixelValue)(int32_t x, int32_t y, OrbiPixelValue* value);
    // A horizontal and a vertical guide through pixel (x, y) in the host's
    // image; non-zero when put. Null for a host without guides.
    int32_t (*PutGuides)(int32_t x, int32_t y);
} OrbiPixelValueSuite1;

// The renderer report, a suite of our own: a host that offers it on the
// Parameters selector asks the plug-in for the renderer and the texture
// limits a Start would choose now, on the main screen. The plug-in answers
// through report, opens no window and leaves the result word alone; a
// plug-in that cannot make a GL context does not call it.
#define kOrbiRendererReportSuiteName "orbi.host.RendererReport"
#define kOrbiRendererReportSuiteVersion1 1
typedef struct OrbiRendererReport {
    char rendererLine[256];            // the Start's "Renderer: ..." line, without newline
    int32_t accelerated;               // 0 or 1
    int32_t videoMemory;               // bytes the limits count: 0 when not accelerated
    int16_t screenWidth, screenHeight;  // the main screen
    int32_t sideFromMemory;            // the side of one section the memory affords
    int32_t powerOfTwoSide;            // that side down the power-of-two ladder
    int32_t maxTextureSize;            // GL_MAX_TEXTURE_SIZE
    int32_t maxRectangleTextureSize;   // GL_MAX_RECTANGLE_TEXTURE_SIZE_EXT; 0 without the extension
    uint8_t rectangleTextures;         // rectangle textures in use (else powers of two)
    uint8_t compression;               // DXT3 compressed textures in use
    int32_t sectionWidth, sectionHeight;  // the limit of one section: the atlas is 8 x 4 of them
} OrbiRendererReport;
typedef struct OrbiRendererReportSuite1 {
    void (*report)(const OrbiRendererReport* report);
} OrbiRendererReportSuite1;

// Failure reasons, a suite of our own: a host that offers it is told in one
// line why the result word of the current selector carries an error.
#define kOrbiFailureSuiteName "orbi.host.FailureReason"
#define kOrbiFailureSuiteVersion1 1
typedef struct OrbiFailureSuite1 {
    void (*report)(const char* reason);
} OrbiFailureSuite1;

typedef OSErr (*AdvanceStateProc)(void);

typedef struct BigDocumentStruct {
    int32_t PluginUsing32BitCoordinates;
    VPoint imageSize32;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
} BigDocumentStruct;

typedef struct FilterRecord {
    int32_t serialNumber;
    Point16 imageSize;
    int16_t planes;
    Rect filterRect;
    int32_t maxSpace;
    int32_t bufferSpace;

    Rect inRect;
    int16_t inLoPlane, inHiPlane;
    Rect outRect;
    int16_t outLoPlane, outHiPlane;
    Rect maskRect;

    void* inData;
    int32_t inRowBytes;
    void* outData;
    int32_t outRowBytes;
    void* maskData;
    int32_t maskRowBytes;

    uint8_t isFloating;
    uint8_t haveMask;
    uint8_t autoMask;
    uint8_t cannotUndo;

    AdvanceStateProc advanceState;

    int32_t depth;  // bits per channel
    int16_t filterCase;
    int16_t outLayerPlanes;
    int16_t outTileWidth;
    int16_t outTileHeight;

    SPBasicSuite* sSPBasic;
    BigDocumentStruct* bigDocumentData;
} FilterRecord;

typedef struct AboutRecord {
    int32_t reserved0;
    void* platformData;
    SPBasicSuite* sSPBasic;
    void* plugInRef;
    uint8_t reserved[64];
} AboutRecord;

typedef void (*PluginMainProc)(int16_t selector, void* filterRecord, intptr_t* data, int16_t* result);

#ifdef __cplusplus
}
#endif
