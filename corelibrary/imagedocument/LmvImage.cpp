// The image document: construction, the undoable state and its setters, detection results.
#include "imagedocument/LmvImage.h"

#include "document/BaseCommand.h"
#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "imagedocument/SFBFacesModel.h"
#include "presets/Preset.h"
#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"

#include <QUndoStack>

#include <cstdlib>

namespace {

void registerTypes()
{
    // The initialiser of a local static runs once, and concurrent callers wait for it, so building
    // many documents registers the types a single time.
    static const bool done = [] {
        qRegisterMetaType<SharedLmvImageState>("SharedLmvImageState");
        qRegisterMetaType<QSharedPointer<Preset>>();
        // The converter hands out the bare pointer without sharing ownership, so the result is
        // valid only while some QSharedPointer keeps the preset alive.
        if (!QMetaType::hasRegisteredConverterFunction<QSharedPointer<Preset>, QObject*>())
            QMetaType::registerConverter<QSharedPointer<Preset>, QObject*>(
                [](const QSharedPointer<Preset>& p) -> QObject* { return p.data(); });
        qRegisterMetaType<QList<LMV_FACE>>();
        qRegisterMetaType<LmvImage::StateProperties>("LmvImage::StateProperties");
        qRegisterMetaType<LmvImage::ImageTypes>("LmvImage::ImageTypes");
        qRegisterMetaType<ImageModel*>("ImageModel*");
        undo::registerPushOption();
        return true;
    }();
    Q_UNUSED(done);
}

// setState compares the command id with this text to tell a slider move from other edits, so no
// other edit may use it.
const QString kUber = QStringLiteral("uber");

} // namespace

LmvImage::LmvImage(QString filePath, QObject* parent) : Undoable(parent), m_filePath(std::move(filePath))
{
    m_stackManager = new StackManager(this);
    m_state = QSharedPointer<LmvImageState>::create();
    m_state->preset = makeDocumentPreset();
    // Value 100 with offset 0 agrees with the rule in setState, where the offset is the value
    // minus 100.
    m_state->uber = QSharedPointer<UberSettings>::create(UberSettings{LMVParams{}, 100, 0});
    m_state->rawParams = QSharedPointer<LMVRAWParams>::create();
    registerTypes();
    QLMVPlatform::initializeDefaultRawParams(m_state->rawParams);
    m_detection = QLMVAIDetection();
}

LmvImage::~LmvImage()
{
    // Unfilled slots are null, for which delete does nothing. The platform and the preset manager
    // are not deleted here, so their lifetime is the business of whoever set them.
    for (QImage*& copy : m_cachedCopies) {
        delete copy;
        copy = nullptr;
    }
    delete m_detector;
    freeFaceBuffers();
}

// Setters that replace the state end here, and the order matters: the command is built while
// m_state is still the old state, then the slider baseline is refreshed, then the state is
// swapped, and only then are receivers told what differs. The new state needs a non-null preset
// and uber.
void LmvImage::setState(SharedLmvImageState state, QString text, PushOption option)
{
    if (!state)
        return;
    if (option != PushNoRecord)
        emit stateChanged(new BaseCommand<LmvImageState>(text, option, this, state, m_state), option);
    // Slider moves keep baseParams and the offset, so successive moves start from the same
    // parameters instead of building on each other's result. After another edit, a value of 130
    // gives offset 30.
    if (text != kUber) {
        // The slider restarts from the parameters the new state brings.
        state->uber->uberOffset = state->uber->uberValue - 100;
        state->uber->baseParams = *state->preset->params(0);
        m_detectorStrengthApplied = false;
    }
    const SharedLmvImageState old = m_state;
    m_state = state;

    StateProperties changed;
    if (old->uber != state->uber &&
        (!(old->uber->baseParams == state->uber->baseParams) || old->uber->uberValue != state->uber->uberValue ||
         old->uber->uberOffset != state->uber->uberOffset))
        changed |= UBER;
    if (old->rawParams && state->rawParams && *old->rawParams != *state->rawParams)
        changed |= RAW;
    // Equal values are not enough to count as unchanged: gaining, losing or switching the preset's
    // group also raises CORRECTIONS.
    if (*old->preset != *state->preset || old->preset->group != state->preset->group)
        changed |= CORRECTIONS;
    if (old->cropSettings != state->cropSettings)
        changed |= CROP;
    // The signal goes out even when no flag is set, so receivers must cope with an empty set.
    emit requestStateChange(state, changed);
}

void LmvImage::setCropSettings(const CropSettings& settings, PushOption option)
{
    if (!(m_state->cropSettings != settings))
        return;
    SharedLmvImageState next = m_state->copy();
    // The next state must refer to the very objects the current one holds, because
    // setDefaultPreset recognises an unchanged preset by its pointer, not by its values.
    next->categoryPreset = m_state->categoryPreset;
    next->basePreset = m_state->basePreset;
    next->defaultPreset = m_state->defaultPreset;
    next->cropSettings = settings;
    setState(next, QStringLiteral("crop"), option);
}

