#pragma once
// The image store behind a platform object: the decoded image of one file as an original and a
// corrected version, at preview size and (unless the object works at low resolution) at full size;
// the per-image analysis on a serial queue; applies of a parameter stack on the caller's thread or
// on a second serial queue with progress and cancellation; the hand-over of a whole-file
// correction to the save pipeline; the LUT catalogue.

#include "imageio/ImageIO.h"
#include "platform/OperationQueue.h"
#include "platform/PlatformRecords.h"

#include <QString>

#include <memory>
#include <mutex>
#include <string>

class BGMaskManager;
class LMVRawEngine;
class LMVPlatformImpl;
class LutCatalogue;
class ParametersLVStack;
class PrecalcParams;
class PlatformCropSettings;
class SaveSettings;
struct LMVParamsStack;
struct LMVRAWParams;

using LMVProgressFn = bool (*)(int done, int total, void* userData);

class LMVPlatformMac {
public:
    LMVPlatformMac(const std::string& productId, const std::string& binDir, const std::string& workDir,
                   const std::string& lutDir, const std::string& resourcesDir, LMVPlatformImpl* impl, bool lowRes,
                   int precalcMode);
    ~LMVPlatformMac();

    bool LoadImageFromPath(const QString& path, ParametersLVStack* params, int previewSize, float* originalScaling,
                           void* rawLibHandle, const LMVRAWParams* rawParams, void* aiEngineDynamic);
    bool LoadImageFromImageData(const imageio::Bitmap& preview, const imageio::Bitmap* full);
    bool applyCorrection(ParametersLVStack* params, LMVDetector* detector, bool needFull);
    void applyCorrectionFullAsync(ParametersLVStack* params, LMVProgressFn callback, void* userData);
    int processImageFromPath(const QString& input, const QString& output, ParametersLVStack* params, bool doPrecalc,
                             const SaveSettings& settings, const PlatformCropSettings& crop, bool fixExifOrientation,
                             const QString& exifComment, const LMVImageTransfer* watermark, int fileNum,
                             int filesTotal, void* rawLibHandle, const LMVRAWParams* rawParams,
                             void* aiEngineDynamic);
    bool toLowRes();

    // Pixels of the original or corrected image of a size; false when there is none.
    bool GetImage(LumivoImageTransfer* out, bool original, bool fullSize);
    // A copy of the original of a size (for copy creation), or null.
    std::unique_ptr<imageio::Bitmap> getOriginalRep(bool full);
    PrecalcParams* getPrecalcParams();
    std::string imageFingerprint();
    void getFullWidth(int* width, int* height) const;
    void getImageProperties(int* iso, std::string* cameraModel, std::string* lensModel, float* aperture,
                            float* focalLength, float* exposureCompensation, float* shutterSpeed) const;
    void setImageProperties(int iso, const std::string& cameraModel, const std::string& lensModel, float aperture,
                            float focalLength, float exposureCompensation, float shutterSpeed);
    uint8_t* getBGMaskforParams(LMVParamsStack* params, bool full);
    LutCatalogue* luts() const { return m_luts.get(); }
    // The make-and-model and lens texts of the RAW engine that developed the loaded image; false
    // when no RAW engine did.
    bool rawCameraAndLens(std::string* camera, std::string* lens) const;

    void setSourceFilePath(const std::string& path) { m_sourceFilePath = path; }
    void setDestroyed() { m_destroyed = true; }
    void setProcessingDelegate(void* delegate) { m_processingDelegate = delegate; }
    void* processingDelegate() const { return m_processingDelegate; }
    bool isSFBEnabled() const { return true; }
    void cancelAndWaitFullProcessingQueue();

    // ---- Plug-in host mode -------------------------------------------------------------------
    // The image comes from and goes back to an image editor's filter record. The editor's plug-in
    // interface is not on this system: no host record can be read or written, so loading from and
    // correcting for a host answer false, and the display conversion has no display procedure.
    void setFilterRecord(void* record) { m_filterRecord = record; }
    bool isPhotoshopPlugin() const { return m_filterRecord != nullptr; }
    // Whether the host's colour management serves the preview: every host here, since no host's
    // identity can be read without its plug-in interface.
    static bool hostSupportsPSMM() { return true; }
    bool LoadImageFromPhotoshop(ParametersLVStack* params, int previewSize, float* originalScaling,
                                bool convertTo8bps, const char* detectionImageFingerprint, void* aiEngineDynamic);
    bool ProcessImageForPhotoshop(ParametersLVStack* params, bool doPrecalc, int precalcDim,
                                  const char* imageFingerprint, void* aiEngineDynamic);
    void applyPhotoshopColorCorrection(bool full);
    bool isColorCorrected(bool full) const { return full ? m_isFullColorCorrected : m_isColorCorrected; }
    void Destroy(bool all);
    bool isLowRes() const { return m_lowRes; }

