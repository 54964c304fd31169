// Reading the document from the host into the composite image.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "../platform/offscreen.h"
#include "../render/render.h"
#include "../sdk/orbi_filter.h"

extern int32_t gTileWidth, gTileHeight;
extern VRect gFilterRect;
extern int32_t gImageWidth, gImageHeight;
extern int32_t gNumTilesWide, gNumTilesHigh;
extern int32_t gCompBuffHeight;
extern int32_t gImageYOffset;
extern int32_t gNumPlanes;
extern VRect gOutRect;
extern uint8_t* gCompositeImageBuffer;
extern GWorldPtr gCompositeImageGWorld;
extern Rect gCompositeImageRect;
// Start ran to its end: the textures exist and Continue may run the preview.
extern Boolean gStartComplete;

// The document as it was read: the sizes TakeDocumentSizes took and the
// section textures made from them. What a re-read overwrites and a failed one
// puts back.
struct DocumentState {
    int32_t tileWidth, tileHeight;
    VRect filterRect;
    int32_t imageWidth, imageHeight, tilesWide, tilesHigh, compBuffHeight, imageYOffset, planes;
    SectionTextures textures;
};
DocumentState TakeDocumentState(void);
void PutDocumentState(const DocumentState& document);
// Start ran to its end, or a run begins or ends (gStartComplete).
void MarkStartComplete(Boolean complete);
// Every rectangle empty: the host asks for nothing more.
void AskForNoMoreTiles(void);

// Largest side the 16-bit bounds of an image can hold.
enum { kMaxImageSide = kOrbiMaxImageSide };

// Start's first steps: the tile size, the document's size and planes from
// the filter record, and their log lines. False (the result word set) when
// the document cannot be read.
bool TakeDocumentSizes(void);
// Start's reading: the composite allocated, every tile of every plane read
// into it, then the atlas and the section textures made. False when a step
// failed (a delivery's code, or the step's own, is in the result word).
bool ReadDocumentIntoTextures(const ProgressCalls& progress);

// Disposes of the wrapper and frees the buffer of the composite (or of the
// atlas that took its place), each only when present, and clears both.
void ReleaseCompositeImage(void);
void ResetDocumentReaderState(void);

// Converts one delivered tile of one plane into the composite image.
// dst points at the composite pixel of the tile's top-left corner; dstRowBytes
// is the composite's row length.
void ConvertTileToComposite(uint8_t* dst, size_t dstRowBytes, const void* src, int32_t srcRowBytes,
                            int32_t cols, int32_t rows, int32_t plane, int32_t numPlanes,
                            int32_t depth);
// The same, byte by byte: the reference the fast path is checked against.
void ConvertTileToCompositePlain(uint8_t* dst, size_t dstRowBytes, const void* src, int32_t srcRowBytes,
                                 int32_t cols, int32_t rows, int32_t plane, int32_t numPlanes,
                                 int32_t depth);
