// Test images for the engine interface tests: the shared photographs, and
// descriptors over owned buffers.
#pragma once


#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "lumivo/LumivoPro.h"
#include "testsupport/TestPhotos.h"

struct OwnedImage {
  std::vector<uint8_t> pixels;
  LMVIMAGE image{};
  OwnedImage() = default;
  OwnedImage(int32_t w, int32_t h, int32_t format, int32_t bpp) : pixels(static_cast<size_t>(w) * h * bpp) {
    image = LMVIMAGE{w, h, w * bpp, static_cast<LMVPIXELFORMAT>(format), pixels.data()};
  }
  OwnedImage(const OwnedImage& o) : pixels(o.pixels), image(o.image) { image.data = pixels.data(); }
  OwnedImage& operator=(const OwnedImage& o) {
    pixels = o.pixels;
    image = o.image;
    image.data = pixels.data();
    return *this;
  }
};

inline OwnedImage decodePhoto(const std::string& name) {
  const lumivo::testsupport::DecodedImage decoded = lumivo::testsupport::loadPhoto(name);
  OwnedImage out;
  if (decoded.empty()) return out;
  out = OwnedImage(decoded.width, decoded.height, LMV_PIXEL_RGB24, 3);
  std::copy(decoded.pixels.begin(), decoded.pixels.end(), out.pixels.begin());
  return out;
}

// A smooth gradient with some texture, in any 8-bit format of three or four bytes per pixel.
inline OwnedImage gradientImage(int32_t w, int32_t h, int32_t format = LMV_PIXEL_RGB24) {
  const int32_t bpp = (format == 2 || format == 5) ? 4 : 3;
  OwnedImage out(w, h, format, bpp);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = out.pixels.data() + (static_cast<size_t>(y) * w + x) * bpp;
      p[0] = static_cast<uint8_t>(40 + (x * 150) / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<uint8_t>(30 + (y * 170) / (h > 1 ? h - 1 : 1));
      p[2] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) ? 90 : 160);
      if (bpp == 4) p[3] = 255;
    }
  return out;
}
