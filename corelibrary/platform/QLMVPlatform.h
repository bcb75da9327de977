#pragma once
// The Qt face of the image platform: one platform object per wrapper, given the process's AI
// engines and processing delegate from Environment, with Qt types at its surface. The worker holds
// one for its life (SingleThreaded) and makes one per job (NoPrecalc): loadImageFromFile, then
// detection, then processImageFromPath, which answers 0 (written), -1 (failed, nothing written),
// -9 or -10 (refused by content rejection, nothing written).

#include "ILMVAIEngine.h"
#include "parameters/LMVParams.h"
#include "platform/ILMVPlatform.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QStringList>

class QLMVParams;

// Detection results the caller assembles for folding into a layer.
struct QLMVAIDetection {
    int32_t sceneCategory = 0;
    int32_t skinToneId = 0;
    int32_t detectionValid = 0;  // non-zero when the scene detection produced a result
    int32_t secondaryHead = 0;
    bool aiWhiteBalanceFound = false;
    int32_t deltaR = 0;
    int32_t deltaB = 0;
    // The face mesh of an image document (LmvImage::getFacemeshDetection); the buffers stay the
    // document's.
    int32_t faceCount = 0;
    int32_t pointsPerFace = 0;
    int32_t blendShapesPerFace = 0;
    float* landmarks = nullptr;   // faceCount x pointsPerFace x (x, y, z), normalised
    float* blendShapes = nullptr; // faceCount x blendShapesPerFace
};

class QLMVPlatform : public QObject {
    Q_OBJECT
public:
    enum Mode { LowResolution = 2, LowResolutionPrecalc = 4, SingleThreaded = 8, NoPrecalc = 16 };

    // Product id and folders from Environment; the library folder is the one beside the programs.
    explicit QLMVPlatform(int mode, QObject* parent = nullptr);
    QLMVPlatform(const QString& productId, const QString& libraryFolder, const QString& workFolder,
                 const QString& lutFolder, int mode, QObject* parent = nullptr);
    // Wraps an existing object; with `borrowed` it is never released by this wrapper.
    QLMVPlatform(ILMVPlatform* platform, bool borrowed, QObject* parent = nullptr);
    ~QLMVPlatform() override;

    // A new parentless wrapper over a copy of this object's state and images.
    QLMVPlatform* createCopy(int mode);
    ILMVPlatform* platform() const { return m_platform; }
    // The library folder the default constructor binds from: Environment::binDirectory()/../lib/lumivo.
    static QString defaultLibraryFolder();

    // ---- Defaults (the default layer lives with the document's parameter stack) ----------
    static LMVParams* defaultParams();
    static void initializeDefaultParams(LMVParams* params);
    static void initializeEmptyParams(LMVParams* params);
    static QSharedPointer<LMVRAWParams> defaultRawParams();
    static void initializeDefaultRawParams(QSharedPointer<LMVRAWParams> params);
    static LMVDetector* defaultDetector();
    // Clears the record for a new run, keeping the detected category and the dark-skin flag, and
    // sets the background-colour request to `requestBackground`.
    static void resetDetector(LMVDetector* detector, bool requestBackground);
    static bool isRaw(const QString& path, QString* make, QString* model);
    static bool is3dLutIsSupported(const QString& path);
    static void updateFaceRectAndAngle(LMV_FACE* face);

    // ---- Loading, correction, saving ----------------------------------------------------
    int loadImageFromFile(const QString& path, const LMVParams* params, int previewSize, float* scaling,
                          void* rawLibHandle, LMVRAWParams* rawParams, const QList<LMV_FACE>& faces = {});
    int processImageFromPath(const QString& inputPath, const QString& outputPath, QLMVParams* params, bool doPrecalc,
                             LMVSaveSettings* saveSettings, LMVCropSettings* cropSettings, bool fixExifOrientation,
                             const QString& exifComment, const QImage* watermark, int fileNum, int filesTotal,
                             void* rawLibHandle, LMVRAWParams* rawParams, const QList<LMV_FACE>& faces,
                             LMVDetector* detector);
    int applyCorrection(QLMVParams* params, LMVDetector* detector, const QLMVAIDetection& detection, bool needFull);
    void applyCorrectionFullAsync(QLMVParams* params, LMVDetector* detector, const QLMVAIDetection& detection);
    void updateLmvParamsForApply(LMVParams* layer, const QLMVAIDetection& detection);
    int applyPhotoshopColorCorrection(bool full);
    int toLowRes();

    // ---- Detection ------------------------------------------------------------------------
    LMVAIDetection detectClass();
    LMVParams detectAicolorParams();
    const char* GetAutoSkintoneParameters(int skinToneId, int* lutStrength, int* exposureStrength);
    int getFaceListFD(LMV_FACE_FD** faces, int* count);

    // ---- Images and geometry ------------------------------------------------------------
    int getImage(QImage& out, bool original, bool fullSize);
    uint8_t* getOriginalFullBuffer8(int* width, int* height, int* stride, bool* bgr, bool* fourChannels, bool fullSize);
    QSize lowResImageSize();
    QSize fullResImageSize();
    bool hasImage();
    int getImageProperties(bool* isRaw, std::string* cameraModel, std::string* lensModel, int* width, int* height,
                           int* iso, float* aperture, float* focalLength, float* exposureCompensation,
                           float* shutterSpeed);
    QStringList getListOfLutGuids();
    int getHistogram(LMV_HISTOGRAM* histogram, LMVCropSettings* crop, bool original);
    QPoint transformPoint(const QPoint& point, bool toFullSize);
    QRect transformRect(const QRect& rect, bool toFullSize);
    int getThumbnail(QImage& out, const QString& path, const QSize& size);
    // A thumbnail stored in EXIF orientation 2 to 8 turned upright (mirror, rotation, transposition
    // as the EXIF standard defines them); any other orientation returns the image as it is.
    static QImage uprightForExifOrientation(const QImage& image, int orientation);
    int getMask(QImage& first, QImage& second, int firstLayer, int secondLayer, const QSize& size, QLMVParams* params);
    static bool QLMV_Resize(const uint8_t* source, uint8_t* destination, int width, int height, int stride,
                            int newWidth, int newHeight, int destinationStride, bool refuse, bool alpha);
    void setTopHeadGap(float gap) { m_topHeadGap = gap; }
    float topHeadGap() const { return m_topHeadGap; }
    void setDetectionFacemesh(int faceCount, float* landmarks, float* blendShapes, int pointsPerFace, int skinToneId);
    QList<QList<QPointF>> detectionFacemesh() const { return m_faceMesh; }
    bool dumpRaw(bool fullSize, bool tiff);
    static bool dumpJpeg(const uint8_t* pixels, int width, int height, int stride, const QString& baseName);

signals:
    void progress(int done, int total);

private:
    void construct(const QString& productId, const QString& libraryFolder, const QString& workFolder,
                   const QString& lutFolder, int mode);
    void foldDetection(LMVParams* layer, const QLMVAIDetection& detection);
    LMVAIDetection runOnResized(ILMVAIEngine* engine, const LMVAIModelInfo& info, bool skintone,
                                const LMVAIDetection& previous, bool* ran);

    ILMVPlatform* m_platform = nullptr;
    bool m_borrowed = false;
    float m_topHeadGap = 0.0f;
    QList<QList<QPointF>> m_faceMesh;
};

extern "C" bool qlmv_resize(const uint8_t* source, uint8_t* destination, int width, int height, int stride,
                            int newWidth, int newHeight, int destinationStride, bool refuse, bool alpha);
