// Settings and helpers shared by the apply tests.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/CoreApply.h"
#include "range/V8Adapters.h"

// Every On switch defaults to 0, so a test sets just the fields it needs. Modes and curves are
// held as plain ints, so a value outside their enumerations can be passed too.
struct ApplySettings {
  float contrastScale = 1.0f;
  int tintOn = 0, tintMode = 1;
  float tintScale = 1.0f;
  int vibrancyOn = 0, vibrancyLevel = 0, autoStrength = 0, aggressiveness = 1, maxStrength = 100;
  int strength = 0, contrastOn = 0;
  float contrastAmount = 0.0f;
  int contrastMode = 0, blackEnhancement = 12, biasCurve = BIAS_NONE;
  float biasScale = 1.0f;
  int highlightAmount = 0, highlightOn = 0, blendForce = 0;
  int skinOn = 0;
  float skinStrength = 1.0f;
  int dcfOn = 0, dcfMode = 0;
  float dcfStrength = 0.5f;
  int lightDiffusionOn = 0;
  float lightDiffusionStrength = 0.5f;
  int dynamicRangeOn = 0;
};

// Hands the settings over by position. Many neighbouring arguments are ints, so the compiler would
// accept two swapped ones; keep this order in step with ApplyImageParamMT. Two arguments have no
// setting: the 1.0f after blendForce and the 0 after skinOn.
inline int32_t RunApply(LumivoImageTransfer* view, LVIMAGEPARAM* block, const ApplySettings& s,
                        int threads) {
  return ApplyImageParamMT(view, block, s.contrastScale, s.tintOn, s.tintMode, s.tintScale,
                           s.vibrancyOn, s.vibrancyLevel, s.autoStrength, s.aggressiveness,
                           s.maxStrength, s.strength, s.contrastOn, s.contrastAmount,
                           s.contrastMode, s.blackEnhancement, s.biasCurve, s.biasScale,
                           s.highlightAmount, s.highlightOn, s.blendForce, 1.0f, s.skinOn, 0,
                           s.skinStrength, s.dcfOn, s.dcfMode, s.dcfStrength,
                           s.lightDiffusionOn, s.lightDiffusionStrength, s.dynamicRangeOn,
                           threads);
}

// An interleaved 8-bit image in memory with its view.
struct Image8 {
  int width, height, step;
  std::vector<uint8_t> px;
  Image8(int w, int h, int s) : width(w), height(h), step(s), px(static_cast<size_t>(w) * h * s) {}
  // The view borrows px, so the Image8 must outlive it and px must not be resized meanwhile. Red
  // and blue swap bytes 0 and 2 with bgr, which needs a step of at least 3.
  LumivoImageTransfer View(bool bgr) {
    LumivoImageTransfer t{};
    t.bitDepth = 0;
    t.width = width;
    t.height = height;
    // Rows are packed without padding: a width of 10 at step 4 gives a stride of 40.
    t.rowStride = width * step;
    t.pixelStep = step;
    t.red = px.data() + (bgr ? 2 : 0);
    t.green = px.data() + 1;
    t.blue = px.data() + (bgr ? 0 : 2);
    return t;
  }
};

// A plausible analysis block for an image: levels and strengths by hand, tint gains for every
// mode, the vibrancy and dynamic-range levels measured, and the local-contrast cache made by a
// calibration pass over the analysis copy, as the analysis does.
inline LVIMAGEPARAM* MakeBlock(LumivoImageTransfer* view) {
  LVIMAGEPARAM* b = NewImageParam();
  b->staticWhite = 3;
  for (int t = 0; t < 5; ++t) {
    // Integer division makes the level climb by one every 20 entries: for t = 0 it is 4 at v = 19,
    // 5 at v = 20 and 14 at v = 200.
    for (int v = 0; v <= 200; ++v) b->blackLevel[t][v] = 4 + v / 20 + t;
    b->whiteLevel[t] = 235 - 2 * t;
  }
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < 5; ++c) b->strengthTable[a][c] = 40 + 10 * a + 5 * c;
  for (int m = 0; m < 4; ++m) {
    // Mode 2 is the one left undetected, though it gets gains like the others.
    b->tintDetected[m] = m != 2;
    b->tintGain[m][0] = 0.92f + 0.02f * m;
    b->tintGain[m][1] = 1.0f;
    b->tintGain[m][2] = 1.12f - 0.01f * m;
  }
  LUMIVOIMAGEBLOB* blob = AllocImageBlob(view);
  b->analysedWidth = blob->width;
  b->analysedHeight = blob->height;
  // Rounds the width up to a multiple of 4: 321 becomes 324, 320 stays.
  b->analysedStride = (blob->width + 3) & ~3;
  // The channel pointers start at bytes 2, 1 and 0, as Image8::View sets them for blue-first
  // pixels. They point into the blob, so it must stay allocated while v8 is in use.
  LumivoImageData v8{0, 3, blob->width, blob->height, blob->rowBytes, 3, blob->pixels + 2,
                     blob->pixels + 1, blob->pixels};
  s_pre__calc_vibr_dynr_v7___adpt(&v8, nullptr, b);
  // Calibration: three scratch planes of step 1, bias 4, blend force 0, four bands.
  const size_t n = static_cast<size_t>(blob->width) * blob->height;
  std::vector<uint8_t> scratch(3 * n);
  LumivoImageTransfer planes{};
  planes.bitDepth = 0;
  planes.width = blob->width;
  planes.height = blob->height;
  planes.rowStride = blob->width;
  planes.pixelStep = 1;
  // The planes lie one after another in scratch, n bytes each. They vanish on return; what lasts
  // of the pass is what it stores in the block.
  planes.red = scratch.data();
  planes.green = scratch.data() + n;
  planes.blue = scratch.data() + 2 * n;
  int32_t strength = 80;
  ApplyImageUnifiedParam8(&planes, blob, b, 0, 0, 1.0f, 1, 1, TINTCORRECT_DEFAULT, 1.0f, 1, 2,
                          12, 0, AGGRESSIVENESS_MODERATE, 100, 0, &strength, 1, 0.05f, 0, 1.0f, 0,
                          SKINTONE_VERSION_DEFAULT, 1.0f, 0, DCF_STANDARD, 1.0f, 0, 1.0f, 6,
                          BIAS_SKIP_EXPOSURE, 1.0f, 1, 0, 1, 4, nullptr, nullptr);
  // Freed only now because v8 and the calibration pass both read the blob; the block goes to the
  // caller.
  FreeImageBlob(blob);
  return b;
}
