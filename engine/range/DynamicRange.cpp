#include "range/DynamicRange.h"

#include <stdlib.h>

#include "range/V8Measures.h"

namespace {

void TablesOfGroup(const LMVV8DICTIONARY* d, int group, const uint16_t** g, const uint16_t** b) {
  if (group == 0) {
    *g = d->locus0Green;
    *b = d->locus0Blue;
  } else if (group == 2) {
    *g = d->locus2Green;
    *b = d->locus2Blue;
  } else {
    *g = d->locus1Green;
    *b = d->locus1Blue;
  }
}

int OffsetOfGroup(const LMVV8DICTIONARY* d, int group) {
  if (group == 0) return d->whiteOffsets[0];
  if (group == 2) return d->whiteOffsets[4];
  return d->whiteOffsets[2];
}

struct BandLimits {
  float hi, lo, span;
};

BandLimits LimitsOf(colr reference) {
  const float ratio = static_cast<float>(reference.green) /
                      static_cast<float>(reference.red > 1 ? reference.red : 1);
  BandLimits l;
  l.hi = ratio - 0.5f * (1.0f - ratio);
  if (l.hi < 0.0f) l.hi = 0.0f;
  l.lo = ratio - 1.5f * (1.0f - ratio);
  if (l.lo < 0.0f) l.lo = 0.0f;
  const float d = l.hi - l.lo;
  l.span = d < 1.0f ? 1.0f : d;
  return l;
}

// Weights of the skin path for a red-led pixel (8-bit decision values). Returns false when the
// pixel takes the plain result.
inline void SkinWeights(const BandLimits& l, float k, int R, int G, const uint16_t* green,
                        const uint16_t* limit, float* wl, float* wp) {
  const float q = static_cast<float>(G) / static_cast<float>(R);
  float w;
  if (q > 1.0f) w = 0.0f;
  else if (q > l.hi) w = 1.0f;
  else if (q < l.lo) w = 0.0f;
  else w = (q - l.lo) / l.span;
  float f;
  if (G < limit[R]) {
    f = 1.0f;
  } else {
    const int den = R - green[R];
    f = 1.0f - static_cast<float>(G - green[R]) / static_cast<float>(den > 1 ? den : 1);
  }
  const float s = w * f;
  *wl = s * (1.0f - k);
  *wp = k + (1.0f - s) * (1.0f - k);
}

inline int32_t Clamp(float v, int32_t hi) {
  // Values are truncated first, so the comparison is on the integer result.
  const int64_t t = static_cast<int64_t>(v);
  if (t >= hi) return hi;
  if (t <= 0) return 0;
  return static_cast<int32_t>(t);
}

}  // namespace

int FaceRaisedWhitePoint(int white, int faceWhite, int offset) {
  int w = white;
  if (faceWhite + offset > w) w = faceWhite + offset < 255 ? faceWhite + offset : 255;
  if (w <= 0) w = 1;
  return w;
}

void s_find_phot_drng_curv_ia(int white, uint16_t* curve) {
  const float W = static_cast<float>(white > 1 ? white : 1);
  for (int i = 0; i < 256; ++i) {
    const float v = ((255.0f / W) * (static_cast<float>(i) / 255.0f)) * 255.0f;
    const int64_t t = static_cast<int64_t>(v);
    curve[i] = static_cast<uint16_t>(t > 255 ? 255 : t);
  }
}

void s_find_face_drng_curv_ia(int white, int faceWhite, int offset, uint16_t* curve) {
  s_find_phot_drng_curv_ia(FaceRaisedWhitePoint(white, faceWhite, offset), curve);
}

