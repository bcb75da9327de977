// Internal exports of the analysis: face-aware exposure and its helpers, the scene-detection
// runner, and the stages of the calculation pipeline.
#pragma once

#include "api/EngineState.h"

extern "C" {
int32_t FaceAwareExposure(const LumivoImageTransfer* image, LVIMAGEPARAM* block, int32_t quick,
                          int32_t skip, EngineHandle* aiHandle, const LMVFaceRect* givenFaces);
LMVFaceRect* CreateFaceList(EngineHandle* aiHandle, LumivoImageTransfer working);
void CalcLocalExposure(const LumivoImageTransfer* image, int32_t x, int32_t y, int32_t w, int32_t h,
                       float shrink, int32_t largest, int32_t values[3], int32_t* modeFlag,
                       float* modeWeight);
float ClipRatio(const LumivoImageTransfer* image, int32_t x, int32_t y, int32_t w, int32_t h,
                float shrink);
int32_t DownSampleLMVImageTransfer(const LumivoImageTransfer* src, LumivoImageTransfer* dst, int32_t target);
int32_t DupLMVImageTransfer(const LumivoImageTransfer* src, LumivoImageTransfer* dst);
void FreeLMVImageTransfer(LumivoImageTransfer* transfer);
void TR_RGB_To_UYVY422(LumivoImageTransfer* image, int32_t lumaOnly);

LMVAIDetection* doSceneDetection(LMVAIDetection* out, ILMVAIEngine* model, const LMVIMAGE* image,
                                 const LMVAIDetection* previous);
void detectCartoonInFaceCrop(LVIMAGEPARAM* block, LumivoImageTransfer* transfer, int32_t threads);
// Reruns only the vibrancy and dynamic-range measurement of an analysis on the same 8-bit
// view, overwriting the block's V8 levels and dictionary; always 0.
int32_t PrecalcLMVV8(const LumivoImageTransfer* transfer, LVIMAGEPARAM* block);
LVIMAGEPARAM* PrecalcLMV(const LumivoImageTransfer* transfer, int32_t options, int32_t tintAnalysis,
                         int32_t faeMode, int32_t clipart, int32_t threads, EngineHandle* aiHandle,
                         const LMVFaceRect* faces);

// The face-mesh detector of the application library, when the process carries one: finds the
// faces of a packed 24-bit blue-first image with the four face engines and writes at most
// `capacity` records; returns the number of faces found, which exceeds `capacity` when some
// were not written. The engine only calls it when it is present.
int32_t lmvFaceMeshDetect(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                          ILMVAIEngine* fdFront, ILMVAIEngine* fdBack, ILMVAIEngine* faceMesh,
                          ILMVAIEngine* faceShape, LMVFaceRect* out, int32_t capacity)
    __attribute__((weak));
}
