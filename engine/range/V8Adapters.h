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
// s_appl_vibr_dynr_v7___adpt with the dynamic range on, as one pass by rows that hands `done`
// (when given) every row once it is corrected. False, the view untouched, where the stages have no
// such pass (16-bit views).
bool s_appl_vibr_dynr_v7___rows(LumivoImageData* image, const LVIMAGEPARAM* param, bool vibrancy,
                                const DrngRowDone* done);
