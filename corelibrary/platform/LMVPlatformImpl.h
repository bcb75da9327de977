#pragma once
// The platform object behind ILMVPlatform. It binds the correction engine and the red-eye library
// by file name from its library folder, owns one engine handle, borrows the AI engines it is
// given, keeps the face-mesh detection, serialises loading, processing, applying and release
// behind one processing lock, and forwards image work to its image store (LMVPlatformMac).

#include "RedEye.h"
#include "lumivo/LumivoPro.h"
#include "platform/ILMVPlatform.h"

#include <mutex>
#include <string>
#include <vector>

class DetectionData;
class LMVPlatformMac;
class LMVRawEngine;
class ParametersLVStack;
class ILMVAIEngine;
class ILMVProcessingDelegate;

// The 24 engine functions the precalculation and apply code call; an entry is null when the
// loaded engine library lacks the symbol, and every user checks its entry.
struct EngineFunctionTable {
    decltype(&::LMV_FAEFaceCount) LMV_FAEFaceCount = nullptr;
    decltype(&::LMV_EnumFAEFaceRect) LMV_EnumFAEFaceRect = nullptr;
    decltype(&::LMV_AbnormalTintDetected) LMV_AbnormalTintDetected = nullptr;
    decltype(&::LMV_IsNoiseDetected) LMV_IsNoiseDetected = nullptr;
    decltype(&::LMV_SetParam) LMV_SetParam = nullptr;
    decltype(&::LMV_Apply) LMV_Apply = nullptr;
    decltype(&::LMV_Calc) LMV_Calc = nullptr;
    decltype(&::LMV_CreateEngine) LMV_CreateEngine = nullptr;
    decltype(&::LMV_DestroyEngine) LMV_DestroyEngine = nullptr;
    decltype(&::LMV_ReleaseProfile) LMV_ReleaseProfile = nullptr;
    decltype(&::LMV_SetSingleThreadedEngine) LMV_SetSingleThreadedEngine = nullptr;
    decltype(&::LMV_BGSyncCalc) LMV_BGSyncCalc = nullptr;
    decltype(&::LMV_BGSyncApply) LMV_BGSyncApply = nullptr;
    decltype(&::LMV_GetCartoonDetectionDescriptors) LMV_GetCartoonDetectionDescriptors = nullptr;
    decltype(&::LMV_CreateBGProfile) LMV_CreateBGProfile = nullptr;
    decltype(&::LMV_ReleaseBGProfile) LMV_ReleaseBGProfile = nullptr;
    decltype(&::LMV_RGBFromBGProfile) LMV_RGBFromBGProfile = nullptr;
    decltype(&::LMV_FillBGMask) LMV_FillBGMask = nullptr;
    decltype(&::LMV_SetAIEngines) LMV_SetAIEngines = nullptr;
    decltype(&::LMV_Resize) LMV_Resize = nullptr;
    decltype(&::LMV_CalcAutoSharpness) LMV_CalcAutoSharpness = nullptr;
    decltype(&::LMV_Sharpen) LMV_Sharpen = nullptr;
    decltype(&::LMV_CropToFill) LMV_CropToFill = nullptr;
    decltype(&::LMV_GetAutoSkintoneParameters) LMV_GetAutoSkintoneParameters = nullptr;
};

class LMVPlatformImpl final : public ILMVPlatform {
public:
    LMVPlatformImpl();

    // Initialisation of LmvPlatformCreate: folders, modes, binding, image store.
    void init(const char* productId, const char* libraryFolder, const char* workFolder,
              const char* lutFolder, bool lowRes, int precalcMode);
    void initAsCopy(LMVPlatformImpl* source, bool lowRes, bool lowResPrecalc);