namespace {

// The per-pixel state of the 8-bit correction: the stage's inputs, and the gain of every
// brightest level computed once with the per-pixel operations.
struct Drng8 {
  BandLimits l;
  float k;
  const uint16_t* T;
  const uint16_t* green;
  const uint16_t* blue;
  const uint16_t* limit;
  float gains[256];
};

// One pixel; M is the brightest channel (1 for a black pixel).
inline void Drng8Pixel(const Drng8& s, int R, int G, int B, int M, uint8_t out[3]) {
  const int Tm = s.T[M];
  const float gain = s.gains[M];
  const int Rp = static_cast<int>(gain * static_cast<float>(R));
  const int Gp = static_cast<int>(gain * static_cast<float>(G));
  const int Bp = static_cast<int>(gain * static_cast<float>(B));
  if (R == M) {
    float wl, wp;
    SkinWeights(s.l, s.k, R, G, s.green, s.limit, &wl, &wp);
    const int Rl = Tm;
    const int Gl = s.green[Tm] + (G - s.green[R]);
    const int Bl = s.blue[Tm] + (B - s.blue[R]);
    out[0] = static_cast<uint8_t>(Clamp(wl * Rl + wp * Rp, 255));
    out[1] = static_cast<uint8_t>(Clamp(wl * Gl + wp * Gp, 255));
    out[2] = static_cast<uint8_t>(Clamp(wl * Bl + wp * Bp, 255));
  } else {
    out[0] = static_cast<uint8_t>(Clamp(static_cast<float>(Rp), 255));
    out[1] = static_cast<uint8_t>(Clamp(static_cast<float>(Gp), 255));
    out[2] = static_cast<uint8_t>(Clamp(static_cast<float>(Bp), 255));
  }
}

// Large views read the results from tables made with Drng8Pixel's own operations: by
// brightest level and channel for pixels that red does not lead (every channel on its own), by
// red and green for red-led pixels (red and green results, the skin weights), so only the blue
// result of a red-led pixel is computed per pixel, with the same operations.
struct Drng8Tables {
  uint8_t plain[256][256];  // [M][C], C <= M
  int16_t product[256][256];  // [M][C]: (int)(gain[M] * C)
  uint8_t ledRed[256][256];   // [R][G], G <= R
  uint8_t ledGreen[256][256];
  float wl[256][256];
  float wp[256][256];
};

void BuildDrng8Tables(const Drng8& s, Drng8Tables* t) {
  for (int M = 1; M < 256; ++M)
    for (int C = 0; C <= M; ++C) {
      const int p = static_cast<int>(s.gains[M] * static_cast<float>(C));
      t->product[M][C] = static_cast<int16_t>(p);
      t->plain[M][C] = static_cast<uint8_t>(Clamp(static_cast<float>(p), 255));
    }
  for (int R = 1; R < 256; ++R)
    for (int G = 0; G <= R; ++G) {
      uint8_t out[3];
      Drng8Pixel(s, R, G, 0, R, out);
      t->ledRed[R][G] = out[0];
      t->ledGreen[R][G] = out[1];
      SkinWeights(s.l, s.k, R, G, s.green, s.limit, &t->wl[R][G], &t->wp[R][G]);
    }
}

}  // namespace

void s_corr_imag_drng_8b___ua(LumivoImageData* view, const LMVV8DICTIONARY* dict,
                              const uint16_t* T, const uint16_t* green, const uint16_t* blue,
                              const uint16_t* limit, colr reference) {
  Drng8 s;
  s.l = LimitsOf(reference);
  s.k = dict->blendFloor;
  s.T = T;
  s.green = green;
  s.blue = blue;
  s.limit = limit;
  for (int M = 0; M < 256; ++M)
    s.gains[M] = static_cast<float>(T[M > 0 ? M : 1]) / static_cast<float>(M > 0 ? M : 1);
  const int step = view->pixelStride;
  Drng8Tables* t = nullptr;
  if (static_cast<int64_t>(view->width) * view->height > 4 * 65536) {
    t = static_cast<Drng8Tables*>(malloc(sizeof(Drng8Tables)));
    if (t) BuildDrng8Tables(s, t);
  }
  for (int y = 0; y < view->height; ++y) {
    uint8_t* pr = view->redPlane + static_cast<size_t>(y) * view->rowStride;
    uint8_t* pg = view->greenPlane + static_cast<size_t>(y) * view->rowStride;
    uint8_t* pb = view->bluePlane + static_cast<size_t>(y) * view->rowStride;
    if (!t) {
      for (int x = 0; x < view->width; ++x, pr += step, pg += step, pb += step) {
        const int R = *pr, G = *pg, B = *pb;
        int M = R > G ? R : G;
        if (B > M) M = B;
        if (M == 0) M = 1;
        uint8_t out[3];
        Drng8Pixel(s, R, G, B, M, out);
        *pr = out[0];
        *pg = out[1];
        *pb = out[2];
      }
      continue;
    }
    for (int x = 0; x < view->width; ++x, pr += step, pg += step, pb += step) {
      const int R = *pr, G = *pg, B = *pb;
      int M = R > G ? R : G;
      if (B > M) M = B;
      if (M == 0) M = 1;
      if (R == M) {
        const float wl = t->wl[R][G], wp = t->wp[R][G];
        const int Bl = blue[T[M]] + (B - blue[R]);
        *pr = t->ledRed[R][G];
        *pg = t->ledGreen[R][G];
        *pb = static_cast<uint8_t>(Clamp(wl * Bl + wp * t->product[M][B], 255));
      } else {
        *pr = t->plain[M][R];
        *pg = t->plain[M][G];
        *pb = t->plain[M][B];
      }
    }
  }
  free(t);
}

