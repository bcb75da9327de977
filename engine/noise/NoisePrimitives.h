// Plane operations on 8-bit single-channel images that the noise analysis and the noise filter
// are built from: Sobel gradients through caller-supplied magnitude and direction tables,
// neighbourhood likelihoods of structure, and the dithered 2:1 reduction of the noise pyramids.
// A plane is addressed as row * stride + column, width <= stride.
#pragma once

#include <stdint.h>

// Byte arrays for scratch planes: at least one byte; null when out of memory.
uint8_t* MyNew(int64_t count);
void MyDelete(uint8_t* p);

// Magnitude table: 10000 bytes, entry v = floor(sqrt(v)).
void FillMagnitudeTable(uint8_t* table10000);
// The noise code's four direction codes, 512 x 512 bytes indexed (gy + 255) * 512 + gx + 255.
void FillNoiseDirectionTable(uint8_t* table512x512);
// The two tables above, built once for the process and never changed.
const uint8_t* NoiseMagnitudeTable();
const uint8_t* NoiseDirectionTable();

// Sobel gradients computed row by row from the source, without scratch planes: always true (the
// result stays a bool for callers that test it). Tables with the contents of the two fillers above
// are recognised and computed rather than looked up where the processor has AVX2.
bool CalcModuleAndOrientationOfGradients(uint8_t* magnitude, uint8_t* direction, const uint8_t* source,
                                         int width, int height, int stride,
                                         const uint8_t* magnitudeTable, const uint8_t* directionTable);
// The same with the magnitude and noise direction tables of the fillers above, without the
// comparison of the tables.
void CalcNoiseGradients(uint8_t* magnitude, uint8_t* direction, const uint8_t* source, int width, int height,
                        int stride);
// Rows [y0, y1) of CalcNoiseGradients (a row reads the source rows beside it, clamped to the
// plane's height); the other rows are left as they are.
void CalcNoiseGradientRows(uint8_t* magnitude, uint8_t* direction, const uint8_t* source, int width, int height,
                           int stride, int y0, int y1);

// What the noise analysis asks of the gradients of a 32x32 block: the pixels with a non-zero
// magnitude, the most of them sharing one direction code, and those whose magnitude is at least s.
struct NoiseGradientCounts {
  int32_t edges, along, strong;
};
// The counts of `blocks` side-by-side 32x32 blocks of a 32-row strip, with CalcNoiseGradients'
// gradients of the strip as a plane of its own (rows clamped to the strip, columns to its width),
// s[b] the threshold of block b. The byte before each row and the one after it (at 32 * blocks)
// must be writable: they are overwritten. Returns false (nothing written) without the AVX2 path;
// the caller then counts from the gradient planes.
bool NoiseStripGradientCounts(uint8_t* strip, int pitch, int blocks, const int32_t* s, NoiseGradientCounts* counts);

// Strength and coherence likelihoods (0, 11, .. 99) from the 3x3 neighbourhood; the direction
// plane (codes 0..4 on entry) is replaced by the dominant directions (4 where magnitude is 0).
// Returns false (nothing written) when scratch memory cannot be had.
bool CalcProbSignal(uint8_t* strength, uint8_t* coherence, const uint8_t* magnitude, uint8_t* direction,
                    int width, int height, int stride, const uint8_t* threshold);
void CalcProbWeakSignal(uint8_t* likelihood, const uint8_t* magnitude, int width, int height, int stride,
                        const uint8_t* threshold);
// The two above in one sweep over the neighbourhoods (the weak likelihood with its own
// thresholds); the same bytes as calling CalcProbWeakSignal, then CalcProbSignal. `weak` may be
// `weakThreshold` itself: a pixel's threshold is read before its likelihood is written.
bool CalcProbSignalAndWeak(uint8_t* strength, uint8_t* coherence, uint8_t* weak, const uint8_t* magnitude,
                           uint8_t* direction, int width, int height, int stride, const uint8_t* threshold,
                           const uint8_t* weakThreshold);

