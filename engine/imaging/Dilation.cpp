/*
 * Grows the object samples of a packed map by a square window, in place. bwdilate splits the
 * square into two horizontal passes with a transpose before and after the second; bwdilateNaive
 * scans small windows directly and sends larger ones through bwdilate on a reduced map. Each pass
 * reads the old map and writes a copy, so samples it has just set cannot spread further within
 * that pass.
 */
#include "imaging/Dilation.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

int windowK(int size) {
  int K = size | 1;
  return K < 3 ? 3 : K;
}

inline bool isObject(uint8_t v, bool zeroObject) { return zeroObject ? v == 0 : v != 0; }

}  // namespace

void bwdilateHorizontal(uint8_t* map, int width, int height, int windowSize, bool zeroObject) {
  const int K = windowK(windowSize), half = K / 2;
  const uint8_t fill = zeroObject ? 0 : 255;
  std::vector<uint8_t> result;
  try {
    result.assign(map, map + static_cast<size_t>(width) * height);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = map + static_cast<size_t>(y) * width;
    uint8_t* out = result.data() + static_cast<size_t>(y) * width;
    if (width < K) {
      // A row narrower than the window: every column sees the whole row.
      bool any = false;
      for (int x = 0; x < width; ++x) any = any || isObject(in[x], zeroObject);
      if (any) std::memset(out, fill, width);
      continue;
    }
    // A running count of object samples slides along the row. The first half columns share the
    // first full window instead of a clipped one, so with K 5 an object in column 4 also fills
    // column 0.
    int count = 0;
    for (int x = 0; x < K; ++x) count += isObject(in[x], zeroObject);
    if (count) std::memset(out, fill, half);
    for (int x = half; x <= width - half - 1; ++x) {
      if (x > half) count += isObject(in[x + half], zeroObject) - isObject(in[x - half - 1], zeroObject);
      if (count) out[x] = fill;
    }
    // count now covers the last window (columns width - K .. width - 1).
    if (count) std::memset(out + width - half, fill, half);
  }
  std::copy(result.begin(), result.end(), map);
}

// The destination has rows of length height and must not overlap the source, since samples are
// moved one by one.
void transpose(uint8_t* destination, const uint8_t* source, int width, int height) {
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      destination[static_cast<size_t>(c) * height + r] = source[static_cast<size_t>(r) * width + c];
}

void bwdilate(uint8_t* map, int width, int height, int windowSize, bool zeroObject) {
  bwdilateHorizontal(map, width, height, windowSize, zeroObject);
  std::vector<uint8_t> t;
  try {
    t.resize(static_cast<size_t>(width) * height);
  } catch (const std::bad_alloc&) {
    // Without the second buffer, map keeps the result of the horizontal pass alone.
    return;
  }
  transpose(t.data(), map, width, height);
  bwdilateHorizontal(t.data(), height, width, windowSize, zeroObject);
  transpose(map, t.data(), height, width);
}

void bwdilateNaive(uint8_t* map, int width, int height, int windowSize, bool zeroObject) {
  const int K = windowK(windowSize);
  if (K <= 5) {
    std::vector<uint8_t> result;
    try {
      result.assign(map, map + static_cast<size_t>(width) * height);
    } catch (const std::bad_alloc&) {
      return;
    }
    const int h = K / 2;
    // The margin of K, wider than h, keeps every window inside the map; samples nearer the border
    // stay as they are.
    for (int r = K; r <= height - K - 1; ++r)
      for (int c = K; c <= width - K - 1; ++c) {
        uint8_t v = map[static_cast<size_t>(r) * width + c];
        if (zeroObject ? v == 0 : v != 0) continue;  // already an object sample
        bool hit = false;
        for (int dy = -h; dy <= h && !hit; ++dy)
          for (int dx = -h; dx <= h; ++dx)
            if (isObject(map[static_cast<size_t>(r + dy) * width + (c + dx)], zeroObject)) {
              hit = true;
              break;
            }
        if (hit) result[static_cast<size_t>(r) * width + c] = zeroObject ? 0 : 255;
      }
    std::copy(result.begin(), result.end(), map);
    return;
  }
  // Larger windows work on blocks of b x b samples: with K 9, b is 3 and the 5-cell window spans
  // 15 samples.
  const int b = K / 3;
  const int sw = width / b, sh = height / b;
  if (sw < 1 || sh < 1) return;
  std::vector<uint8_t> small;
  try {
    small.resize(static_cast<size_t>(sw) * sh);
  } catch (const std::bad_alloc&) {
    return;
  }
  // The top-left sample speaks for its whole block, which is overwritten below.
  for (int i = 0; i < sh; ++i)
    for (int j = 0; j < sw; ++j) small[static_cast<size_t>(i) * sw + j] = map[static_cast<size_t>(i) * b * width + j * b];
  bwdilate(small.data(), sw, sh, 5, zeroObject);
  for (int i = 0; i < sh; ++i) {
    uint8_t* first = map + static_cast<size_t>(i) * b * width;
    for (int j = 0; j < sw; ++j) std::memset(first + j * b, small[static_cast<size_t>(i) * sw + j], b);
    // Copying whole rows also repeats what the first row holds to the right of the last full
    // block; rows below the last block are not touched.
    for (int k = 1; k < b; ++k) std::memcpy(first + static_cast<size_t>(k) * width, first, width);
  }
}
