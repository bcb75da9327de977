// Checks one prediction of the dynamic tone-curve model for the two faults that show in the
// curves themselves (curves running downwards in part of the grid; one colour channel amplified
// although that colour is weak in the image) and writes tempered curves when asked.
//
// A curve set is 54 int32 in fixed point, 65,025 standing for 1.0: 9 points × 3 channels (red,
// green, blue) × (slope, intercept); value 6p + 2c is the slope of channel c at point p.
#ifndef LUMIVO_AI_DYNAMICSANITIZER_H
#define LUMIVO_AI_DYNAMICSANITIZER_H

#include "aiengine/ImageView.h"
#include "LMVDynamicOrder.h"

#include <cstdint>

namespace lmvai {

constexpr int kCurveSetSize = 54;
constexpr int kLocalSetCount = 256;  // 16 × 16 grid
constexpr int32_t kFixedOne = 65025;  // 255 × 255

// curve value i = output value kDynamicFrom[i]; output value i = curve value kDynamicTo[i]. The
// one table the engine and the platform read too (LMVDynamicOrder.h says which order it is).
using lmvdynamic::kDynamicFrom;
using lmvdynamic::kDynamicTo;
static_assert(lmvdynamic::kCurveSetSize == kCurveSetSize, "one curve set size");

} // namespace lmvai

class DynamicSanitizer {
public:
  // The local weights are not used; the pixels are only read.
  DynamicSanitizer(const int* globalCurves, const int* localCurves, const int* localWeights,
                   bool reorder, const unsigned char* pixels, int width, int height, int stride,
                   int is16Bit, int isBGR, int hasAlpha);
  DynamicSanitizer(const int* globalCurves, const int* localCurves, bool reorder,
                   const lmvai::ImageView& image);
  ~DynamicSanitizer();
  DynamicSanitizer(const DynamicSanitizer&) = delete;
  DynamicSanitizer& operator=(const DynamicSanitizer&) = delete;

  bool isLocalFailure() const;
  bool isWeakChannelClippingFailure() const { return m_weakChannelFailure; }
  float sanitizingStrength() const;
  float minimumScore() const { return m_minScore; }
  float channelStrength() const { return m_channelStrength; }
  int outlierChannel() const { return m_outlierChannel; }
  int countBelow(int tenths) const;  // 5, 4, 3, 2 or 1: sets scoring below 0.5 .. 0.1

  void fillWithSanitizedCurves(int* globalOut, int* localOut, bool reorder);
  void fillWithSanitizedCurvesOutlierChannel(int* globalOut, int* localOut, bool reorder);
  void printStats(const char* name) const;

  // Reorders one global and 256 local sets in place from output order into curve order.
  static void deshuffleDynamic(int* globalCurves, int* localCurves);
  // Score of one set: 1 for curves that never run downwards, 0.5 for a slope of -1.0.
  static float maxsNegslopeInt54(const int32_t* set);

private:
  void measure(const lmvai::ImageView& image);
  void writeSet(const int32_t* set, int* out, bool reorder) const;

  int32_t* m_global;
  int32_t* m_local;
  int32_t* m_scratch;
  float* m_localScores;
  int32_t m_below5 = 0;
  int32_t m_below4 = 0;
  int32_t m_below3 = 0;
  int32_t m_below2 = 0;
  int32_t m_below1 = 0;
  float m_minScore = 1.0f;
  float m_channelStrength = 1.0f;
  bool m_weakChannelFailure = false;
  int32_t m_outlierChannel = -1;
};

#endif
