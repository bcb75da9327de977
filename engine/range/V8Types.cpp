/*
 * Builds the constant tables that the measuring and correcting code works from, and holds helpers
 * for image buffers. The loci are stored as digit strings of steps and summed up into tables, and
 * s_init_dict assembles them with the smoothing kernel and the percentages. The image helpers copy
 * a window into an owned buffer, release it, extract channel maxima and pack pixels to UYVY in
 * place. CloneImage and FreeImageData form a pair through the blue plane, which marks the start of
 * the allocation.
 */
#include "range/V8Types.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The skin-colour loci as steps: digit k is table[k] - table[k - 1] (k = 1..255), table[0] = 0.
// Blanks group the digits for reading and carry no meaning.
const char* const kLocus2Green =
    "001 001 001 010 010 101 010 101 010 101 101 011 010 110 101 101 101 101 101 110 110 101 "
    "011 010 101 101 101 011 011 011 101 101 101 101 101 101 101 101 101 101 101 101 101 101 "
    "110 111 101 111 111 011 111 111 111 211 111 111 111 211 111 111 111 111 111 111 111 111 "
    "111 101 111 111 111 111 111 121 111 111 111 111 111 122 222 211 111 121 111";
const char* const kLocus2Blue =
    "000 100 010 001 001 010 010 010 101 001 010 101 010 101 010 101 010 101 101 010 101 010 "
    "100 101 010 101 010 101 010 110 101 101 010 101 010 101 101 011 011 011 010 110 110 110 "
    "110 111 011 110 111 110 111 111 111 111 111 111 111 111 111 111 011 111 111 011 111 111 "
    "111 111 211 111 111 111 110 111 111 111 111 111 111 122 122 211 111 111 111";
const char* const kLocus1Green =
    "010 010 100 101 010 101 001 010 110 101 010 101 010 101 101 010 110 101 011 010 101 101 "
    "011 010 110 101 101 101 011 011 011 011 011 010 110 110 110 111 011 011 101 110 111 011 "
    "110 111 101 111 110 111 111 110 111 111 110 111 111 111 111 011 111 110 111 111 111 111 "
    "111 111 111 111 111 111 211 111 111 011 101 110 111 011 101 110 110 111 011";
const char* const kLocus1Blue =
    "000 000 010 000 001 000 010 000 100 010 010 001 001 001 001 001 001 001 010 010 100 101 "
    "001 010 101 010 010 100 101 001 010 100 101 010 101 010 101 010 100 101 010 101 010 110 "
    "101 011 010 110 110 111 011 011 011 101 110 111 011 110 111 111 011 110 011 111 111 111 "
    "111 111 111 111 111 111 112 111 111 111 011 111 110 111 111 111 101 111 111";
const char* const kLocus0Green =
    "001 001 010 010 010 101 001 010 101 010 010 101 010 101 010 101 010 101 010 110 101 010 "
    "101 101 010 101 101 010 101 010 110 101 010 101 011 011 011 101 101 101 110 110 110 110 "
    "110 110 111 011 011 011 011 011 101 101 101 110 110 110 111 011 011 101 101 110 110 111 "
    "011 011 101 101 110 111 011 101 101 110 111 011 101 101 110 111 011 101 110";
const char* const kLocus0Blue =
    "000 000 000 000 010 000 001 000 001 000 010 001 000 100 010 010 001 001 001 001 000 100 "
    "100 010 010 010 010 010 100 101 001 001 010 010 100 101 001 001 010 010 101 010 110 110 "
    "110 110 110 110 110 111 011 011 101 101 110 111 011 101 110 111 101 111 011 101 111 101 "
    "111 011 111 011 111 011 111 110 111 111 011 111 111 101 111 111 111 011 111";

// Running sum of the digits: 0 0 1 0 2 gives table[1] to table[5] as 0, 0, 1, 1, 3. Steps are
// never negative, so a locus never falls. It takes 255 digits to fill the table; with fewer, the
// remaining entries would stay unwritten.
void DecodeSteps(const char* steps, uint16_t* table) {
  table[0] = 0;
  int k = 1;
  for (const char* p = steps; *p && k < 256; ++p) {
    if (*p < '0' || *p > '9') continue;
    table[k] = static_cast<uint16_t>(table[k - 1] + (*p - '0'));
    ++k;
  }
}

// (1/5) cos^2(pi j / 10), j = 0..4, rounded to single precision.
const float kHann9[5] = {0.2f, 0.1809017f, 0.1309017f, 0.06909832f, 0.01909832f};

}  // namespace

void s_make_whit_curv_ia(uint16_t green[256], uint16_t blue[256]) {
  DecodeSteps(kLocus2Green, green);
  DecodeSteps(kLocus2Blue, blue);
}

