// Face-aware exposure: measures each face found by the face engines and rewrites the analysis
// block's face-aware strength table so that the automatic strength brings faces toward target
// brightness levels.
#include "api/FaceExposure.h"
#include "api/EngineLog.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "analysis/CartoonDetector.h"
#include "core/PackedRow.h"

namespace {

// Packed blue-first copy (red at byte 2), rows padded to 4 bytes, nearest-neighbour factor f.
bool packedCopy(const LumivoImageTransfer* src, LumivoImageTransfer* dst, int32_t w, int32_t h, int32_t f) {
  // Three bytes a pixel rounded up to a multiple of 4: a width of 5 gives 15 bytes and a row of
  // 16.
  const int64_t rowBytes = ((static_cast<int64_t>(w) * 3 + 3) / 4) * 4;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(rowBytes * (h > 0 ? h : 1))));
  if (!buffer) return false;
  const size_t step = static_cast<size_t>(static_cast<int64_t>(f) * src->pixelStep);
  for (int32_t j = 0; j < h; ++j) {
    const int64_t row = static_cast<int64_t>(j) * f * src->rowStride;
    PackRowBlueFirst(src->red + row, src->green + row, src->blue + row, step, w, buffer + rowBytes * j);
  }
  *dst = LumivoImageTransfer{};
  dst->bitDepth = src->bitDepth;
  dst->width = w;
  dst->height = h;
  dst->rowStride = static_cast<int32_t>(rowBytes);
  dst->pixelStep = 3;
  // Blue sits at the start of the buffer, so the smaller of the red and blue pointers is the
  // address malloc returned; FreeLMVImageTransfer relies on this.
  dst->red = buffer + 2;
  dst->green = buffer + 1;
  dst->blue = buffer;
  return true;
}

// The size and factor of DownSampleLMVImageTransfer's nearest-neighbour reduction: every f-th
// pixel of every f-th row.
void reducedSize(const LumivoImageTransfer* src, int32_t target, int32_t* w, int32_t* h, int32_t* f) {
  // The factor comes from the larger side, and the smaller side follows the reduced larger one:
  // 4000 by 3000 with target 1024 gives f = 3, w = 1333 and h = 3000 * 1333 / 4000 = 999. Both
  // divisions round down, so w * f and h * f stay within the source and no sample lies past its
  // edge.
  const int32_t larger = src->width > src->height ? src->width : src->height;
  *f = target > 0 ? larger / target : 1;
  if (*f < 1) *f = 1;
  if (src->width > src->height) {
    *w = src->width / *f;
    *h = static_cast<int32_t>(static_cast<int64_t>(src->height) * *w / src->width);
  } else {
    *h = src->height / *f;
    *w = static_cast<int32_t>(static_cast<int64_t>(src->width) * *h / src->height);
  }
}

// The pixels of that reduction as a view of the image itself: the measurements read through
// the view's steps, so they need no copy.
LumivoImageTransfer reducedView(const LumivoImageTransfer* src, int32_t target) {
  // The view shares the source's pixels and owns nothing, so it lasts only as long as the image
  // and must not go to FreeLMVImageTransfer. With f = 3 a pixel step of 3 becomes 9.
  int32_t w, h, f;
  reducedSize(src, target, &w, &h, &f);
  LumivoImageTransfer view = *src;
  view.width = w;
  view.height = h;
  view.rowStride = src->rowStride * f;
  view.pixelStep = src->pixelStep * f;
  return view;
}

// The detector is a weak symbol whose address is null when the process does not define it, so it
// is tested before a call. The face-shape engine is not required; CreateFaceList passes it on even
// when null.
bool faceDetectionReady(const EngineHandle* aiHandle) {
  return aiHandle && aiHandle->state && lmvFaceMeshDetect && aiHandle->state->fdFrontEngine &&
         aiHandle->state->fdBackEngine && aiHandle->state->faceMeshEngine;
}

