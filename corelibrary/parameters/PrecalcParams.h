#pragma once
// What is worked out once per image before any correction: the engine's analysis (a correction
// profile), its noise and tint verdicts, the faces of face-aware exposure, the clip-art
// descriptors, the red-eye regions, the dynamic-range model's outputs, the retouch profile and a
// short fingerprint of the image. Engine functions are reached only through the platform's table.
// DetectionData is the face mesh the platform hands in from outside.

#include "RedEye.h"
#include "platform/PlatformRecords.h"

#include <string>

class LMVPlatformImpl;
class ILMVAIEngine;
struct CorrectionProfile;
struct SFB_FACE;

class PrecalcParams {
public:
    explicit PrecalcParams(LMVPlatformImpl* platform);
    ~PrecalcParams();
    PrecalcParams(const PrecalcParams&) = delete;
    PrecalcParams& operator=(const PrecalcParams&) = delete;

    // 0, -1 (an image under 32 pixels on a side, or a failed analysis), -9 (refused as flat), -10
    // (refused as clip art). `contentRejection` is the analysis option bits of the engine.
    int precalculateParams(const LumivoImageTransfer& full, const LumivoImageTransfer& analysis,
                           const LumivoImageTransfer* third, int iso, const std::string& cameraModel,
                           bool flashNotFired, void* filterRecord, bool doLV, bool doNoise, bool doRedEye,
                           bool doFB, bool fdRequested, bool unused, bool bgr, int contentRejection,
                           const SFB_FACE* faces, int faceCount, const char* fingerprint,
                           ILMVAIEngine* dynamicEngine);

    void calcImageFingerprint(const LumivoImageTransfer& image);
    bool compareToImageFingerprint(const std::string& text) const;
    const std::string& imageFingerprint() const { return m_fingerprint; }
    void precalcDynamic(const LumivoImageTransfer& image, bool bgr);
    void freeDynamic();

    bool noiseDetected(int level) const { return level == 5 ? m_noiseDetected[1] : m_noiseDetected[0]; }
    bool noiseDetectedForPreset(int preset) const
    {
        return (preset == 3 || preset == 4) ? m_noiseDetected[1] : m_noiseDetected[0];
    }
    bool tintDetected(int tintMode) const;
    CorrectionProfile* getLMVProfile() const { return m_profile; }
    int getPrecalcNoiseWidth() const { return m_precalcNoiseWidth; }
    bool redeyeDetected() const { return m_redEyeDetected; }
    tagRE_LIST* getReList(int /*width*/) { return &m_reList; }
    void* getFilterRecord() const;
    bool IsRedEyeEnabled() const { return m_redEyeEnabled; }
    bool IsNoiseEnabled() const { return m_noiseEnabled; }
    bool IsSFBEnabled() const { return m_sfbEnabled; }
    bool IsFDEnabled() const { return m_fdEnabled; }
    void destroyFullYUV() {}
    void getCartoonDetection(float* descriptors, float* score1, float* score2, int* present, bool* secondAboveFirst,
                             bool* flagIsOne) const;

    LMVPlatformImpl* platform() const { return m_platform; }
    ILMVAIEngine* dynamicEngine() const { return m_dynamicEngine; }
    const int* dynamicCurves() const { return m_dynamicCurves; }
    const int* dynamicGrid() const { return m_dynamicGrid; }
    const int* dynamicMap() const { return m_dynamicMap; }
    void* retouchProfile() const { return m_retouchProfile; }
    LMV_FACE_FD* faceList() const { return m_faceList; }
    int faceCount() const { return m_faceCount; }
    int analysedWidth() const { return m_analysedWidth; }
    int analysedHeight() const { return m_analysedHeight; }

private:
    void releaseProfile();
    void releaseFaces();

    LMV_FACE_FD* m_faceList = nullptr;
    int m_faceCount = 0;
    LMVPlatformImpl* m_platform;
    int m_iso = -1;
    std::string m_cameraModel;
    int m_analysedWidth = 0;
    int m_analysedHeight = 0;
    int* m_dynamicCurves = nullptr; // 54 values
    int* m_dynamicGrid = nullptr;   // 16 x 16 x 54 values
    int* m_dynamicMap = nullptr;    // 16 x 16 values
    bool m_flashNotFired = false;
    void* m_filterRecord = nullptr;
    CorrectionProfile* m_profile = nullptr;
    int m_precalcNoiseWidth = 0;
    bool m_noiseDetected[2] = {false, false};
    tagRE_LIST m_reList;
    tagRE_LIST m_reListOwnSize;
    bool m_reListsReady = false;
    bool m_redEyeDetected = false;
    int m_reDetectWidth = 0;
    bool m_redEyeEnabled = false;
    bool m_noiseEnabled = false;
    bool m_sfbEnabled = false;
    bool m_fdEnabled = false;
    std::string m_fingerprint;
    float* m_cartoonDescriptors = nullptr; // 90 values
    float m_cartoonScore1 = 0.0f;
    float m_cartoonScore2 = 0.0f;
    int m_cartoonPresent = 0;
    int m_cartoonFlag = 0;
    ILMVAIEngine* m_dynamicEngine = nullptr;
    void* m_retouchProfile = nullptr;
};

// The face mesh of the loaded image: per face 478 landmarks (x, y, z), 52 blend shapes and a
// skin type.
class DetectionData {
public:
    explicit DetectionData(void* platform = nullptr) : m_platform(platform) {}
    ~DetectionData();
    DetectionData(const DetectionData&) = delete;
    DetectionData& operator=(const DetectionData&) = delete;

    void setDetectionFacemesh(int count, const float* landmarks, const float* blendShapes, const int* skinTypes);
    void copyFrom(const DetectionData& other);
    int faceMeshFaceCount() const { return m_faceCount; }
    bool detectionSet() const { return m_detectionSet; }
    const float* facemeshLandmarks(int face) const;
    const float* blendshape(int face) const;
    const int* skintype(int face) const;
    const float* landmarks() const { return m_landmarks; }
    const float* blendshapes() const { return m_blendshapes; }
    const int* skintypes() const { return m_skintypes; }
    void toDumpFacemesh(const char* path) const;
    void fromDumpFacemesh(const char* path);

private:
    void release();

    void* m_platform;
    bool m_detectionSet = false;
    int m_faceCount = 0;
    float* m_landmarks = nullptr;   // faceCount x 478 x 3
    float* m_blendshapes = nullptr; // faceCount x 52
    int* m_skintypes = nullptr;     // faceCount
};