void s_make_hisp_curv_ia(uint16_t green[256], uint16_t blue[256]) {
  DecodeSteps(kLocus1Green, green);
  DecodeSteps(kLocus1Blue, blue);
}

void s_make_blck_curv_ia(uint16_t green[256], uint16_t blue[256]) {
  DecodeSteps(kLocus0Green, green);
  DecodeSteps(kLocus0Blue, blue);
}

// Writes every field, so the block needs no clearing beforehand and any earlier change to it is
// lost.
void s_init_dict(LMVV8DICTIONARY* dict) {
  s_make_whit_curv_ia(dict->locus2Green, dict->locus2Blue);
  s_make_hisp_curv_ia(dict->locus1Green, dict->locus1Blue);
  s_make_blck_curv_ia(dict->locus0Green, dict->locus0Blue);
  dict->kernelTaps = 9;
  // With the centre at element 100 of 201, indices -100 to 100 are valid.
  float* centre = dict->smoothingKernel + 100;
  for (int j = 0; j <= 4; ++j) centre[j] = kHann9[j];
  // Set on its own because the mirroring loop below starts at 2.
  centre[-1] = kHann9[1];
  // Has to run before the mirroring, which copies these zeros to the left side too. The nine
  // weights left sum to 1, so smoothing keeps the level away from the ends.
  for (int j = 5; j <= 100; ++j) centre[j] = 0.0f;
  for (int j = 2; j <= 100; ++j) centre[-j] = centre[j];
  const int32_t offsets[6] = {25, 20, 15, 20, 5, 5};
  const int32_t spare[6] = {0, 0, 0, 255, 255, 255};
  memcpy(dict->whiteOffsets, offsets, sizeof offsets);
  memcpy(dict->spareLevels, spare, sizeof spare);
  dict->vibrancyPercent = 0.01f;
  dict->whitePercent = 0.01f;
  dict->blendFloor = 0.25f;
}

// Weight j is cos^2(pi j / 2n) / n with n = taps / 2 + 1, which makes the whole kernel sum to 1.
// For 9 taps n is 5: the centre is 0.2 and its neighbours are 0.2 * cos^2(18 degrees) = 0.1809, as
// in kHann9.
void s_make_symm_hann_filt_1a(int taps, float* centre, int span) {
  const int h = taps / 2;
  const int n = h + 1;
  const float b = 1.0f / static_cast<float>(n);
  const float c = 1.570796f / static_cast<float>(n);
  if (taps >= 2) {
    for (int j = 1; j <= h; ++j) {
      const float cj = cosf(c * static_cast<float>(j));
      centre[j] = cj * (b * cj);
    }
  }
  const int S = span / 2;
  // Pads the right side with zeros up to span / 2, to be mirrored below.
  for (int j = h + 1; j <= S; ++j) centre[j] = 0.0f;
  centre[0] = b;
  // The left side is filled only as far as span / 2, so a complete kernel needs span / 2 to be at
  // least taps / 2.
  if (span >= 2)
    for (int j = 1; j <= S; ++j) centre[-j] = centre[j];
}

// Rises from 0 at level 0 to ln 2, about 0.693, at level 255.
void s_make_locl_cont_refr_curv_1a(float curve[256]) {
  for (int i = 0; i < 256; ++i) curve[i] = logf(1.0f + static_cast<float>(i) / 255.0f);
}

// The result owns its pixels and is released with FreeImageData. The window must lie inside the
// source; a null source or a negative size gives null.
LumivoImageData* CloneImage(const LumivoImageData* source, int x0, int y0, int w, int h) {
  if (!source || w < 0 || h < 0) return nullptr;
  LumivoImageData* view = static_cast<LumivoImageData*>(calloc(1, sizeof(LumivoImageData)));
  if (!view) return nullptr;
  const int bytes = source->sampleDepth == 1 ? 2 : 1;
  const int channels = source->channelCount == 3 ? 3 : 4;
  view->sampleDepth = source->sampleDepth;
  view->channelCount = source->channelCount;
  view->pixelStride = bytes * channels;
  // Rounds the row up to a multiple of 4 bytes: 5 pixels of three 8-bit samples take 15 bytes and
  // get a stride of 16.
  view->rowStride = ((w * source->channelCount * bytes * 8 + 31) / 32) * 4;
  view->width = w;
  view->height = h;
  const size_t size = static_cast<size_t>(view->rowStride) * static_cast<size_t>(h);
  // At least one byte is requested, since malloc(0) may return null and an empty window would then
  // look like a failure.
  uint8_t* buffer = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!buffer) {
    free(view);
    return nullptr;
  }
  // Blue sits at the very start of the buffer; FreeImageData depends on that to find the address
  // to free.
  view->bluePlane = buffer;
  view->greenPlane = buffer + bytes;
  view->redPlane = buffer + 2 * bytes;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t s = static_cast<size_t>(y0 + y) * source->rowStride +
                       static_cast<size_t>(x0 + x) * source->pixelStride;
      const size_t d = static_cast<size_t>(y) * view->rowStride +
                       static_cast<size_t>(x) * view->pixelStride;
      // Samples are copied one channel at a time because the source may order or space its
      // channels differently. A fourth channel is not copied.
      memcpy(view->redPlane + d, source->redPlane + s, bytes);
      memcpy(view->greenPlane + d, source->greenPlane + s, bytes);
      memcpy(view->bluePlane + d, source->bluePlane + s, bytes);
    }
  }
  return view;
}

