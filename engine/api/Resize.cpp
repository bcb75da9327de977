// Resize, sharpen, orientation and crop-to-fill over our imaging core. The core works on 8-bit
// images of three or four samples; 16-bit images are split into a high-byte and a low-byte image.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "api/EngineState.h"
#include "imagingcore/ImagingCore.h"

using namespace lmv::core;
using lmv::api::bytesPerPixel;
using lmv::api::hasAlpha;
using lmv::api::is16Bit;

namespace {

// Sample count per pixel, which for a 16-bit format is half its byte count. The fourth sample is
// carried through the same steps as the colours.
int32_t samplesOf(int32_t format) { return hasAlpha(format) ? 4 : 3; }
ImagingMode modeOf(int32_t format) { return hasAlpha(format) ? ImagingMode::RGBa : ImagingMode::RGB; }
// The 8-bit format with the same order and fourth channel as a 16-bit one.
int32_t eightBitTwin(int32_t format) {
  // Formats that are already 8-bit, and unknown values, come back unchanged. The resize of 16-bit
  // images labels its half images with this format, so that toRGB8 later picks the right channel
  // order.
  switch (format) {
    case 3: return 0;
    case 4: return 5;
    case 6: return 1;
    case 7: return 2;
    default: return format;
  }
}

}  // namespace