// Trims the fraction `shrink` from each side before the fit: with 0.2, x = 50 and w = 100 become x
// = 70 and w = 60. The fit comes last because it settles the bounds and the minimum size.
void cutAndFit(const LumivoImageTransfer* image, int32_t* x, int32_t* y, int32_t* w, int32_t* h, float shrink) {
  if (shrink != 0.0f) {
    const int32_t cw = static_cast<int32_t>(*w * shrink), ch = static_cast<int32_t>(*h * shrink);
    *x += cw;
    *w -= 2 * cw;
    *y += ch;
    *h -= 2 * ch;
  }
  ensureRoiFit(x, y, w, h, image->width, image->height);
}

}  // namespace

extern "C" {

// Moves the origin first, because the size is then limited to what remains beyond it. On an image
// 100 wide, x = 95 becomes 92 with a width of 8. A negative origin moves to 0 without taking
// anything off the size.
void ensureRoiFit(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t imageWidth, int32_t imageHeight) {
  *x = *x < imageWidth - 8 ? *x : imageWidth - 8;
  if (*x < 0) *x = 0;
  *y = *y < imageHeight - 8 ? *y : imageHeight - 8;
  if (*y < 0) *y = 0;
  *w = *w > 8 ? *w : 8;
  if (*w > imageWidth - *x) *w = imageWidth - *x;
  *h = *h > 8 ? *h : 8;
  if (*h > imageHeight - *y) *h = imageHeight - *y;
}

// Turns a measured face strength t into a table entry. When t is above s or lo it is kept or
// compressed; otherwise it is raised by an amount that grows with s - t. `lo` divides, so it must
// not be 0; FaceAwareExposure passes 50, 100 and 150.
int32_t SmartFaceExposure2(int32_t t, int32_t s, int32_t lo, double F, double C) {
  int32_t result;
  if ((s < lo ? s : lo) < t) {
    if (lo >= t) result = t;
    else {
      // Above lo the growth is logarithmic and stops at 100 over it: lo = 50 and t = 150 give 50 +
      // 50 * log10(19), cut to 113.
      const int32_t reach = (lo + 100 < t ? lo + 100 : t) - lo;
      result = lo + static_cast<int32_t>(50.0 * log10(1.0 + 9.0 * reach / lo));
    }
  } else {
    // Small faces get a stronger lift: G falls from 1.5 at a share of 0 to 1 at a tenth of the
    // image.
    const double G = F < 0.1 ? 1.5 - 5.0 * F : 1.0;
    const int32_t over = (s - t < 300 ? s - t : 300);
    // Clipping weakens the lift, down to none at C = 1. With s = 80, t = 20, lo = 50, C = 0 and G
    // = 1 the result is 20 + ln(2.8) * 0.25 * 50, cut to 32.
    result = t + static_cast<int32_t>(log(1.0 + 9.0 * over / 300.0) * (0.25 - 0.25 * log10(1.0 + 9.0 * C)) * lo * G);
  }
  return result > 150 ? 150 : result;
}

// Fills both tables with gains, output level divided by input level, so a caller gets the curve
// back as i * out[i]. From the knee up the first curve is logarithmic and meets the identity at
// the knee and at 255; below the knee it is the identity unless mode is 0. With knee 4 and
// strength 100, level 128 maps to about 189.
int32_t s_vfsp_dual_cor11_univ_1a(float* out1, float* out2, int32_t knee, int32_t mode, int32_t strength,
                                  int32_t divisor, float blend, float slope) {
  const double kf = knee / 255.0;
  const int32_t k = knee < 1 ? 1 : (knee > 254 ? 254 : knee);
  // Above 100 the strength is halved and the curve applied twice: 150 gives 0.75 in each pass.
  const double a = strength > 100 ? strength / 200.0 : strength / 100.0;
  for (int i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    double v;
    if (i < k) {
      v = mode == 0 ? 255.0 * fmax(0.0, x + (kf * (pow(10.0, x / kf) - 1.0) / 9.0 - x) * strength / 100.0) : i;
    } else {
      v = 255.0 * fmax(0.0, x + (kf + (1.0 - kf) * log10(10.0 - 9.0 * (1.0 - x) / (1.0 - kf)) - x) * a);
    }
    out1[i] = static_cast<float>(v);
  }
  if (strength > 100) {
    // Composes the curve with itself in place. The upward order matters: the curve brightens, so
    // an entry looked up higher in the table still holds its first-pass value.
    for (int i = k; i < 256; ++i) {
      const int at = static_cast<int>(out1[i]);
      out1[i] = out1[at < 255 ? at : 255];
    }
  }
  // The second curve is the identity from the knee to m, then a straight line: knee 4 and divisor
  // 3 give m = 4 + 251 / 3 = 87, and with slope 0.6 and blend 0 level 187 maps to 147.
  const int32_t m = knee + (255 - knee) / (divisor != 0 ? divisor : 1);
  for (int i = 0; i < 256; ++i) {
    double second;
    if (i < k) second = out1[i];
    else if (i < m) second = i;
    else second = m + (slope + blend * (1.0 - slope)) * (i - m);
    out2[i] = static_cast<float>(blend * out1[i] + (1.0 - blend) * second);
  }
  out1[0] = out2[0] = 1.0f;
  for (int i = 1; i < 256; ++i) {
    out1[i] /= static_cast<float>(i);
    out2[i] /= static_cast<float>(i);
  }
  return 1;
}

// Weights bin i with i + 1, so the result is one above the mean level: two counts in bin 0 and two
// in bin 3 give (2 + 8) / 4 = 2.5. An empty histogram gives 0.
double CalcWeightedAvg(const uint64_t* histogram, int32_t count, uint64_t* total) {
  double sum = 0.0;
  uint64_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    sum += static_cast<double>(i + 1) * static_cast<double>(histogram[i]);
    n += histogram[i];
  }
  if (total) *total = n;
  return n ? sum / static_cast<double>(n) : 0.0;
}

