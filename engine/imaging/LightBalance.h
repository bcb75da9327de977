// The white balance read from the light of the image, for the AI white balance when no colour
// model is loaded: the brightest pixels that are nearly grey are taken to be lit by the scene's
// light, so their mean tint away from grey is the cast. Those pixels are only part of the way to
// grey afterwards, so that a photograph whose light is warm on purpose keeps most of it.
#pragma once

#include <stdint.h>

struct LightBalance {
  int32_t deltaR;  // red and blue deltas of the DP2 stage, in percent; green is not moved
  int32_t deltaB;
  int32_t samples;  // the near-grey pixels the estimate stands on (0: the image has too few)
};

// The layout flags are those of dp2_apply: 16-bit little-endian samples, a fourth sample, blue
// first. The image is sampled on a grid of at most about 65,536 points, placed symmetrically so
// that a mirrored image gives the same answer.
LightBalance EstimateLightBalance(const uint8_t* data, int width, int height, int stride, int is16Bit,
                                  int hasAlpha, int isBGR);
