#pragma once
// The record of the recording engine stand-in (RecordingEngine.cpp). Tests reach the library's
// copy through dlsym on the same library file that the platform binds.
#include "lumivo/LumivoPro.h"

#include <cstdint>

extern "C" {

enum { kLmvRecordMax = 16 };

struct LmvRecordedCalc {
    uint32_t mask;
    int32_t option;
    int32_t iso;
    int32_t width;
    int32_t format;
};

struct LmvRecordedSharpen {
    int32_t amount;
    int32_t threshold;
    float radius;
    int32_t format;
};

struct LmvRecording {
    // Answers.
    int32_t coreStatus;        // of every profile LMV_Calc makes
    int32_t failedFeatures;
    int32_t noiseAtLevel0;     // LMV_IsNoiseDetected with preset 0
    int32_t noiseAtLevel5;     // with any other preset
    int32_t applyResult;       // LMV_Apply's return value
    int32_t automaticStrength; // written back by LMV_Apply under automatic strength selection
    float sharpnessEstimate;
    int32_t autoSharpnessResult;
    int32_t sharpenResult;
    double background[3];      // the average colour LMV_RGBFromBGProfile reports
    // Calls.
    int32_t calcCount;
    LmvRecordedCalc calcs[kLmvRecordMax];
    int32_t applyCount;
    LMVPARAM applied[kLmvRecordMax];
    int32_t appliedFormats[kLmvRecordMax];
    int32_t sharpenCount;
    LmvRecordedSharpen sharpens[kLmvRecordMax];
    char log[4096];            // event names in call order, each followed by a space
};

// Clears the record; the sharpness estimate starts at 70.
typedef void (*LmvRecordResetFn)();
// Appends an event to the log (the tests' progress callbacks use it too).
typedef void (*LmvRecordNoteFn)(const char* text);

} // extern "C"
