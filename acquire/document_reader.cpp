// Start's reading: the document read from the host tile by tile and plane by
// plane into the composite image, then scaled into the atlas and cut into the
// textures.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "acquire/acquire.h"
#include "hostcalls/hostcalls.h"
#include "platform/faults.h"
#include "platform/log.h"
#include "platform/pages.h"
#include "platform/threads.h"
#include "platform/trace.h"
#include "platform/window_system.h"
#include "render/render.h"

// ---- State: one filter run's document and composite ---------------------------
// Taken by Start (TakeDocumentSizes), the composite made and released within
// Start (or by Finish after a Start that ended early); gStartComplete tells
// Continue whether there is anything to show. Other folders write them only
// through the functions below (a re-read through DocumentState).
// ResetDocumentReaderState for tests.
int32_t gTileWidth, gTileHeight;
VRect gFilterRect;
int32_t gImageWidth, gImageHeight;
int32_t gNumTilesWide, gNumTilesHigh;
int32_t gCompBuffHeight;
int32_t gImageYOffset;
int32_t gNumPlanes;
VRect gOutRect;
uint8_t* gCompositeImageBuffer;
GWorldPtr gCompositeImageGWorld;
Rect gCompositeImageRect;
Boolean gStartComplete;

void ResetDocumentReaderState(void) {
    ReleaseCompositeImage();
    gTileWidth = gTileHeight = 0;
    gFilterRect = VRect{0, 0, 0, 0};
    gImageWidth = gImageHeight = 0;
    gNumTilesWide = gNumTilesHigh = 0;
    gCompBuffHeight = gImageYOffset = gNumPlanes = 0;
    gOutRect = VRect{0, 0, 0, 0};
    gCompositeImageRect = Rect{0, 0, 0, 0};
    gStartComplete = false;
}

DocumentState TakeDocumentState(void) {
    DocumentState d;
    d.tileWidth = gTileWidth;
    d.tileHeight = gTileHeight;
    d.filterRect = gFilterRect;
    d.imageWidth = gImageWidth;
    d.imageHeight = gImageHeight;
    d.tilesWide = gNumTilesWide;
    d.tilesHigh = gNumTilesHigh;
    d.compBuffHeight = gCompBuffHeight;
    d.imageYOffset = gImageYOffset;
    d.planes = gNumPlanes;
    d.textures = TakeSectionTextures();
    return d;
}

void PutDocumentState(const DocumentState& d) {
    gTileWidth = d.tileWidth;
    gTileHeight = d.tileHeight;
    gFilterRect = d.filterRect;
    gImageWidth = d.imageWidth;
    gImageHeight = d.imageHeight;
    gNumTilesWide = d.tilesWide;
    gNumTilesHigh = d.tilesHigh;
    gCompBuffHeight = d.compBuffHeight;
    gImageYOffset = d.imageYOffset;
    gNumPlanes = d.planes;
    PutSectionTextures(d.textures);
}

void MarkStartComplete(Boolean complete) { gStartComplete = complete; }

void AskForNoMoreTiles(void) {
    gOutRect = VRect{0, 0, 0, 0};
    SetOutRect(gOutRect);
}

// Atlases narrower than this are scaled with smoothing.
enum { kSmoothAtlasWidthLimit = 6000 };

void ReleaseCompositeImage(void) {
    size_t bytes = 0;  // the buffer's size, as its wrapper tells it
    if (gCompositeImageGWorld) {
        Rect bounds = {0, 0, 0, 0};
        GetPortBounds(gCompositeImageGWorld, &bounds);
        bytes = (size_t)PlatformGWorldRowBytes(gCompositeImageGWorld) * (size_t)(bounds.bottom - bounds.top);
        DisposeGWorld(gCompositeImageGWorld);
        gCompositeImageGWorld = nullptr;
    }
    if (gCompositeImageBuffer) {
        PlatformFreePixels(gCompositeImageBuffer, bytes);
        gCompositeImageBuffer = nullptr;
    }
}

