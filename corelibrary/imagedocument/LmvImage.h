/*
 * Keeps the editable state in one shared object that is replaced as a whole rather than changed
 * field by field. A setter copies the current state, alters the copy and passes it to setState,
 * which emits an undo command if asked, swaps the pointer and announces the differences through
 * requestStateChange. Detection results take another path: they land in the detection record and
 * the detector, and updateParamsFromDetector carries the strength into the current state without a
 * command. A preset manager has to be set before setCategoryPreset can look up a mapped default.
 */
#pragma once
// The document of one photograph: its path, the platform object that holds its pixels, four
// renditions, the correction run's detection record, the faces with their 478-point meshes and
// head-crop rectangles, and the undoable state (presets, master slider, RAW parameters, crop).
// The worker builds one per job and uses its platform, face and head-crop operations; the state
// setters and signals are the editing interface. Everything runs on the document's thread; only the
// detector record and the detection results are guarded, by imageMutex.

#include "imagedocument/LmvImageState.h"

#include "document/ImageModel.h"
#include "document/StackManager.h"
#include "platform/QLMVPlatform.h"
#include "presets/ToolPresetImage.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QRectF>
#include <QSize>

#include <functional>

// Forward declarations are enough because the header only handles pointers to these classes; code
// that calls their members needs the full headers.
class PresetManager;
class QUndoStack;
class SFBFacesModel;

// The tool preset bar reaches the document through ToolPresetImage (its tool preset names and preset).
class LmvImage : public Undoable, public UndoState<LmvImageState>, public ToolPresetImage {
    Q_OBJECT
public:
    // Each value is a separate bit so that several renditions fit in one ImageTypes: both previews
    // together are 1 + 4 = 5.
    enum ImageType { OriginalPreview = 1, OriginalFullSize = 2, CorrectedPreview = 4, CorrectedFullSize = 8 };
    Q_DECLARE_FLAGS(ImageTypes, ImageType)
    using LoadStatus = int;       // a new document has 0
    using VisibilityStatus = int; // a new document has 1
    // setState fills these flags by comparing the old and new state. It raises RAW, UBER,
    // CORRECTIONS and CROP, but not ORIGINAL.
    enum StateProperty { RAW = 1, UBER = 2, CORRECTIONS = 4, CROP = 8, ORIGINAL = 16 };
    Q_DECLARE_FLAGS(StateProperties, StateProperty)
    Q_FLAG(StateProperties)

    explicit LmvImage(QString filePath, QObject* parent = nullptr);
    ~LmvImage() override;

    // ---- State ------------------------------------------------------------------------
    QSharedPointer<Preset> categoryPreset() const { return m_state->categoryPreset; }
    // The returned pointer leads into the live state, so writing through it bypasses both the undo
    // command and requestStateChange. Use the setters for edits.
    QSharedPointer<Preset> preset() const override { return m_state->preset; }
    QSharedPointer<Preset> basePreset() const { return m_state->basePreset; }
    QSharedPointer<Preset> defaultPreset() const { return m_state->defaultPreset; }
    // Shares the live settings object; setUberValue copies it before changing anything.
    QSharedPointer<UberSettings> uber() const { return m_state->uber; }
    QSharedPointer<LMVRAWParams> rawParams() const { return m_state->rawParams; }
    CropSettings cropSettings() const { return m_state->cropSettings; }
    // Gives the caller a state to alter and hand back through setState, leaving the current one in
    // place until then.
    SharedLmvImageState cloneState() const { return m_state->copy(); }
    QUndoStack* undoStack() const { return m_stackManager->undoStack(); }
    // A null state is ignored. The text doubles as the command id, and the id of the slider
    // selects different baseline handling.
    void setState(SharedLmvImageState state, QString text, PushOption option) override;

    // The modifier form of the parameter edit: the modifier changes a copy of the preset.
    void setCorrectionParams(std::function<void(QSharedPointer<Preset>)> modifier, const QString& cmdId,
                             PushOption option, QSharedPointer<UberSettings> uber);

    bool isSkipped() const;
    int exposureStrength() const;
    void updateParamsFromDetector();
    // Can start a detection on the platform, so it may be far slower than a plain getter.
    QLMVAIDetection detectedClass();
    QMap<QString, QString> getToolPresetNames() const { return m_toolPresetNames; }
    void setToolPresetNames(const QMap<QString, QString>& names) { m_toolPresetNames = names; }
    // An unknown tool yields a null string, since QMap::value falls back to a default-constructed
    // value.
    QString getToolPresetName(const QString& tool) const override { return m_toolPresetNames.value(tool); }
    // Replaces the tool's earlier name. Tool preset names live outside the undoable state, so undo
    // does not bring them back.
    void setToolPresetName(const QString& tool, const QString& name) override { m_toolPresetNames.insert(tool, name); }
    void deleteToolPresetName(const QString& tool) override { m_toolPresetNames.remove(tool); }

