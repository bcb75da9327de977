// Records of the engine's noise feature: the profile measured by detection, the parameters that
// detection and removal read, and the noise block that the calculation pipeline keeps in the
// per-image profile. Plain C records: the engine's exported interface carries them unchanged.
#pragma once

#include <stdint.h>

#include "core/ServiceTypes.h"

// Noise standard deviations in grey levels of 8-bit planes, by pyramid level (3 = finest,
// full-resolution 32x32 block; 0 = reduced three times) and brightness bin (b covers mean
// luminance 28b .. 28b + 27, bin 8 takes 224 and up), then per-level threshold factors.
typedef struct LMVNProfile {
  double lumaSigma[4][9];
  double cbSigma[4][9];
  double crSigma[4][9];
  double lumaLevelScale[4];
  double cbLevelScale[4];
  double crLevelScale[4];
} LMVNProfile;

typedef struct LMVNParams {
  int32_t iso;               // -1 when unknown; detection accepts -1..3200
  int32_t level;             // detection level 0..5; higher relaxes the noise-block tests
  int32_t strength;          // removal strength 0..100
  int32_t detail;            // detail preservation; the filter accepts 0..20, removal clamps to 0..10
  const char* cameraModel;   // borrowed, or null
} LMVNParams;

typedef struct LMVNBLOCK {
  int32_t status0;           // detection status at level 0
  LMVNProfile* profile0;     // owned; meaningful only when status0 is 0
  int32_t status5;           // detection status at level 5
  LMVNProfile* profile5;     // owned; meaningful only when status5 is 0
  int32_t iso;               // ISO passed to the analysis
  int32_t analysedWidth;     // removal rescales the profile by apply width / this width
  char* cameraModel;         // owned copy, or null
} LMVNBLOCK;

// Detection statuses.
enum {
  LMVN_NOISE_FOUND = 0,
  LMVN_CANCELLED = 1,
  LMVN_INVALID_ARGUMENTS = 3,
  LMVN_NO_NOISE = 4
};

// Removal statuses.
enum {
  LMVN_REMOVE_DONE = 0,
  LMVN_REMOVE_FAILED = 5,
  LMVN_REMOVE_NOT_DETECTED = 7
};

// Layout of interleaved pixels for detection and filtering.
enum NoiseLayoutFlags {
  NOISE_RED_FIRST = 1,
  NOISE_ALPHA = 2,
  NOISE_ALPHA_FIRST = 4,
  NOISE_16BIT = 8,
  NOISE_HIGH_BYTE = 0x10
};

// Progress of the noise code: (done, total) -> true cancels.
typedef bool (*LMVNProgressProc)(int32_t done, int32_t total);

// Flags for an LMVIMAGE pixel format (1 for an unknown format).
int32_t NoiseLayoutFromFormat(int32_t format);

// Byte offsets of red, green and blue inside a pixel and the bytes per pixel for the flags.
typedef struct NoiseLayout {
  int32_t red, green, blue;
  int32_t bytesPerPixel;
} NoiseLayout;
NoiseLayout NoiseLayoutOffsets(int32_t flags);
