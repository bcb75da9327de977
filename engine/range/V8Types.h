// Types of the vibrancy and dynamic-range ("V8") core: a strided three-channel image view, a
// colour triple, the working parameters of one run and the constant curve dictionary that lives
// inside the core analysis block.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A view of three colour samples per pixel through one base address per channel. Pixel (x, y)
// of a channel is at its address + y * rowStride + x * pixelStride. Does not own the pixels,
// except for views made by CloneImage.
typedef struct LumivoImageData {
  uint32_t sampleDepth;  // 0: 8-bit samples, 1: 16-bit little-endian words
  int32_t channelCount;  // 3 or 4; read only by CloneImage
  int32_t width;
  int32_t height;
  int32_t rowStride;     // bytes
  int32_t pixelStride;   // bytes; 16-bit routines step by pixelStride / 2 samples
  uint8_t* redPlane;
  uint8_t* greenPlane;
  uint8_t* bluePlane;
} LumivoImageData;

// A colour passed by value, 0..255 per field in every use.
typedef struct colr {
  int32_t red;
  int32_t green;
  int32_t blue;
} colr;

// How s_hist_thrs_uppr_lowr_i reads its value: 0 a percentage of the total count, else a count.
typedef enum NUMBERFAILUREMODE {
  NUMBERFAILURE_PERCENT = 0,
  NUMBERFAILURE_COUNT = 1
} NUMBERFAILUREMODE;

// Working parameters of one V8 run.
typedef struct LMVV8PARAM {
  void* ownedBuffers[4];  // released by FreeImageParam(LMVV8PARAM*); nothing allocates them
  uint8_t hasFace;        // 1 when the levels were measured with a face image
  int32_t faceGroup;      // skin-colour group 0, 1 or 2
  colr faceColour;
  int32_t imageWhiteLevel;  // 0..255, the dynamic-range white point
  int32_t faceWhiteLevel;   // 0..255
  int32_t vibrancyLevel;    // black level the vibrancy stage subtracts
} LMVV8PARAM;

// Constant tables, rebuilt by s_init_dict at every precalculation.
typedef struct LMVV8DICTIONARY {
  uint16_t locus2Green[256];
  uint16_t locus2Blue[256];
  uint16_t locus1Green[256];
  uint16_t locus1Blue[256];
  uint16_t locus0Green[256];
  uint16_t locus0Blue[256];
  int32_t kernelTaps;           // 9
  float smoothingKernel[201];   // addressed through element 100 (the centre)
  int32_t whiteOffsets[6];      // 25, 20, 15, 20, 5, 5: entries 0, 2, 4 by skin-colour group
  int32_t spareLevels[6];       // 0, 0, 0, 255, 255, 255; never read
  float blendFloor;             // 0.25: share of the plain gain result the skin path keeps
  float vibrancyPercent;        // 0.01 percent of counted samples for the dark threshold
  float whitePercent;           // 0.01 percent for the white thresholds
} LMVV8DICTIONARY;

// Centre element of the dictionary's kernel.
inline float* V8KernelCentre(LMVV8DICTIONARY* d) { return d->smoothingKernel + 100; }
inline const float* V8KernelCentre(const LMVV8DICTIONARY* d) { return d->smoothingKernel + 100; }

void s_init_dict(LMVV8DICTIONARY* dict);
void s_make_whit_curv_ia(uint16_t green[256], uint16_t blue[256]);
void s_make_hisp_curv_ia(uint16_t green[256], uint16_t blue[256]);
void s_make_blck_curv_ia(uint16_t green[256], uint16_t blue[256]);
// Writes a normalised symmetric Hann kernel around centre; the caller provides room for
// centre[-span/2 .. max(taps/2, span/2)].
void s_make_symm_hann_filt_1a(int taps, float* centre, int span);
// ln(1 + i / 255) for i = 0..255.
void s_make_locl_cont_refr_curv_1a(float curve[256]);

// Copies a window into a new interleaved (blue, green, red) buffer; null when memory runs out.
LumivoImageData* CloneImage(const LumivoImageData* source, int x0, int y0, int w, int h);
void FreeImageData(LumivoImageData* view);
// width * height values of max(R, G, B) (8-bit samples), rows without gaps; caller frees with free().
uint16_t* s_rgb__to___strn_ia(const LumivoImageData* view);
void SFB_RGB888toUYVY_422(uint8_t* data, int width, int height, int stride, bool bgr);
void ShowHistogram(const float* values, int count, const char* path);
void FreeImageParam(LMVV8PARAM* param);