void LmvImage::setCategoryPreset(QSharedPointer<Preset> categoryPreset, const QString& cmdId, PushOption option)
{
    QSharedPointer<Preset> d;
    if (m_presetManager && categoryPreset)
        d = m_presetManager->defaultPresetForCategoryPreset(categoryPreset);
    if (!d) {
        // Without a mapped default (or without a manager) the category preset brings a copy of
        // itself, never the object its group holds.
        d = makeDocumentPreset();
        if (categoryPreset)
            d->copyValues(categoryPreset);
    }
    SharedLmvImageState next = m_state->copy();
    next->categoryPreset = categoryPreset;
    next->preset = d;
    next->defaultPreset = d;
    setState(next, cmdId, option);
}

void LmvImage::setPreset(QSharedPointer<Preset> preset, const QString& cmdId, PushOption option)
{
    // Cleared before the early return, so choosing the preset already in use also settles the need
    // for a category preset.
    m_needsCategoryPreset = false;
    if (!preset || preset == m_state->preset)
        return;
    SharedLmvImageState next = m_state->copy();
    next->categoryPreset = m_state->categoryPreset;
    next->preset = preset;
    next->defaultPreset = m_state->defaultPreset;
    // A preset that belongs to a group starts with the slider at 100, from which setState derives
    // offset 0.
    if (preset->group)
        next->uber->uberValue = 100;
    setState(next, cmdId, option);
}

void LmvImage::setDefaultPreset(QSharedPointer<Preset> preset, const QString& cmdId, PushOption option)
{
    m_needsCategoryPreset = false;
    if (preset == m_state->defaultPreset)
        return;
    SharedLmvImageState next = m_state->copy();
    next->categoryPreset = m_state->categoryPreset;
    next->preset = m_state->preset;
    next->basePreset = m_state->basePreset;
    next->defaultPreset = preset;
    setState(next, cmdId, option);
}

// The first edit of a preset remembers it as basePreset and works on a groupless preset. If a
// later edit makes the parameters equal to the base again, the base object itself returns, group
// included, and basePreset is emptied. For example, strength 100 edited to 120 and back to 100
// ends on the original preset object.
void LmvImage::setCorrectionParams(std::function<void(QSharedPointer<Preset>)> modifier, const QString& cmdId,
                                   PushOption option, QSharedPointer<UberSettings> uber)
{
    m_needsCategoryPreset = false;
    if (!modifier)
        throw std::bad_function_call();
    SharedLmvImageState next = m_state->copy();
    next->categoryPreset = m_state->categoryPreset;
    next->defaultPreset = m_state->defaultPreset;
    if (uber)
        next->uber = uber;
    modifier(next->preset);
    if (m_state->basePreset && next->preset->paramsStack()->IsEqual(m_state->basePreset->paramsStack())) {
        next->preset = m_state->basePreset;
        next->basePreset.reset();
    } else {
        next->preset->group = nullptr;
        next->basePreset = m_state->basePreset ? m_state->basePreset : m_state->preset;
    }
    setState(next, cmdId, option);
}

void LmvImage::setCorrectionParams(LMVParams params, const QString& cmdId, PushOption option)
{
    if (!(params != *m_state->preset->params(0))) {
        m_needsCategoryPreset = false;
        return;
    }
    setCorrectionParams([params](QSharedPointer<Preset> p) { *p->params(0) = params; }, cmdId, option, nullptr);
}

void LmvImage::setCorrectionParamsGF(const QLMVParams& params, const QString& cmdId, PushOption option)
{
    if (m_state->preset->paramsStack()->IsEqual(&params)) {
        m_needsCategoryPreset = false;
        return;
    }
    // Capturing by reference is enough because the modifier runs before setCorrectionParams
    // returns.
    setCorrectionParams([&params](QSharedPointer<Preset> p) { p->paramsStack()->CopyParams(&params); }, cmdId, option,
                        nullptr);
}

void LmvImage::setCorrectionParamsRaw(QSharedPointer<LMVRAWParams> params)
{
    if (m_state->rawParams && (!params || !(*params != *m_state->rawParams)))
        return;
    if (!params)
        return;
    SharedLmvImageState next = m_state->copy();
    next->categoryPreset = m_state->categoryPreset;
    next->basePreset = m_state->basePreset;
    next->defaultPreset = m_state->defaultPreset;
    // A RAW change detaches the preset from its group, so setState reports CORRECTIONS beside RAW
    // if the old preset had one.
    next->preset->group = nullptr;
    next->rawParams = params;
    setState(next, QStringLiteral("RAWParams"), PushMergeNever);
}

void LmvImage::setUberValue(int value, PushOption option, bool reset)
{
    // The new value goes into a separate object, since setState finds a slider change by comparing
    // the old and new settings.
    auto settings = QSharedPointer<UberSettings>::create(*m_state->uber);
    settings->uberValue = value;
    if (reset)
        settings->uberOffset = 0;
    LMVParams p{};
    uberParams(&p, *settings);
    if (!(p != *m_state->preset->params(0)))
        return;
    setCorrectionParams([p](QSharedPointer<Preset> preset) { *preset->params(0) = p; }, kUber, option, settings);
}

