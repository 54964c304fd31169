// PNG files of 8-bit RGB pictures, written with zlib: what the plug-in saves
// views as (it has no image library of its own), and what the file host
// writes its pictures with.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct PlatformWholeFile;

// Takes the next piece of the file; false stops the writing.
typedef bool (*PlatformPNGPut)(void* user, const uint8_t* bytes, size_t size);

// height rows of width pixels, rowBytes apart, each pixel R, G, B (pixelBytes
// 3) or R, G, B and a byte that is left out (4), as a PNG file handed to put
// piece by piece. False for a picture of no pixels, or when put said stop.
bool PlatformWritePNG(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowBytes, int32_t pixelBytes,
                      PlatformPNGPut put, void* user);
// The same as one whole PNG file in memory; empty for a picture of no pixels.
std::vector<uint8_t> PlatformEncodePNG(const uint8_t* rgb, int32_t width, int32_t height, int32_t rowBytes);
// The same into a file begun with PlatformWholeFileBegin; the caller commits
// or abandons it. False with file->error set.
bool PlatformWritePNGFile(PlatformWholeFile* file, const uint8_t* pixels, int32_t width, int32_t height,
                          int32_t rowBytes, int32_t pixelBytes);
