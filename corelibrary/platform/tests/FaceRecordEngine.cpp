// A stand-in for libLumivoPro.so whose analysis finds a fixed set of faces: their blink and smile
// scores sit on and around the 50 % boundary, with blend shapes that would round the other way,
// so a test can see which of the two the face list is read from.
#include "lumivo/LumivoPro.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct Face {
    int32_t blink, smile;
    float blinkShapes[2], smileShapes[2];
    bool withShapes;
};

// The whole-percent scores are what the face finder made of the shapes beside them: 0.51 and
// 0.505 give 51 and 50, and their mean 50 (whole percent), not the 50.75 of the floats.
const Face kFaces[] = {
    {50, 50, {0.51f, 0.505f}, {0.51f, 0.505f}, true},
    {51, 51, {0.51f, 0.51f}, {0.51f, 0.51f}, true},
    {90, 10, {0.0f, 0.0f}, {0.0f, 0.0f}, false}, // scores without blend shapes
    {10, 90, {0.9f, 0.9f}, {0.1f, 0.1f}, true},
};
constexpr int kFaceCount = sizeof kFaces / sizeof kFaces[0];

LMVFaceRect g_list[kFaceCount];

} // namespace

extern "C" {

struct EngineHandle {
    int unused;
};

EngineHandle* LMV_CreateEngine(void) { return static_cast<EngineHandle*>(std::calloc(1, sizeof(EngineHandle))); }
void LMV_DestroyEngine(EngineHandle* engine) { std::free(engine); }

CorrectionProfile* LMV_Calc(const LMVIMAGE* image, const LMVIMAGE*, EngineHandle*, uint32_t, int32_t, const char*,
                            CorrectionProfile*, EngineProgressFn, int32_t, EngineHandle*)
{
    for (int i = 0; i < kFaceCount; ++i) {
        LMVFaceRect& f = g_list[i];
        f = LMVFaceRect{};
        f.x = 10 * i;
        f.y = 5;
        f.width = f.height = 8;
        f.analysedWidth = image->width;
        f.analysedHeight = image->height;
        f.blink = kFaces[i].blink;
        f.smile = kFaces[i].smile;
        if (kFaces[i].withShapes) {
            f.blendShapeCount = 52;
            f.blendShapes[9] = kFaces[i].blinkShapes[0];
            f.blendShapes[10] = kFaces[i].blinkShapes[1];
            f.blendShapes[44] = kFaces[i].smileShapes[0];
            f.blendShapes[45] = kFaces[i].smileShapes[1];
        }
        f.next = i + 1 < kFaceCount ? &g_list[i + 1] : nullptr;
    }
    return static_cast<CorrectionProfile*>(std::calloc(1, sizeof(CorrectionProfile)));
}

void LMV_ReleaseProfile(CorrectionProfile* profile) { std::free(profile); }

int32_t LMV_FAEFaceCount(const CorrectionProfile* profile) { return profile ? kFaceCount : 0; }

const LMVFaceRect* LMV_EnumFAEFaceRect(const CorrectionProfile* profile, const LMVFaceRect* previous)
{
    if (!profile)
        return nullptr;
    return previous ? previous->next : &g_list[0];
}

} // extern "C"
