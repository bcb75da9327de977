// Dynamic-range stage: stretches the measured white point to full scale with one gain per pixel;
// red-led pixels partly follow a skin-colour locus instead.
#pragma once

#include <stdint.h>

#include "range/V8Types.h"

void s_drng_main_1a(LumivoImageData* view, const LMVV8DICTIONARY* dict, const LMVV8PARAM* param);
// s_corr_vibr_ua at `vibrancyLevel` followed by s_drng_main_1a on an 8-bit view, in one pass over
// the pixels (the same bytes).
void s_vibr_drng_main_8b(LumivoImageData* view, const LMVV8DICTIONARY* dict, const LMVV8PARAM* param,
                         int vibrancyLevel);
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

struct Drng8WideLanes;

// The 8-bit correction of s_corr_imag_drng_8b___ua (every sample first losing `subtract`, 0..255,
// clipped at 0: the vibrancy stage) made ready once for a view of `pixels` pixels whose planes
// start at r, g, b with `step` bytes from pixel to pixel, then run a row, or the rest of one, at a
// time: for callers that take each row through this and further stages while it is in the cache.
// The curve is copied; `green`, `blue` and `limit` must outlive the pass. On one thread, no other
// 8-bit correction may run between the making of a pass and its last row (they share the
// thread's cached tables).
class Drng8Pass {
 public:
  Drng8Pass(const LMVV8DICTIONARY* dict, const uint16_t* curve, const uint16_t* green, const uint16_t* blue,
            const uint16_t* limit, colr reference, int32_t subtract, int64_t pixels, uint8_t* r, uint8_t* g,
            uint8_t* b, int32_t step);
  ~Drng8Pass();
  Drng8Pass(const Drng8Pass&) = delete;
  Drng8Pass& operator=(const Drng8Pass&) = delete;

  // Corrects n pixels from r, g, b (laid out as the view).
  void Row(uint8_t* r, uint8_t* g, uint8_t* b, int32_t n) const;
  // The state of the wide (AVX-512) form where it runs for this view, else null.
  const Drng8WideLanes* Wide() const;

  struct State;

 private:
  State* s_;
  alignas(64) unsigned char storage_[8192];
};

// A Drng8Pass as s_vibr_drng_main_8b makes it (the curve and locus tables of `param`) for `view`.
// `dict` must outlive it.
class Drng8ViewPass {
 public:
  Drng8ViewPass(const LumivoImageData* view, const LMVV8DICTIONARY* dict, const LMVV8PARAM* param, int vibrancyLevel);
  const Drng8Pass& Pass() const { return pass_; }

 private:
  struct Setup {
    uint16_t curve[256];
    const uint16_t* g;
    const uint16_t* b;
    colr reference;
  };
  static Setup SetUp(const LMVV8DICTIONARY* dict, const LMVV8PARAM* param);
  Drng8ViewPass(const LumivoImageData* view, const LMVV8DICTIONARY* dict, const Setup& d, int32_t subtract);
  Drng8Pass pass_;
};

void s_find_phot_drng_curv_ia(int white, uint16_t* curve);
void s_find_face_drng_curv_ia(int white, int faceWhite, int offset, uint16_t* curve);
// The face-raised white point (only ever moves up; never below 1).
int FaceRaisedWhitePoint(int white, int faceWhite, int offset);
