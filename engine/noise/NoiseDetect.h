// Noise detection: decides whether an image carries visible sensor noise and measures its
// profile (sigma of Y, Cb, Cr per brightness bin at four pyramid levels, and per-level threshold
// factors), and rescales a profile for a smaller image.
#pragma once

#include <vector>

#include "noise/NoiseTypes.h"

// New blocks, analysed at both levels (PrecalcNoise) or at the level the preset selects. Null
// only when the block itself cannot be allocated.
LMVNBLOCK* PrecalcNoise(const LMVIMAGE* image, int32_t iso, const char* cameraModel);

// Told of each image row the detection reads in its first sweep, in order, right after reading
// it (while the row is still in the cache): so that a caller which needs the same rows can take
// them then instead of in a sweep of its own. Rows the sweep does not reach (the last rows below
// its whole strips, or all of them when nothing is measured) are never reported.
struct NoiseRowVisitor {
  void (*rowRead)(void* context, int32_t y);
  void* context;
};
LMVNBLOCK* PrecalcNoise(const LMVIMAGE* image, int32_t iso, const char* cameraModel, const NoiseRowVisitor* visitor);
LMVNBLOCK* PrecalcNoisePreset(const LMVIMAGE* image, int32_t preset, int32_t iso, const char* cameraModel);

#ifdef __cplusplus
extern "C" {
#endif
// Detection status (0 found, 1 cancelled, 3 invalid, 4 none). The host pointer is not used.
int32_t NoiseDetect(LMVNParams* params, const uint8_t* data, int32_t flags, int32_t width, int32_t height,
                    int32_t stride, LMVNProgressProc progress, void* host, LMVNProfile* profile);
// 0, 3 when the scale lies outside 0..1 (the work goes on clamped), 4 for a null source.
int32_t ScaledownNoiseProfile(LMVNProfile* destination, const LMVNProfile* source, double scale);
#ifdef __cplusplus
}
#endif

// 1 noise found and profile filled, 0 none (profile untouched), 2 cancelled.
int32_t CalcNoiseProfile(const uint8_t* data, int32_t flags, int32_t width, int32_t height, int32_t stride,
                         int32_t level, int32_t iso, LMVNProgressProc progress, LMVNProfile* profile);

// The luminance detection analyses, (1224 R + 2403 G + 469 B + 2048) >> 12, of `count` pixels
// of one row laid out as `flags` says (NoiseLayoutFromFormat), by the form the vector switches
// choose; every form gives the same bytes.
void NoiseLuminanceRow(const uint8_t* row, int32_t flags, int32_t count, uint8_t* out);

// Number of pixels of an n x n block that look like structure for the factor B.
int32_t TestNoiseBlock(const uint8_t* block, int32_t n, double factorB, double likelihoodLimit, double sigma,
                       const uint8_t* magnitudeTable, const uint8_t* directionTable);

// What a sweep of detection measures of each whole 32x32 block, blocks in rows from the top left:
// the same on every form the vector switches choose. `mapping` (256 bytes, null for none) is the
// stretch put on the luminance before it is measured.
struct NoiseBlockMeasure {
  double sigma;
  int32_t bin, s, edges, along, strong;
};
std::vector<NoiseBlockMeasure> MeasureNoiseBlocks(const uint8_t* data, int32_t flags, int32_t width, int32_t height,
                                                  int32_t stride, const uint8_t* mapping);

// The bounds U and G of the stretch (256 (v - U) / (G - U), clamped) that detection puts on the
// luminance of its second sweep, found from the luminance of the first: the largest U with fewer
// than width * height / 1000 (rounded down) of its pixels at most U, 0 when there is none, and the
// least G with fewer than that at G or above, 256 when there is none.
void NoiseStretchBounds(const uint8_t* data, int32_t flags, int32_t width, int32_t height, int32_t stride,
                        int32_t* low, int32_t* high);

// Cleans one nine-bin sigma row (holes filled, implausible ends dropped, bright bins capped).
void RefineSigmaProfile(double* row, double chromaFactor, bool chroma, double maximumSigma);

// Population standard deviation of n x n bytes (n = 0 gives not-a-number).
double BlockSigma(const uint8_t* block, int32_t n);
void debugVisualizeBlocks();
