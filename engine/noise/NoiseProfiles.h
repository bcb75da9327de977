// The noise block's lifetime, camera classification, parameter defaults with the four noise
// presets, and the built-in profiles of two phone models.
#pragma once

#include "noise/NoiseTypes.h"

#ifdef __cplusplus
extern "C" {
#endif
// Reads iso and cameraModel; writes level, strength and detail for the preset.
void PrefillParams(LMVNParams* params, int32_t preset);
#ifdef __cplusplus
}
#endif

void ReleaseLMVNBLOCK(LMVNBLOCK* block);
// 1 when the detection of the level that the preset selects found noise; 0 for a null block.
int32_t IsNoiseDetected(const LMVNBLOCK* block, int32_t preset);

// Camera type 0..3 by case-insensitive whole-string comparison; the model must not be null.
int32_t CameraTypeFromModelString(const char* model);

// Built-in phone profiles: index for an ISO ("iPhone": flag 0, "iPhone 3GS": flag 1) and the
// copy of profile `index` (outside 1..6 gives profile 0); returns the strength of every built-in
// profile, 60.0.
int32_t GetProfileIndex(int32_t iso, int32_t secondPhone);
double GetProfileParams(int32_t index, LMVNProfile* profile);

// Blend of profile0 and profile5 for a level 0..5; -1 (profile untouched) otherwise.
int32_t GetProfile(int32_t level, LMVNProfile* profile, const LMVNBLOCK* block);
// Adds the offsets and clamps strength to 0..100 and detail to 0..10.
void AdjustNoiseParams(LMVNParams* params, int32_t strengthOffset, int32_t detailOffset);
