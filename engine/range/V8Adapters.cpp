/*
 * Turns an image and an optional face crop into a few levels, keeps them in the analysis block,
 * and later corrects a view from them. Precalculation has to come first: it also fills the
 * dictionary that the apply reads from the same block. Where both stages run, vibrancy subtracts a
 * black level before the dynamic range works, so the white level is lowered by the amount
 * subtracted.
 */
#include "range/V8Adapters.h"

#include "range/DynamicRange.h"
#include "range/V8Measures.h"
#include "range/Vibrancy.h"

// The dark threshold of the smoothed image histogram is the vibrancy level; a face can only lower
// it. Without a face the face fields of out are left as they came, so the caller clears them
// first.
void s_pre__calc_vibr_dynr(const LumivoImageData* image, const LumivoImageData* face,
                           const LMVV8DICTIONARY* dict, LMVV8PARAM* out) {
  const float* k = V8KernelCentre(dict);
  float H[256];
  s_make_rgb__hist_1a(image, 0, image->width, 0, image->height, H);
  s_symm_conv_hist_1a(H, k, 9);
  int upper = 0, dark = 0;
  s_hist_thrs_uppr_lowr_i(NUMBERFAILURE_PERCENT, dict->vibrancyPercent, H, &upper, &dark);
  int white = 0, lower = 0;
  s_hist_thrs_uppr_lowr_i(NUMBERFAILURE_PERCENT, dict->whitePercent, H, &white, &lower);
  out->imageWhiteLevel = white;
  if (!face) {
    out->vibrancyLevel = dark;
    out->hasFace = 0;
    return;
  }
  // A fifth is cut from each side so that the border of the crop does not count: a width of 101
  // gives columns 20 to 80.
  const int x0 = static_cast<int>(0.2f * static_cast<float>(face->width));
  const int y0 = static_cast<int>(0.2f * static_cast<float>(face->height));
  const int x1 = face->width - x0, y1 = face->height - y0;
  float F[256];
  s_make_rgb__hist_full_1a(face, x0, x1, y0, y1, F);
  s_symm_conv_hist_1a(F, k, 9);
  int faceWhite = 0;
  s_hist_thrs_uppr_lowr_i(NUMBERFAILURE_PERCENT, dict->whitePercent, F, &faceWhite, &lower);
  out->faceWhiteLevel = faceWhite;
  float R[256];
  s_make_red__hist_1a(face, x0, x1, y0, y1, R);
  // The red mean comes from the unsmoothed histogram; green and blue are then averaged over pixels
  // whose red lies within 5 of it.
  const int c = f_calc_hist_cofm_i(R);
  out->faceColour = f_calc_meas_face_rgb__u(face, x0, x1, y0, y1, c, 5);
  out->faceGroup = f_find_race_s(out->faceColour, dict->locus2Green, dict->locus2Blue,
                                 dict->locus1Green, dict->locus1Blue, dict->locus0Green,
                                 dict->locus0Blue);
  out->hasFace = 1;
  const uint16_t* g = out->faceGroup == 0 ? dict->locus0Green
                      : (out->faceGroup == 2 ? dict->locus2Green : dict->locus1Green);
  const uint16_t* b = out->faceGroup == 0 ? dict->locus0Blue
                      : (out->faceGroup == 2 ? dict->locus2Blue : dict->locus1Blue);
  const colr p = f_find_minm_errr_face_rgb__u(out->faceColour, g, b);
  // Twice the red distance from the face colour to its nearest locus point caps the level: 150
  // against 140 gives 20, so a dark threshold of 35 becomes 20. A face at or above the locus point
  // in red gives 0.
  int limit = 2 * (p.red - out->faceColour.red);
  if (limit < 0) limit = 0;
  out->vibrancyLevel = dark < limit ? dark : limit;
}

void s_pre__calc_vibr_dynr_v7___adpt(const LumivoImageData* image, const LumivoImageData* face,
                                     LVIMAGEPARAM* param) {
  // Must precede the measurement, which takes its kernel, percentages and loci from the
  // dictionary.
  s_init_dict(&param->v8Dictionary);
  // Without a face image the face fields stay zero: nothing reads them afterwards.
  LMVV8PARAM local{};
  s_pre__calc_vibr_dynr(image, face, &param->v8Dictionary, &local);
  param->v8FaceGroup = local.faceGroup;
  param->v8FaceColour = local.faceColour;
  param->v8WhiteLevel = local.imageWhiteLevel;
  param->v8FaceWhiteLevel = local.faceWhiteLevel;
  param->v8VibrancyLevel = local.vibrancyLevel;
}

namespace {

LMVV8PARAM AppliedParam(const LVIMAGEPARAM* param) {
  LMVV8PARAM local{};
  local.faceGroup = param->v8FaceGroup;
  local.faceColour = param->v8FaceColour;
  local.imageWhiteLevel = param->v8WhiteLevel;
  local.faceWhiteLevel = param->v8FaceWhiteLevel;
  local.vibrancyLevel = param->v8VibrancyLevel;
  return local;
}

}  // namespace

bool s_appl_vibr_dynr_v7___rows(LumivoImageData* image, const LVIMAGEPARAM* param, bool vibrancy,
                                const DrngRowDone* done) {
  // Refused before anything is written, so the caller can still run the separate stages on the
  // same view.
  if (image->sampleDepth != 0) return false;
  LMVV8PARAM local = AppliedParam(param);
  // Without vibrancy the dynamic range alone is the one pass with nothing subtracted.
  const int applied = vibrancy ? ThrottledVibrancyLevel(local.vibrancyLevel) : 0;
  local.imageWhiteLevel -= applied;
  s_vibr_drng_main_8b(image, &param->v8Dictionary, &local, applied, done);
  return true;
}

void s_appl_vibr_dynr_v7___adpt(LumivoImageData* image, const LVIMAGEPARAM* param,
                                bool dynamicRange, bool vibrancy) {
  // Both stages of an 8-bit view in one pass: the vibrancy level is the one s_thrt_vibr_main_1a
  // would apply.
  if (vibrancy && dynamicRange && s_appl_vibr_dynr_v7___rows(image, param, true, nullptr)) return;
  // Reached by 16-bit views and by calls that ask for a single stage.
  LMVV8PARAM local = AppliedParam(param);
  int applied = 0;
  if (vibrancy) applied = s_thrt_vibr_main_1a(image, &param->v8Dictionary, &local);
  if (dynamicRange) {
    // The samples have already moved down by this amount: a white level of 240 after subtracting
    // 12 is 228.
    local.imageWhiteLevel -= applied;
    s_drng_main_1a(image, &param->v8Dictionary, &local);
  }
}