bool LmvImage::isSkipped() const { return m_state->preset && m_state->preset->params(0)->bSkip; }

void LmvImage::setSkipped(bool skipped)
{
    if (!m_state->preset || m_state->preset->params(0)->bSkip == skipped)
        return;
    LMVParams layer = *m_state->preset->params(0);
    layer.bSkip = skipped;
    setCorrectionParams(layer, QStringLiteral("skip"), PushMergeNever);
}

// The detector's value wins only when the layer asks for automatic strength and a detector exists
// that has finished its exposure step; otherwise the layer's own strength is returned.
int LmvImage::exposureStrength() const
{
    const LMVParams* layer = m_state->preset->params(0);
    if (layer->bUseAutomaticStrengthSelection && m_detector && m_detector->bAutoExposureDone)
        return m_detector->iAutoexposure;
    return layer->iStrength;
}

// Writes into the current state directly, so it creates no undo command and emits no
// requestStateChange.
void LmvImage::updateParamsFromDetector()
{
    const int strength = exposureStrength();
    // A named preset is the preset manager's object: the document writes into its own copy.
    if (m_state->preset->group) {
        QSharedPointer<Preset> own = makeDocumentPreset();
        own->copyValues(m_state->preset);
        m_state->preset = own;
    }
    m_state->preset->params(0)->iStrength = strength;
    // The slider baseline takes the strength only on the first pass after a non-slider edit. A
    // slider move does not clear the flag, so a later pass leaves the baseline alone.
    if (!m_detectorStrengthApplied)
        m_state->uber->baseParams.iStrength = strength;
    m_detectorStrengthApplied = true;
}

// The caller must hold m_imageMutex, as both callers do; the mutex is not recursive, so locking
// again here would deadlock.
void LmvImage::storeDetection(const LMVAIDetection& d)
{
    m_detection.sceneCategory = d.label;
    m_detection.skinToneId = d.secondLabel;
    m_detection.detectionValid = d.valid;
    m_detection.secondaryHead = d.secondHead;
    if (!m_detector)
        m_detector = QLMVPlatform::defaultDetector();
    m_detector->isDarkSkin = d.secondHead != 0;
    m_detector->sceneLabel = d.label;
}

void LmvImage::setDetectedClass(LMVAIDetection detection)
{
    QMutexLocker lock(&m_imageMutex);
    storeDetection(detection);
}

QLMVAIDetection LmvImage::detectedClass()
{
    // Detection runs again on each call until a result with detectionValid 1 is stored.
    // detectClass() is called before the lock is taken, and the inner lock ends with its block so
    // that the one below can be acquired.
    if (m_detection.detectionValid != 1 && m_platform) {
        const LMVAIDetection d = m_platform->detectClass();
        QMutexLocker lock(&m_imageMutex);
        storeDetection(d);
    }
    QMutexLocker lock(&m_imageMutex);
    return m_detection;
}

void LmvImage::setDetectedAicolorParams(LMVParams params)
{
    m_detection.aiWhiteBalanceFound = true;
    m_detection.deltaR = params.dp2_iDeltaR;
    m_detection.deltaB = params.dp2_iDeltaB;
}

bool LmvImage::fillWithDetectedAicolorParams(LMVParams* p)
{
    if (!p || !m_detection.aiWhiteBalanceFound)
        return false;
    p->dp2_bEnable = true;
    p->dp2_iDensity = 0;
    // The first successful call freezes the deltas. If it used a red delta of 12 and a later
    // detection stores 20, further calls still fill in 12.
    if (!m_aicolorApplied) {
        m_appliedDeltaR = m_detection.deltaR;
        m_appliedDeltaG = 0;
        m_appliedDeltaB = m_detection.deltaB;
        m_aicolorApplied = true;
    }
    p->dp2_iDeltaR = m_appliedDeltaR;
    p->dp2_iDeltaG = m_appliedDeltaG;
    p->dp2_iDeltaB = m_appliedDeltaB;
    p->dp2_fGamma = 1.0f;
    p->dp2_iContrast = 0;
    p->dp2_iSaturation = 0;
    return true;
}

// Joins the version and the detector values with commas, at up to six significant digits: version
// 3 with values 0.5 and 0.25 begins "3,0.5,0.25". Without a detector the result is a null string.
QString LmvImage::clipartDetectorSpecimen() const
{
    if (!m_detector)
        return QString();
    QString text;
    text.reserve(900);
    text += QString::number(m_detector->CartoonVersion, 10) + QLatin1Char(',');
    for (float v : m_detector->CartoonDetectors)
        text += QString::number(static_cast<double>(v), 'g', 6) + QLatin1Char(',');
    text.chop(1);
    return text;
}