// Estimates the strengths that would bring the region's average brightness to three targets, by
// comparing the average before and after a full-strength reference curve and scaling linearly. The
// outputs are zeroed first, so an early return means no strength.
void CalcLocalExposure(const LumivoImageTransfer* image, int32_t x, int32_t y, int32_t w, int32_t h,
                       float shrink, int32_t largest, int32_t values[3], int32_t* modeFlag, float* modeWeight) {
  values[0] = values[1] = values[2] = 0;
  if (modeFlag) *modeFlag = 0;
  if (modeWeight) *modeWeight = 0;
  cutAndFit(image, &x, &y, &w, &h, shrink);
  uint64_t H[256] = {0};
  for (int32_t j = y; j < y + h; ++j) {
    const int64_t row = static_cast<int64_t>(j) * image->rowStride;
    for (int32_t i = x; i < x + w; ++i) {
      const int64_t at = row + static_cast<int64_t>(i) * image->pixelStep;
      uint8_t v = image->red[at];
      if (image->green[at] > v) v = image->green[at];
      if (image->blue[at] > v) v = image->blue[at];
      ++H[v];
    }
  }
  // The mode is taken from the raw counts, so this has to precede the reweighting below.
  if (largest) {
    int dark = 0;
    double weight = 0;
    if (getHistogramMode(H, &dark, &weight)) {
      if (modeFlag) *modeFlag = dark;
      if (modeWeight) *modeWeight = static_cast<float>(weight);
    }
  }
  // Dark levels count more: the weight is 1.5 at level 0, 1 at 128 and about 0.5 at 255. The
  // product is cut to a whole number, so a lone count above level 128 vanishes.
  for (int i = 0; i < 256; ++i) H[i] = static_cast<uint64_t>((1.5 - i / 256.0) * static_cast<double>(H[i]));
  float g[256], g2[256];
  s_vfsp_dual_cor11_univ_1a(g, g2, 4, 1, 100, 3, 0.0f, 0.6f);
  uint64_t H2[256] = {0};
  for (int i = 0; i < 256; ++i) {
    const int at = static_cast<int>(i * g[i]);
    H2[at < 255 ? at : 255] += H[i];
  }
  uint64_t n1 = 0, n2 = 0;
  const double m1 = CalcWeightedAvg(H, 256, &n1), m2 = CalcWeightedAvg(H2, 256, &n2);
  // An empty region, or one the reference curve cannot brighten, needs no face strength.
  if (n1 == 0 || !(m2 > m1)) return;
  const int targets[3] = {153, 173, 193};
  for (int k = 0; k < 3; ++k) {
    // A percentage of the step from m1 to m2: m1 = 113 and m2 = 193 give 50, 75 and 100. A target
    // below m1 ends at 0.
    const int32_t v = static_cast<int32_t>(((targets[k] - m1) * 200.0 / (m2 - m1)) * 0.5);
    values[k] = v > 0 ? v : 0;
  }
}

