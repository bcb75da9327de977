// The noise filter's conversions between image rows and its YCbCr planes, reachable from the tests
// that check them over every input they can meet (the filter calls them internally, not through
// here). They take the vector path where NoiseVectorPathEnabled() and the processor allow it, the
// plain path otherwise.
#pragma once

#include <stdint.h>

#include "noise/NoiseTypes.h"

namespace noise_internal {

// One image row's luminance (into luma, when not null) and both its colour differences (into cb
// and cr, when not null).
void ToPlanesRow(const uint8_t* row, int width, const NoiseLayout& layout, uint8_t* luma, uint8_t* cb, uint8_t* cr);

// One filtered row back into the image: yf mixed with the row's own luminance by the strength s
// (0..255), then to colour through the filter's tables.
void FromYCbCrRow(uint8_t* row, int width, const NoiseLayout& layout, const uint8_t* yf, const uint8_t* cb,
                  const uint8_t* cr, int s);

}  // namespace noise_internal
