// Compact colour analysis: from one analysis copy, the tint verdict and gains of every
// TINTCORRECTION mode and three exposure-strength estimates per mode, measured at full
// resolution with every pixel weighted by its distance from the image centre. Single-threaded;
// it keeps nothing between calls and writes only the fields of ColorCalcRecord below.
#pragma once

#include <stdint.h>

#include "core/ImageRecords.h"

typedef struct ColorCalcRecord {
  // Supplied by the caller: taken off every channel (modulo the sample range, low 8 or 16 bits)
  // before the measurement and added back afterwards, so the blob comes back byte for byte.
  int32_t staticWhite;
  int32_t tintDetected[4];  // per TINTCORRECTION mode, the tint detector's verdict
  float redGain[4];
  float greenGain[4];
  float blueGain[4];
  // Per mode, for the brightness targets 140.25, 153 and 165.75 (8-bit; 257 times that for
  // 16-bit): the exposure strength in percent, 0 or more.
  int32_t strength[4][3];
} ColorCalcRecord;

// 8-bit blob (bitDepth 0, pixels blue, green, red). 1 when done; 0 for a null blob, record or
// pixel pointer, another bit depth or an empty image (nothing is touched then).
int ColorCalc8(LUMIVOIMAGEBLOB* blob, ColorCalcRecord* record);
// 16-bit blob (bitDepth 1, three words per pixel, row step rowBytes / 2 words). 1 when done; 0
// for the refusals of ColorCalc8 and when a work table cannot be allocated. The tables are taken
// before anything is changed, so a failure leaves both the blob and the record as they were.
int ColorCalc16(LUMIVOIMAGEBLOB* blob, ColorCalcRecord* record);

// Centre weight of pixel (x, y) of a width x height image: 2 * ((CH - |y/64 - CH|) / CH +
// (CW - |x/64 - CW|) / CW) with CH = height / 128, CW = width / 128 (integer divisions, the
// rest in single precision), 4 at the centre block; 0 in a partial last 64-pixel block row or
// column. Images narrower or lower than 128 pixels have no centre blocks to weigh by: every
// pixel then weighs 1.
float ColorCalcWeight(int x, int y, int width, int height);