// Every plane of every tile, in the filter rectangle's own area. Returns false
// when a delivery failed (its code is in the result word).
static bool ReadDocument(int16_t depth, ProgressStep stepProgress) {
    const size_t rowBytes = (size_t)gImageWidth * 4;
    for (int32_t p = 0; p < gNumPlanes; p++) {
        gFilterRecord->outLoPlane = (int16_t)p;
        gFilterRecord->outHiPlane = (int16_t)p;
        for (int32_t j = 0; j < gNumTilesHigh; j++) {
            for (int32_t k = 0; k < gNumTilesWide; k++) {
                int32_t top = j * gTileHeight, left = k * gTileWidth;
                int32_t bottom = std::min(top + gTileHeight, gImageHeight);
                int32_t right = std::min(left + gTileWidth, gImageWidth);
                gOutRect = VRect{gFilterRect.top + top, gFilterRect.left + left, gFilterRect.top + bottom,
                                 gFilterRect.left + right};
                SetOutRect(gOutRect);

                *gResult = gFilterRecord->advanceState();
                if (*gResult != 0) return false;

                if (!gFilterRecord->outData) continue;
                uint8_t* dst = gCompositeImageBuffer + ((size_t)(top + gImageYOffset) * gImageWidth + left) * 4;
                ConvertTileToComposite(dst, rowBytes, gFilterRecord->outData, gFilterRecord->outRowBytes,
                                       right - left, bottom - top, p, gNumPlanes, depth);
            }
            stepProgress();
            if (*gResult != 0) return false;  // the step stopped the reading
        }
    }
    return true;
}

static std::string SizeText(int32_t width, int32_t height) {
    char text[96];
    snprintf(text, sizeof text, "%d x %d, %.1f MB", width, height, (double)width * height * 4 / 1e6);
    return text;
}

// An offscreen that could not be made: a memory error when it was memory.
static OSErr OffscreenError(OSErr err) { return err == memFullErr ? memFullErr : filterBadParameters; }

static bool MakeWholeAtlasAndCutIt(int32_t atlasWidth, int32_t atlasHeight, uint8_t smooth, ProgressStep stepProgress);

// Scales the composite into the atlas, which then takes its place, and cuts
// the atlas into the section textures. Returns false after reporting a
// failed step.
static bool MakeAtlasAndTextures(ProgressStep stepProgress) {
    const int32_t atlasWidth = 8 * gMaxTextureSizeH, atlasHeight = 4 * gMaxTextureSizeV;
    const uint8_t smooth = atlasWidth < kSmoothAtlasWidthLimit;
    if (AtlasFitsInSectionTextures(atlasWidth, atlasHeight)) {
        if (!MakeAtlasInSections(gCompositeImageGWorld, atlasWidth, atlasHeight, smooth)) {
            ReportStartFailure(memFullErr, ("out of memory for the texture atlas (" + SizeText(atlasWidth, atlasHeight) + ")").c_str());
            return false;
        }
        PlatformTrace("atlas-made");
        ReleaseCompositeImage();
        gCompositeImageRect = Rect{0, 0, (int16_t)atlasHeight, (int16_t)atlasWidth};
        gFilterRecord->cannotUndo = 1;
        UploadAtlasSections(stepProgress);
        PlatformTrace("textures-made");
    } else if (!MakeWholeAtlasAndCutIt(atlasWidth, atlasHeight, smooth, stepProgress)) {
        return false;
    }
    // Sections are made in index order: a missing last one means a section's
    // buffer (or its wrapper) could not be had.
    if (!gTextureNames[kNumSections - 1]) {
        ReportStartFailure(memFullErr, ("out of memory for the section textures (" +
                                        SizeText(gTextureWidth, gTextureHeight) + " each)").c_str());
        return false;
    }
    return true;
}

// The atlas as one image, cut into the sections: where the textures are not
// the sections' size, or the GL cannot share the upload.
static bool MakeWholeAtlasAndCutIt(int32_t atlasWidth, int32_t atlasHeight, uint8_t smooth, ProgressStep stepProgress) {
    // Every atlas pixel is written by the scaled copy, whose threads also
    // take the new pages' faults in parallel.
    uint8_t* atlas = static_cast<uint8_t*>(PlatformFaultHit(kFaultAtlasAlloc)
                                               ? nullptr
                                               : PlatformAllocPixels((size_t)atlasWidth * atlasHeight * 4, false));
    if (!atlas) {
        PlatformLogLine("gCompositeImageBuffer malloc failed!");
        ReportStartFailure(memFullErr, ("out of memory for the texture atlas (" + SizeText(atlasWidth, atlasHeight) + ")").c_str());
        return false;
    }
    Rect atlasRect = {0, 0, (int16_t)atlasHeight, (int16_t)atlasWidth};
    GWorldPtr atlasWorld = nullptr;
    OSErr err = QTNewGWorldFromPtr(&atlasWorld, k32ARGBPixelFormat, &atlasRect, nullptr, nullptr, 0, atlas,
                                   atlasWidth * 4);
    if (err) {
        PlatformLog("gCompositeImageBuffer: QTNewGWorldFromPtr failed.  %d\n", err);
        PlatformFreePixels(atlas, 0);
        ReportStartFailure(OffscreenError(err), "the texture atlas's offscreen could not be made");
        return false;
    }

    CopyPixelsFromBufferToBuffer(gCompositeImageGWorld, atlasWorld, &gCompositeImageRect, &atlasRect, smooth);
    PlatformTrace("atlas-made");

    ReleaseCompositeImage();
    gCompositeImageGWorld = atlasWorld;
    gCompositeImageBuffer = atlas;
    gCompositeImageRect = atlasRect;

    gFilterRecord->cannotUndo = 1;
    ChopEquirectangularIntoTextures(gCompositeImageGWorld, stepProgress);
    PlatformTrace("textures-made");

    ReleaseCompositeImage();
    return true;
}

