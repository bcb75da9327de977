// A stand-in for libLumivoPro.so, bound by the platform like the real engine, that records what the
// apply path asks of it: every analysis with its feature mask, every parameter record handed to
// LMV_Apply, every sharpening with its amount, threshold and radius, and the background-colour
// calls, in one event log that the test's progress callback writes into as well. The test sets the
// answers (analysis status, noise verdicts, sharpness estimate, background colour) through the
// exported record. LMV_Resize and LMV_CropToFill are left out on purpose: the output resize then
// cannot run, as with an older engine library.
#include "RecordingEngine.h"

#include <cstdlib>
#include <cstring>

extern "C" {

LmvRecording lmvRecording;

struct EngineHandle {
    int unused;
};

void lmvRecordNote(const char* text)
{
    const size_t used = std::strlen(lmvRecording.log);
    const size_t room = sizeof lmvRecording.log - used;
    if (room > std::strlen(text) + 1) {
        std::strcat(lmvRecording.log, text);
        std::strcat(lmvRecording.log, " ");
    }
}

void lmvRecordReset()
{
    std::memset(&lmvRecording, 0, sizeof lmvRecording);
    lmvRecording.sharpnessEstimate = 70.0f;
}

EngineHandle* LMV_CreateEngine(void) { return static_cast<EngineHandle*>(std::calloc(1, sizeof(EngineHandle))); }
void LMV_DestroyEngine(EngineHandle* engine) { std::free(engine); }

CorrectionProfile* LMV_Calc(const LMVIMAGE* image, const LMVIMAGE*, EngineHandle*, uint32_t mask, int32_t iso,
                            const char*, CorrectionProfile*, EngineProgressFn, int32_t option, EngineHandle*)
{
    if (lmvRecording.calcCount < kLmvRecordMax) {
        LmvRecordedCalc& c = lmvRecording.calcs[lmvRecording.calcCount];
        c.mask = mask;
        c.option = option;
        c.iso = iso;
        c.width = image ? image->width : 0;
        c.format = image ? image->format : -1;
    }
    ++lmvRecording.calcCount;
    lmvRecordNote("calc");
    CorrectionProfile* profile = static_cast<CorrectionProfile*>(std::calloc(1, sizeof(CorrectionProfile)));
    profile->coreStatus = lmvRecording.coreStatus;
    profile->failedFeatures = lmvRecording.failedFeatures;
    profile->requestedFeatures = int32_t(mask);
    return profile;
}

void LMV_ReleaseProfile(CorrectionProfile* profile) { std::free(profile); }

int32_t LMV_IsNoiseDetected(const CorrectionProfile*, int32_t preset)
{
    return preset == 0 ? lmvRecording.noiseAtLevel0 : lmvRecording.noiseAtLevel5;
}

int32_t LMV_FAEFaceCount(const CorrectionProfile*) { return 0; }
const LMVFaceRect* LMV_EnumFAEFaceRect(const CorrectionProfile*, const LMVFaceRect*) { return nullptr; }

// Records the parameter record and marks the pixels it was shown: the first sample of the first
// pixel grows by one per call, so a test can tell which buffer each pass corrected.
int32_t LMV_Apply(LMVIMAGE* image, EngineHandle*, CorrectionProfile*, LMVPARAM* param, EngineProgressFn, int32_t,
                  BackgroundProfile*)
{
    if (lmvRecording.applyCount < kLmvRecordMax) {
        lmvRecording.applied[lmvRecording.applyCount] = *param;
        lmvRecording.appliedFormats[lmvRecording.applyCount] = image->format;
    }
    ++lmvRecording.applyCount;
    if (param->dp2.bEnabled)
        lmvRecordNote("apply:density");
    else if (param->core.bEnabled)
        lmvRecordNote("apply:core");
    else if (param->nr.bEnabled)
        lmvRecordNote("apply:noise");
    else
        lmvRecordNote("apply:other");
    if (lmvRecording.applyResult != 0)
        return lmvRecording.applyResult;
    if (param->core.bUseAutomaticStrengthSelection)
        param->core.iStrength = lmvRecording.automaticStrength;
    if (image->data)
        image->data[0] = uint8_t(image->data[0] + 1);
    return 0;
}

int32_t LMV_CalcAutoSharpness(const LMVIMAGE*, const CorrectionProfile*, float* amount, float*, float*, uint8_t*)
{
    lmvRecordNote("autosharpness");
    if (amount)
        *amount = lmvRecording.sharpnessEstimate;
    return lmvRecording.autoSharpnessResult;
}

int32_t LMV_Sharpen(LMVIMAGE* image, int32_t amount, int32_t threshold, float radius)
{
    if (lmvRecording.sharpenCount < kLmvRecordMax) {
        LmvRecordedSharpen& s = lmvRecording.sharpens[lmvRecording.sharpenCount];
        s.amount = amount;
        s.threshold = threshold;
        s.radius = radius;
        s.format = image->format;
    }
    ++lmvRecording.sharpenCount;
    lmvRecordNote("sharpen");
    return lmvRecording.sharpenResult;
}

BackgroundProfile* LMV_CreateBGProfile(void)
{
    return static_cast<BackgroundProfile*>(std::calloc(1, sizeof(BackgroundProfile)));
}
void LMV_ReleaseBGProfile(BackgroundProfile* profile) { std::free(profile); }
int32_t LMV_BGSyncCalc(LMVIMAGE*, EngineHandle*, BackgroundProfile*, int32_t)
{
    lmvRecordNote("bgcalc");
    return 0;
}
int32_t LMV_RGBFromBGProfile(const BackgroundProfile*, double* r, double* g, double* b)
{
    *r = lmvRecording.background[0];
    *g = lmvRecording.background[1];
    *b = lmvRecording.background[2];
    return 0;
}
int32_t LMV_BGSyncApply(LMVIMAGE*, const uint8_t*, EngineHandle*, BackgroundProfile*, int32_t, int32_t, double,
                        double, double, double, double, double, int32_t, int32_t)
{
    lmvRecordNote("bgapply");
    return 0;
}

} // extern "C"