    // ILMVPlatform.
    int LoadImageFromPath(const char* path, LMVParamsStack* params, int previewSize, float* originalScaling,
                          void* rawLibHandle, LMVRAWParams* rawParams, void* aiEngineDynamic) override;
    int LoadImageFromPhotoshop(void* filterRecord, LMVParamsStack* params, int previewSize,
                               float* originalScaling, bool convertTo8bps, const char* detectionImageFingerprint,
                               void* aiEngineDynamic) override;
    int GetImage(LMVImageTransfer* out, bool original, bool fullSize) override;
    int ApplyCorrection(LMVParamsStack* params, LMVDetector* detector, bool needFull) override;
    int ApplyCorrectionFullAsync(LMVParamsStack* params, LMVProgressFn callback, void* userData,
                                 LMVDetector* detector) override;
    int ApplyPhotoshopColorCorrection(bool full) override;
    int CopyImageResizedForAI(LMVImageTransfer* out, bool original, int size, bool keepAspect) override;
    int ProcessImageFromPath(const char* inputPath, const char* outputPath, LMVParamsStack* params, bool doPrecalc,
                             LMVSaveSettings* saveSettings, LMVCropSettings* cropSettings, bool fixExifOrientation,
                             const char* exifComment, LMVImageTransfer* watermark, LMVProgressFn callback,
                             void* userData, int fileNum, int filesTotal, void* rawLibHandle,
                             LMVRAWParams* rawParams, void* aiEngineDynamic, LMVDetector* detector) override;
    int ProcessImageForPhotoshop(void* filterRecord, LMVParamsStack* params, bool doPrecalc, int precalcDim,
                                 const char* imageFingerprint, void* aiEngineDynamic) override;
    std::vector<std::string> GetListOfLuts() override;
    int GetFaceList(LMV_FACE** faces, int* count) override;
    int GetFaceListFD(LMV_FACE_FD** faces, int* count) override;
    int ReplaceFace(const LMV_FACE* face) override;
    int AddFaces(const LMV_FACE* faces, int count) override;
    int ResetFaces() override;
    int GetHistogram(LMV_HISTOGRAM* histogram, LMVCropSettings* crop, bool original, int mode) override;
    int GetImageProperties(bool* isRaw, std::string* cameraModel, std::string* lensModel, int* width, int* height,
                           int* iso, float* aperture, float* focalLength, float* exposureCompensation,
                           float* shutterSpeed) override;
    int CreateThumbnail(const char* path, int size, LMVImageTransfer* out, int* orientation,
                        void* rawLibHandle) override;
    int CreateMask(LMVImageTransfer* outA, LMVImageTransfer* outB, LMVParamsStack* params, int layerA, int layerB,
                   float aspect, int maskSize, int maskMode) override;
    int ReleaseThumbnail(LMVImageTransfer* transfer) override;
    int GetFinishingLut(LMV_HISTOGRAM*, LMVParams*, int, int, int, int) override { return -1; }
    int GetImageFingerprint(std::string* out) override;
    int toLowRes() override;
    void setSingleThreaded(bool single) override;
    void setProcessingDelegate(void* delegate) override;
    void* processingDelegate() override;
    const char* GetAutoSkintoneParameters(int skinToneType, int* lutStrength, int* exposureStrength) override;
    void setCustomMask(LMVImageTransfer maskA, LMVImageTransfer maskB) override;
    void setDetectionFacemesh(int faceCount, float* landmarks, float* blendShapes, int* skinTypes) override;
    void setAIEngines(void* aicolor, void* fdfront, void* fdback, void* facemesh, void* faceshape,
                      void* skinsegm) override;
    void Release() override;
    // Frees every thumbnail buffer handed out and not handed back, and forgets them all; the
    // callers' records are left with null pixel pointers. Release does this as part of its teardown.
    void removeAllThumbnails();

