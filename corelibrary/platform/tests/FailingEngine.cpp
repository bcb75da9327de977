// A stand-in for libLumivoPro.so whose analysis succeeds and whose apply always fails: shows that
// an engine failure fails the save instead of writing uncorrected pixels. Its background-mask
// functions record their calls and can be made to fail, which shows how the mask cache treats an
// engine failure and which mask reaches the background step.
#include "lumivo/LumivoPro.h"

#include <cstdint>
#include <cstdlib>

extern "C" {

struct EngineHandle {
    int unused;
};

EngineHandle* LMV_CreateEngine(void) { return static_cast<EngineHandle*>(std::calloc(1, sizeof(EngineHandle))); }
void LMV_DestroyEngine(EngineHandle* engine) { std::free(engine); }

CorrectionProfile* LMV_Calc(const LMVIMAGE*, const LMVIMAGE*, EngineHandle*, uint32_t, int32_t, const char*,
                            CorrectionProfile*, EngineProgressFn, int32_t, EngineHandle*)
{
    return static_cast<CorrectionProfile*>(std::calloc(1, sizeof(CorrectionProfile)));
}

void LMV_ReleaseProfile(CorrectionProfile* profile) { std::free(profile); }

int32_t LMV_Apply(LMVIMAGE*, EngineHandle*, CorrectionProfile*, LMVPARAM*, EngineProgressFn, int32_t,
                  BackgroundProfile*)
{
    return LMV_ERR_BAD_FORMAT;
}

// What the background-mask functions saw; the tests read and set these through dlsym.
int lmvTestFillCalls = 0;        // LMV_FillBGMask calls so far
int lmvTestFillFailures = 0;     // the next calls that fail
int lmvTestFillWidth = 0;        // width of the last image a mask was computed for
const uint8_t* lmvTestAppliedMask = nullptr; // mask handed to the last LMV_BGSyncApply

// A mask that records the image size in every pixel: byte i is (x + y) % 256.
int32_t LMV_FillBGMask(LMVIMAGE* image, const void*, const CorrectionProfile*, uint8_t* mask,
                       const BGMaskOptions*)
{
    ++lmvTestFillCalls;
    if (!image || !mask)
        return LMV_ERR_NULL_IMAGE;
    lmvTestFillWidth = image->width;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            mask[y * image->width + x] = uint8_t((x + y) % 256);
    if (lmvTestFillFailures > 0) {
        --lmvTestFillFailures;
        return LMV_ERR_BAD_FORMAT; // after writing part of the mask, as a failing engine may
    }
    return 0;
}

BackgroundProfile* LMV_CreateBGProfile(void) { return static_cast<BackgroundProfile*>(std::calloc(1, 64)); }
void LMV_ReleaseBGProfile(BackgroundProfile* profile) { std::free(profile); }
int32_t LMV_BGSyncCalc(LMVIMAGE*, EngineHandle*, BackgroundProfile*, int32_t) { return 0; }
int32_t LMV_RGBFromBGProfile(const BackgroundProfile*, double* r, double* g, double* b)
{
    *r = *g = *b = 128.0;
    return 0;
}
int32_t LMV_BGSyncApply(LMVIMAGE*, const uint8_t* mask, EngineHandle*, BackgroundProfile*, int32_t, int32_t, double,
                        double, double, double, double, double, int32_t, int32_t)
{
    lmvTestAppliedMask = mask;
    return 0;
}

} // extern "C"
