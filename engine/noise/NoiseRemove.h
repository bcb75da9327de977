// Noise removal: filters an image in place with the profile detection stored in its noise
// block. Each YCbCr plane is decomposed into a four-level pyramid whose detail bands are cleaned
// against the profile's sigma for the local brightness, guided by gradient likelihoods, and
// smoothed along edges; large images run on up to nine overlapping row bands, one thread each.
#pragma once

#include "noise/NoiseTypes.h"

// Status 0 done, 5 the filter failed or a band thread could not start (image untouched), 7 the
// noise this preset needs was not found.
int32_t RemoveNoise(LMVIMAGE* image, const LMVNBLOCK* block, int32_t preset, int32_t strengthOffset,
                    int32_t detailOffset, int32_t threads);
int32_t RemoveNoisePreset(LMVIMAGE* image, const LMVNBLOCK* block, int32_t preset, int32_t strengthOffset,
                          int32_t detailOffset, int32_t threads);

#ifdef __cplusplus
extern "C" {
#endif
// 0 done, 1 cancelled, 3 invalid arguments (strength outside 0..100, detail outside 0..20, no
// profile) or out of memory. The host pointer is not used.
int32_t NoiseFilter(const LMVNParams* params, int32_t preset, uint8_t* data, int32_t flags, int32_t width,
                    int32_t height, double memoryLimit, int32_t stride, LMVNProgressProc progress, void* host,
                    const LMVNProfile* profile);
#ifdef __cplusplus
}
#endif

// In-place bands of height / 8 (a multiple of 32) without overlap, one thread each; images
// lower than 256 rows run as one band. 0, or 3 when a thread fails to start (all started bands
// are joined first).
int32_t NoiseFilterMT(const LMVNParams* params, int32_t preset, uint8_t* data, int32_t flags, int32_t width,
                      int32_t height, int32_t stride, LMVNProgressProc progress, void* host,
                      const LMVNProfile* profile);

// 1 done, 0 cancelled, 3 pyramid failure or out of memory.
int32_t NoiseFilterInternal(uint8_t* data, int32_t flags, int32_t width, int32_t height, int32_t stride,
                            int32_t levelCount, double bandRatio, double memoryLimit, int32_t strength,
                            int32_t detail, LMVNProgressProc progress, const LMVNProfile* profile);

// The filter takes the rows of a level through its gradients, likelihoods and decisions a band of
// this many rows at a time (default 8); 0 runs each stage over the whole plane or window before
// the next. Every setting gives the same bytes: tests change it to compare (process-wide).
void NoiseSetStageBandRows(int rows);
int NoiseStageBandRows();

// `passes` passes of the directional smoothing over a whole plane of width x height bytes, in
// place: pixels whose direction code is 0..3 take the mean along their edge, the others keep
// their value. Runs the forms that NoiseUseVectorPath and the wide-path switch leave on; tests
// compare the forms on it. false when the scratch plane cannot be had.
bool NoiseSmoothPlane(uint8_t* plane, const uint8_t* direction, int width, int height, int passes);
