#include "imaging/Rotation.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

int bytesPerPixel(const LMVIMAGE* image) { return image->format == LMV_PIXEL_RGBA32 ? 4 : 3; }

// Sizes are 32-bit signed products, as the buffers of this module have always been sized; larger
// images are refused rather than wrapped.
uint8_t* allocPixels(int64_t bytes, int fill) {
  if (bytes <= 0 || bytes > 0x7fffffffLL) return nullptr;
  uint8_t* p = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
  if (p && fill >= 0) std::memset(p, fill, static_cast<size_t>(bytes));
  return p;
}

uint8_t* allocPixels(int64_t bytes) { return allocPixels(bytes, -1); }

inline void copyPixel(uint8_t* d, const uint8_t* s) {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
}

// Quarter turn: destination (x, y) = source (W - 1 - y, x) for 90, (y, H - 1 - x) for 270. The
// source is walked in 64 x 64 tiles so both buffers stay in cache.
bool quarterTurn(const LMVIMAGE* source, LMVIMAGE* destination, bool ccw) {
  const int W = source->width, H = source->height, b = bytesPerPixel(source);
  const int dstStride = b * H;
  uint8_t* out = allocPixels(static_cast<int64_t>(b) * W * H);
  if (!out) return false;
  for (int ty = 0; ty < H; ty += 64)
    for (int tx = 0; tx < W; tx += 64)
      for (int sy = ty; sy < H && sy < ty + 64; ++sy) {
        const uint8_t* srow = source->data + static_cast<int64_t>(sy) * source->stride;
        for (int sx = tx; sx < W && sx < tx + 64; ++sx) {
          int dx, dy;
          if (ccw) {  // source (sx, sy) = (W - 1 - y, x)
            dx = sy;
            dy = W - 1 - sx;
          } else {    // source (sx, sy) = (y, H - 1 - x)
            dx = H - 1 - sy;
            dy = sx;
          }
          // Whole pixels are moved, so an alpha byte travels with its pixel.
          std::memcpy(out + static_cast<int64_t>(dy) * dstStride + static_cast<int64_t>(dx) * b,
                      srow + static_cast<int64_t>(sx) * b, b);
        }
      }
  destination->width = H;
  destination->height = W;
  destination->stride = dstStride;
  destination->data = out;
  return true;
}

const uint8_t kZeroPixel[4] = {0, 0, 0, 0};

}  // namespace

bool Rotate90(const LMVIMAGE* source, LMVIMAGE* destination) { return quarterTurn(source, destination, true); }

bool Rotate270(const LMVIMAGE* source, LMVIMAGE* destination) { return quarterTurn(source, destination, false); }

bool Rotate180(const LMVIMAGE* source, LMVIMAGE* destination) {
  const int W = source->width, H = source->height, b = bytesPerPixel(source);
  const int dstStride = b * W;
  uint8_t* out = allocPixels(static_cast<int64_t>(b) * W * H);
  if (!out) return false;
  for (int y = 0; y < H; ++y) {
    const uint8_t* srow = source->data + static_cast<int64_t>(H - 1 - y) * source->stride;
    uint8_t* drow = out + static_cast<int64_t>(y) * dstStride;
    for (int x = 0; x < W; ++x) std::memcpy(drow + static_cast<int64_t>(x) * b, srow + static_cast<int64_t>(W - 1 - x) * b, b);
  }
  destination->width = W;
  destination->height = H;
  destination->stride = dstStride;
  destination->data = out;
  return true;
}

namespace {

// One shear line: `count` source pixels at src (step srcStep bytes) go to a destination line of
// `length` pixels at dst (step dstStep), shifted by offset and blended with the background by
// weight; the remainder L carries the part of each pixel that spills into the next position.
void skewLine(const uint8_t* src, int64_t srcStep, int count, uint8_t* dst, int64_t dstStep, int length,
              int offset, double weight, const uint8_t* B) {
  for (int i = 0; i < offset && i < length; ++i) copyPixel(dst + i * dstStep, B);
  uint8_t L[3] = {B[0], B[1], B[2]};
  for (int x = 0; x < count; ++x) {
    const uint8_t* P = src + x * srcStep;
    uint8_t O[3];
    uint8_t out[3];
    for (int c = 0; c < 3; ++c) {
      O[c] = static_cast<uint8_t>(static_cast<int>(B[c] + weight * (P[c] - B[c]) + 0.5));
      out[c] = static_cast<uint8_t>(P[c] - O[c] + L[c]);
    }
    int col = x + offset;
    if (col >= 0 && col < length) copyPixel(dst + col * dstStep, out);
    L[0] = O[0];
    L[1] = O[1];
    L[2] = O[2];
  }
  int col = count + offset;
  if (col >= 0 && col < length) copyPixel(dst + col * dstStep, L);
  for (int i = (col < 0 ? 0 : col + 1); i < length; ++i) copyPixel(dst + i * dstStep, B);
}

}  // namespace

