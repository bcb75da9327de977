// Dynamic-range stage: stretches the measured white point to full scale with one gain per pixel;
// red-led pixels partly follow a skin-colour locus instead.
#pragma once

#include <stdint.h>

#include "range/V8Types.h"

void s_drng_main_1a(LumivoImageData* view, const LMVV8DICTIONARY* dict, const LMVV8PARAM* param);
// Told of every row of a view as soon as the row is corrected (rows in order), so that a caller
// can take the row through its own next stages while it is still in the cache.
struct DrngRowDone {
  void (*run)(void* context, int32_t y);
  void* context;
};
// s_corr_vibr_ua at `vibrancyLevel` followed by s_drng_main_1a on an 8-bit view, in one pass over
// the pixels (the same bytes; level 0 is s_drng_main_1a alone). `done`, when given, has each row
// as it is finished.
void s_vibr_drng_main_8b(LumivoImageData* view, const LMVV8DICTIONARY* dict, const LMVV8PARAM* param,
                         int vibrancyLevel, const DrngRowDone* done = nullptr);
void s_drng_full_1a(LumivoImageData* image, const LumivoImageData* face,
                    const LMVV8DICTIONARY* dict);
void s_corr_imag_drng_ua(LumivoImageData* view, const LMVV8DICTIONARY* dict,
                         const uint16_t* curve, const uint16_t* green, const uint16_t* blue,
                         const uint16_t* limit, colr reference);
void s_corr_imag_drng_8b___ua(LumivoImageData* view, const LMVV8DICTIONARY* dict,
                              const uint16_t* curve, const uint16_t* green, const uint16_t* blue,
                              const uint16_t* limit, colr reference);
void s_corr_imag_drng_16b__ua(LumivoImageData* view, const LMVV8DICTIONARY* dict,
                              const uint16_t* curve, const uint16_t* green, const uint16_t* blue,
                              const uint16_t* limit, colr reference);
void s_find_phot_drng_curv_ia(int white, uint16_t* curve);
void s_find_face_drng_curv_ia(int white, int faceWhite, int offset, uint16_t* curve);
// The face-raised white point (only ever moves up; never below 1).
int FaceRaisedWhitePoint(int white, int faceWhite, int offset);
