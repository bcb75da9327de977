// Vibrancy stage: subtracts one black level from every colour sample and clips at zero.
#pragma once

#include "range/V8Types.h"

void s_corr_vibr_ua(LumivoImageData* view, int level);
// What s_corr_vibr_ua subtracts for a level (0..254).
int VibrancySubtraction(int level);
// The 8-bit table of s_corr_vibr_ua for a level: every sample value to its corrected value.
void VibrancyTable8(int level, uint8_t table[256]);
int s_thrt_vibr_main_1a(LumivoImageData* view, const LMVV8DICTIONARY* dict,
                        const LMVV8PARAM* param);
void s_vibr_main_1a(LumivoImageData* view, const LMVV8DICTIONARY* dict, const LMVV8PARAM* param,
                    float strength);
void s_pre__calc_vibr(const LumivoImageData* image, const LumivoImageData* face,
                      LMVV8DICTIONARY* dict, LMVV8PARAM* param);
// The level s_thrt_vibr_main_1a applies for a measured vibrancy level.
int ThrottledVibrancyLevel(int vibrancyLevel);
