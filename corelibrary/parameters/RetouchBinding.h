#pragma once
// The face retouching functions the apply path and the platform call. They are bound weakly: the
// retouching code is built apart and linked into the same library, and until it is there each
// address is null and the caller skips the step (faces are then left as they are).

#include "lumivo/lmv_param.h"

extern "C" {
__attribute__((weak)) void* lmvretouch_createProfile();
__attribute__((weak)) void lmvretouch_destroyProfile(void* profile);
__attribute__((weak)) void lmvretouch_setnumthreads_opencv(int threads);
__attribute__((weak)) void lmvretouch_precalc(void* profile, void* skinSegmentationEngine, int rleWidth,
                                              int rleHeight, int rleLength, const unsigned char* rle,
                                              bool skipSkinTypes, void* unused, int landmarkWidth,
                                              int landmarkHeight, int faceCount, const float* landmarks,
                                              const float* blendShapes, const int* skinTypes,
                                              unsigned char* pixels, int width, int height, int stride,
                                              int sixteenBit, int bgr, int fourChannels);
__attribute__((weak)) int lmvretouch_apply(void* profile, unsigned char* pixels, int width, int height, int stride,
                                           int sixteenBit, int bgr, int fourChannels, const LMVFBPARAM* params,
                                           int singleThreaded);
}
