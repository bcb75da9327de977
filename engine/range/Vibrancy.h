// Vibrancy stage: subtracts one black level from every colour sample and clips at zero.
#pragma once

#include "range/V8Types.h"

void s_corr_vibr_ua(LumivoImageData* view, int level);
int s_thrt_vibr_main_1a(LumivoImageData* view, const LMVV8DICTIONARY* dict,
                        const LMVV8PARAM* param);
void s_vibr_main_1a(LumivoImageData* view, const LMVV8DICTIONARY* dict, const LMVV8PARAM* param,
                    float strength);
void s_pre__calc_vibr(const LumivoImageData* image, const LumivoImageData* face,
                      LMVV8DICTIONARY* dict, LMVV8PARAM* param);
// The level s_thrt_vibr_main_1a applies for a measured vibrancy level.
int ThrottledVibrancyLevel(int vibrancyLevel);