// Only for views whose lower red or blue address is the start of a malloc block, as CloneImage
// makes them. A view that borrows its pixels must not be passed here.
void FreeImageData(LumivoImageData* view) {
  if (!view) return;
  free(view->redPlane < view->bluePlane ? view->redPlane : view->bluePlane);
  free(view);
}

uint16_t* s_rgb__to___strn_ia(const LumivoImageData* view) {
  const size_t count = static_cast<size_t>(view->width) * static_cast<size_t>(view->height);
  // Two bytes per value, and never a zero-size request, so null always means that memory ran out.
  uint16_t* out = static_cast<uint16_t*>(malloc(count ? count * 2 : 2));
  if (!out) return nullptr;
  size_t k = 0;
  for (int y = 0; y < view->height; ++y) {
    for (int x = 0; x < view->width; ++x) {
      const size_t o = static_cast<size_t>(y) * view->rowStride +
                       static_cast<size_t>(x) * view->pixelStride;
      uint8_t m = view->redPlane[o];
      if (view->greenPlane[o] > m) m = view->greenPlane[o];
      if (view->bluePlane[o] > m) m = view->bluePlane[o];
      out[k++] = m;
    }
  }
  return out;
}

// Overwrites each row from its start with two bytes per pixel; the stride stays as it was, so the
// rest of the row keeps old data. Chroma is not averaged: U comes from the first pixel of a pair
// and V from the second. White gives a luma of 235, black 16, and any grey gives 128 for both
// chroma values.
void SFB_RGB888toUYVY_422(uint8_t* data, int width, int height, int stride, bool bgr) {
  // Pixel size is inferred from the stride: for width 100, a stride of 300 means 3 bytes and 400
  // means 4.
  const int bpp = stride < 4 * width ? 3 : 4;
  const int ri = bgr ? 2 : 0;
  const int bi = bgr ? 0 : 2;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = data + static_cast<size_t>(y) * stride;
    int out = 0;
    for (int x = 0; x < width; x += 2) {
      const uint8_t* p0 = row + x * bpp;
      // With an odd width the last pixel is paired with itself.
      const uint8_t* p1 = x + 1 < width ? row + (x + 1) * bpp : p0;
      // Both pixels are read into integers before any output byte is stored, because the output
      // lands on the same memory.
      const int R0 = p0[ri], G0 = p0[1], B0 = p0[bi];
      const int R1 = p1[ri], G1 = p1[1], B1 = p1[bi];
      const int U = ((112 * B0 - 74 * G0 - 38 * R0 + 128) >> 8) + 128;
      const int Y0 = ((66 * R0 + 129 * G0 + 25 * B0 + 128) >> 8) + 16;
      const int V = ((112 * R1 - 94 * G1 - 18 * B1 + 128) >> 8) + 128;
      const int Y1 = ((66 * R1 + 129 * G1 + 25 * B1 + 128) >> 8) + 16;
      // Four output bytes never overtake the six or eight input bytes of the pair.
      row[out++] = static_cast<uint8_t>(U);
      row[out++] = static_cast<uint8_t>(Y0);
      row[out++] = static_cast<uint8_t>(V);
      row[out++] = static_cast<uint8_t>(Y1);
    }
  }
}

// Writes one text line per value, index first, and replaces an existing file. If the file cannot
// be opened, nothing happens.
void ShowHistogram(const float* values, int count, const char* path) {
  FILE* f = fopen(path, "w");
  if (!f) return;
  for (int i = 0; i < count; ++i) fprintf(f, "%03d  %1.2f\n", i, values[i]);
  fclose(f);
}

// Releases the buffers but not param itself.
void FreeImageParam(LMVV8PARAM* param) {
  if (!param) return;
  for (void* b : param->ownedBuffers) free(b);
  // Clearing the pointers makes a second call harmless, since free ignores null.
  memset(param, 0, sizeof *param);
}