extern "C" {

// Scales through the imaging core without touching the channel order: rows are unpacked and packed
// as they lie. The destination must therefore have the same samples per pixel as the source; its
// format field is not read here. Returns false when the core hands back no image, before anything
// is written to the destination.
bool resize8(const LMVIMAGE* source, LMVIMAGE* destination) {
  const int32_t f = lmv::api::validFormat(source->format) ? source->format : 1;
  ImagingPtr in = imagingNew(modeOf(f), source->width, source->height);
  if (!in) return false;
  imagingUnpackRows(*in, source->data, source->stride);
  // Growth along either axis selects Mitchell for both, so 100x100 to 200x50 uses Mitchell
  // although the height shrinks. Lanczos is left for pure reductions and for equal sizes.
  const ResampleFilter filter = (destination->width > source->width || destination->height > source->height)
                                    ? ResampleFilter::Mitchell : ResampleFilter::Lanczos;
  ImagingPtr out = imagingResample(*in, destination->width, destination->height, filter);
  if (!out) return false;
  imagingPackRows(*out, destination->data, destination->stride);
  return true;
}

// Writes three bytes per pixel in red, green, blue order and drops a fourth sample. The loops run
// over the source's size, so the destination must be at least as large. A blue-first pixel 10, 20,
// 30 comes out as 30, 20, 10.
void toRGB8(const LMVIMAGE* source, LMVIMAGE* destination) {
  const int32_t f = source->format, step = bytesPerPixel(f);
  const bool wide = is16Bit(f), bgr = lmv::api::isBgr(f);
  for (int32_t y = 0; y < source->height; ++y) {
    const uint8_t* in = source->data + static_cast<int64_t>(y) * source->stride;
    uint8_t* out = destination->data + static_cast<int64_t>(y) * destination->stride;
    // Already in the target order, so rows are copied whole. They go one at a time because the two
    // strides may differ.
    if (f == 1) {
      memcpy(out, in, static_cast<size_t>(source->width) * 3);
      continue;
    }
    for (int32_t x = 0; x < source->width; ++x, in += step, out += 3) {
      // For 16-bit samples the offsets become 1, 3 and 5, the upper bytes of the first three
      // words; for 8-bit samples they are 0, 1 and 2.
      const int o = wide ? 1 : 0, s = wide ? 2 : 1;  // high byte of little-endian words
      const uint8_t a = in[o], b = in[o + s], c = in[o + 2 * s];
      out[0] = bgr ? c : a;
      out[1] = b;
      out[2] = bgr ? a : c;
    }
  }
}

// 16-bit samples into 8-bit high and low images (stride = samples x width).
void splitToLoHi(const LMVIMAGE* source, uint8_t* high, uint8_t* low) {
  const int32_t n = samplesOf(source->format);
  for (int32_t y = 0; y < source->height; ++y) {
    const uint8_t* in = source->data + static_cast<int64_t>(y) * source->stride;
    // The half images have no row padding, so row y starts at y * n * width, while the source row
    // is found through its own stride. The cast comes first to keep the product in 64 bits.
    const int64_t row = static_cast<int64_t>(y) * n * source->width;
    for (int32_t i = 0; i < n * source->width; ++i) {
      // A sample of 0x1234 is stored as 0x34, 0x12, giving 0x34 in low and 0x12 in high.
      low[row + i] = in[2 * i];
      high[row + i] = in[2 * i + 1];
    }
  }
}

// Reverses splitToLoHi: the sample count and size come from the destination, and both halves must
// be tightly packed at that size. Padding bytes at the end of destination rows are not written.
void combineLoHi(LMVIMAGE* destination, const uint8_t* high, const uint8_t* low) {
  const int32_t n = samplesOf(destination->format);
  for (int32_t y = 0; y < destination->height; ++y) {
    uint8_t* out = destination->data + static_cast<int64_t>(y) * destination->stride;
    const int64_t row = static_cast<int64_t>(y) * n * destination->width;
    for (int32_t i = 0; i < n * destination->width; ++i) {
      out[2 * i] = low[row + i];
      out[2 * i + 1] = high[row + i];
    }
  }
}

// Blurs one tightly packed 8-bit half image into a second buffer of the same size. LMV_Sharpen
// calls it once for the high bytes and once for the low bytes.
bool gaussianBlur8(const uint8_t* pixels, uint8_t* blurred, int32_t width, int32_t height, int32_t samples,
                   float radius) {
  ImagingPtr in = imagingNew(samples == 4 ? ImagingMode::RGBa : ImagingMode::RGB, width, height);
  if (!in) return false;
  imagingUnpackRows(*in, pixels, static_cast<int64_t>(samples) * width);
  ImagingPtr out = imagingGaussianBlur(*in, radius, 3);
  if (!out) return false;
  imagingPackRows(*out, blurred, static_cast<int64_t>(samples) * width);
  return true;
}

// Resizes into a buffer the caller has already allocated and described. The output is either in
// the source's own format or in format 1; no other conversion is offered. Returns 0 on success,
// and a failure in the imaging core is reported as LMV_ERR_BAD_FORMAT.
int32_t LMV_Resize(const LMVIMAGE* source, LMVIMAGE* destination) {
  if (!source || !destination) return LMV_ERR_NULL_IMAGE;
  if (destination->format != 1 && destination->format != source->format) return LMV_ERR_BAD_FORMAT;
  if (destination->width <= 0 || destination->height <= 0 || source->width <= 0 || source->height <= 0)
    return LMV_ERR_BAD_FORMAT;
  // The products are taken in 64 bits so that the test itself cannot overflow: a stride of 60000
  // over 40000 rows gives 2400000000, above INT32_MAX, and is refused.
  if (static_cast<int64_t>(source->stride) * source->height > INT32_MAX ||
      static_cast<int64_t>(destination->stride) * destination->height > INT32_MAX)
    return LMV_ERR_BAD_FORMAT;
  if (!source->data || !destination->data) return LMV_ERR_NULL_IMAGE;
  const int32_t f = lmv::api::validFormat(source->format) ? source->format : 1;
  const int32_t W = destination->width, H = destination->height;
  if (!is16Bit(f)) {
    // With equal formats the result goes straight into the caller's rows, with no intermediate
    // buffer.
    if (destination->format == f) return resize8(source, destination) ? 0 : LMV_ERR_BAD_FORMAT;
    // resize8 cannot change the layout, so the scaled image is first made in the source's format
    // and then converted. The temporary has no row padding: four bytes per pixel at 100x50 take
    // 20000 bytes with a stride of 400.
    std::vector<uint8_t> temp(static_cast<size_t>(bytesPerPixel(f)) * W * H);
    LMVIMAGE t{W, H, bytesPerPixel(f) * W, static_cast<LMVPIXELFORMAT>(f), temp.data()};
    if (!resize8(source, &t)) return LMV_ERR_BAD_FORMAT;
    toRGB8(&t, destination);
    return 0;
  }
  // From here the source is 16-bit. Its two byte halves are treated as separate 8-bit images of
  // the same size, resampled with the same filter choice, and joined again at the end.
  const int32_t n = samplesOf(f), twin = eightBitTwin(f);
  std::vector<uint8_t> high(static_cast<size_t>(n) * source->width * source->height), low(high.size());
  splitToLoHi(source, high.data(), low.data());
  LMVIMAGE hi{source->width, source->height, n * source->width, static_cast<LMVPIXELFORMAT>(twin), high.data()};
  std::vector<uint8_t> highOut(static_cast<size_t>(n) * W * H);
  LMVIMAGE ho{W, H, n * W, static_cast<LMVPIXELFORMAT>(twin), highOut.data()};
  if (!resize8(&hi, &ho)) return LMV_ERR_BAD_FORMAT;
  // An 8-bit result needs just the upper bytes, so the low half is not resampled on this path.
  if (destination->format == 1) {
    toRGB8(&ho, destination);
    return 0;
  }
  LMVIMAGE lo{source->width, source->height, n * source->width, static_cast<LMVPIXELFORMAT>(twin), low.data()};
  std::vector<uint8_t> lowOut(highOut.size());
  LMVIMAGE loOut{W, H, n * W, static_cast<LMVPIXELFORMAT>(twin), lowOut.data()};
  if (!resize8(&lo, &loOut)) return LMV_ERR_BAD_FORMAT;
  // The destination format equals the source format on this path, so combineLoHi counts the same
  // number of samples per pixel as the split did.
  combineLoHi(destination, highOut.data(), lowOut.data());
  return 0;
}

// Unsharp mask in place: each sample moves away from its blurred value by amount percent of the
// difference, provided that difference exceeds threshold. The 8-bit work is done by the imaging
// core, the 16-bit work below.
int32_t LMV_Sharpen(LMVIMAGE* image, int32_t amount, int32_t threshold, float radius) {
  if (!image) return LMV_ERR_NULL_IMAGE;
  if (image->width <= 0 || image->height <= 0) return LMV_ERR_BAD_FORMAT;
  // NaN and infinite radii are refused before any blur sees them. The alignment test belongs to
  // the 16-bit path, which reads and writes the rows through a uint16_t pointer.
  if (!isfinite(radius) || lmv::api::wordsMisaligned(image)) return LMV_ERR_BAD_FORMAT;
  if (!image->data) return LMV_ERR_NULL_IMAGE;
  // (The blur itself bounds the radius by the image's size.)
  const int32_t f = lmv::api::validFormat(image->format) ? image->format : 1;
  const int32_t n = samplesOf(f);
  if (!is16Bit(f)) {
    // In place, a few rows at a time: the bytes of the unsharp mask of the whole unpacked image
    // without its copies (a 24-megapixel image needed eight of them).
    if (!imagingUnsharpMaskInPlace(image->data, image->stride, image->width, image->height, n, radius, amount,
                                   threshold))
      return LMV_ERR_NO_ENGINE;  // its row buffers could not be had: the image is left as it was
    return 0;
  }
  const size_t count = static_cast<size_t>(n) * image->width * image->height;
  std::vector<uint8_t> high(count), low(count), highBlur(count), lowBlur(count);
  splitToLoHi(image, high.data(), low.data());
  // Both blurs finish before the first sample is changed, so an error return here leaves the image
  // as it was.
  if (!gaussianBlur8(high.data(), highBlur.data(), image->width, image->height, n, radius)) return LMV_ERR_NO_ENGINE;
  if (!gaussianBlur8(low.data(), lowBlur.data(), image->width, image->height, n, radius)) return LMV_ERR_NO_ENGINE;
  for (int32_t y = 0; y < image->height; ++y) {
    uint16_t* row = reinterpret_cast<uint16_t*>(image->data + static_cast<int64_t>(y) * image->stride);
    const int64_t base = static_cast<int64_t>(y) * n * image->width;
    for (int32_t i = 0; i < n * image->width; ++i) {
      const int32_t v = row[i];
      // Joins the blurred halves on the 16-bit scale: 18 and 52 give 18 * 256 + 52 = 4660.
      const int32_t blurred = highBlur[base + i] * 256 + lowBlur[base + i];
      const int32_t d = v - blurred;
      // The comparison is strict, so a difference equal to the threshold leaves the sample alone.
      if (d > threshold || -d > threshold) {
        // With v = 30000, a blurred value of 29000 and amount 150, d is 1000 and the sample
        // becomes 31500. The product is 64-bit because a large difference times a large amount can
        // exceed 32 bits.
        int64_t nv = v + static_cast<int64_t>(d) * amount / 100;
        // Clamping must precede the cast, which would otherwise wrap: 66000 would be stored as 464
        // instead of 65535.
        row[i] = static_cast<uint16_t>(nv < 0 ? 0 : (nv > 65535 ? 65535 : nv));
      }
    }
  }
  return 0;
}

// Applies an EXIF orientation to the pixels in place, and a negative value undoes it. Value 1 and
// unknown values return 0 at once, before the format and data checks. The pixels are unpacked into
// a separate image first, so writing back cannot overwrite input that is still needed.
int32_t LMV_TransposeExif(LMVIMAGE* image, int32_t orientation) {
  if (!image) return LMV_ERR_NULL_IMAGE;
  if (image->width <= 0 || image->height <= 0) return LMV_ERR_BAD_FORMAT;
  Transpose op;
  switch (orientation) {
    // Flips, the half turn and both transposes are their own inverses, so either sign selects the
    // same operation. Only the quarter turns undo each other, which is why 6 pairs with -8 and 8
    // with -6.
    case 2: case -2: op = Transpose::FlipLeftRight; break;
    case 3: case -3: op = Transpose::Rotate180; break;
    case 4: case -4: op = Transpose::FlipTopBottom; break;
    case 5: case -5: op = Transpose::Transpose; break;
    case 6: case -8: op = Transpose::Rotate270; break;  // 90 degrees clockwise
    case 7: case -7: op = Transpose::Transverse; break;
    case 8: case -6: op = Transpose::Rotate90; break;   // 90 degrees counter-clockwise
    default: return 0;
  }
  const int32_t f = image->format;
  if (f != 0 && f != 1 && f != 2 && f != 5) return LMV_ERR_BAD_FORMAT;
  if (!image->data) return LMV_ERR_NULL_IMAGE;
  ImagingPtr in = imagingNew(modeOf(f), image->width, image->height);
  if (!in) return LMV_ERR_BAD_FORMAT;
  imagingUnpackRows(*in, image->data, image->stride);
  ImagingPtr out = imagingTranspose(*in, op);
  if (!out) return LMV_ERR_BAD_FORMAT;
  // A changed width means the sides were swapped. The rows are then packed tightly, which still
  // fits the old buffer: 400x300 with a stride of 1200 becomes 300x400 with a stride of 900,
  // 360000 bytes either way. If the width is unchanged, the old stride and its padding stay.
  if (out->width != image->width) {
    image->width = out->width;
    image->height = out->height;
    image->stride = bytesPerPixel(f) * out->width;
  }
  imagingPackRows(*out, image->data, image->stride);
  return 0;
}

// Finds the centred part of the source that has the requested aspect ratio. No pixels are copied:
// destination becomes a window into the source's buffer with the source's stride, so it is usable
// only while that buffer lives and must not be freed on its own.
void LMV_CropToFill(const LMVIMAGE* source, LMVIMAGE* destination, int32_t* width, int32_t* height) {
  if (!source || !destination || !width || !height) return;
  *destination = *source;
  // By now destination describes the whole source, which is what the caller gets when no ratio can
  // be formed.
  if (source->height <= 0 || *height <= 0) return;
  const double s = static_cast<double>(source->width) / source->height;
  double r = static_cast<double>(*width) / *height;
  // A portrait request for a landscape source, or the reverse, is turned to match, and the
  // caller's width and height are swapped too. A square on either side causes no swap.
  if ((s < 1 && r > 1) || (s > 1 && r < 1)) {
    const int32_t t = *width;
    *width = *height;
    *height = t;
    r = 1.0 / r;
  }
  int32_t top = 0, left = 0;
  // The source is too tall for the ratio, so rows are cut. For 4000x3000 and a request of
  // 1000x1500, the swap gives r = 1.5, the height becomes 2666 and top is 167.
  if (s < r) {
    destination->height = static_cast<int32_t>(source->width / r);
    top = (source->height - destination->height) / 2;
  } else {
    // Here columns are cut: 4000x3000 with a square request keeps a width of 3000 and starts at
    // left = 500.
    destination->width = static_cast<int32_t>(r * source->height);
    left = (source->width - destination->width) / 2;
  }
  destination->data = source->data + static_cast<int64_t>(top) * source->stride +
                        static_cast<int64_t>(left) * bytesPerPixel(source->format);
}

// Estimates the median of each channel from a grid of 100 by 100 samples, so the cost does not
// grow with the image. Levels are 0 to 255 for 16-bit input as well, because its high bytes are
// counted. Bad arguments leave the outputs unwritten.
void calcMedianColor(const LMVIMAGE* image, float* red, float* green, float* blue) {
  if (!image || !image->data || !red || !green || !blue) return;
  if (image->width <= 0 || image->height <= 0) return;
  int32_t hist[3][256] = {{0}};
  const int32_t f = image->format, step = bytesPerPixel(f), o = is16Bit(f) ? 1 : 0, s = is16Bit(f) ? 2 : 1;
  for (int i = 0; i < 100; ++i) {
    // The integer step keeps the last sample inside the image: with 250 rows it is 2, and the last
    // row read is 198.
    const uint8_t* row = image->data + static_cast<int64_t>(i) * (image->height / 100) * image->stride;
    for (int k = 0; k < 100; ++k) {
      const uint8_t* px = row + static_cast<int64_t>(k) * (image->width / 100) * step;
      for (int c = 0; c < 3; ++c) ++hist[c][px[o + c * s]];
    }
  }
  float median[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    int32_t running = 0;
    for (int v = 0; v < 256; ++v) {
      running += hist[c][v];
      // Each channel holds 10000 counts, so the first level whose running total reaches 5000 is
      // the median, and the loop always finds one.
      if (running >= 5000) {
        median[c] = static_cast<float>(v);
        break;
      }
    }
  }
  // The histograms follow the byte order in memory, so red and blue trade places for blue-first
  // formats.
  const bool bgr = lmv::api::isBgr(f);
  *red = bgr ? median[2] : median[0];
  *green = median[1];
  *blue = bgr ? median[0] : median[2];
}

// Describes an 8-bit image as three channel pointers into its own buffer. Nothing is copied, so
// the view lasts no longer than the pixels. An unsupported format is refused before the view is
// reset.
int32_t LMVImageToLVIT8(const LMVIMAGE* image, LumivoImageTransfer* view) {
  if (!image || !view) return LMV_ERR_BAD_FORMAT;
  const int32_t f = image->format;
  if (f != 0 && f != 1 && f != 2 && f != 5) return LMV_ERR_BAD_FORMAT;
  *view = LumivoImageTransfer{};
  view->bitDepth = 0;
  view->width = image->width;
  view->height = image->height;
  view->rowStride = image->stride;
  view->pixelStep = (f == 2 || f == 5) ? 4 : 3;  // the channel count of an 8-bit view
  const bool bgr = f == 0 || f == 5;
  // In blue-first pixels red is the third byte; green is the second in all four accepted formats.
  view->red = image->data + (bgr ? 2 : 0);
  view->green = image->data + 1;
  view->blue = image->data + (bgr ? 0 : 2);
  return 0;
}

}  // extern "C"