float ClipRatio(const LumivoImageTransfer* image, int32_t x, int32_t y, int32_t w, int32_t h, float shrink) {
  cutAndFit(image, &x, &y, &w, &h, shrink);
  if (w <= 0 || h <= 0) return 0.0f;
  int64_t clipped = 0;
  for (int32_t j = y; j < y + h; ++j) {
    const int64_t row = static_cast<int64_t>(j) * image->rowStride;
    for (int32_t i = x; i < x + w; ++i) {
      const int64_t at = row + static_cast<int64_t>(i) * image->pixelStep;
      if (image->red[at] > 250 || image->green[at] > 250 || image->blue[at] > 250) ++clipped;
    }
  }
  return static_cast<float>(static_cast<double>(clipped) / (static_cast<double>(w) * h));
}

int32_t DownSampleLMVImageTransfer(const LumivoImageTransfer* src, LumivoImageTransfer* dst, int32_t target) {
  int32_t w, h, f;
  reducedSize(src, target, &w, &h, &f);
  packedCopy(src, dst, w, h, f);
  return 1;
}

int32_t DupLMVImageTransfer(const LumivoImageTransfer* src, LumivoImageTransfer* dst) {
  return packedCopy(src, dst, src->width, src->height, 1) ? 1 : 0;
}

// Takes only transfers that packedCopy filled. Clearing the pointers makes a second call free
// null, which does nothing.
void FreeLMVImageTransfer(LumivoImageTransfer* transfer) {
  if (!transfer) return;
  free(transfer->red < transfer->blue ? transfer->red : transfer->blue);
  transfer->red = transfer->green = transfer->blue = nullptr;
}