    // ---- Platform, faces and head crop ------------------------------------------------
    QLMVPlatform* platform() const { return m_platform; }
    QSize sizeFullRes() const { return m_sizeFullRes; }
    QSize sizeLowRes() const { return m_sizeLowRes; }
    // Null until a detector has been set or a detection result has been stored. The document
    // deletes it, so callers must not.
    LMVDetector* detector() const { return m_detector; }
    bool getDetectorBG(unsigned int* colour);
    void resetFacemeshDetection();
    QRectF getHeadCropRect(QHeadCropProperties properties, bool ignoreTopGap);
    void fitHeadCropProperties(QHeadCropProperties* properties);
    QRectF getDefaultRegion(QHeadCropProperties properties) const;
    QRectF getPrimaryFaceRect(QHeadCropProperties properties);
    static void recalcFaceRectFromEyePos(QRectF* rect, QPointF first, QPointF second, int width, int height);
    QList<LMV_FACE> sfbFaces() const { return m_sfbFaces; }
    SFBFacesModel* sfbFacesModel() const { return m_sfbFacesModel; }
    float topOfHead() const { return m_topOfHead; }

    // ---- Renditions and view properties -----------------------------------------------
    QImage image(ImageType type) const;
    static bool isPlatformOwned(const QImage& image);
    QImage applyCropTo(const QImage& image);
    // For example, key "a" becomes "a_preview", which keeps the preview apart from an entry stored
    // under the plain key.
    static QString previewCacheKey(const QString& key) { return key + QStringLiteral("_preview"); }
    QString filePath() const { return m_filePath; }
    int index() const { return m_index; }
    LoadStatus loadStatus() const { return m_loadStatus; }
    VisibilityStatus visibilityStatus() const { return m_visibilityStatus; }
    int loadPriority() const { return m_loadPriority; }
    void setLoadPriority(int priority) { m_loadPriority = priority; }
    ImageTypes availableImages() const { return m_availableImages; }
    bool shouldComputeFullRes() const { return m_shouldComputeFullRes; }
    ImageModel* imageModel() const { return m_imageModel; }

public slots:
    void setCropSettings(const CropSettings& settings, PushOption option = PushMergeNever);
    void setCategoryPreset(QSharedPointer<Preset> categoryPreset, const QString& cmdId, PushOption option = PushMergeNever);
    void setPreset(QSharedPointer<Preset> preset, const QString& cmdId, PushOption option = PushMergeNever);
    void setDefaultPreset(QSharedPointer<Preset> preset, const QString& cmdId, PushOption option = PushMergeNever);
    // Compares and replaces layer 0 only, whereas setCorrectionParamsGF compares and copies the
    // whole parameter stack. Equal parameters create no command but still clear the category
    // preset flag.
    void setCorrectionParams(LMVParams params, const QString& cmdId, PushOption option = PushMergeNever);
    void setCorrectionParamsGF(const QLMVParams& params, const QString& cmdId, PushOption option = PushMergeNever);
    // A null pointer or values equal to the current ones leave the state as it is. Each accepted
    // change is its own undo step, as it is pushed with PushMergeNever.
    void setCorrectionParamsRaw(QSharedPointer<LMVRAWParams> params);
    // With reset, the offset is set to 0 before the parameters are computed. Nothing is pushed if
    // they equal those of layer 0.
    void setUberValue(int value, PushOption option = PushMergeNever, bool reset = false);
    void setSkipped(bool skipped);
    void togleSkipped() { setSkipped(!isSkipped()); }
    void setDetectedClass(LMVAIDetection detection);
    void setDetectedAicolorParams(LMVParams params);
    // Returns false and leaves the parameters untouched when the pointer is null or no white
    // balance has been detected. On success the green delta is 0.
    bool fillWithDetectedAicolorParams(LMVParams* params);
    void setNeedsCategoryPreset(bool needs) { m_needsCategoryPreset = needs; }
    bool needsCategoryPreset() const { return m_needsCategoryPreset; }
    // Stored as a plain pointer without ownership, so the manager must outlive its use here or be
    // replaced by null. With null, setCategoryPreset falls back to a copy of the category preset.
    void setPresetManager(PresetManager* manager) { m_presetManager = manager; }
    PresetManager* presetManager() const { return m_presetManager; }
    QString clipartDetectorSpecimen() const;

    void setPlatform(QLMVPlatform* platform);
    void setImageSizes(QSize fullSize, QSize previewSize);
    void setDetector(LMVDetector* detector, bool needsPostprocessBGinDetector = false);
    bool doFaceCalc(bool calcAutocrop = true);
    QLMVAIDetection getFacemeshDetection();
    void setHeadCropSettings(QHeadCropProperties properties);
    void updateHeadCropPropertiesForCropRect(QHeadCropProperties* properties, QRectF cropRect);
    QRectF getLargestFDFaceRect();
    void setSFBFaces(QList<LMV_FACE> faces);
    void setSFBFacesModel(SFBFacesModel* model);

