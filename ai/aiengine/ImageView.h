// The caller's image as the inference code reads it: never written, rows addressed through row()
// so that a run may see a replacement first row without touching the caller's buffer.
#ifndef LUMIVO_AI_IMAGEVIEW_H
#define LUMIVO_AI_IMAGEVIEW_H

#include "lumivo/lmv_image.h"  // LMVIMAGE: the engine's image descriptor

#include <cstddef>
#include <cstdint>

namespace lmvai {

// LMVPIXELFORMAT: 0 BGR, 1 RGB, 2 RGBA, 5 BGRA at 8 bits; 3 BGR, 4 BGRA, 6 RGB, 7 RGBA at 16 bits.
int pixelFormatFromFlags(int is16Bit, int isBGR, int hasAlpha);
bool formatIs16Bit(int format);
bool formatIsBGR(int format);
bool formatHasAlpha(int format);
bool formatKnown(int format);

struct ImageView {
  const unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int format = 1;
  const unsigned char* firstRow = nullptr;  // read in place of row 0 when set

  static ImageView of(const LMVIMAGE& image);

  int bytesPerPixel() const
  {
    return (formatHasAlpha(format) ? 4 : 3) * (formatIs16Bit(format) ? 2 : 1);
  }
  // Whether every row the view addresses lies within width × bytes per pixel of its stride.
  bool usable() const;
  const unsigned char* row(int y) const
  {
    return (y == 0 && firstRow) ? firstRow : data + static_cast<ptrdiff_t>(y) * stride;
  }
};

} // namespace lmvai

#endif
