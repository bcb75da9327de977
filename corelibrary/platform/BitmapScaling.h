#pragma once
// Fast whole-bitmap helpers of the platform layer that need no colour conversion: an area-averaged
// reduction and a repacking into RGBA 8-bit.

#include "imageio/ImageIO.h"

namespace bitmapscaling {

// An area-averaged copy whose longer side is at most maxDim (the bitmap itself when it fits), in
// the bitmap's own layout.
imageio::Bitmap downscaleArea(const imageio::Bitmap& src, int maxDim);
// The same pixels as RGBA with 8 bits per sample (alpha 255 where the source has none).
imageio::Bitmap toRGBA8(const imageio::Bitmap& src);

} // namespace bitmapscaling
