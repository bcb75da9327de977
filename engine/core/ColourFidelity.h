// Colour fidelity (DCF) and light diffusion: a piecewise trilinear colour transform over
// 8 x 8 x 8 cells, blended with the input as in + 2 * strength * (table colour - in).
// Steps and strides count samples.
#pragma once

#include <stdint.h>

#include "core/CoreEnums.h"

// Stored integer form of a coefficient table (49,184 bytes).
struct s_ReravidCoeffs {
  uint8_t format;  // 1
  uint8_t nR, nG, nB;  // 8 cells per axis
  uint8_t redKnots[9];
  uint8_t greenKnots[9];
  uint8_t blueKnots[9];
  uint8_t padding;
  int32_t coeffs[12288];  // Q22; index c * 4096 + m * 8 + t
};

// Double form used by the 16-bit stages.
struct s_ReravidCoeffsFloat {
  uint8_t format;
  uint8_t nR, nG, nB;
  double redKnots[9];
  double greenKnots[9];
  double blueKnots[9];
  double coeffs[12288];
};

extern const s_ReravidCoeffs coeffs_full;
extern const s_ReravidCoeffs coeffs_vivid;
extern const s_ReravidCoeffs coeffs_diffusion;

int DCF_correction8(DCFMODE mode, float strength, int diffusionOn, float diffusionStrength,
                    uint8_t* r, uint8_t* g, uint8_t* b, int32_t columns, int32_t rows,
                    int32_t pixelStep, int32_t rowStride);
int DCF_correction16(DCFMODE mode, float strength, int diffusionOn, float diffusionStrength,
                     uint16_t* r, uint16_t* g, uint16_t* b, int32_t columns, int32_t rows,
                     int32_t pixelStep, int32_t rowStride);
int LightDiffusion8(float strength, uint8_t* r, uint8_t* g, uint8_t* b, int32_t columns,
                    int32_t rows, int32_t pixelStep, int32_t rowStride);
int LightDiffusion16(float strength, uint16_t* r, uint16_t* g, uint16_t* b, int32_t columns,
                     int32_t rows, int32_t pixelStep, int32_t rowStride);

// The same stages for a region that starts at column firstColumn of an image totalColumns wide:
// every pixel takes the rounding its column has in the whole image (16-pixel blocks while the
// block starts below totalColumns - 16, the stage's per-pixel rounding after them), so a region
// split gives the bytes of one call on the whole image.
int DCF_correction8At(DCFMODE mode, float strength, int diffusionOn, float diffusionStrength,
                      uint8_t* r, uint8_t* g, uint8_t* b, int32_t columns, int32_t rows,
                      int32_t pixelStep, int32_t rowStride, int32_t firstColumn,
                      int32_t totalColumns);
int LightDiffusion8At(float strength, uint8_t* r, uint8_t* g, uint8_t* b, int32_t columns,
                      int32_t rows, int32_t pixelStep, int32_t rowStride, int32_t firstColumn,
                      int32_t totalColumns);

// Sixteen pixels of one interleaved row from column `column`; base is the lower of the red and
// blue samples of the row's first pixel; blueFirst when blue precedes red. Rounds to nearest
// even. Pixel steps other than 3 and 4 are left unchanged.
void DCF_correction8_one_vector(uint8_t* base, const s_ReravidCoeffs* table, float strength,
                                bool blueFirst, int pixelStep, int column);

void ReravidInit8();
void ReravidInit16();
void convert_fixed_to_float(const s_ReravidCoeffs* in, s_ReravidCoeffsFloat* out);
double convert_coefftype_to_double(int32_t value);

// The table colour of one 8-bit pixel (integer evaluation), for tests and tools.
void ReravidEvaluate8(const s_ReravidCoeffs* table, int R, int G, int B, int out[3]);

// Selects the 16-pixel form's implementation (vector code when available, else portable lanes);
// both give the same bits. For tests and benchmarks.
void SetDcfVectorPathEnabled(bool enabled);

// Allows the blocks' dot-product form, used only where the processor has 16-bit dot products;
// both forms give the same bits. For tests and benchmarks.
void SetDcfDotProductPathEnabled(bool enabled);