void HorizontalSkew(const LMVIMAGE* source, LMVIMAGE* destination, int row, int offset, double weight,
                    const void* background) {
  const uint8_t* B = background ? static_cast<const uint8_t*>(background) : kZeroPixel;
  const int b = bytesPerPixel(source);
  skewLine(source->data + static_cast<int64_t>(row) * source->stride, b, source->width,
           destination->data + static_cast<int64_t>(row) * destination->stride, b, destination->width,
           offset, weight, B);
}

bool Rotate45(const LMVIMAGE* source, LMVIMAGE* destination, double angle, const void* background) {
  const uint8_t* B = background ? static_cast<const uint8_t*>(background) : kZeroPixel;
  const int W = source->width, H = source->height, b = bytesPerPixel(source);
  const double pi = 3.14159265358979323846;
  const double theta = angle * pi / 180.0;
  const double s = std::sin(theta), t = std::tan(theta / 2.0), c = std::cos(theta);

  // Pass 1: horizontal shear by tan(theta / 2).
  const int W1 = W + static_cast<int>(std::fabs(t) * H + 0.5);
  LMVIMAGE p1{W1, H, W1 * b, source->format, allocPixels(static_cast<int64_t>(W1) * H * b, 127)};
  if (!p1.data) return false;
  for (int i = 0; i < H; ++i) {
    double shear = t >= 0 ? (i + 0.5) * t : (i - H + 0.5) * t;
    double offset = std::floor(shear);
    HorizontalSkew(source, &p1, i, static_cast<int>(offset), shear - offset, B);
  }

  // Pass 2: vertical shear by sin(theta), column by column.
  const int H2 = static_cast<int>(H * c + std::fabs(s) * W + 0.5) + 1;
  LMVIMAGE p2{W1, H2, W1 * b, source->format, allocPixels(static_cast<int64_t>(W1) * H2 * b, 127)};
  if (!p2.data) {
    std::free(p1.data);
    return false;
  }
  double shear = s > 0 ? (W - 1) * s : -s * (W - W1);
  for (int u = 0; u < W1; ++u) {
    double offset = std::floor(shear);
    skewLine(p1.data + static_cast<int64_t>(u) * b, p1.stride, H, p2.data + static_cast<int64_t>(u) * b,
             p2.stride, H2, static_cast<int>(offset), shear - offset, B);
    shear -= s;
  }
  std::free(p1.data);

  // Pass 3: horizontal shear by tan(theta / 2) again.
  const int W3 = static_cast<int>(W * c + std::fabs(s) * H + 0.5) + 1;
  LMVIMAGE p3{W3, H2, W3 * b, source->format, allocPixels(static_cast<int64_t>(W3) * H2 * b, 127)};
  if (!p3.data) {
    std::free(p2.data);
    return false;
  }
  shear = s >= 0 ? -s * (W - 1) * t : ((1 - H2) - s * (W - 1)) * t;
  for (int y = 0; y < H2; ++y) {
    double offset = std::floor(shear);
    HorizontalSkew(&p2, &p3, y, static_cast<int>(offset), shear - offset, B);
    shear += t;
  }
  std::free(p2.data);
  *destination = p3;
  return true;
}

bool Rotate(const LMVIMAGE* source, LMVIMAGE* destination, double angle, const void* background) {
  if (!source || !destination) return false;
  if (!std::isfinite(angle)) return false;
  while (angle >= 360.0) angle -= 360.0;
  while (angle < 0.0) angle += 360.0;
  LMVIMAGE turned = *source;
  bool allocated = false;
  bool ok = true;
  if (angle > 45.0 && angle <= 135.0) {
    ok = Rotate90(source, &turned);
    angle -= 90.0;
    allocated = ok;
  } else if (angle > 135.0 && angle <= 225.0) {
    ok = Rotate180(source, &turned);
    angle -= 180.0;
    allocated = ok;
  } else if (angle > 225.0 && angle <= 315.0) {
    ok = Rotate270(source, &turned);
    angle -= 270.0;
    allocated = ok;
  }
  if (!ok) return false;
  if (angle != 0.0) {
    LMVIMAGE result{};
    bool done = Rotate45(&turned, &result, angle, background);
    if (allocated) std::free(turned.data);
    if (!done) return false;
    *destination = result;
    return true;
  }
  if (!allocated) {
    // A whole number of turns still hands back a new image: the caller frees the destination's
    // pixels, and a second descriptor of the source's own buffer would be freed twice.
    const int b = bytesPerPixel(source);
    const int stride = b * source->width;
    uint8_t* copy = allocPixels(static_cast<int64_t>(stride) * source->height);
    if (!copy) return false;
    for (int y = 0; y < source->height; ++y)
      std::memcpy(copy + static_cast<int64_t>(y) * stride, source->data + static_cast<int64_t>(y) * source->stride,
                  stride);
    turned.stride = stride;
    turned.data = copy;
  }
  *destination = turned;
  return true;
}
