/*
 * LumivoPro.h - the exported C interface of the correction engine libLumivoPro.
 *
 * Plain C. Callers either link the library or open it at run time and bind the functions by name,
 * so every name below is part of the binary contract: never rename one. Results are integers:
 * 0 or a positive status word on success, a negative EngineError on failure.
 *
 * Ownership: engine handles, profiles, background profiles and face lists are made by the engine
 * and released through its release and destroy functions; images (LMVIMAGE) and their pixels
 * always belong to the caller.
 */
#ifndef LUMIVO_LUMIVOPRO_H
#define LUMIVO_LUMIVOPRO_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "lumivo/lmv_image.h"
#include "lumivo/lmv_param.h"

#ifdef __cplusplus
extern "C" {
#endif

/* EngineError: negative results of the engine calls. */
enum {
    LMV_ERR_NO_PROFILE = -1,     /* no profile or no analysis block where one is needed */
    LMV_ERR_NO_ENGINE = -2,      /* no engine, or a worker thread could not be started */
    LMV_ERR_CANCELLED = -3,      /* cancelled by the progress callback (LMV_FillBGMask: bad options) */
    LMV_ERR_NULL_IMAGE = -4,
    LMV_ERR_BAD_FORMAT = -5,     /* unsupported pixel format or unusable size */
    LMV_ERR_NO_SCENE_PRESET = -8,
    LMV_ERR_PRESET_GROUP = -9,   /* a preset file holds a preset group */
    LMV_ERR_SCENE_MODEL = -10,   /* scene presets whose group has no matching scene model */
    LMV_ERR_NO_AUTO_VALUES = -13 /* automatic values asked for that the profile was not analysed for */
};
typedef int32_t EngineError;

/* CalcFeature bits of LMV_Calc. */
enum {
    LMV_CALC_CORE = 0x1,
    LMV_CALC_NOISE = 0x2,
    LMV_CALC_FACE_BEAUTIFICATION = 0x4,
    LMV_CALC_RED_EYE = 0x8,
    LMV_CALC_NO_TINT = 0x10,
    LMV_CALC_NO_FAE = 0x20,
    LMV_CALC_QUICK_FAE = 0x40,
    LMV_CALC_CLIPART = 0x80,
    LMV_CALC_AUTO_SHARPNESS = 0x100,
    LMV_CALC_SCENE = 0x200,
    LMV_CALC_COMPOSITE = 0x400,
    LMV_CALC_SKINTONE = 0x800,
    LMV_CALC_AICOLOR = 0x1000
};
typedef uint32_t CalcFeature;

/* Analysis option bits of LMV_Calc. */
enum { LMV_OPTION_REFUSE_FLAT = 0x1, LMV_OPTION_REFUSE_CLIPART = 0x2 };

/* A non-zero return cancels the running call. */
typedef int32_t (*EngineProgressFn)(int32_t percent);

typedef struct EngineHandle EngineHandle;
struct EngineState;
typedef struct DOCREBLOCK DOCREBLOCK;
typedef struct LVIMAGEPARAM LVIMAGEPARAM;
typedef struct LMVNBLOCK LMVNBLOCK;
typedef struct LumivoImageTransfer LumivoImageTransfer;
typedef struct LUMIVOIMAGEBLOB LUMIVOIMAGEBLOB;
typedef struct _tagLMVPRESET _tagLMVPRESET;

/* Per-image profile made by LMV_Calc, released by LMV_ReleaseProfile. */
typedef struct CorrectionProfile {
    LVIMAGEPARAM* imageParam;  /* core analysis block with faces, scene and AI results */
    LMVNBLOCK* noiseBlock;
    DOCREBLOCK* redEyeBlock;
    void* reserved;            /* kept null */
    int32_t* analysedSize;     /* width, height of the image the core analysis ran on */
    int32_t coreStatus;        /* FeatureStatus values */
    int32_t noiseStatus;
    int32_t faceStatus;
    int32_t redEyeStatus;
    int32_t failedFeatures;    /* 1 core, 2 noise, 4 face beautification, 8 red eye */
    int32_t requestedFeatures; /* CalcFeature masks of every analysis into this profile, OR-ed */
} CorrectionProfile;

/* One face of the engine's face list (the face-mesh detector's record); linked through `next`. */
typedef struct LMVFaceRect {
    int32_t x, y, width, height;          /* face box, pixels of the analysed image */
    int32_t leftEyeBox[4];
    int32_t rightEyeBox[4];
    int32_t mouthBox[4];
    int32_t leftEyeCenter[2];             /* with rightEyeCenter: the 16 bytes of eye data */
    int32_t rightEyeCenter[2];
    int32_t rollAngle;                    /* whole degrees */
    int32_t blink;
    int32_t blinkLeft;                    /* percent */
    int32_t blinkRight;
    int32_t reserved1;
    int32_t score;                        /* detection score, percent */
    int32_t smile;                        /* percent */
    int32_t faeConservative;              /* face-aware exposure strengths of this face */
    int32_t faeModerate;
    int32_t faeAggressive;
    int32_t reserved2;
    int32_t analysedWidth;                /* size of the image the face was found in */
    int32_t analysedHeight;
    int32_t skinType;
    int32_t landmarkCount;                /* 478 when landmarks were copied */
    float landmarks[478 * 3];             /* normalised x, y, z */
    int32_t blendShapeCount;              /* 52 when blend shapes were copied */
    float blendShapes[52];
    struct LMVFaceRect* next;
} LMVFaceRect;

/* Output of LMV_GetFaceInfo. */
typedef struct FaceInfo {
    int32_t eyes[4];  /* left eye centre x, y, right eye centre x, y */
    int32_t x, y, width, height;
} FaceInfo;

/* Output of LMV_GetSceneDescription. */
typedef struct SceneDescription {
    char name[250];
    int32_t uid;
} SceneDescription;

/* Background colour accumulator. */
typedef struct BackgroundProfile {
    double sumRed;
    double sumGreen;
    double sumBlue;
    int32_t imageCount;
} BackgroundProfile;

/* Options of LMV_FillBGMask. Areas are in ten-thousandths of the image's pixel count. */
typedef struct BGMaskOptions {
    int32_t version;  /* must be 7 */
    bool fillHoles;
    bool removeSmallObjects;
    int32_t smallObjectArea;
    bool removeSmallHoles;
    int32_t smallHoleArea;
    int32_t connectivity;
} BGMaskOptions;

/* Dynamic tone-curve data exchanged by LMV_SetAiCorrectionsDetection / LMV_GetAiCorrectionDetection. */
typedef struct AiCorrectionDetection {
    int32_t curves[54];          /* bytes 0..215 */
    int32_t grid[16 * 16 * 54];  /* bytes 216..55511 */
    int32_t map[16 * 16];        /* bytes 55512..56535 */
} AiCorrectionDetection;

/* ---- Engine handle, profile, version (frame of the library) ---- */
EngineHandle* LMV_CreateEngine(void);
void LMV_DestroyEngine(EngineHandle* engine);
void LMV_SetSingleThreadedEngine(EngineHandle* engine, bool single);
void LMV_ReleaseProfile(CorrectionProfile* profile);
void ReleaseLMVBlock(LVIMAGEPARAM* block);
CorrectionProfile* createDummyProfile(void);
void LMV_GetVersion(char* buffer, uint32_t* length, int32_t keyed);
LMVPIXELFORMAT getFormatFromProperties(int32_t sixteenBit, int32_t bgrOrder, int32_t hasAlpha);
void getPropertiesFromFormat(int32_t format, int32_t* sixteenBit, int32_t* bgrOrder, int32_t* hasAlpha);
int32_t NeedTintCorrection(int32_t* tintVerdicts, int32_t mode);
int32_t myCallBack(int32_t percent);

LUMIVOIMAGEBLOB* _AllocImageBlob(const LumivoImageTransfer* transfer);
void _FreeImageBlob(LUMIVOIMAGEBLOB* blob);
void _FreeImageParam(LVIMAGEPARAM* block);
void _SetFilterRecord(void* record);
void _CopyTintParam(LVIMAGEPARAM* destination, const LVIMAGEPARAM* source);
LVIMAGEPARAM* _CalcImageBlobParam(LUMIVOIMAGEBLOB* blob, int32_t threads, EngineProgressFn progress,
                                  void* context);
int32_t _ApplyImageParamMT(LumivoImageTransfer* transfer, LVIMAGEPARAM* block, float scale,
                           int32_t tintOn, int32_t tintMode, float tintScale, int32_t vibrancyOn,
                           int32_t vibrancyLevel, int32_t autoStrength, int32_t aggressiveness,
                           int32_t maxStrength, int32_t* strength, int32_t contrastOn,
                           float contrastAmount, int32_t contrastMode, int32_t blackEnhancement,
                           int32_t biasCurve, float biasScale, int32_t highlightAmount,
                           int32_t highlightOn, int32_t blendForce, float sharpenScale,
                           int32_t skinOn, int32_t skinVersion, float skinStrength, int32_t dcfOn,
                           int32_t dcfMode, float dcfStrength, int32_t lightDiffusionOn,
                           float lightDiffusionStrength, int32_t dynamicRangeOn,
                           int32_t threadCount, int32_t minStrength, int32_t useFae);

DOCREBLOCK* PrecalcRedEye(int32_t width, int32_t height, int32_t stride, int32_t channelOrder,
                          uint8_t* pixels, int32_t width2, int32_t height2, int32_t stride2,
                          uint8_t* pixels2, int32_t redEyeFormat);
int32_t RemoveRedEye(void);
void ReleaseDOCREBLOCK(DOCREBLOCK* block);

void LMV_TrackSave(void);
void LMV_SetParamPrePostProcess(void);
void LMV_SetAddonPath(void);
void LMV_LoadAddonLooks(void);
int32_t LMV_GetLooks3DLut(void);
void LMV_ReleaseAddonPath(void);
int32_t LMV_HasFaceBeautification(void);
void LMV_SetRetouchingDetection(void);
void LMV_GetRetouchingDetection(void);

/* ---- Parameter record, built-in presets, strength ---- */
void LMV_SetParam(LMVPARAM* param, int32_t preset);
float uber(int32_t value, float current, float minimum, float maximum);
void LMV_ApplyStrengthToParam(LMVPARAM* param, int32_t strength);
void ReadPresets(const _tagLMVPRESET* preset, LMVPARAM* param);
int32_t LMV_ReadPresets(LMVPARAM* param, const char* path);
int32_t LMV_ReadPresetsFromStream(LMVPARAM* param, const char* xmlText);
void LMV_GetRecommendedParam(const CorrectionProfile* profile, LMVCOREPARAM* out,
                             const LMVCOREPARAM* in);

/* ---- Preset XML import (lists released with ReleaseLMVPRESET) ---- */
_tagLMVPRESET* ImportPresetFromFile(char* path, int* error);
_tagLMVPRESET* ImportPresetFromStream(const char* text, int* error);
_tagLMVPRESET* AllocLMVPRESET(void);
void ReleaseLMVPRESET(_tagLMVPRESET* list);

/* ---- Analysis ---- */
CorrectionProfile* LMV_Calc(const LMVIMAGE* image, const LMVIMAGE* downscaled, EngineHandle* engine,
                            uint32_t mask, int32_t iso, const char* cameraModel,
                            CorrectionProfile* profile, EngineProgressFn progress, int32_t option,
                            EngineHandle* aiHandle);
CorrectionProfile* Calc(const LMVIMAGE* image, const LMVIMAGE* downscaled, EngineHandle* engine,
                        uint32_t mask, int32_t iso, const char* cameraModel,
                        CorrectionProfile* profile, EngineProgressFn progress, int32_t option,
                        EngineHandle* aiHandle, int32_t noisePreset, const LMVFaceRect* givenFaces);

/* ---- Apply ---- */
int32_t LMV_Apply(LMVIMAGE* image, EngineHandle* engine, CorrectionProfile* profile, LMVPARAM* param,
                  EngineProgressFn progress, int32_t reserved, BackgroundProfile* background);
int32_t Apply(LMVIMAGE* image, EngineHandle* engine, CorrectionProfile* profile, LMVPARAM* param,
              EngineProgressFn progress);
int32_t LMV_FillAiAutoValues(LMVPARAM* param, const CorrectionProfile* profile);
int32_t ApplySingleLayer(LMVIMAGE* image, EngineHandle* engine, CorrectionProfile* profile,
                         LMVPARAM* layer, EngineProgressFn progress, int32_t noisePresetMode,
                         int32_t opacity, int32_t layerIndex, int32_t layerCount);
int32_t fillHSLLutsInRange(int32_t* hue, int32_t* saturation, int32_t* lightness, uint8_t* touched,
                           int32_t r, int32_t a, int32_t m, int32_t p, int32_t H, int32_t S,
                           int32_t L);
int32_t toRange(int32_t lo, int32_t hi, double value);
void applySelectiveColor(LMVIMAGE* image, const LMVCOREPARAM* core);
void fillSelectiveColorPredefined(SELECTIVECOLOR* block, int32_t value, int32_t kind);
int32_t LMV_AutoCorrect(LMVIMAGE* image, const LMVIMAGE* downscaled, LMVPARAM* param, int32_t iso,
                        const char* cameraModel, int32_t quickFae, EngineProgressFn progress,
                        EngineHandle* aiHandle, int32_t useScenePreset);
int32_t LMV_AutoCorrectPreset(LMVIMAGE* image, const LMVIMAGE* downscaled, int32_t preset,
                              int32_t iso, const char* cameraModel, int32_t quickFae,
                              EngineProgressFn progress, EngineHandle* aiHandle);

/* ---- Faces and profile queries ---- */
int32_t LMV_FAEFaceCount(const CorrectionProfile* profile);
int32_t LMV_FBFaceCount(const CorrectionProfile* profile);
const LMVFaceRect* LMV_EnumFAEFaceRect(const CorrectionProfile* profile, const LMVFaceRect* previous);
int32_t LMV_GetFaceInfo(const CorrectionProfile* profile, FaceInfo* out, int32_t index);
int32_t LMV_AbnormalTintDetected(const CorrectionProfile* profile, int32_t mode);
int32_t LMV_IsNoiseDetected(const CorrectionProfile* profile, int32_t noisePreset);
LMVFaceRect* CreateFaceListCopy(const LMVFaceRect* list);
void FreeFaceInfoList(LMVFaceRect* list);
int32_t SmartFaceExposure2(int32_t t, int32_t s, int32_t lo, double F, double C);
void ensureRoiFit(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t imageWidth,
                  int32_t imageHeight);
int32_t s_vfsp_dual_cor11_univ_1a(float* out1, float* out2, int32_t knee, int32_t mode,
                                  int32_t strength, int32_t divisor, float blend, float slope);
double CalcWeightedAvg(const uint64_t* histogram, int32_t count, uint64_t* total);

/* ---- Scene detection and AI engines (engines are ILMVAIEngine objects, passed as void*) ---- */
void LMV_SetAIEngines(EngineHandle* engine, void* aicolor, void* fdFront, void* fdBack,
                      void* faceMesh, void* faceShape, EngineHandle* dynamicSource);
uint32_t LMV_LoadAIEngine(EngineHandle* engine, uint32_t flags, const char* folder);
int32_t LMV_LoadAIEngineNative(EngineHandle* engine, uint32_t flags, void* dynamicManager,
                               int32_t dynamicSize, void* sceneManager, int32_t sceneSize,
                               void* aicolorManager, int32_t aicolorSize, void* fdFrontManager,
                               void* fdBackManager, void* faceMeshManager, void* faceShapeManager,
                               int32_t faceSize);
bool loadSDEngine(EngineHandle* engine, int32_t id);
bool loadSDEngineSkintone(EngineHandle* engine, int32_t id);
int32_t loadScenePresetsFromStreamOrFile(EngineHandle* engine, const char* path, const char* text,
                                         int32_t length, int32_t id, int32_t* groupId);
int32_t LMV_LoadScenePresets(EngineHandle* engine, const char* path, int32_t id, int32_t* groupId);
int32_t LMV_LoadScenePresetsFromStream(EngineHandle* engine, const char* text, int32_t length,
                                       int32_t id, int32_t* groupId);
int32_t LMV_ReadScenePreset(LMVPARAM* param, EngineHandle* engine, int32_t key);
int32_t LMV_GetSceneDetectionEngineInfo(EngineHandle* engine, int32_t* modelId, int32_t* keys,
                                        int32_t* count);
bool LMV_GetSceneDescription(EngineHandle* engine, int32_t index, SceneDescription* out);
int32_t LMV_GetScene(const CorrectionProfile* profile, int32_t* confidenceWord);
void LMV_GetLastSceneProperties(EngineHandle* engine, int32_t* sceneClass, int32_t* confidence);
int32_t LMV_DetectCompositeImage(const LMVIMAGE* image, EngineHandle* aiHandle);
void LMV_GetSkintoneAicolorDetection(const CorrectionProfile* profile, int32_t* skinType,
                                     int32_t* deltaR, int32_t* deltaB);
void LMV_SetSkintoneAicolorDetection(CorrectionProfile* profile, int32_t skinType, int32_t deltaR,
                                     int32_t deltaB);
int32_t LMV_GetSkintoneType(const CorrectionProfile* profile);
const char* LMV_GetAutoSkintoneParameters(int32_t type, int32_t* lutStrength,
                                          int32_t* exposureStrength);
const char* getAutoSkintoneParameters(int32_t type, int32_t* lutStrength,
                                      int32_t* exposureStrength);
void LMV_GetCartoonDetectionDescriptors(const CorrectionProfile* profile, float* descriptors,
                                        int32_t* size, float* score1, float* score2,
                                        int32_t* fewLevels, int32_t* valid);

extern const char* const kModelNameSceneUniversal;
extern const char* const kModelNameSceneSchoolAndSports;
extern const char* const kModelNameScenePattern;
extern const char* const kModelNameSkintonePattern;
extern const char* const kModelNameDynamic;
extern const char* const kModelNameComposite;
extern const char* const kModelNameSkinsegm;
extern const char* const kModelNameAicolor;
extern const char* const kModelNameFDFront;
extern const char* const kModelNameFDBack;
extern const char* const kModelNameFaceMesh;
extern const char* const kModelNameFaceShape;

/* ---- AI corrections, dynamic precalculation, helpers ---- */
int32_t LMV_FillImageForAiDetection(LMVIMAGE* dst, const LMVIMAGE* src, int32_t resize,
                                    int32_t square, int32_t size);
bool LMV_GetImageForAiCorrections(LMVIMAGE* preview, const LMVIMAGE* image,
                                  CorrectionProfile* profile, const LMVPARAM* param, int32_t enable,
                                  int32_t size, int32_t square);
int32_t LMV_NeedsAiCorrectionsRecalc(void);
void LMV_SetAiCorrectionsDetection(CorrectionProfile* profile, const LMVPARAM* param,
                                   const AiCorrectionDetection* detection);
void LMV_GetAiCorrectionDetection(const CorrectionProfile* profile, AiCorrectionDetection* out);
int32_t LMV_PrecalcAiCorrections(EngineHandle* engine, const LMVIMAGE* image,
                                 CorrectionProfile* profile);
void allocDynamic(int32_t** curves, int32_t** grid, int32_t** map);
void freeDynamic(int32_t** curves, int32_t** grid, int32_t** map);
void copyDynamicCache(CorrectionProfile* profile, const LMVPARAM* param);
void precalcDynamic(struct EngineState* state, const LMVIMAGE* image, int32_t** curves, int32_t** grid,
                    int32_t** map);
bool compareGuid(const char* a, const char* b);
void copyGuid(char* dst, const char* src);
int32_t ARGB2ABGR(LMVIMAGE* image);
int32_t ABGR2ARGB(LMVIMAGE* image);

/* ---- Background colour synchronisation and mask ---- */
BackgroundProfile* LMV_CreateBGProfile(void);
void LMV_ReleaseBGProfile(BackgroundProfile* profile);
void LMV_ResetBGProfile(BackgroundProfile* profile);
void LMV_CombineBGProfile(BackgroundProfile* target, const BackgroundProfile* source);
void LMV_ScaleBGProfile(BackgroundProfile* profile, double factorRed, double factorGreen,
                        double factorBlue);
int32_t LMV_RGBFromBGProfile(const BackgroundProfile* profile, double* red, double* green,
                             double* blue);
int32_t LMV_BGSyncCalc(LMVIMAGE* image, EngineHandle* engine, BackgroundProfile* profile,
                       int32_t unused);
int32_t LMV_BGSyncApply(LMVIMAGE* image, const uint8_t* mask, EngineHandle* engine,
                        BackgroundProfile* profile, int32_t percent, int32_t tolerance,
                        double targetRed, double targetGreen, double targetBlue,
                        double currentRed, double currentGreen, double currentBlue,
                        int32_t maskStrength, int32_t outsideStrength);
int32_t LMV_FillBGMask(LMVIMAGE* image, const void* unused, const CorrectionProfile* profile,
                       uint8_t* mask, const BGMaskOptions* options);
int32_t FindBGColor(LMVIMAGE* image, int32_t unused, int32_t threads, LMVFaceRect* faces,
                    int32_t releaseFaces);
int32_t CalcAverageColor(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                         int32_t width, int32_t rows, int32_t bytesPerPixel, float border,
                         int32_t stride, int32_t threads);

/* ---- Resize, sharpen, orientation, crop-to-fill ---- */
int32_t LMV_Resize(const LMVIMAGE* source, LMVIMAGE* destination);
/* Turns an 8-bit image of format 0, 1 or 2 about its centre by angle degrees (meant for -45..45,
 * counter-clockwise on screen for a positive angle) with three shears, into a new buffer of the
 * turned size that the caller frees with free(); fill is one pixel for the uncovered corners, or
 * null for black. False, with the destination untouched, when no buffer can be allocated. */
bool Rotate45(const LMVIMAGE* source, LMVIMAGE* destination, double angle, const void* fill);
int32_t LMV_Sharpen(LMVIMAGE* image, int32_t amount, int32_t threshold, float radius);
int32_t LMV_TransposeExif(LMVIMAGE* image, int32_t orientation);
void LMV_CropToFill(const LMVIMAGE* source, LMVIMAGE* destination, int32_t* width, int32_t* height);
void calcMedianColor(const LMVIMAGE* image, float* red, float* green, float* blue);
int32_t LMVImageToLVIT8(const LMVIMAGE* image, LumivoImageTransfer* view);

/* ---- Automatic sharpness ---- */
int32_t LMV_CalcAutoSharpness(const LMVIMAGE* image, const CorrectionProfile* profile, float* amount,
                              float* edgeMetric, float* contrast, uint8_t* greyPlane);
void CalcAutoSharpness(const LMVIMAGE* image, float* amount, float* edgeMetric, float* contrast,
                       uint8_t* greyPlane);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LUMIVO_LUMIVOPRO_H */