// Rows [y0, y1) of CalcProbSignalAndWeak (of CalcProbSignal when `weak` is null), for a plane
// whose gradients are made a few rows at a time beside them: the gradients of the rows up to y1
// (clamped to the plane's height) must be in place. A row's direction codes are replaced by its
// dominant directions once the next row is done (the last row's at once), so the calls over a
// plane come in order from row 0 and share one `scratch` of NoiseProbScratchBytes(width) bytes.
// The same bytes as the whole-plane calls, however the rows are split. The likelihood and
// threshold planes (strength, coherence, weak and both thresholds) may hold only the rows from
// planesFrom on: row y of them is at (y - planesFrom) * stride.
int64_t NoiseProbScratchBytes(int width);
// For calls that start at row y + 1 > 0 rather than at row 0: puts the dominant directions that
// row y's own call would have held back into `scratch`, so that the first call writes them over
// row y's direction codes after it has read them. The codes of rows y .. y1 must be in place.
void NoiseProbSeedRow(uint8_t* scratch, int width, int y, const uint8_t* dominant);
void CalcProbSignalRows(uint8_t* strength, uint8_t* coherence, uint8_t* weak, const uint8_t* magnitude,
                        uint8_t* direction, int width, int height, int stride, const uint8_t* threshold,
                        const uint8_t* weakThreshold, int y0, int y1, uint8_t* scratch, int planesFrom = 0);

// The plane operations of the noise code run 32 pixels at a time where the processor has AVX2,
// 16 where it has SSE2, one at a time elsewhere; all give the same bytes. Tests switch the vector
// paths off to compare (process-wide; default on).
void NoiseUseVectorPath(bool enabled);
bool NoiseVectorPathEnabled();
// Whether the AVX2 forms run (the vector path on and the processor has AVX2), and whether the
// AVX-512 forms run before them (that and the core's wide switch).
bool NoiseAvx2PathEnabled();
bool NoiseWidePathEnabled();

// Next dither offset: table[position], then the position advances; past 32767 it restarts at
// table[old + 1] (0..31).
int NextDitherOffset(int* position, const uint8_t* dither32);

// In-place 2:1 reduction of a contiguous width x height plane into a compact
// floor(w/2) x floor(h/2) plane at the start of the buffer. Rows are taken in pairs: the row pass
// draws one dither offset per row of the height rounded up to even (an odd last row takes part in
// neither pass but still draws), then the column pass one per output column. Returns false
// (plane untouched, position unchanged) when scratch memory cannot be had.
bool Transform2DByte(uint8_t* plane, int width, int height, int* ditherPosition, const uint8_t* dither32);
// The same reduction of a plane that is never held whole: source row y (width bytes) is asked
// for with source(context, y, line), once each, in order, and only the rows that take part
// (2 floor(h/2) of them); the compact result goes to `out`. Output row r is written once source
// row 2r + 2 (or the last one taken) has been asked for, so `out` may overlay source rows read
// before it. The same bytes and the same draws as Transform2DByte.
using ReductionRowSource = void (*)(void* context, int y, uint8_t* line);
bool Transform2DByteFrom(ReductionRowSource source, void* context, int width, int height, uint8_t* out,
                         int* ditherPosition, const uint8_t* dither32);
// The same reduction of a compact plane (width bytes a row) whose rows are read where they lie,
// into `out`, which may be the plane itself or overlay it from its start: the bytes and draws of
// Transform2DByte, without copying each source row aside.
bool Transform2DByteOf(const uint8_t* plane, int width, int height, uint8_t* out, int* ditherPosition,
                       const uint8_t* dither32);
// Two planes of the same size reduced in one sweep over their rows, each with its own dither
// position: row y of both is asked for with source(context, y, lineA, lineB), once each, in
// order. The same bytes and draws as Transform2DByteFrom of each plane from its position.
using ReductionPairSource = void (*)(void* context, int y, uint8_t* lineA, uint8_t* lineB);
bool Transform2DBytePairFrom(ReductionPairSource source, void* context, int width, int height, uint8_t* outA,
                             uint8_t* outB, int* positionA, int* positionB, const uint8_t* dither32);
// Three planes of the same size reduced in one sweep, in the same way: row y of all three is asked
// for with source(context, y, lineA, lineB, lineC), once each, in order. The same bytes and draws
// as Transform2DByteFrom of each plane from its position (A's draws made first, then B's, then
// C's, should two positions be the same variable).
using ReductionTripleSource = void (*)(void* context, int y, uint8_t* lineA, uint8_t* lineB, uint8_t* lineC);
bool Transform2DByteTripleFrom(ReductionTripleSource source, void* context, int width, int height, uint8_t* outA,
                               uint8_t* outB, uint8_t* outC, int* positionA, int* positionB, int* positionC,
                               const uint8_t* dither32);
