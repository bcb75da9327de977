/* A plain C caller of the engine: opens libLumivoPro.so by file name, binds the correction path by
 * name as the worker's platform layer does, and corrects a real photograph in 8 and 16 bits. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <turbojpeg.h>

#include "lumivo/LumivoPro.h"

typedef EngineHandle* (*CreateFn)(void);
typedef void (*SetParamFn)(LMVPARAM*, int32_t);
typedef CorrectionProfile* (*CalcFn)(const LMVIMAGE*, const LMVIMAGE*, EngineHandle*, uint32_t, int32_t,
                                     const char*, CorrectionProfile*, EngineProgressFn, int32_t, EngineHandle*);
typedef int32_t (*ApplyFn)(LMVIMAGE*, EngineHandle*, CorrectionProfile*, LMVPARAM*, EngineProgressFn, int32_t,
                           BackgroundProfile*);
typedef void (*ReleaseFn)(CorrectionProfile*);
typedef void (*DestroyFn)(EngineHandle*);
typedef int32_t (*AutoCorrectFn)(LMVIMAGE*, const LMVIMAGE*, LMVPARAM*, int32_t, const char*, int32_t,
                                 EngineProgressFn, EngineHandle*, int32_t);

static int failures = 0;
#define CHECK(cond, what)                                  \
  do {                                                     \
    if (!(cond)) {                                         \
      fprintf(stderr, "FAILED: %s (%s)\n", what, #cond);   \
      ++failures;                                          \
    }                                                      \
  } while (0)

static unsigned char* decode(const char* path, int* w, int* h) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* jpeg = (unsigned char*)malloc((size_t)size);
  if (fread(jpeg, 1, (size_t)size, f) != (size_t)size) size = 0;
  fclose(f);
  tjhandle tj = tjInitDecompress();
  int sub = 0, cs = 0;
  unsigned char* rgb = NULL;
  if (size > 0 && tjDecompressHeader3(tj, jpeg, (unsigned long)size, w, h, &sub, &cs) == 0) {
    rgb = (unsigned char*)malloc((size_t)(*w) * (*h) * 3);
    if (tjDecompress2(tj, jpeg, (unsigned long)size, rgb, *w, 0, *h, TJPF_RGB, 0) != 0) {
      free(rgb);
      rgb = NULL;
    }
  }
  tjDestroy(tj);
  free(jpeg);
  return rgb;
}

static double meanAbsDifference(const unsigned char* a, const unsigned char* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += abs((int)a[i] - (int)b[i]);
  return sum / (double)n;
}

int main(void) {
  void* lib = dlopen(LUMIVO_LIB_DIR "/libLumivoPro.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "cannot open the engine: %s\n", dlerror());
    return 1;
  }
  CreateFn create = (CreateFn)dlsym(lib, "LMV_CreateEngine");
  SetParamFn setParam = (SetParamFn)dlsym(lib, "LMV_SetParam");
  CalcFn calc = (CalcFn)dlsym(lib, "LMV_Calc");
  ApplyFn apply = (ApplyFn)dlsym(lib, "LMV_Apply");
  ReleaseFn release = (ReleaseFn)dlsym(lib, "LMV_ReleaseProfile");
  DestroyFn destroy = (DestroyFn)dlsym(lib, "LMV_DestroyEngine");
  AutoCorrectFn autoCorrect = (AutoCorrectFn)dlsym(lib, "LMV_AutoCorrect");
  if (!create || !setParam || !calc || !apply || !release || !destroy || !autoCorrect) {
    fprintf(stderr, "an engine function is missing\n");
    return 1;
  }
  int w = 0, h = 0;
  unsigned char* rgb = decode(LUMIVO_TESTDATA_DIR "/photos/coffee.jpg", &w, &h);
  if (!rgb) {
    fprintf(stderr, "cannot decode the photograph\n");
    return 1;
  }
  const size_t n = (size_t)w * h * 3;
  EngineHandle* engine = create();
  CHECK(engine != NULL, "engine created");

  /* 8-bit RGB */
  unsigned char* pixels = (unsigned char*)malloc(n);
  memcpy(pixels, rgb, n);
  LMVIMAGE image8 = {w, h, w * 3, LMV_PIXEL_RGB24, pixels};
  LMVPARAM param;
  setParam(&param, 2);
  CorrectionProfile* profile = calc(&image8, NULL, engine, LMV_CALC_CORE | LMV_CALC_NOISE, -1, NULL, NULL, NULL, 0, NULL);
  CHECK(profile != NULL, "8-bit profile");
  if (profile) {
    CHECK(profile->coreStatus == 0, "8-bit core analysed");
    CHECK((profile->failedFeatures & 1) == 0, "8-bit core did not fail");
    const int32_t result = apply(&image8, engine, profile, &param, NULL, 100, NULL);
    CHECK(result >= 0, "8-bit apply succeeded");
    CHECK(((result >> 8) & 0xFF) == 0, "8-bit core byte clear");
    CHECK(param.core.bUseAutomaticStrengthSelection == 1, "caller's automatic switch kept");
    CHECK(param.core.iStrength >= 0 && param.core.iStrength <= 150, "automatic strength written back");
    const double change = meanAbsDifference(rgb, pixels, n);
    printf("8-bit: strength %d, mean change %.2f\n", param.core.iStrength, change);
    CHECK(change > 0.5, "8-bit image corrected");
    release(profile);
  }

  /* 16-bit RGB: the same photograph widened to 16 bits */
  uint16_t* wide = (uint16_t*)malloc(n * 2);
  for (size_t i = 0; i < n; ++i) wide[i] = (uint16_t)(rgb[i] * 257);
  LMVIMAGE image16 = {w, h, w * 6, LMV_PIXEL_RGB48, (uint8_t*)wide};
  setParam(&param, 2);
  profile = calc(&image16, NULL, engine, LMV_CALC_CORE, -1, NULL, NULL, NULL, 0, NULL);
  CHECK(profile != NULL, "16-bit profile");
  if (profile) {
    CHECK(profile->coreStatus == 0, "16-bit core analysed");
    const int32_t result = apply(&image16, engine, profile, &param, NULL, 100, NULL);
    CHECK(result >= 0, "16-bit apply succeeded");
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += abs((int)(wide[i] >> 8) - (int)pixels[i]);
    const double vs8 = sum / (double)n;
    size_t changed = 0;
    for (size_t i = 0; i < n; ++i) changed += wide[i] != (uint16_t)(rgb[i] * 257);
    printf("16-bit: %zu of %zu samples changed, mean distance to the 8-bit result %.2f\n", changed, n, vs8);
    CHECK(changed > n / 10, "16-bit image corrected");
    CHECK(vs8 < 6.0, "16-bit result close to the 8-bit result");
    release(profile);
  }

  /* Too small for any analysis: the status word says so and nothing changes. */
  unsigned char tiny[20 * 20 * 3];
  for (size_t i = 0; i < sizeof tiny; ++i) tiny[i] = (unsigned char)(i * 7);
  unsigned char before[sizeof tiny];
  memcpy(before, tiny, sizeof tiny);
  LMVIMAGE small = {20, 20, 60, LMV_PIXEL_RGB24, tiny};
  setParam(&param, 2);
  const int32_t word = autoCorrect(&small, NULL, &param, -1, NULL, 0, NULL, NULL, 0);
  CHECK(word == 0x07040603, "20 x 20 status word");
  CHECK(memcmp(before, tiny, sizeof tiny) == 0, "20 x 20 image untouched");

  destroy(engine);
  free(wide);
  free(pixels);
  free(rgb);
  dlclose(lib);
  if (failures) return 1;
  printf("all checks passed\n");
  return 0;
}