// Converts in place and packs the output without row padding. The output never overtakes the
// input, since at a pixel step of 3 two pixels hold 6 bytes and yield at most 4. The descriptor's
// stride and pointers are left as they were.
void TR_RGB_To_UYVY422(LumivoImageTransfer* image, int32_t lumaOnly) {
  uint8_t* buffer = image->red < image->blue ? image->red : image->blue;
  const int64_t r = image->red - buffer, g = image->green - buffer, b = image->blue - buffer;
  const int32_t W = image->width;
  int64_t out = 0;
  for (int32_t y = 0; y < image->height; ++y) {
    const int64_t row = static_cast<int64_t>(y) * image->rowStride;
    for (int32_t x = 0; x < W; x += 2) {
      const uint8_t* p0 = buffer + row + static_cast<int64_t>(x) * image->pixelStep;
      const int R0 = p0[r], G0 = p0[g], B0 = p0[b];
      const bool pair = x + 1 < W;
      int R1 = 0, G1 = 0, B1 = 0;
      if (pair) {
        const uint8_t* p1 = p0 + image->pixelStep;
        R1 = p1[r];
        G1 = p1[g];
        B1 = p1[b];
      }
      const int Y0 = ((66 * R0 + 129 * G0 + 25 * B0 + 128) >> 8) + 16;
      const int Y1 = ((66 * R1 + 129 * G1 + 25 * B1 + 128) >> 8) + 16;
      if (lumaOnly) {
        buffer[out++] = static_cast<uint8_t>(Y0);
        if (pair) buffer[out++] = static_cast<uint8_t>(Y1);
        continue;
      }
      // U comes from the first pixel of the pair and V from the second, without averaging; an odd
      // last pixel yields only U and Y.
      const int U = ((-38 * R0 - 74 * G0 + 112 * B0 + 128) >> 8) + 128;
      buffer[out++] = static_cast<uint8_t>(U);
      buffer[out++] = static_cast<uint8_t>(Y0);
      if (pair) {
        const int V = ((112 * R1 - 94 * G1 - 18 * B1 + 128) >> 8) + 128;
        buffer[out++] = static_cast<uint8_t>(V);
        buffer[out++] = static_cast<uint8_t>(Y1);
      }
    }
  }
}

LMVFaceRect* CreateFaceList(EngineHandle* aiHandle, LumivoImageTransfer working) {
  if (!faceDetectionReady(aiHandle)) return nullptr;
  EngineState* s = aiHandle->state;
  // Room for the usual few faces; a crowd that overflows it is detected again into a buffer
  // that holds every face, so no face is dropped unless memory runs out.
  int32_t capacity = 32;
  LMVFaceRect* found = static_cast<LMVFaceRect*>(calloc(capacity, sizeof(LMVFaceRect)));
  if (!found) return nullptr;
  uint8_t* pixels = working.red < working.blue ? working.red : working.blue;
  int32_t n = lmvFaceMeshDetect(pixels, working.width, working.height, working.rowStride, s->fdFrontEngine,
                                s->fdBackEngine, s->faceMeshEngine, s->faceShapeEngine, found, capacity);
  // The detector returns the number found, not the number written, so a larger value calls for a
  // second run. If the bigger buffer cannot be had, the first 32 records stay in use.
  if (n > capacity) {
    LMVFaceRect* all = static_cast<LMVFaceRect*>(calloc(n, sizeof(LMVFaceRect)));
    if (all) {
      free(found);
      found = all;
      capacity = n;
      n = lmvFaceMeshDetect(pixels, working.width, working.height, working.rowStride, s->fdFrontEngine,
                            s->fdBackEngine, s->faceMeshEngine, s->faceShapeEngine, found, capacity);
    }
  }
  if (n > capacity) {
    lmv::api::engineLog("face list: %d faces found, only the first %d kept", n, capacity);
    n = capacity;
  }
  LMVFaceRect* head = nullptr;
  LMVFaceRect** tail = &head;
  for (int32_t i = 0; i < n; ++i) {
    LMVFaceRect* node = static_cast<LMVFaceRect*>(malloc(sizeof(LMVFaceRect)));
    if (!node) break;
    *node = found[i];
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
  }
  free(found);
  return head;
}