    struct FileIdentity {
        uint64_t device = 0, inode = 0;
        int64_t size = -1, modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const FileIdentity& o) const
        {
            return device == o.device && inode == o.inode && size == o.size &&
                   modifiedSeconds == o.modifiedSeconds && modifiedNanoseconds == o.modifiedNanoseconds;
        }
    };

private:
    struct Request {
        bool doRedEye = true, doNoise = true, doLV = true, doSFB = true;
        std::string fingerprint;
        void* aiEngineDynamic = nullptr;
    };
    struct Images; // the four images of a load
    // The decoded file of a preview-only load, kept in one slot of the process for the save of the
    // same unchanged file by this platform or another (the worker loads on a job's platform and
    // saves on its long-lived one); a new load, or the end or next load of the platform that keeps
    // it, frees it.
    // With `working`, the load drew the image into the working sRGB bitmap already: that bitmap is
    // kept, and `image` only describes the source (no pixels). `analysis`, when given, is the
    // working pixels' reduction for the save's analysis, made by the load's own reduction.
    // `source`, when given, is the open source the image was decoded from (the file's bytes and
    // metadata), which the save reads in place of the file.
    void keepDecodedSource(const QString& path, const FileIdentity& identity, imageio::ImageRef image,
                           imageio::BitmapRef working = nullptr, std::shared_ptr<imageio::Bitmap> analysis = nullptr,
                           std::unique_ptr<imageio::ImageSource> source = nullptr);
    void dropDecodedSource();
    static imageio::ImageRef takeDecodedSource(const QString& path, imageio::BitmapRef* working = nullptr,
                                               std::shared_ptr<imageio::Bitmap>* analysis = nullptr,
                                               std::unique_ptr<imageio::ImageSource>* source = nullptr);

public:
    // Whether decoded pixels of `path` wait in the slot (for tests).
    static bool decodedSourceWaits(const QString& path);

private:

    void doPrecalcPreview(const Request& request);
    void schedulePrecalc(const Request& request);
    void waitForPrecalc();
    bool progressCheck(int done, int total);
    void updateDetector(LMVDetector* detector, bool done);
    void DestroyFullImages();
    void DestroyImagesAndProcessing();
    bool applyInternal(ParametersLVStack* params, LMVDetector* detector, bool needFull);

    std::string m_productId, m_binDir, m_workDir, m_lutDir, m_sourceFilePath;
    LMVPlatformImpl* m_impl;
    bool m_lowRes = false;
    bool m_lowResPrecalc = false;
    bool m_noPrecalc = false;
    int m_precalcDim = 1200;
    std::unique_ptr<OperationQueue> m_precalcQueue;
    std::unique_ptr<OperationQueue> m_applyQueue;
    std::unique_ptr<Images> m_images;
    int m_fullWidth = 0, m_fullHeight = 0;
    int m_iso = 0;
    bool m_flashNotFired = false;
    std::string m_cameraModel, m_lensModel;
    float m_aperture = 0, m_focalLength = 0, m_exposureCompensation = 0, m_shutterSpeed = 0;
    std::unique_ptr<PrecalcParams> m_precalc;
    std::unique_ptr<ParametersLVStack> m_detectionParams, m_lastAppliedParams, m_lastAppliedParamsFull;
    LMVDetector m_lastDetector{};
    std::unique_ptr<BGMaskManager> m_bgMaskManager;
    std::unique_ptr<LMVRawEngine> m_rawEngine; // while a RAW file it developed is loaded
    LMVProgressFn m_callBack = nullptr;
    void* m_callbackUserData = nullptr;
    std::unique_ptr<LutCatalogue> m_luts;
    void* m_processingDelegate = nullptr;
    std::recursive_mutex m_reloadMutex;
    std::mutex m_stateMutex; // guards the queues' creation and the callback pair
    bool m_destroyed = false;
    void* m_filterRecord = nullptr;
    bool m_isColorCorrected = true;
    bool m_isFullColorCorrected = true;
};