bool TakeDocumentSizes(void) {
    gTileHeight = gFilterRecord->outTileHeight;
    gTileWidth = gFilterRecord->outTileWidth;
    if (gTileWidth <= 0 || gTileHeight <= 0 || !gFilterRecord->advanceState) {
        PlatformLogLine("tile width/height == 0");
        *gResult = filterBadParameters;
        return false;
    }

    gFilterRect = GetFilterRect();
    // Wide enough for any rectangle a host may hand over, however far apart
    // its sides.
    const int64_t height = (int64_t)gFilterRect.bottom - gFilterRect.top;
    const int64_t width = (int64_t)gFilterRect.right - gFilterRect.left;

    // The 16-bit image bounds hold at most 32767 a side, and an empty image
    // cannot be scaled.
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
        PlatformLog("DoStart: image size %lld x %lld is outside 1 x 1 to %d x %d\n", (long long)width, (long long)height,
               kMaxImageSide, kMaxImageSide);
        *gResult = filterBadParameters;
        return false;
    }
    gImageHeight = (int32_t)height;
    gImageWidth = (int32_t)width;

    gNumTilesHigh = (gImageHeight + gTileHeight - 1) / gTileHeight;
    gNumTilesWide = (gImageWidth + gTileWidth - 1) / gTileWidth;

    int32_t half = gImageWidth / 2;
    if (gImageHeight < half) {
        gCompBuffHeight = half;
        gImageYOffset = (half - gImageHeight) / 2;
    } else {
        gCompBuffHeight = gImageHeight;
        gImageYOffset = 0;
    }

    gNumPlanes = gFilterRecord->filterCase > 2 ? gFilterRecord->outLayerPlanes : gFilterRecord->planes;

    PlatformLog("imageSize = %d x %d\n", gImageWidth, gImageHeight);
    PlatformLog("tileSize = %d x %d\n", gTileWidth, gTileHeight);
    PlatformLog("# tiles = %d x %d\n", gNumTilesWide, gNumTilesHigh);
    PlatformLog("# planes / channels = %d\n", gNumPlanes);
    return true;
}

bool ReadDocumentIntoTextures(const ProgressCalls& progress) {
    PlatformTrace("compositing");
    PlatformLogLine("Compositing tiles...");
    int16_t depth = (int16_t)(gFilterRecord->depth & 0xFFFF);

    // A Start that ended early may have left its buffer and wrapper.
    ReleaseCompositeImage();
    size_t bytes = (size_t)gImageWidth * gCompBuffHeight * 4;
    // Zeroed, so that the bands above and below the document are black; on a
    // cache line, so that the tiles' rows are whole lines.
    gCompositeImageBuffer =
        PlatformFaultHit(kFaultCompositeAlloc) ? nullptr : static_cast<uint8_t*>(PlatformAllocPixels(bytes, true));
    if (!gCompositeImageBuffer) {
        PlatformLogLine("gCompositeImageBuffer malloc failed!");
        ReportStartFailure(memFullErr, ("out of memory for the composite image (" +
                                        SizeText(gImageWidth, gCompBuffHeight) + ")").c_str());
        return false;
    }

    gCompositeImageRect = Rect{0, 0, (int16_t)gCompBuffHeight, (int16_t)gImageWidth};
    OSErr err = QTNewGWorldFromPtr(&gCompositeImageGWorld, k32ARGBPixelFormat, &gCompositeImageRect, nullptr,
                                   nullptr, 0, gCompositeImageBuffer, gImageWidth * 4);
    if (err) {
        PlatformLog("DoStart: QTNewGWorldFromPtr failed.  %d\n", err);
        ReportStartFailure(OffscreenError(err), "the composite image's offscreen could not be made");
        return false;
    }

    progress.begin(gNumPlanes * gNumTilesHigh + kNumSections);

    if (!ReadDocument(depth, progress.step)) return false;
    PlatformTrace("document-read");
    PlatformDumpComposite(gCompositeImageBuffer, gImageWidth, gCompBuffHeight);

    return MakeAtlasAndTextures(progress.step);
}
