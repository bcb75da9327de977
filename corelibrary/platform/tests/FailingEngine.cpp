// A stand-in for libLumivoPro.so whose analysis succeeds and whose apply always fails: shows that
// an engine failure fails the save instead of writing uncorrected pixels.
#include "lumivo/LumivoPro.h"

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

} // extern "C"
