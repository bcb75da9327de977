#pragma once
// Fast whole-bitmap helpers of the platform layer that need no colour conversion: an area-averaged
// reduction and a repacking into RGBA 8-bit.

#include "imageio/ImageIO.h"

namespace bitmapscaling {

// Pixels in memory seen as a bitmap without copying them.
struct PixelsView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t bytesPerRow = 0;
    int bitsPerSample = 8;   // 8 or 16
    int samplesPerPixel = 4;
    bool hasAlpha = true;
};
PixelsView viewOf(const imageio::Bitmap& bitmap);
PixelsView viewOf(const imageio::Image& image);

// An area-averaged copy whose longer side is at most maxDim (a copy of the pixels when they fit),
// in the source's own layout. Each output sample is the rounded mean of its source rectangle;
// large images are reduced in row bands on several threads, with the same bytes.
imageio::Bitmap downscaleArea(const PixelsView& src, int maxDim);
imageio::Bitmap downscaleArea(const imageio::Bitmap& src, int maxDim);
// The same pixels as RGBA with 8 bits per sample (alpha 255 where the source has none).
imageio::Bitmap toRGBA8(const imageio::Bitmap& src);

} // namespace bitmapscaling
