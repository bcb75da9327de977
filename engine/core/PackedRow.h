// One row of an 8-bit view copied into packed blue-first bytes (blue, green, red per pixel).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The first pixels of a red-first row of PackRowBlueFirst (red, green, blue side by side, `step`
// 3 to 12) sixteen at a time with byte permutes, on the wide vector path; answers the pixels done
// (0 where that path is off). Reads and writes only bytes of the row's pixels, and leaves the last
// pixels to the caller.
int32_t PackRedFirstRowWide(const uint8_t* r, size_t step, int32_t w, uint8_t* out);

// w pixels, `step` bytes apart in each of the three planes, into out (3 * w bytes). Views whose
// three levels lie side by side (every decoded or subsampled view) move each pixel with one
// 4-byte load and store; the byte written past a pixel is the next pixel's first, written again
// right after, so the last pixel of the row goes byte by byte and nothing past the row is read.
inline void PackRowBlueFirst(const uint8_t* r, const uint8_t* g, const uint8_t* b, size_t step, int32_t w,
                             uint8_t* out) {
  const bool blueFirst = step >= 3 && g == b + 1 && r == b + 2;
  const bool redFirst = step >= 3 && g == r + 1 && b == r + 2;
  int32_t x = 0;
  if (blueFirst && step == 3) {
    if (w > 0) memcpy(out, b, static_cast<size_t>(w) * 3);
    return;
  }
  if (blueFirst) {
    for (; x + 1 < w; ++x) {
      uint32_t v;
      memcpy(&v, b + x * step, 4);
      memcpy(out + 3 * x, &v, 4);
    }
  } else if (redFirst) {
    if (step <= 12) x = PackRedFirstRowWide(r, step, w, out);
    for (; x + 1 < w; ++x) {
      uint32_t v;
      memcpy(&v, r + x * step, 4);
      v = __builtin_bswap32(v) >> 8;  // red, green, blue, next -> blue, green, red, 0
      memcpy(out + 3 * x, &v, 4);
    }
  }
  for (; x < w; ++x) {
    const size_t o = static_cast<size_t>(x) * step;
    out[3 * x] = b[o];
    out[3 * x + 1] = g[o];
    out[3 * x + 2] = r[o];
  }
}