void s_corr_imag_drng_16b__ua(LumivoImageData* view, const LMVV8DICTIONARY* dict,
                              const uint16_t* T, const uint16_t* green, const uint16_t* blue,
                              const uint16_t* limit, colr reference) {
  const BandLimits l = LimitsOf(reference);
  const float k = dict->blendFloor;
  const int step = view->pixelStride / 2;
  for (int y = 0; y < view->height; ++y) {
    const size_t row = static_cast<size_t>(y) * view->rowStride;
    uint16_t* pr = reinterpret_cast<uint16_t*>(view->redPlane + row);
    uint16_t* pg = reinterpret_cast<uint16_t*>(view->greenPlane + row);
    uint16_t* pb = reinterpret_cast<uint16_t*>(view->bluePlane + row);
    for (int x = 0; x < view->width; ++x, pr += step, pg += step, pb += step) {
      const int R = *pr, G = *pg, B = *pb;
      const int R8 = R >> 8, G8 = G >> 8, B8 = B >> 8;
      int M8 = R8 > G8 ? R8 : G8;
      if (B8 > M8) M8 = B8;
      if (M8 == 0) M8 = 1;
      const int Tm = T[M8];
      const float gain = static_cast<float>(Tm) / static_cast<float>(M8);
      const int Rp = static_cast<int>(gain * static_cast<float>(R));
      const int Gp = static_cast<int>(gain * static_cast<float>(G));
      const int Bp = static_cast<int>(gain * static_cast<float>(B));
      if (R8 == M8) {
        float wl, wp;
        SkinWeights(l, k, R8, G8, green, limit, &wl, &wp);
        const int Gl = green[Tm] + (G8 - green[R8]);
        const int Bl = blue[Tm] + (B8 - blue[R8]);
        *pr = static_cast<uint16_t>(Clamp(wl * static_cast<float>(Tm * 256) + wp * Rp, 65535));
        *pg = static_cast<uint16_t>(Clamp(wl * static_cast<float>(Gl * 256) + wp * Gp, 65535));
        *pb = static_cast<uint16_t>(Clamp(wl * static_cast<float>(Bl * 256) + wp * Bp, 65535));
      } else {
        *pr = static_cast<uint16_t>(Clamp(static_cast<float>(Rp), 65535));
        *pg = static_cast<uint16_t>(Clamp(static_cast<float>(Gp), 65535));
        *pb = static_cast<uint16_t>(Clamp(static_cast<float>(Bp), 65535));
      }
    }
  }
}

void s_corr_imag_drng_ua(LumivoImageData* view, const LMVV8DICTIONARY* dict,
                         const uint16_t* curve, const uint16_t* green, const uint16_t* blue,
                         const uint16_t* limit, colr reference) {
  if (view->sampleDepth == 0)
    s_corr_imag_drng_8b___ua(view, dict, curve, green, blue, limit, reference);
  else if (view->sampleDepth == 1)
    s_corr_imag_drng_16b__ua(view, dict, curve, green, blue, limit, reference);
}

void s_drng_main_1a(LumivoImageData* view, const LMVV8DICTIONARY* dict, const LMVV8PARAM* param) {
  uint16_t curve[256];
  const uint16_t* g;
  const uint16_t* b;
  colr reference{0, 0, 0};
  if (!param->hasFace) {
    s_find_phot_drng_curv_ia(param->imageWhiteLevel, curve);
    TablesOfGroup(dict, 1, &g, &b);
  } else {
    s_find_phot_drng_curv_ia(
        FaceRaisedWhitePoint(param->imageWhiteLevel, param->faceWhiteLevel,
                             OffsetOfGroup(dict, param->faceGroup)),
        curve);
    TablesOfGroup(dict, param->faceGroup, &g, &b);
    reference = param->faceColour;
  }
  s_corr_imag_drng_ua(view, dict, curve, g, b, dict->locus2Green, reference);
}

void s_drng_full_1a(LumivoImageData* image, const LumivoImageData* face,
                    const LMVV8DICTIONARY* dict) {
  float H[256];
  LMVV8DICTIONARY local = *dict;
  const float* k = V8KernelCentre(&local);
  s_make_rgb__hist_1a(image, 0, image->width, 0, image->height, H);
  s_symm_conv_hist_1a(H, k, 9);
  int W = 0, lower = 0;
  s_hist_thrs_uppr_lowr_i(NUMBERFAILURE_PERCENT, dict->whitePercent, H, &W, &lower);
  LMVV8PARAM p{};
  p.imageWhiteLevel = W;
  if (face) {
    const int bx0 = static_cast<int>(0.2f * static_cast<float>(face->width));
    const int bx1 = face->width - bx0;
    const int by0 = static_cast<int>(0.2f * static_cast<float>(face->height));
    const int by1 = face->height - by0;
    float F[256];
    s_make_rgb__hist_full_1a(face, bx0, bx1, by0, by1, F);
    s_symm_conv_hist_1a(F, k, 9);
    int fw = 0;
    s_hist_thrs_uppr_lowr_i(NUMBERFAILURE_PERCENT, dict->whitePercent, F, &fw, &lower);
    float R[256];
    s_make_red__hist_1a(face, 0, face->width, 0, face->height, R);
    const int c = f_calc_hist_cofm_i(R);
    p.faceColour = f_calc_meas_face_rgb__u(face, 0, face->width, 0, face->height, c, 5);
    p.faceGroup = f_find_race_s(p.faceColour, dict->locus2Green, dict->locus2Blue,
                                dict->locus1Green, dict->locus1Blue, dict->locus0Green,
                                dict->locus0Blue);
    p.faceWhiteLevel = fw;
    p.hasFace = 1;
  }
  s_drng_main_1a(image, dict, &p);
}