    // Used by the image store and the precalculation and apply code.
    const std::string& binDir() const { return m_binDir; }
    const std::string& workDir() const { return m_workDir; }
    const std::string& lutDir() const { return m_lutDir; }
    const std::string& productID() const { return m_productId; }
    const std::string& sourceFilePath() const { return m_sourceFilePath; }
    // The shipped resources beside the library folder (share/lumivo of the install).
    std::string resourcesDir() const;
    void* filterRecord() const { return m_filterRecord; }
    // Plug-in host mode: a host's filter record is held.
    bool isPhotoshopPlugin() const { return m_filterRecord != nullptr; }
    bool getUsePSMM() const { return m_usePSMM; }
    void setUsePSMM(bool on) { m_usePSMM = on; }
    bool isLowRes() const { return m_lowRes; }
    bool isLowResPrecalc() const { return m_lowResPrecalc; }
    bool librariesUnavailable() const { return m_librariesUnavailable; }
    EngineHandle* getLMV_Engine() const { return m_engine; }
    ILMVAIEngine* getAiengineSkinsegm() const { return m_skinsegm; }
    bool isSingleThreaded() const { return m_singleThreaded; }
    DetectionData* detectionData() const { return m_detection; }
    LMVPlatformMac* imageStore() const { return m_store; }
    const EngineFunctionTable& fn() const { return m_fn; }
    LMVRawEngine* createRawEngine(int type, void* rawLibHandle);
    // Background mask of the stack's first layer for the loaded image, or null.
    uint8_t* getBGMask(LMVParamsStack* params, bool full);
    bool getCustomMask(LumivoImageTransfer* out, int width, int height);
    void fillLutContextsInParams(ParametersLVStack* stack);
    ILMVProcessingDelegate* processingDelegateObject();

    uint32_t fnReDetectAutoEx(const RE_IMAGE* image, RE_EXTRA_INFO* extra, const RE_ROI* roi, RE_PROGRESS progress,
                              void* user, uint32_t flags, tagRE_LIST* list);
    uint32_t fnReCorrectAuto(RE_IMAGE* image, const RE_ROI* roi, RE_PROGRESS progress, void* user, uint32_t flags,
                             uint32_t strength);
    uint32_t fnReCorrectRegions(RE_IMAGE* image, tagRE_LIST* list, RE_PROGRESS progress, void* user, uint32_t flags);
    uint32_t fnReListEmpty(tagRE_LIST* list);

private:
    ~LMVPlatformImpl();
    void LoadDynamicLibs();
    void closeLibraries();
    void registerBuffer(LMVImageTransfer* transfer);
    // The two thumbnail routes: the RAW library, and the platform's decoders.
    int createRawThumbnail(const char* path, int size, LMVImageTransfer* out, int* orientation, void* rawLibHandle);
    int createImageThumbnail(const char* path, int size, LMVImageTransfer* out);

    EngineFunctionTable m_fn;
    LMVPlatformMac* m_store = nullptr;
    void* m_redEyeLib = nullptr;
    decltype(&::ReDetectAutoEx) m_reDetectAutoEx = nullptr;
    decltype(&::ReCorrectAuto) m_reCorrectAuto = nullptr;
    decltype(&::ReCorrectRegions) m_reCorrectRegions = nullptr;
    decltype(&::ReListEmpty) m_reListEmpty = nullptr;
    std::vector<LMVImageTransfer*> m_buffers; // pixels the platform allocated for callers
    std::mutex m_thumbnailLock;
    std::string m_binDir, m_workDir, m_lutDir, m_productId, m_sourceFilePath;
    void* m_filterRecord = nullptr;
    std::recursive_mutex m_processingLock;
    bool m_librariesUnavailable = true;
    bool m_lowRes = false;
    bool m_lowResPrecalc = false;
    void* m_engineLib = nullptr;
    EngineHandle* m_engine = nullptr;
    bool m_usePSMM = true;
    struct CustomMask {
        LMVImageTransfer descriptor{};
        std::vector<uint8_t> pixels;
    };
    CustomMask m_customMasks[2];
    DetectionData* m_detection = nullptr;
    ILMVAIEngine* m_skinsegm = nullptr;
    bool m_singleThreaded = false;
    bool m_released = false; // torn down by Release; only a plug-in host object lives on
};
