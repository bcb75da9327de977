/*
 * Derives a black level from an image's histogram, then takes it off the colour samples in place.
 * s_pre__calc_vibr stores the level in param->vibrancyLevel, so it has to run before either main
 * function reads that field. One main throttles the stored level and returns what it applied, the
 * other scales it by a strength; both finish in s_corr_vibr_ua. One shared clamp keeps the table,
 * VibrancySubtraction and the pixel loops in agreement.
 */
#include "range/Vibrancy.h"

#include "range/V8Measures.h"

namespace {

int ClampedLevel(int level) {
  // The cap of 254 keeps a full 255 sample above zero: it becomes 1.
  int a = level < 254 ? level : 254;
  // A negative level (only a negative strength can make one) subtracts nothing.
  if (a < 0) a = 0;
  return a;
}

}  // namespace

int VibrancySubtraction(int level) { return ClampedLevel(level); }

void VibrancyTable8(int level, uint8_t table[256]) {
  const int a = ClampedLevel(level);
  for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(v > a ? v - a : 0);
}

void s_corr_vibr_ua(LumivoImageData* view, int level) {
  const int a = ClampedLevel(level);
  if (view->sampleDepth == 0) {
    uint8_t L[256];
    VibrancyTable8(level, L);
    const int step = view->pixelStride;
    for (int y = 0; y < view->height; ++y) {
      const size_t row = static_cast<size_t>(y) * view->rowStride;
      uint8_t* pr = view->redPlane + row;
      uint8_t* pg = view->greenPlane + row;
      uint8_t* pb = view->bluePlane + row;
      for (int x = 0; x < view->width; ++x, pr += step, pg += step, pb += step) {
        *pr = L[*pr];
        *pg = L[*pg];
        *pb = L[*pb];
      }
    }
  } else {
    // One level step is 256 here: level 20 takes off 5120, turning 51210 into 46090. The largest,
    // 254 * 256 = 65024, still fits 16 bits.
    const int A = a * 256;
    // pixelStride counts bytes, while these pointers advance by two-byte samples.
    const int step = view->pixelStride / 2;
    for (int y = 0; y < view->height; ++y) {
      const size_t row = static_cast<size_t>(y) * view->rowStride;
      uint16_t* pr = reinterpret_cast<uint16_t*>(view->redPlane + row);
      uint16_t* pg = reinterpret_cast<uint16_t*>(view->greenPlane + row);
      uint16_t* pb = reinterpret_cast<uint16_t*>(view->bluePlane + row);
      for (int x = 0; x < view->width; ++x, pr += step, pg += step, pb += step) {
        *pr = static_cast<uint16_t>(*pr >= A ? *pr - A : 0);
        *pg = static_cast<uint16_t>(*pg >= A ? *pg - A : 0);
        *pb = static_cast<uint16_t>(*pb >= A ? *pb - A : 0);
      }
    }
  }
}

// Keeps 1 to 20 as they are, then slides the factor down to one half at 60, where both formulas
// give 30. Level 40 gives 40 - 0.25 * 40 = 30; zero or less becomes 1.
int ThrottledVibrancyLevel(int vibrancyLevel) {
  int v = vibrancyLevel <= 0 ? 1 : vibrancyLevel;
  if (v >= 21) {
    float x = static_cast<float>(v);
    if (v >= 60)
      x = x * 0.5f;
    else
      x = x + (static_cast<float>(v - 20) / -40.0f) * 0.5f * x;
    v = static_cast<int>(x);
  }
  return v < 100 ? v : 100;
}

int s_thrt_vibr_main_1a(LumivoImageData* view, const LMVV8DICTIONARY*, const LMVV8PARAM* param) {
  const int level = ThrottledVibrancyLevel(param->vibrancyLevel);
  s_corr_vibr_ua(view, level);
  return level;
}

void s_vibr_main_1a(LumivoImageData* view, const LMVV8DICTIONARY*, const LMVV8PARAM* param,
                    float strength) {
  // Strength 10 applies the measured level in full; strength 5 with level 30 gives 15.
  int level = static_cast<int>((strength / 10.0f) * static_cast<float>(param->vibrancyLevel));
  if (level > 100) level = 100;
  s_corr_vibr_ua(view, level);
}

void s_pre__calc_vibr(const LumivoImageData* image, const LumivoImageData* face,
                      LMVV8DICTIONARY* dict, LMVV8PARAM* param) {
  float H[256];
  const float* k = V8KernelCentre(dict);
  s_make_rgb__hist_1a(image, 0, image->width, 0, image->height, H);
  s_symm_conv_hist_1a(H, k, 9);
  int upper = 0, dark = 0;
  s_hist_thrs_uppr_lowr_i(NUMBERFAILURE_PERCENT, 0.01f, H, &upper, &dark);
  if (!face) {
    param->vibrancyLevel = dark;
    return;
  }
  // Leaves out a fifth on each side: a face 100 wide is measured from 20 to 80.
  const int x0 = static_cast<int>(0.2f * static_cast<float>(face->width));
  const int y0 = static_cast<int>(0.2f * static_cast<float>(face->height));
  const int x1 = face->width - x0, y1 = face->height - y0;
  float R[256];
  s_make_red__hist_1a(face, x0, x1, y0, y1, R);
  const int c = f_calc_hist_cofm_i(R);
  const colr fc = f_calc_meas_face_rgb__u(face, x0, x1, y0, y1, c, 5);
  const int group = f_find_race_s(fc, dict->locus2Green, dict->locus2Blue, dict->locus1Green,
                                  dict->locus1Blue, dict->locus0Green, dict->locus0Blue);
  const uint16_t* g = group == 0 ? dict->locus0Green
                                 : (group == 2 ? dict->locus2Green : dict->locus1Green);
  const uint16_t* b = group == 0 ? dict->locus0Blue
                                 : (group == 2 ? dict->locus2Blue : dict->locus1Blue);
  const colr p = f_find_minm_errr_face_rgb__u(fc, g, b);
  // The face caps the level: red 180 against a matched 186 allows 12, even if the image measured
  // 20. A face at or above the matched red allows 0.
  int limit = 2 * (p.red - fc.red);
  if (limit < 0) limit = 0;
  param->vibrancyLevel = dark < limit ? dark : limit;
}
