#include "aiengine/ImageView.h"

#include <cstring>
#include <type_traits>

namespace lmvai {

int pixelFormatFromFlags(int is16Bit, int isBGR, int hasAlpha)
{
  if (is16Bit)
    return isBGR ? (hasAlpha ? 4 : 3) : (hasAlpha ? 7 : 6);
  return isBGR ? (hasAlpha ? 5 : 0) : (hasAlpha ? 2 : 1);
}

bool formatKnown(int format) { return format >= 0 && format <= 7; }
bool formatIs16Bit(int format) { return format == 3 || format == 4 || format == 6 || format == 7; }
bool formatIsBGR(int format) { return format == 0 || format == 3 || format == 4 || format == 5; }
bool formatHasAlpha(int format) { return format == 2 || format == 4 || format == 5 || format == 7; }

ImageView ImageView::of(const LMVIMAGE& image)
{
  ImageView view;
  view.data = image.data;
  view.width = image.width;
  view.height = image.height;
  view.stride = image.stride;
  // The descriptor comes from outside the library: a format field holding a number that is no
  // LMVPIXELFORMAT must not be loaded as the enum. Its bytes are read as they are, and usable()
  // refuses an unknown format.
  std::underlying_type_t<LMVPIXELFORMAT> format = 0;
  std::memcpy(&format, &image.format, sizeof format);
  view.format = static_cast<int>(format);
  return view;
}

bool ImageView::usable() const
{
  if (!data || width <= 0 || height <= 0 || !formatKnown(format))
    return false;
  return static_cast<int64_t>(stride) >= static_cast<int64_t>(width) * bytesPerPixel();
}

} // namespace lmvai
