/*
 * Resizes images of 8-bit samples with a cubic B-spline over 4 x 4 source pixels, either on the
 * calling thread or split into four quadrants on threads of their own. Both ways run the same
 * loop, which derives every source position from the full image sizes, so the quadrants meet
 * without a seam. The destination must not overlap the source, which is read throughout.
 */
#include "imaging/BicubicScale.h"

#include <pthread.h>

#include <cstdlib>

#include "range/BandWorkers.h"

// Gives 2/3 at 0, 1/6 at -1 and 1, and 0 at -2 and 2. The formula holds only up to x = 2; the
// callers stay within that, passing an offset of at most 2 minus a fraction. The weights of four
// neighbouring taps add up to 1, so flat areas keep their level, but detail is softened even at
// equal size.
double BiCubicR(double x) {
  auto P = [](double t) { return t > 0.0 ? t * t * t : 0.0; };
  return (P(x + 2.0) - 4.0 * P(x + 1.0) + 6.0 * P(x) - 4.0 * P(x - 1.0)) / 6.0;
}

// Fills columns x0 to x1 - 1 and rows y0 to y1 - 1. Columns form the outer loop so that their
// weights are computed once per column.
void ThreadProc(const uint8_t* source, int sw, int sh, int sourceStride, int bytesPerPixel,
                uint8_t* destination, int dw, int dh, int destinationStride, int x0, int x1, int y0, int y1) {
  const int step = bytesPerPixel;
  const int samples = bytesPerPixel == 4 ? 4 : 3;
  for (int i = x0; i < x1; ++i) {
    // Products in 32-bit integers, as the sizes this scaler accepts have always been bounded.
    const int32_t px = sw * i;
    // With sw = 100, dw = 40 and i = 3, px is 300, x is 7.5, and the taps are columns 6 to 9 with
    // fx = 0.5.
    const double x = static_cast<double>(px) / dw;
    const int mx = px / dw;
    const double fx = x - mx;
    double wx[4];
    for (int k = -1; k <= 2; ++k) wx[k + 1] = BiCubicR(k - fx);
    int cols[4];
    for (int k = -1; k <= 2; ++k) {
      int c = mx + k;
      // Taps beyond the border repeat the edge pixel, so the weights still add up to 1.
      cols[k + 1] = c < 0 ? 0 : (c > sw - 1 ? sw - 1 : c);
    }
    for (int j = y0; j < y1; ++j) {
      const int32_t py = sh * j;
      const double y = static_cast<double>(py) / dh;
      const int my = py / dh;
      const double fy = y - my;
      int rows[4];
      for (int l = -1; l <= 2; ++l) {
        int r = my + l;
        rows[l + 1] = r < 0 ? 0 : (r > sh - 1 ? sh - 1 : r);
      }
      uint8_t* out = destination + static_cast<int64_t>(j) * destinationStride + static_cast<int64_t>(i) * step;
      for (int s = 0; s < samples; ++s) {
        double value = 0.0;
        for (int k = 0; k < 4; ++k) {
          const uint8_t* col = source + static_cast<int64_t>(cols[k]) * step + s;
          for (int l = 0; l < 4; ++l) {
            // The row weight is evaluated afresh for every tap, as the kernel has always been.
            double wy = BiCubicR((l - 1) - fy);
            value += wx[k] * wy * col[static_cast<int64_t>(rows[l]) * sourceStride];
          }
        }
        // The fraction is cut off, not rounded: 127.9 becomes 127.
        out[s] = static_cast<uint8_t>(static_cast<int>(value));
      }
    }
  }
}

void BiCubicScale(const uint8_t* source, int sw, int sh, int sourceStride, int bytesPerPixel,
                  uint8_t* destination, int dw, int dh, int destinationStride) {
  ThreadProc(source, sw, sh, sourceStride, bytesPerPixel, destination, dw, dh, destinationStride, 0, dw, 0, dh);
}

namespace {

struct Quadrant {
  pthread_t thread;
  int number;
  const uint8_t* source;
  int sw, sh, sourceStride, bytesPerPixel;
  uint8_t* destination;
  int dw, dh, destinationStride;
  int x0, x1, y0, y1;
};

void* thread_start(void* arg) {
  Quadrant* q = static_cast<Quadrant*>(arg);
  ThreadProc(q->source, q->sw, q->sh, q->sourceStride, q->bytesPerPixel, q->destination, q->dw, q->dh,
             q->destinationStride, q->x0, q->x1, q->y0, q->y1);
  return nullptr;
}

}  // namespace

// Returns 0 on success, -1 without memory and -2 when a thread could not be started; the
// destination is then only partly filled.
int BiCubicScaleMT(const uint8_t* source, int sw, int sh, int sourceStride, int bytesPerPixel,
                   uint8_t* destination, int dw, int dh, int destinationStride) {
  Quadrant* q = static_cast<Quadrant*>(std::calloc(4, sizeof(Quadrant)));
  if (!q) return -1;
  const int hw = dw / 2, hh = dh / 2;
  // The second half takes the odd pixel: a width of 101 splits into 0..49 and 50..100, so no pixel
  // is missed or written by two threads.
  const int rects[4][4] = {{0, hw, 0, hh}, {0, hw, hh, dh}, {hw, dw, 0, hh}, {hw, dw, hh, dh}};
  for (int k = 0; k < 4; ++k) {
    q[k].number = k + 1;
    q[k].source = source;
    q[k].sw = sw;
    q[k].sh = sh;
    q[k].sourceStride = sourceStride;
    q[k].bytesPerPixel = bytesPerPixel;
    q[k].destination = destination;
    q[k].dw = dw;
    q[k].dh = dh;
    q[k].destinationStride = destinationStride;
    q[k].x0 = rects[k][0];
    q[k].x1 = rects[k][1];
    q[k].y0 = rects[k][2];
    q[k].y1 = rects[k][3];
  }
  int started = 0;
  int result = 0;
  for (; started < 4; ++started)
    if (LmvCreateThread(&q[started].thread, thread_start, &q[started]) != 0) {
      result = -2;
      break;
    }
  // Every started quadrant is joined, also after a failed start, so that none writes into the
  // destination once the caller has it back.
  for (int k = 0; k < started; ++k) pthread_join(q[k].thread, nullptr);
  // The threads read their quadrant from this block, so it can go only after the joins.
  std::free(q);
  return result;
}
