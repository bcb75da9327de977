#pragma once
// Small helpers shared by the apply path and the platform layer: pixel-format codes of the
// engine and of the red-eye library, channel-order helpers, a one-dimensional convolution, and
// output sharpening and resizing through the engine functions the platform bound.

#include "lumivo/lmv_image.h"
#include "platform/PlatformRecords.h"

#include <cstdint>

class LMVPlatformImpl;

// Engine pixel format of a buffer (LMVPIXELFORMAT); any other depth flag counts as 8-bit RGB.
int getLVFmt(const LumivoImageTransfer& image, bool bgr);
// Red-eye library format code of a buffer.
int getReFmt(const LumivoImageTransfer& image, bool bgr);
// The red-eye library's record of a buffer (no target size).
struct RE_IMAGE reImageOf(const LumivoImageTransfer& image, bool bgr);
// Four channels: stride of at least width x 4 (8-bit) or width x 8 (16-bit).
bool hasAlpha(const LumivoImageTransfer& image);
// A 16-bit four-channel buffer in blue-first order gets red and blue exchanged in place; any other
// buffer is left alone. Twice restores the buffer.
void swapRBinBGRA16(const LumivoImageTransfer& image, bool bgr);
void BGR8from8(LMVImageTransfer* image);
// A new packed 8-bit RGB copy (high bytes) of a 16-bit image; the caller frees out->data[0].
void create24from16bitLVITR(LMVImageTransfer* out, const LMVImageTransfer* in);
void lmvimagePropertiesFromFormat(int format, int* sixteenBit, int* bgr, int* alpha);
// Bytes per pixel of an engine pixel format (3 for unknown formats).
int lmvBytesPerPixel(int format);
// Writes stride x height bytes to "<prefix>_<name>_<w>x<h>_stride_<s>.raw".
void dump_data(const char* prefix, const uint8_t* pixels, const char* name, int width, int height, int stride);

// Convolution with the kernel normalised by its sum; with clampEdges centred, n outputs.
void convolve_naive(const float* in, float* out, int n, const float* kernel, int k, bool clampEdges);

// Output sharpening through the engine; with `automatic` the engine's estimate moves toward 0
// (negative amount) or 150 (positive amount) by amount percent. True when not enabled.
bool lmvSharpen(LMVIMAGE image, bool enabled, bool automatic, int amount, LMVPlatformImpl* platform,
                float radius, int threshold);
// Resizes `source` into a newly allocated `destination` (freed by the caller with free()).
bool allocLmvResized(const LMVIMAGE& source, LMVIMAGE* destination, int width, int height, bool fill,
                     LMVPlatformImpl* platform);
