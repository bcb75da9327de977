// Settings of the 8-bit dynamic-range stage that reach every branch: with and without a face
// reference (each locus group, a band span of one and below one) and a vibrancy subtraction.
#pragma once

#include "range/DynamicRange.h"

struct RangeCase {
  int white, faceWhite, group, vibrancy;
  bool face;
  colr reference;
};

inline constexpr RangeCase kRangeCases[] = {
    {200, 0, 1, 0, false, {0, 0, 0}},      {230, 240, 0, 40, true, {200, 150, 120}},
    {180, 190, 2, 0, true, {150, 90, 70}}, {255, 0, 1, 120, false, {0, 0, 0}},
};

inline LMVV8PARAM ParamsOf(const RangeCase& c) {
  LMVV8PARAM p{};
  p.imageWhiteLevel = c.white;
  p.hasFace = c.face ? 1 : 0;
  p.faceWhiteLevel = c.faceWhite;
  p.faceGroup = c.group;
  p.faceColour = c.reference;
  return p;
}
