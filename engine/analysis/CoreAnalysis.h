// The core analysis: turns the 8-bit analysis copy of an image into a new analysis block
// (levels, tint verdicts and gains, deep histogram tables, clip-art descriptors and verdict, and
// the local-contrast statistics cached by one calibration run of the per-pixel apply).
#pragma once

#include <stdint.h>

#include "core/ImageRecords.h"

// Options of CalcImageBlobParam; other bits are ignored.
enum {
  LMV_ANALYSIS_REFUSE_FLAT = 0x1,     // refuse an image with fewer than 9 well-populated levels
  LMV_ANALYSIS_REFUSE_CLIPART = 0x2,  // compute the clip-art verdict and refuse clip art
  LMV_ANALYSIS_CLIPART = 0x80         // compute the clip-art descriptors and verdict only
};

// Small codes CalcImageBlobParam returns in place of a block. Every value below 4 is no block.
enum {
  LMV_ANALYSIS_FAILED = 1,           // no memory, deep analysis failed, or not an 8-bit copy
  LMV_ANALYSIS_FLAT = 2,             // flat image refused, or every value on one level
  LMV_ANALYSIS_CLIPART_REFUSED = 3   // clip art refused
};

// True when a result of CalcImageBlobParam is a block rather than null or a small code.
inline bool IsAnalysisBlock(const LVIMAGEPARAM* result) {
  return reinterpret_cast<uintptr_t>(result) >= 4;
}
inline int AnalysisResultCode(const LVIMAGEPARAM* result) {
  return static_cast<int>(reinterpret_cast<uintptr_t>(result));
}

// The analysis of an 8-bit blob. tintDetection zero leaves every gain 1.0; progress sees only the
// calibration pass's steps; threads is the band count (1..4; with 2 or more, the four tint modes
// and the clip-art tail also get threads of their own). The bytes of the block do not depend on
// it. Returns the
// new block (the caller frees it with FreeImageParam), null when the calibration pass failed, was
// cancelled or its planes could not be had, or one of the codes above. The blob is read, not
// changed (short of memory for the tint samples' small copy, it is shifted and restored).
LVIMAGEPARAM* CalcImageBlobParam(LUMIVOIMAGEBLOB* blob, int options, int tintDetection,
                                 LMVProgressProc progress, void* context, int threads);

// Stages 1 to 6 on a block the caller created: 0 complete, -1 allocation or deep-analysis
// failure (or an unusable blob), -2 flat image, -3 clip art refused. The 8-bit blob is left as
// CalcImageBlobParam leaves it; the 16-bit one is shifted during the call and restored on every
// return.
int CalcImageBlobParamOrig8(LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int options,
                            int tintDetection, int threads);
// The 16-bit form (levels are 16-bit levels): 1 complete, 0 flat image or deep-analysis
// failure, -1 allocation failure or an unusable blob. No caller in the engine.
int CalcImageBlobParamOrig16(LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int threads);

// Histogram stage plus the colour, brightness and gradient descriptors of the clip-art
// detector, without a verdict: what the classifier sees. Returns false when a work buffer
// cannot be had. The training program of the classifier measures its images with it.
bool CalcCartoonDescriptors8(const LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int threads);

// Band workers (thread entries over one band record) and the tint tasks.
void* CalcHistogram8(void* band);
void* CalcHistogram16(void* band);
void* CalcSubtractStaticWhite8(void* band);
void* CalcSubtractStaticWhite16(void* band);
void* CalcAddStaticWhite8(void* band);
void* CalcAddStaticWhite16(void* band);
void* TintCore8QuadWrapper(void* task);
void* TintCore16QuadWrapper(void* task);

// Colour cell (1..44) and saturation byte of one pixel, as the histogram stage counts them.
void CartoonColourCell(int r, int g, int b, int* cell, int* saturation);

void initCartoonDetector(LVIMAGEPARAM* block);
void initAicolorDetection(LVIMAGEPARAM* block);
// Wall-clock milliseconds.
int64_t tick();
