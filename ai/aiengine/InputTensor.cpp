// The input tensor of an image model: the caller's image cropped to the model's aspect around its
// centre, sampled by nearest neighbour straight from the caller's rows (no intermediate image) and
// normalised as the model's preprocess mode asks, in single precision.
#include "aiengine/LMVAIEngine.h"

#include <algorithm>

namespace {

// Three normalised values of one pixel, in the order the model reads them.
inline void normalise(int mode, float r, float g, float b, float* out)
{
  switch (mode) {
  case 0:  // mean subtraction, blue first
    out[0] = b - 103.939f;
    out[1] = g - 116.779f;
    out[2] = r - 123.68f;
    break;
  case 1:  // face detectors: about -1 .. 1
    out[0] = (r - 127.0f) * 0.0078125f;
    out[1] = (g - 127.0f) * 0.0078125f;
    out[2] = (b - 127.0f) * 0.0078125f;
    break;
  case 2:  // per-channel mean and standard deviation of the usual training statistics
    out[0] = (r / 255.0f - 0.485f) / 0.229f;
    out[1] = (g / 255.0f - 0.456f) / 0.224f;
    out[2] = (b / 255.0f - 0.406f) / 0.225f;
    break;
  case 4:
    out[0] = r;
    out[1] = g;
    out[2] = b;
    break;
  default:  // 3 and any unknown mode: 0 .. 1
    out[0] = r / 255.0f;
    out[1] = g / 255.0f;
    out[2] = b / 255.0f;
    break;
  }
}

} // namespace

std::vector<int64_t> LMVAIEngine::doubledInputShape(const std::vector<int64_t>& shape)
{
  if (shape.size() != 4)
    return {};
  if (shape[1] == 3)
    return {1, 3, 2 * shape[2], 2 * shape[3]};
  return {1, 2 * shape[1], 2 * shape[2], shape[3]};
}

std::vector<float> LMVAIEngine::tensorValues(const lmvai::ImageView& image,
                                             const std::vector<int64_t>& shape,
                                             int* flags) const
{
  if (flags)
    *flags = 0;
  std::vector<float> values;
  if (!image.usable() || shape.size() != 4)
    return values;
  const bool channelsFirst = shape[1] == 3;
  const int64_t targetH = channelsFirst ? shape[2] : shape[1];
  const int64_t targetW = channelsFirst ? shape[3] : shape[2];
  // A model's declared input decides what is allocated here; no model of this system comes near
  // 4096 × 4096 samples, even doubled.
  if (targetH <= 0 || targetW <= 0 || targetH > 16384 || targetW > 16384 ||
      targetH * targetW > int64_t(4096) * 4096)
    return values;

  const int w = image.width;
  const int h = image.height;
  // Crop to the target's aspect around the centre; for the square inputs of this system the
  // crop is the centred h × h or w × w square.
  int cropW;
  int cropH;
  if (static_cast<double>(w) / h > static_cast<double>(targetW) / targetH) {
    cropH = h;
    cropW = std::max(1, static_cast<int>(static_cast<double>(h) * targetW / targetH));
  } else {
    cropW = w;
    cropH = std::max(1, static_cast<int>(static_cast<double>(w) * targetH / targetW));
  }
  const int left = (w - cropW) / 2;
  const int top = (h - cropH) / 2;
  const double stepX = static_cast<double>(cropW) / targetW;
  const double stepY = static_cast<double>(cropH) / targetH;

  const int bpp = image.bytesPerPixel();
  const bool is16 = lmvai::formatIs16Bit(image.format);
  const bool bgr = lmvai::formatIsBGR(image.format);
  const bool alpha = lmvai::formatHasAlpha(image.format);
  const int mode = m_preprocessMode;

  const size_t pixels = static_cast<size_t>(targetW) * static_cast<size_t>(targetH);
  values.resize(pixels * 3);
  std::vector<int> columns(static_cast<size_t>(targetW));
  for (int64_t x = 0; x < targetW; ++x)
    columns[x] = left + std::min(static_cast<int>(x * stepX), w - 1 - left);

  size_t greyCount = 0;
  bool transparent = false;
  size_t at = 0;
  float triple[3];
  for (int64_t y = 0; y < targetH; ++y) {
    const int sourceRow = std::min(static_cast<int>(y * stepY + top), h - 1);
    const unsigned char* row = image.row(sourceRow);
    for (int64_t x = 0; x < targetW; ++x, ++at) {
      const unsigned char* p = row + static_cast<size_t>(columns[x]) * bpp;
      // 16-bit samples are little-endian: their high bytes are 1, 3 and 5.
      const int s0 = is16 ? p[1] : p[0];
      const int s1 = is16 ? p[3] : p[1];
      const int s2 = is16 ? p[5] : p[2];
      const int r = bgr ? s2 : s0;
      const int g = s1;
      const int b = bgr ? s0 : s2;
      normalise(mode, static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), triple);
      if (channelsFirst) {
        values[at] = triple[0];
        values[pixels + at] = triple[1];
        values[2 * pixels + at] = triple[2];
      } else {
        values[3 * at] = triple[0];
        values[3 * at + 1] = triple[1];
        values[3 * at + 2] = triple[2];
      }
      if (std::max({r, g, b}) - std::min({r, g, b}) < 6)
        ++greyCount;
      if (alpha && (is16 ? (p[6] == 0 && p[7] == 0) : p[3] == 0))
        transparent = true;
    }
  }
  if (flags) {
    if (static_cast<float>(greyCount) > 0.99f * static_cast<float>(pixels))
      *flags |= 1;
    if (transparent)
      *flags |= 2;
  }
  return values;
}

std::vector<float> LMVAIEngine::tensor_values_from_rgb(const LMVIMAGE& image, int* flags,
                                                       bool doubled)
{
  if (!doubled)
    return tensorValues(lmvai::ImageView::of(image), inputShape, flags);
  m_doubledInputShape = doubledInputShape(inputShape);
  return tensorValues(lmvai::ImageView::of(image), m_doubledInputShape, flags);
}