    void setImages(LmvImage::ImageTypes types);
    void cacheImages();
    void deleteCachedImages(LmvImage::ImageTypes types);
    bool createAndCacheThumbnail();
    void setIndex(int index);
    void setLoadStatus(int status);
    void setVisibilityStatus(int status);
    void setAvailableImages(LmvImage::ImageTypes types);
    void setShouldComputeFullRes(bool compute);
    bool isInCropWidget() const { return m_inCropWidget; }
    void setIsInCropWidget(bool in) { m_inCropWidget = in; }
    void setImageModel(ImageModel* model);

signals:
    void requestIndexChange(int index);
    // Emitted after the swap, so a receiver that reads the document already sees the new state.
    void requestStateChange(SharedLmvImageState state, LmvImage::StateProperties properties);
    void requestImageChange(LmvImage::ImageTypes types);
    void requestLoadStatusChange(int status);
    void requestImageModelChange(ImageModel* model);
    void requestSFBFacesModelChange(SFBFacesModel* model);
    void requestShouldComputeFullResChange(bool compute);
    void requestAvailableImagesChange(LmvImage::ImageTypes types);
    void requestVisibilityStatusChange(int status);
    void requestSfbFacesChange(QList<LMV_FACE> faces);
    void requestImageSizeChange();
    void showMask();
    void hideMask();
    void requestThumbChanged(QString filePath, bool aspectChanged);
    void requestImageReadyForPrint();

private:
    QRectF rectForType(int type) const;
    QRectF normalisedRectForType(int type) const;
    QImage& rendition(ImageType type);
    void storeDetection(const LMVAIDetection& detection);
    void freeFaceBuffers();
    QRectF headCropRectFor(const QHeadCropProperties& properties, bool ignoreTopGap, bool fit);

    QString m_filePath;
    int m_index = -1;
    QLMVPlatform* m_platform = nullptr;
    // Negative sides make a QSize invalid, so isValid() tells a document without sizes from one
    // that has them.
    QSize m_sizeFullRes{-1, -1};
    QSize m_sizeLowRes{-1, -1};
    LoadStatus m_loadStatus = 0;
    QImage m_originalPreview, m_originalFullSize, m_correctedPreview, m_correctedFullSize;
    LMVDetector* m_detector = nullptr;
    // QPointer turns null by itself when the model is destroyed, so the document cannot keep a
    // dangling pointer to it.
    QPointer<ImageModel> m_imageModel;
    SFBFacesModel* m_sfbFacesModel = nullptr;
    ImageTypes m_availableImages;
    VisibilityStatus m_visibilityStatus = 1;
    int m_loadPriority = 0;
    StackManager* m_stackManager = nullptr;
    // The constructor creates it and setState refuses null, which is why the getters dereference
    // it without a check.
    SharedLmvImageState m_state;
    QList<LMV_FACE> m_sfbFaces;
    // Cleared by setState for edits other than slider moves, and set by updateParamsFromDetector
    // once the baseline has its strength.
    bool m_detectorStrengthApplied = false;
    // Not recursive: a method holding it must not call setDetectedClass or detectedClass, which
    // lock it themselves.
    QMutex m_imageMutex;
    bool m_shouldComputeFullRes = false;
    QImage* m_cachedCopies[4] = {nullptr, nullptr, nullptr, nullptr}; // by type 1, 2, 4, 8
    bool m_needsPostprocessBGinDetector = false;
    QLMVAIDetection m_detection;
    // Starts true and is cleared by choosing a preset or default preset or by editing the
    // corrections. Crop and RAW changes leave it alone.
    bool m_needsCategoryPreset = true;
    PresetManager* m_presetManager = nullptr;
    bool m_aicolorApplied = false;
    // The deltas frozen by the first fillWithDetectedAicolorParams; they mean nothing until
    // m_aicolorApplied is true.
    int m_appliedDeltaR = 0, m_appliedDeltaG = 0, m_appliedDeltaB = 0;
    bool m_inCropWidget = false;
    bool m_faceCalcStarted = false;
    // One face takes 478 x 3 = 1434 floats, so the second face starts at index 1434. Memory from
    // malloc must be released with free, not delete.
    float* m_meshLandmarks = nullptr;   // 478 x (x, y, z) per face, malloc'ed
    float* m_meshBlendShapes = nullptr; // 52 per face, malloc'ed
    int m_meshFaceCount = 0;
    QRectF m_faceRectFull, m_headRect3Full, m_headRect4Full; // pixels of sizeFullRes
    float m_topOfHead = -1.0f;
    QMap<QString, QString> m_toolPresetNames;
};

// These macros must stand at global scope, after the class is complete. The metatype entries let
// the types travel in a QVariant, and the operator entries let two enum values be joined with |
// into the flags type.
Q_DECLARE_METATYPE(LMV_FACE)
Q_DECLARE_METATYPE(LmvImage::ImageTypes)
Q_DECLARE_OPERATORS_FOR_FLAGS(LmvImage::ImageTypes)
Q_DECLARE_OPERATORS_FOR_FLAGS(LmvImage::StateProperties)
