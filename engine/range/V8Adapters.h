// The two entries of the vibrancy and dynamic-range core: the precalculation into the analysis
// block and the apply from it.
#pragma once

#include "core/ImageRecords.h"
#include "range/DynamicRange.h"
#include "range/V8Types.h"

void s_pre__calc_vibr_dynr_v7___adpt(const LumivoImageData* image, const LumivoImageData* face,
                                     LVIMAGEPARAM* param);
void s_pre__calc_vibr_dynr(const LumivoImageData* image, const LumivoImageData* face,
                           const LMVV8DICTIONARY* dict, LMVV8PARAM* out);
void s_appl_vibr_dynr_v7___adpt(LumivoImageData* image, const LVIMAGEPARAM* param,
                                bool dynamicRange, bool vibrancy);

// s_appl_vibr_dynr_v7___adpt's correction of an 8-bit view with dynamic range on (and vibrancy on
// or off): one per-pixel pass, made ready here and run a row at a time by the caller (the same
// bytes as the adapter). The other cases have no such pass: the caller runs the adapter.
class VibrancyDrng8Rows {
 public:
  static bool Fits(const LumivoImageData* image, bool dynamicRange) { return image->sampleDepth == 0 && dynamicRange; }
  // `param` must outlive the rows.
  VibrancyDrng8Rows(const LumivoImageData* image, const LVIMAGEPARAM* param, bool vibrancy);
  const Drng8Pass& Pass() const { return pass_.Pass(); }

 private:
  static LMVV8PARAM Local(const LVIMAGEPARAM* param, bool vibrancy);
  const Drng8ViewPass pass_;
};
