#pragma once
// The image platform interface: one opaque object per caller that loads an image file, reads it
// out, precalculates and applies correction stacks, and corrects whole files into output files.
// Objects come from the C entry points below and end with Release (there is no destructor to
// call). Results are int32 status codes: 0 success, -1 failure, -9 and -10 content rejection
// (flat image, clip art); unsupported operations answer -1 and change nothing.
//
// Calling order: create; setAIEngines; setSingleThreaded(true) when wanted; setProcessingDelegate;
// then per image LoadImageFromPath, any read-out, apply and process operations; finally Release.

#include "parameters/LMVParams.h"
#include "platform/PlatformRecords.h"

#include <string>
#include <vector>

using LMVProgressFn = bool (*)(int done, int total, void* userData); // true asks to stop

class ILMVPlatform {
public:
    virtual int LoadImageFromPath(const char* path, LMVParamsStack* params, int previewSize,
                                  float* originalScaling, void* rawLibHandle, LMVRAWParams* rawParams,
                                  void* aiEngineDynamic) = 0;
    virtual int LoadImageFromPhotoshop(void* filterRecord, LMVParamsStack* params, int previewSize,
                                       float* originalScaling, bool convertTo8bps,
                                       const char* detectionImageFingerprint, void* aiEngineDynamic) = 0;
    // Describes platform-owned pixels: valid until the next load, apply at that size, toLowRes
    // (full size) or Release.
    virtual int GetImage(LMVImageTransfer* out, bool original, bool fullSize) = 0;
    virtual int ApplyCorrection(LMVParamsStack* params, LMVDetector* detector, bool needFull) = 0;
    virtual int ApplyCorrectionFullAsync(LMVParamsStack* params, LMVProgressFn callback, void* userData,
                                         LMVDetector* detector) = 0;
    virtual int ApplyPhotoshopColorCorrection(bool full) = 0;
    // With out->data[0] null only the size is reported; otherwise the caller's buffer must hold
    // stride x height bytes of the size reported before.
    virtual int CopyImageResizedForAI(LMVImageTransfer* out, bool original, int size, bool keepAspect) = 0;
    virtual int ProcessImageFromPath(const char* inputPath, const char* outputPath, LMVParamsStack* params,
                                     bool doPrecalc, LMVSaveSettings* saveSettings,
                                     LMVCropSettings* cropSettings, bool fixExifOrientation,
                                     const char* exifComment, LMVImageTransfer* watermark,
                                     LMVProgressFn callback, void* userData, int fileNum, int filesTotal,
                                     void* rawLibHandle, LMVRAWParams* rawParams, void* aiEngineDynamic,
                                     LMVDetector* detector) = 0;
    virtual int ProcessImageForPhotoshop(void* filterRecord, LMVParamsStack* params, bool doPrecalc,
                                         int precalcDim, const char* imageFingerprint,
                                         void* aiEngineDynamic) = 0;
    virtual std::vector<std::string> GetListOfLuts() = 0;
    virtual int GetFaceList(LMV_FACE** faces, int* count) = 0;
    virtual int GetFaceListFD(LMV_FACE_FD** faces, int* count) = 0;
    virtual int ReplaceFace(const LMV_FACE* face) = 0;
    virtual int AddFaces(const LMV_FACE* faces, int count) = 0;
    virtual int ResetFaces() = 0;
    virtual int GetHistogram(LMV_HISTOGRAM* histogram, LMVCropSettings* crop, bool original, int mode) = 0;
    virtual int GetImageProperties(bool* isRaw, std::string* cameraModel, std::string* lensModel, int* width,
                                   int* height, int* iso, float* aperture, float* focalLength,
                                   float* exposureCompensation, float* shutterSpeed) = 0;
    // Registers `out`, whose pixels the platform allocates; hand it back with ReleaseThumbnail.
    virtual int CreateThumbnail(const char* path, int size, LMVImageTransfer* out, int* orientation,
                                void* rawLibHandle) = 0;
    virtual int CreateMask(LMVImageTransfer* outA, LMVImageTransfer* outB, LMVParamsStack* params, int layerA,
                           int layerB, float aspect, int maskSize, int maskMode) = 0;
    virtual int ReleaseThumbnail(LMVImageTransfer* transfer) = 0;
    virtual int GetFinishingLut(LMV_HISTOGRAM* histogram, LMVParams* params, int, int, int, int) = 0;
    virtual int GetImageFingerprint(std::string* out) = 0;
    virtual int toLowRes() = 0;
    virtual void setSingleThreaded(bool single) = 0;
    virtual void setProcessingDelegate(void* delegate) = 0;
    virtual void* processingDelegate() = 0;
    virtual const char* GetAutoSkintoneParameters(int skinToneType, int* lutStrength, int* exposureStrength) = 0;
    virtual void setCustomMask(LMVImageTransfer maskA, LMVImageTransfer maskB) = 0;
    virtual void setDetectionFacemesh(int faceCount, float* landmarks, float* blendShapes, int* skinTypes) = 0;
    virtual void setAIEngines(void* aicolor, void* fdfront, void* fdback, void* facemesh, void* faceshape,
                              void* skinsegm) = 0;
    virtual void Release() = 0;
};

extern "C" {
// A new platform object; never null. precalcMode bit 0 precalculates on the preview image, bit 1
// loads without precalculation.
ILMVPlatform* LmvPlatformCreate(const char* productId, const char* libraryFolder, const char* workFolder,
                                const char* lutFolder, bool lowRes, int precalcMode);
ILMVPlatform* LmvPlatformCreateCopy(ILMVPlatform* source, int previewSize, bool lowRes, bool lowResPrecalc);
void* LmvPlatformRawInit(const char* libraryPath, void*, void*, void*);
int LmvPlatformRawTerminate(void* handle);
bool LmvPlatformRawIsSupported(const char* path, std::string* make, std::string* model, void* rawLibHandle);
void LmvPlatformUpdateFaceRectAndAngle(LMV_FACE* face);
// Whether the LUT file parses; with `cubeText`, a 16-point table is also written there as ".cube"
// text of `cubeTextSize` bytes at most (nothing is written when it would not fit).
bool LmvPlatform3dLutIsSupported(const char* path, char* cubeText, size_t cubeTextSize);
}
