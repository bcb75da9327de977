// The range of every parameter member the engine reads. Parameter records and preset texts are
// outside input (presets live in a folder that other programs share), so the preset reader limits
// each value when it reads it and the apply limits the record again when it takes it. A range is
// the one the master-strength table of the record gives for the member where it gives one, else
// the widest range for which the stage's arithmetic stays defined; values inside it reach the
// stages unchanged.
#pragma once

#include <stdint.h>

#include <string>

#include "lumivo/lmv_param.h"

namespace lmv::api {

struct IntRange {
  int32_t lo, hi;
};
// A float range, and the value a NaN takes: the member's "no effect" value.
struct FloatRange {
  float lo, hi, nan;
};

// Enumerations: every stage reads values outside these as the nearest end.
inline constexpr IntRange kTintModeRange{0, 3};
inline constexpr IntRange kAggressivenessRange{0, 2};
// The master-strength table.
inline constexpr FloatRange kTintScaleRange{0.0f, 1.5f, 0.0f};
inline constexpr IntRange kBlackEnhancementRange{0, 25};
inline constexpr IntRange kVibrancyRange{0, 200};
inline constexpr IntRange kStrengthRange{0, 150};  // also the bounds of the automatic strength
inline constexpr IntRange kContrastRange{0, 100};
inline constexpr FloatRange kSharpenScaleRange{0.0f, 2.0f, 0.0f};
inline constexpr FloatRange kSkinToneScaleRange{0.0f, 1.0f, 0.0f};
inline constexpr FloatRange kBiasScaleRange{0.0f, 2.0f, 0.0f};
inline constexpr IntRange kHighlightRange{0, 100};
inline constexpr FloatRange kFidelityRange{0.0f, 1.0f, 0.0f};  // colour fidelity and light diffusion
inline constexpr IntRange kLocalContrastRange{0, 50};
inline constexpr IntRange kNoiseStrengthOffsetRange{-30, 30};
inline constexpr IntRange kNoiseDetailOffsetRange{-5, 5};
inline constexpr IntRange kSkintoneTypeRange{0, 11};
// The skin-tone exposure is added to the strength (at most 150) in 32 bits.
inline constexpr IntRange kSkintoneExposureRange{INT32_MIN, INT32_MAX - 150};
// The automatic skin-tone percentage multiplies table values of up to 40 in 32 bits.
inline constexpr IntRange kSkintoneAutoStrengthRange{-(INT32_MAX / 40), INT32_MAX / 40};
// Density and colour deltas are subtracted from each other in 32 bits.
inline constexpr IntRange kDensityRange{-(1 << 30), (1 << 30) - 1};
// Gamma: any value is defined but NaN, which would turn every level to black.
inline constexpr float kGammaNan = 1.0f;

// Limits every member the engine reads to its range and brings selective-colour hue angles into
// 0..359 (the same angle). Returns the number of members limited and, when `changes` is given,
// appends "member old -> new" items for them (angles are not counted: nothing changes).
int limitParam(LMVPARAM* param, std::string* changes);
int limitCoreParam(LMVCOREPARAM* core, std::string* changes);

// The same angle in 0..359.
inline int32_t wrapAngle(int32_t degrees) {
  const int32_t r = degrees % 360;
  return r < 0 ? r + 360 : r;
}

}  // namespace lmv::api