// Finds faces, derives three strengths for each, merges them by area and fills the strength table.
// Given faces are used only when detection yields none. Without any face the table is still
// filled, with E, F and C at 0.
int32_t FaceAwareExposure(const LumivoImageTransfer* image, LVIMAGEPARAM* block, int32_t quick, int32_t skip,
                          EngineHandle* aiHandle, const LMVFaceRect* givenFaces) {
  if (skip || !image || !block) return 0;
  // Each limit is twice its target, so a reduced image gets a factor of at least 2: a side of 2048
  // is measured directly, while 2049 gives 2049 / 1024 = 2.
  const int32_t limit = quick ? 640 : 2048, target = quick ? 320 : 1024;
  const int32_t larger = image->width > image->height ? image->width : image->height;
  // The exposure is measured on the image itself, or on every f-th pixel of a large one; only
  // the face detector needs the pixels packed, so only it gets a copy.
  const LumivoImageTransfer working = larger > limit ? reducedView(image, target) : *image;
  if (!working.red || !working.green || !working.blue) return 0;
  LMVFaceRect* faces = nullptr;
  double scale = 1.0;
  LumivoImageTransfer detector{};
  if (faceDetectionReady(aiHandle) && DupLMVImageTransfer(&working, &detector)) {
    faces = CreateFaceList(aiHandle, detector);
    FreeLMVImageTransfer(&detector);
  }
  if (!faces && givenFaces) {
    // A copy is needed because the strengths are written into the nodes and the block takes the
    // list over.
    faces = CreateFaceListCopy(givenFaces);
    // Given faces carry the width of the image they were found in; without it they are taken
    // to be in working-image pixels.
    if (givenFaces->analysedWidth > 0) scale = static_cast<double>(working.width) / givenFaces->analysedWidth;
  }
  // Starting at -1 lets even a first face of no area count as the largest. The test means largest
  // so far, so a later, larger face can replace the recorded mode.
  int64_t largestArea = -1;
  double A = 0.0, C = 0.0;
  int32_t modeFlag = 0, count = 0;
  float modeWeight = 0.0f;
  for (LMVFaceRect* f = faces; f; f = f->next, ++count) {
    const int32_t x = static_cast<int32_t>(f->x * scale), y = static_cast<int32_t>(f->y * scale);
    const int32_t w = static_cast<int32_t>(f->width * scale), h = static_cast<int32_t>(f->height * scale);
    const int64_t area = static_cast<int64_t>(f->width) * f->height;
    const bool largest = area > largestArea;
    if (largest) largestArea = area;
    int32_t values[3], flag = 0;
    float weight = 0.0f;
    CalcLocalExposure(&working, x, y, w, h, 0.2f, largest, values, &flag, &weight);
    f->faeConservative = values[0];
    f->faeModerate = values[1];
    f->faeAggressive = values[2];
    if (largest && weight > 0.0f) {
      modeFlag = flag;
      modeWeight = weight;
    }
    const double c = ClipRatio(&working, x, y, w, h, 0.2f);
    if (c > C) C = c;
    A += static_cast<double>(w) * h;
  }
  // An area-weighted mean for each level: areas 300 and 100 with values 40 and 80 give 30 + 20 =
  // 50.
  int32_t E[3] = {0, 0, 0};
  if (A > 0) {
    for (LMVFaceRect* f = faces; f; f = f->next) {
      // value · area first, then the division: each term is truncated once, so a face whose
      // share is exactly 1/k of the total with a value of k adds 1, not 0.
      const double area = static_cast<double>(static_cast<int32_t>(f->width * scale)) *
                          static_cast<int32_t>(f->height * scale);
      E[0] += static_cast<int32_t>(f->faeConservative * area / A);
      E[1] += static_cast<int32_t>(f->faeModerate * area / A);
      E[2] += static_cast<int32_t>(f->faeAggressive * area / A);
    }
  }
  const double F = A / (static_cast<double>(working.width) * working.height);
  for (int k = 0; k < 3; ++k) {
    const int32_t lo = 50 * k + 50;
    for (int j = 0; j < 5; ++j)
      block->faeStrengthTable[k][j] = SmartFaceExposure2(E[k], block->faceStrengthBase[k][j], lo, F, C);
  }
  memcpy(block->faceLevels, E, sizeof E);
  block->faceCount = count;
  // The old list goes only after the given faces were copied, which matters if a caller passes the
  // block's own list. From here the block owns the new one.
  FreeFaceInfoList(block->faceList);
  block->faceList = faces;
  block->faceExposureClass = modeFlag;
  block->faceExposure = modeWeight;
  return 0;
}

}  // extern "C"
