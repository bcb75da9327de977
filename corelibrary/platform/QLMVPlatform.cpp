/*
 * Wraps an ILMVPlatform in Qt types: paths become UTF-8, layers become an LMVParamsStack, and
 * pixel buffers described by an LMVImageTransfer become QImages. The detect methods run models
 * from Environment on the platform's preview, or on a resized copy, and return plain result
 * structs. A caller hands such a detection back to applyCorrection, where foldDetection turns the
 * automatic choices of the first layer into numbers before the platform applies the stack. Pixel
 * pointers in a transfer belong to the platform, so thumbnails and masks are copied before their
 * buffers are released.
 */
#include "platform/QLMVPlatform.h"

#include "document/DefaultParams.h"
#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "lumivo/LibraryNames.h"
#include "platform/BitmapUtils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QReadLocker>
#include <QStandardPaths>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// LMV_FACE records for the platform: words 0, 5, 7, 8, 9 and 10 of each given face.
std::vector<LMV_FACE> faceArray(const QList<LMV_FACE>& faces)
{
    std::vector<LMV_FACE> out(size_t(faces.size()));
    for (int i = 0; i < faces.size(); ++i) {
        // Words that are not in the list below start at 0 and stay so unless the update call fills
        // them; what the caller holds in them does not travel.
        std::memset(&out[size_t(i)], 0, sizeof(LMV_FACE));
        for (int w : {0, 5, 7, 8, 9, 10})
            out[size_t(i)].words[w] = faces[i].words[w];
        LmvPlatformUpdateFaceRectAndAngle(&out[size_t(i)]);
    }
    return out;
}

// The models read colours, but an image's RGBA pixels hold theirs weighted by their alpha: a
// half-covered photograph would read as a darker one. Whether `data`, laid out as `t`, is 8-bit
// RGBA with pixels that are not fully covered.
bool partlyCovered(const uint8_t* data, const LMVImageTransfer& t)
{
    // The layout tests come first and guard the scan, which reads four bytes per pixel and needs a
    // buffer.
    return data && t.fourChannels && t.format == 0 && t.bytesPerPixel == 4 &&
           BitmapUtils::partlyCovered(data, t.width, t.height, size_t(t.stride), 8);
}

// The preview as the models read it: the platform's own pixels, or a straightened copy of them
// kept in `copy` when some are partly covered.
uint8_t* previewForModels(const LMVImageTransfer& preview, std::vector<uint8_t>& copy)
{
    if (!partlyCovered(preview.data[0], preview))
        return preview.data[0];
    // Copies whole rows with their padding, height times stride bytes, so the preview's own stride
    // also describes the copy. The returned pointer points into `copy`, which the caller has to
    // keep alive and unchanged while a model reads it.
    copy.assign(preview.data[0], preview.data[0] + size_t(preview.height) * size_t(preview.stride));
    BitmapUtils::straightenColours(copy.data(), preview.width, preview.height, size_t(preview.stride), 8);
    return copy.data();
}

// A plain function, since the platform takes a callback with a context pointer. `user` is the
// object that applyCorrectionFullAsync passed along, so it has to live until the run has made its
// last call here.
bool progressToSignal(int done, int total, void* user)
{
    emit static_cast<QLMVPlatform*>(user)->progress(done, total);
    return false;
}

} // namespace

QLMVPlatform::QLMVPlatform(int mode, QObject* parent) : QObject(parent)
{
    // Product id and folders are read from Environment at this point, so they have to be set there
    // before this constructor runs. A null product id is passed on as an empty string.
    construct(QString::fromLatin1(Environment::productId() ? Environment::productId() : ""), defaultLibraryFolder(),
              Environment::workDirectory(), Environment::looksLocation(), mode);
}

QLMVPlatform::QLMVPlatform(const QString& productId, const QString& libraryFolder, const QString& workFolder,
                           const QString& lutFolder, int mode, QObject* parent)
    : QObject(parent)
{
    construct(productId, libraryFolder, workFolder, lutFolder, mode);
}

// Wraps a platform that exists already. When `borrowed` is true the destructor leaves it to its
// owner, otherwise it is released with this object. None of the setup in construct happens here:
// engines, threading and delegate stay as the platform has them.
QLMVPlatform::QLMVPlatform(ILMVPlatform* platform, bool borrowed, QObject* parent)
    : QObject(parent), m_platform(platform), m_borrowed(borrowed)
{
}

QLMVPlatform::~QLMVPlatform()
{
    if (m_platform && !m_borrowed)
        m_platform->Release();
    m_platform = nullptr;
}

QString QLMVPlatform::defaultLibraryFolder()
{
    return QDir::cleanPath(Environment::binDirectory() + QStringLiteral("/") +
                           QStringLiteral(LUMIVO_LIBRARY_FOLDER_FROM_BIN));
}

void QLMVPlatform::construct(const QString& productId, const QString& libraryFolder, const QString& workFolder,
                             const QString& lutFolder, int mode)
{
    // Packs two flags into one number, LowResolutionPrecalc as bit 0 and NoPrecalc as bit 1, so
    // both together give 3. LowResolution is not part of it and goes to the platform as an
    // argument of its own.
    const int precalcMode = ((mode & LowResolutionPrecalc) ? 1 : 0) + ((mode & NoPrecalc) ? 2 : 0);
    m_platform = LmvPlatformCreate(productId.toUtf8().constData(), libraryFolder.toUtf8().constData(),
                                   workFolder.toUtf8().constData(), lutFolder.toUtf8().constData(),
                                   (mode & LowResolution) != 0, precalcMode);
    // Takes the engine pointers Environment holds at this moment. Registering another engine there
    // later does not by itself reach a platform that is already built.
    m_platform->setAIEngines(Environment::aiEngineAicolor(), Environment::aiEngineFDfront(),
                             Environment::aiEngineFDback(), Environment::aiEngineFacemesh(),
                             Environment::aiEngineFaceshape(), Environment::aiEngineSkinsegm());
    if (mode & SingleThreaded)
        m_platform->setSingleThreaded(true);
    m_platform->setProcessingDelegate(Environment::processingDelegate());
}

QLMVPlatform* QLMVPlatform::createCopy(int mode)
{
    // Of the flags in `mode`, a copy takes LowResolution and LowResolutionPrecalc; NoPrecalc and
    // SingleThreaded are not looked at. The new wrapper has no parent and does not borrow, so the
    // caller owns it, and deleting it releases the copied platform.
    ILMVPlatform* copy = LmvPlatformCreateCopy(m_platform, 1200, (mode & LowResolution) != 0,
                                               (mode & LowResolutionPrecalc) != 0);
    return new QLMVPlatform(copy, false, nullptr);
}

// ---- Defaults ------------------------------------------------------------------------------

void QLMVPlatform::initializeDefaultParams(LMVParams* params) { lmv::defaults::initializeDefaultParams(params); }

LMVParams* QLMVPlatform::defaultParams()
{
    // The caller owns the result and has to delete it.
    auto* p = new LMVParams;
    initializeDefaultParams(p);
    return p;
}

void QLMVPlatform::initializeEmptyParams(LMVParams* params)
{
    if (!params)
        return;
    // Leaves each setting at zero except the opacity, in contrast to initializeDefaultParams. The
    // memset relies on LMVParams being a plain struct; a member with a constructor, such as a
    // QString, would be destroyed by it.
    std::memset(params, 0, sizeof *params);
    params->lvOpacity = 100;
}

QSharedPointer<LMVRAWParams> QLMVPlatform::defaultRawParams()
{
    QSharedPointer<LMVRAWParams> p(new LMVRAWParams);
    initializeDefaultRawParams(p);
    return p;
}

void QLMVPlatform::initializeDefaultRawParams(QSharedPointer<LMVRAWParams> p)
{
    if (!p)
        return;
    // Fields not assigned below stay zero, so a new field whose default is something else needs a
    // line of its own here.
    std::memset(p.data(), 0, sizeof(LMVRAWParams));
    p->bEnabled = false;
    p->bLensCorrection = true;
    p->fBlacks = 0.0;
    p->bExposure = true;
    p->fExposure = 0.0f;
    p->bHighlights = true;
    p->iHighlights = 0;
    p->iHighlightRange = 25;
    p->bFillLight = true;
    p->fFillLight = 0.0;
    p->fFillRange = 0.25;
    p->iContrast = 0;
    p->iSharpen = 3;
    p->bWhiteBalance = true;
    p->iWhiteBalance = 0;
    p->iProfile = 1;
    p->iCustomWB1 = 0;
    p->iCustomWB2 = 0;
    p->iTint = 0;
    p->iTemperature = 6500;
    p->iExtra = 0;
    p->bPreviewQuality = false;
}

LMVDetector* QLMVPlatform::defaultDetector()
{
    auto* d = new LMVDetector;
    std::memset(d, 0, sizeof *d);
    return d;
}

void QLMVPlatform::resetDetector(LMVDetector* detector, bool requestBackground)
{
    if (!detector)
        return;
    // The scene label and the dark-skin flag are saved around the memset and so survive a reset,
    // while the rest goes back to zero. The background request has to be written after the memset,
    // which would clear it.
    const int32_t label = detector->sceneLabel;
    const bool darkSkin = detector->isDarkSkin;
    std::memset(detector, 0, sizeof *detector);
    detector->sceneLabel = label;
    detector->isDarkSkin = darkSkin;
    detector->bDoBGDetection = requestBackground;
}

bool QLMVPlatform::isRaw(const QString& path, QString* make, QString* model)
{
    std::string mk, md;
    const bool r = LmvPlatformRawIsSupported(path.toUtf8().constData(), make ? &mk : nullptr, model ? &md : nullptr,
                                             Environment::rawLibHandle());
    // The names are appended, so a string that already holds text keeps it and grows. When the
    // file is not supported both strings stay as they were.
    if (r && make)
        *make += QString::fromStdString(mk);
    if (r && model)
        *model += QString::fromStdString(md);
    return r;
}

bool QLMVPlatform::is3dLutIsSupported(const QString& path)
{
    return LmvPlatform3dLutIsSupported(path.toUtf8().constData(), nullptr, 0);
}

void QLMVPlatform::updateFaceRectAndAngle(LMV_FACE* face) { LmvPlatformUpdateFaceRectAndAngle(face); }

// ---- Loading, correction, saving ---------------------------------------------------------

int QLMVPlatform::loadImageFromFile(const QString& path, const LMVParams* params, int previewSize, float* scaling,
                                    void* rawLibHandle, LMVRAWParams* rawParams, const QList<LMV_FACE>& faces)
{
    QLMVParams stackParams(4);
    LMVParamsStack stack;
    stackParams.ToLMVParamsStack(&stack);
    if (params)
        stackParams.params[0] = *params;
    // `stack.faces` points into this vector, which therefore has to live until the platform call
    // returns. No faces means a null pointer with a count of 0.
    std::vector<LMV_FACE> array = faceArray(faces);
    stack.faces = array.empty() ? nullptr : array.data();
    stack.faceCount = int32_t(array.size());
    // Gives the platform a float to work with when the caller passes no `scaling`.
    float one = 1.0f;
    return m_platform->LoadImageFromPath(path.toUtf8().constData(), &stack, previewSize, scaling ? scaling : &one,
                                         rawLibHandle, rawParams, Environment::aiEngineDynamic());
}

int QLMVPlatform::processImageFromPath(const QString& inputPath, const QString& outputPath, QLMVParams* params,
                                       bool doPrecalc, LMVSaveSettings* saveSettings, LMVCropSettings* cropSettings,
                                       bool fixExifOrientation, const QString& exifComment, const QImage* watermark,
                                       int fileNum, int filesTotal, void* rawLibHandle, LMVRAWParams* rawParams,
                                       const QList<LMV_FACE>& faces, LMVDetector* detector)
{
    // The kind of output is the file name's own suffix; anything the encoders do not write becomes
    // a JPEG of the same name.
    QString out = QDir::toNativeSeparators(outputPath);
    const QFileInfo info(out);
    const QString suffix = info.suffix().toLower();
    static const QStringList known = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("tif"),
                                      QStringLiteral("tiff"), QStringLiteral("png")};
    // The lower-case copy serves the comparison alone, so "PHOTO.TIF" passes and keeps its
    // spelling. "photo.webp" is not on the list: the suffix and its dot, 4 + 1 characters, are cut
    // and the name becomes "photo.jpg". A name without a suffix just gains the ending.
    if (!known.contains(suffix)) {
        if (info.fileName().contains(QLatin1Char('.')) && !info.suffix().isEmpty())
            out.chop(info.suffix().size() + 1);
        out += QStringLiteral(".jpg");
    }
    LMVParamsStack stack{};
    LMVParamsStack* stackPtr = nullptr;
    if (params) {
        params->ToLMVParamsStack(&stack);
        stackPtr = &stack;
    }
    std::vector<LMV_FACE> array = faceArray(faces);
    // Faces travel inside the stack, so without `params` the platform gets a null stack and no
    // faces either.
    if (stackPtr) {
        stack.faces = array.empty() ? nullptr : array.data();
        stack.faceCount = int32_t(array.size());
    }
    // Declared outside the block below because the transfer points into its pixels, which have to
    // last until the platform call returns.
    QImage mark;
    LMVImageTransfer markTransfer{};
    LMVImageTransfer* markPtr = nullptr;
    if (watermark && !watermark->isNull()) {
        mark = watermark->convertToFormat(QImage::Format_RGBA8888);
        markTransfer.format = 0;
        markTransfer.width = mark.width();
        markTransfer.height = mark.height();
        markTransfer.stride = mark.bytesPerLine();
        markTransfer.bytesPerPixel = 4;
        markTransfer.fourChannels = true;
        // The three pointers address the red, green and blue byte of the first pixel and share one
        // stride. If the watermark had this format already, `mark` shares its pixels until bits()
        // detaches it, so the caller's image is not handed out for writing.
        markTransfer.data[0] = mark.bits();
        markTransfer.data[1] = mark.bits() + 1;
        markTransfer.data[2] = mark.bits() + 2;
        markPtr = &markTransfer;
    }
    return m_platform->ProcessImageFromPath(inputPath.toUtf8().constData(), out.toUtf8().constData(), stackPtr,
                                            doPrecalc, saveSettings, cropSettings, fixExifOrientation,
                                            exifComment.toUtf8().constData(), markPtr, nullptr, nullptr, fileNum,
                                            filesTotal, rawLibHandle, rawParams, Environment::aiEngineDynamic(),
                                            detector);
}

// Replaces the automatic choices in `p` by fixed numbers from the detection. Skin tone and white
// balance are handled apart, each with its own validity test and auto flag, so one may be filled
// in while the other stays as it was.
void QLMVPlatform::foldDetection(LMVParams* p, const QLMVAIDetection& d)
{
    // Strengths are scaled by the automatic strength only when the automatic skin tone set them:
    // manual strengths stand as given, and a second apply does not scale them again.
    if (p->bSkintoneAuto && d.detectionValid) {
        p->iSkintoneType = d.skinToneId;
        int lut = 0, exposure = 0;
        if (m_platform)
            m_platform->GetAutoSkintoneParameters(d.skinToneId, &lut, &exposure);
        // The division is done in double and int() drops the fraction: a strength of 45 at an
        // automatic strength of 50 gives 22.5 and is stored as 22.
        p->iSkintoneStrengthLut = int(lut * p->iSkintoneAutoStrength / 100.0);
        p->iSkintoneStrengthExposure = int(exposure * p->iSkintoneAutoStrength / 100.0);
    }
    // Cleared even without a valid detection, in which case type and strengths keep the values
    // they came with. White balance differs: its auto flag stays set until a result has been
    // found.
    p->bSkintoneAuto = false;
    if (p->dp2_bEnable && p->dp2_bAuto && d.aiWhiteBalanceFound) {
        // A found balance replaces the whole group. Green, density, contrast and saturation go to
        // 0 and gamma to 1, so manual values left in those fields do not mix with the model's red
        // and blue.
        p->dp2_iDeltaR = d.deltaR;
        p->dp2_iDeltaB = d.deltaB;
        p->dp2_iDeltaG = 0;
        p->dp2_iDensity = 0;
        p->dp2_iContrast = 0;
        p->dp2_iSaturation = 0;
        p->dp2_fGamma = 1.0f;
        p->dp2_bAuto = false;
    }
}

// Lets a caller fold a detection into a layer it holds itself. A later applyCorrection with that
// layer then finds bSkintoneAuto down and leaves the skin-tone strengths alone.
void QLMVPlatform::updateLmvParamsForApply(LMVParams* layer, const QLMVAIDetection& detection)
{
    if (layer)
        foldDetection(layer, detection);
}

int QLMVPlatform::applyCorrection(QLMVParams* params, LMVDetector* detector, const QLMVAIDetection& detection,
                                  bool needFull)
{
    if (!params)
        return -1;
    LMVParamsStack stack;
    params->ToLMVParamsStack(&stack);
    // The detection goes into the first layer. Other layers reach the platform as the caller set
    // them, with their auto flags unresolved.
    foldDetection(&stack.params[0], detection);
    return m_platform->ApplyCorrection(&stack, detector, needFull);
}

void QLMVPlatform::applyCorrectionFullAsync(QLMVParams* params, LMVDetector* detector, const QLMVAIDetection& detection)
{
    if (!params)
        return;
    LMVParamsStack stack;
    params->ToLMVParamsStack(&stack);
    foldDetection(&stack.params[0], detection);
    // Passes this object as the callback's context, which is how progressToSignal finds where to
    // emit. There is no status to return, and null params have already ended the call without a
    // signal.
    m_platform->ApplyCorrectionFullAsync(&stack, progressToSignal, this, detector);
}

int QLMVPlatform::applyPhotoshopColorCorrection(bool full) { return m_platform->ApplyPhotoshopColorCorrection(full); }
int QLMVPlatform::toLowRes() { return m_platform->toLowRes(); }

// ---- Detection -------------------------------------------------------------------------------

LMVAIDetection QLMVPlatform::runOnResized(ILMVAIEngine* engine, const LMVAIModelInfo& info, bool skintone,
                                          const LMVAIDetection& previous, bool* ran)
{
    LMVAIDetection result{};
    *ran = false;
    // Copying takes two calls. The first, with a null data pointer, reports width, height and
    // stride, from which the buffer is sized; the second writes the pixels into that buffer.
    LMVImageTransfer t{};
    // The model's flag and the platform's argument have opposite senses: with the flag set, the
    // proportions are not kept.
    const bool keepAspect = !info.inputModeFlag;
    if (m_platform->CopyImageResizedForAI(&t, true, info.inputSize, keepAspect) != 0 || t.height <= 0 || t.stride <= 0)
        return result;
    std::vector<uint8_t> buffer;
    // A preview too large for memory is treated like a failed copy: `ran` stays false and the
    // zeroed result goes back, whose valid flag is false, so the exception does not reach the
    // callers.
    try {
        buffer.resize(size_t(t.height) * size_t(t.stride));
    } catch (const std::bad_alloc&) {
        return result;
    }
    t.data[0] = buffer.data();
    if (m_platform->CopyImageResizedForAI(&t, true, info.inputSize, keepAspect) != 0)
        return result;
    *ran = true;
    // This buffer belongs to the method, so it can be straightened in place, whereas
    // previewForModels has to copy the platform's pixels first.
    if (partlyCovered(buffer.data(), t))
        BitmapUtils::straightenColours(buffer.data(), t.width, t.height, size_t(t.stride), 8);
    // The skin-tone run builds on the class found earlier, passed as `previous`, and returns here
    // without asking the secondary model.
    if (skintone)
        return engine->processImageSkintone(buffer.data(), t.width, t.height, t.stride, 0, t.bgr, t.fourChannels,
                                            previous);
    result = engine->processImage(buffer.data(), t.width, t.height, t.stride, 0, t.bgr, t.fourChannels, nullptr,
                                  nullptr, nullptr);
    if (result.valid) {
        // The secondary model sees the same pixels, and classFromTwoModels settles on one label
        // from both answers. The other fields remain those of the first model, and an invalid
        // second answer leaves the first label standing.
        if (ILMVAIEngine* second = Environment::aiEngineSecondary()) {
            const LMVAIDetection r2 = second->processImage(buffer.data(), t.width, t.height, t.stride, 0, t.bgr,
                                                           t.fourChannels, nullptr, nullptr, nullptr);
            if (r2.valid)
                result.label = Environment::classFromTwoModels(info.presetGroupId, result.label, r2.label);
        }
    }
    return result;
}

LMVAIDetection QLMVPlatform::detectClass()
{
    LMVAIDetection result{};
    // Set before the early returns, so that each of them reports "no class" as -1; the zeroed
    // struct alone would read as class 0.
    result.label = -1;
    // Held until the method returns, because the engine pointers are used up to the last model
    // run. A reload that takes this lock for writing has to wait and cannot swap an engine in the
    // middle of a detection.
    QReadLocker lock(&Environment::m_sdEngineReloadLock);
    ILMVAIEngine* engine = Environment::aiEngine();
    if (!engine || !m_platform)
        return result;
    LMVImageTransfer preview{};
    if (m_platform->GetImage(&preview, true, false) != 0 || !preview.data[0])
        return result;
    const LMVAIModelInfo info = engine->getModelInfo(false);
    if (!info.loaded || info.kind == LMVAI_Dynamic)
        return result;
    bool ran = false;
    LMVAIDetection r{};
    std::vector<uint8_t> straight;
    // A model that names no input size gets the preview in its own size, since there is nothing to
    // resize to; otherwise runOnResized makes a copy for it. `straight` is declared outside the
    // call because the pointer given to the model may point into it.
    if (!info.inputSizeKnown || info.inputSize == 0)
        r = engine->processImage(previewForModels(preview, straight), preview.width, preview.height, preview.stride, 0,
                                 preview.bgr, preview.fourChannels, nullptr, nullptr, nullptr);
    else
        r = runOnResized(engine, info, false, r, &ran);
    // Returns the prepared result and not `r`, so that numbers from an invalid run do not reach
    // the caller.
    if (!r.valid) {
        result.label = -1;
        return result;
    }
    result = r;
    if (Environment::needSkintoneDetection()) {
        ILMVAIEngine* skin = Environment::aiEngineSkintone();
        // The skin-tone model is asked first whether it can work on the class just found. Its
        // answer goes into secondLabel and the class stays; if the run fails, secondLabel keeps
        // what the class model left there.
        if (skin && skin->canProcessSkintone(result)) {
            const LMVAIModelInfo skinInfo = skin->getModelInfo(false);
            const LMVAIDetection s = runOnResized(skin, skinInfo, true, result, &ran);
            if (s.valid)
                result.secondLabel = s.label;
        }
    } else if (result.secondHead && result.label != 100) {
        // With no separate skin-tone run wanted, the second head's finding is folded into the
        // label as an offset: 12 becomes 1012, while 100 is exempt and stays 100.
        result.label += 1000;
    }
    return result;
}

LMVParams QLMVPlatform::detectAicolorParams()
{
    LMVParams p;
    // This zeroed set is what each early return gives back. dp2_bEnable is raised near the end
    // alone, so a caller can tell by it whether a balance was found.
    std::memset(&p, 0, sizeof p);
    ILMVAIEngine* engine = Environment::aiEngineAicolor();
    LMVImageTransfer preview{};
    if (!engine || !m_platform || m_platform->GetImage(&preview, true, false) != 0 || !preview.data[0])
        return p;
    const LMVAIModelInfo info = engine->getModelInfo(false);
    if (!info.loaded || info.kind != LMVAI_AIColor)
        return p;
    LMVAIDetection r{};
    bool ran = false;
    std::vector<uint8_t> straight;
    if (!info.inputSizeKnown || info.inputSize == 0)
        r = engine->processImage(previewForModels(preview, straight), preview.width, preview.height, preview.stride, 0,
                                 preview.bgr, preview.fourChannels, nullptr, nullptr, nullptr);
    else
        r = runOnResized(engine, info, false, r, &ran);
    if (!r.valid)
        return p;
    // For this kind of model the result struct carries numbers for the colours at its start, so it
    // is read as plain 32-bit words: word 0 for red and word 2 for blue. A field inserted at the
    // front of LMVAIDetection would shift them.
    const int32_t* words = reinterpret_cast<const int32_t*>(&r);
    // The scaling by 1/65025 and everything after the power are double; only the power itself is
    // single precision. A float product moves results on a boundary by one (122548 gives 32, not 33).
    auto delta = [](int32_t v) { return int((double(powf(float(double(v) * 1.53787e-5), 0.45f)) - 1.0) * 100.0); };
    p.dp2_bEnable = true;
    p.dp2_fGamma = 1.0f;
    // A word of 65025 scales to about 1 and gives a delta of 0. Twice that, 130050, gives 2 to the
    // power 0.45, about 1.366, and so 36; 32512 gives about 0.732 and so -26, as int() cuts
    // towards zero. Green is the fixed reference and stays 0.
    p.dp2_iDeltaR = delta(words[0]);
    p.dp2_iDeltaG = 0;
    p.dp2_iDeltaB = delta(words[2]);
    return p;
}

const char* QLMVPlatform::GetAutoSkintoneParameters(int id, int* lutStrength, int* exposureStrength)
{
    // Both outputs are optional. They are zeroed before the platform is asked, so without a
    // platform the caller reads strengths of 0 along with the null return.
    if (lutStrength)
        *lutStrength = 0;
    if (exposureStrength)
        *exposureStrength = 0;
    return m_platform ? m_platform->GetAutoSkintoneParameters(id, lutStrength, exposureStrength) : nullptr;
}

int QLMVPlatform::getFaceListFD(LMV_FACE_FD** faces, int* count)
{
    // -3 reports that no image is loaded, the same code getHistogram uses; other values come from
    // the platform.
    if (!hasImage())
        return -3;
    return m_platform->GetFaceListFD(faces, count);
}

// ---- Images and geometry ---------------------------------------------------------------

int QLMVPlatform::getImage(QImage& out, bool original, bool fullSize)
{
    LMVImageTransfer t{};
    const int status = m_platform->GetImage(&t, original, fullSize);
    if (status != 0 || !t.data[0]) {
        qInfo() << "GetImage failed status: " << status << "transfer->data[0]: " << static_cast<void*>(t.data[0]);
        return status;
    }
    // This constructor does not copy: `wrapped` is a view of the platform's buffer and uses the
    // platform's stride.
    QImage wrapped(t.data[0], t.width, t.height, t.stride,
                   t.fourChannels ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (wrapped.isNull()) {
        qInfo() << "imageBGR.isNull";
        return -1;
    }
    // The "owned" text tells a receiver where the pixels came from. rgbSwapped builds a new image,
    // marked "app"; the other branch starts from the platform's buffer and is marked "platform",
    // so it should not be counted on beyond the life of that buffer.
    if (t.bgr) {
        out = wrapped.rgbSwapped();
        out.setText(QStringLiteral("owned"), QStringLiteral("app"));
    } else {
        out = wrapped;
        out.setText(QStringLiteral("owned"), QStringLiteral("platform"));
    }
    const QColorSpace display = Environment::displayColorSpace();
    if (display.isValid()) {
        // The sRGB tag has to come first, since convertToColorSpace needs a source space and
        // leaves an untagged image alone. Without a valid display space the image goes out as the
        // platform gave it.
        out.setColorSpace(QColorSpace::SRgb);
        out.convertToColorSpace(display);
    }
    return 0;
}

uint8_t* QLMVPlatform::getOriginalFullBuffer8(int* width, int* height, int* stride, bool* bgr, bool* fourChannels,
                                              bool fullSize)
{
    LMVImageTransfer t{};
    // Always asks for the original, but `fullSize` false gives its preview, whatever the method's
    // name suggests. The pointer returned is the platform's buffer and not a copy, so the caller
    // must not free it.
    if (m_platform->GetImage(&t, true, fullSize) != 0 || !t.data[0]) {
        // On failure the width alone is set to 0 and the other outputs keep their old values, so a
        // caller has to go by the null return or by the width.
        if (width)
            *width = 0;
        return nullptr;
    }
    if (width) *width = t.width;
    if (height) *height = t.height;
    if (stride) *stride = t.stride;
    if (bgr) *bgr = t.bgr;
    if (fourChannels) *fourChannels = t.fourChannels;
    return t.data[0];
}

QSize QLMVPlatform::lowResImageSize()
{
    // The transfer is fetched for its dimensions alone. A failure becomes 0 x 0, which
    // transformPoint checks before it divides.
    LMVImageTransfer t{};
    return m_platform->GetImage(&t, true, false) == 0 ? QSize(t.width, t.height) : QSize(0, 0);
}

QSize QLMVPlatform::fullResImageSize()
{
    LMVImageTransfer t{};
    return m_platform->GetImage(&t, true, true) == 0 ? QSize(t.width, t.height) : QSize(0, 0);
}

bool QLMVPlatform::hasImage()
{
    // Goes by the full-size original: where that cannot be had the answer is no, even if a preview
    // exists.
    const QSize s = fullResImageSize();
    return s.width() > 0 && s.height() > 0;
}

int QLMVPlatform::getImageProperties(bool* isRaw, std::string* cameraModel, std::string* lensModel, int* width,
                                     int* height, int* iso, float* aperture, float* focalLength,
                                     float* exposureCompensation, float* shutterSpeed)
{
    return m_platform->GetImageProperties(isRaw, cameraModel, lensModel, width, height, iso, aperture, focalLength,
                                          exposureCompensation, shutterSpeed);
}

QStringList QLMVPlatform::getListOfLutGuids()
{
    QStringList out;
    for (const std::string& id : m_platform->GetListOfLuts())
        out << QString::fromUtf8(id.c_str());
    return out;
}

int QLMVPlatform::getHistogram(LMV_HISTOGRAM* histogram, LMVCropSettings* crop, bool original)
{
    if (!hasImage())
        return -3;
    return m_platform->GetHistogram(histogram, crop, original, 0);
}

QPoint QLMVPlatform::transformPoint(const QPoint& point, bool toFullSize)
{
    const QSize full = fullResImageSize(), low = lowResImageSize();
    const QSize to = toFullSize ? full : low, from = toFullSize ? low : full;
    // Without an image the source size is 0 x 0; the point goes back unscaled, which also avoids a
    // division by zero.
    if (from.width() <= 0 || from.height() <= 0)
        return point;
    // With 6000 x 4000 in full and a preview of 1200 x 800, the full point (3001, 2000) becomes
    // (600, 400), and the way back gives (3000, 2000): fractions are cut, so a round trip can land
    // slightly off. The 64-bit product keeps large coordinates from overflowing.
    return QPoint(int(int64_t(point.x()) * to.width() / from.width()), int(int64_t(point.y()) * to.height() / from.height()));
}

QRect QLMVPlatform::transformRect(const QRect& rect, bool toFullSize)
{
    const QPoint topLeft = transformPoint(rect.topLeft(), toFullSize);
    // Width and height are scaled as if they were a point. QRect's right and bottom are the last
    // pixels inside, hence the + 1: columns 10 to 19 are 10 wide and become 2 at one fifth. A side
    // of 4 would become 0 at that scale.
    const QPoint size = transformPoint(QPoint(rect.right() - rect.left() + 1, rect.bottom() - rect.top() + 1), toFullSize);
    return QRect(topLeft.x(), topLeft.y(), size.x(), size.y());
}

QImage QLMVPlatform::uprightForExifOrientation(const QImage& image, int orientation)
{
    // Quarter turns of an image are exact pixel moves; a clockwise turn in screen coordinates.
    const auto quarter = [](const QImage& in, int degrees) { return in.transformed(QTransform().rotate(degrees)); };
    switch (orientation) {
    case 2: // mirrored left to right
        return image.mirrored(true, false);
    case 3: // upside down
        return image.mirrored(true, true);
    case 4: // mirrored top to bottom
        return image.mirrored(false, true);
    case 5: // transposed: the first row is the left column
        // Turning comes before mirroring. Rows AB / CD turn clockwise into CA / DB, and the mirror
        // makes AC / BD, with rows and columns swapped. Case 7 mirrors the same turn top to bottom
        // and gets DB / CA.
        return quarter(image, 90).mirrored(true, false);
    case 6: // needs a quarter turn clockwise
        return quarter(image, 90);
    case 7: // transversed: the first row is the right column, bottom up
        return quarter(image, 90).mirrored(false, true);
    case 8: // needs a quarter turn anticlockwise
        return quarter(image, 270);
    default:
        return image;
    }
}

int QLMVPlatform::getThumbnail(QImage& out, const QString& path, const QSize& size)
{
    LMVImageTransfer t{};
    int orientation = 1;
    // Asks for the longer side of the wanted size, since the orientation is not known yet and a
    // quarter turn may swap width and height.
    const int status = m_platform->CreateThumbnail(path.toUtf8().constData(), std::max(size.width(), size.height()),
                                                   &t, &orientation, Environment::rawLibHandle());
    if (status != 0)
        return status;
    QImage wrapped(t.data[0], t.width, t.height, t.stride,
                   t.fourChannels ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGB888);
    // rgbSwapped and copy both allocate new pixels. That has to happen before ReleaseThumbnail,
    // because `wrapped` merely points into the platform's buffer.
    QImage image = uprightForExifOrientation(t.bgr ? wrapped.rgbSwapped() : wrapped.copy(), orientation);
    const Qt::AspectRatioMode mode =
        Environment::squareThumbnailsInFilmStrip() ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio;
    image = image.scaled(size, mode, Qt::SmoothTransformation);
    // Expanding fills the square and lets the longer side stick out, so the middle is cut out. For
    // a 100 x 100 cell, a 300 x 200 picture is scaled to 150 x 100 and loses (150 - 100) / 2 = 25
    // columns on each side.
    if (Environment::squareThumbnailsInFilmStrip() &&
        (image.width() > size.width() || image.height() > size.height()))
        image = image.copy((image.width() - size.width()) / 2, (image.height() - size.height()) / 2, size.width(),
                           size.height());
    image.setText(QStringLiteral("owned"), QStringLiteral("app"));
    out = image;
    m_platform->ReleaseThumbnail(&t);
    return 0;
}

int QLMVPlatform::getMask(QImage& first, QImage& second, int firstLayer, int secondLayer, const QSize& size,
                          QLMVParams* params)
{
    // The height is tested because it divides the width below to give the aspect ratio; 300 x 200
    // is passed as 1.5.
    if (!params || size.height() <= 0)
        return -1;
    LMVParamsStack stack;
    params->ToLMVParamsStack(&stack);
    LMVImageTransfer a{}, b{};
    const int status = m_platform->CreateMask(&a, &b, &stack, firstLayer, secondLayer,
                                              float(size.width()) / float(size.height()), 128, 1);
    if (status != 0)
        return status;
    // Both masks have to be copied before the two releases below, as an image built on the
    // transfer's pointer would be left pointing at released memory. On a failing status neither
    // output has been touched.
    first = QImage(a.data[0], a.width, a.height, a.stride, QImage::Format_ARGB32_Premultiplied).copy();
    second = QImage(b.data[0], b.width, b.height, b.stride, QImage::Format_ARGB32_Premultiplied).copy();
    first.setText(QStringLiteral("owned"), QStringLiteral("app"));
    second.setText(QStringLiteral("owned"), QStringLiteral("app"));
    m_platform->ReleaseThumbnail(&a);
    m_platform->ReleaseThumbnail(&b);
    return 0;
}

bool QLMVPlatform::QLMV_Resize(const uint8_t* source, uint8_t* destination, int width, int height, int stride,
                               int newWidth, int newHeight, int destinationStride, bool refuse, bool alpha)
{
    // `refuse` lets the caller turn the request down: the answer is false and the destination
    // stays as it was, as with a missing buffer or an empty target size.
    if (refuse || !source || !destination || newWidth <= 0 || newHeight <= 0)
        return false;
    const QImage::Format format = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    const QImage src(source, width, height, stride, format);
    // Smooth scaling can hand back another pixel format, so the result is converted to keep the
    // three or four bytes per pixel that the destination expects.
    const QImage scaled =
        src.scaled(newWidth, newHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(format);
    // Row lengths can differ, because Qt pads its rows to four bytes. An RGB row of 5 pixels takes
    // 15 bytes, but 16 in the QImage; with a destination stride of 15, the smaller value keeps the
    // copy from running into the next row.
    const size_t line = size_t(std::min<qsizetype>(scaled.bytesPerLine(), destinationStride));
    for (int y = 0; y < newHeight; ++y)
        std::memcpy(destination + size_t(y) * size_t(destinationStride), scaled.constScanLine(y), line);
    return true;
}

void QLMVPlatform::setDetectionFacemesh(int faceCount, float* landmarks, float* blendShapes, int pointsPerFace,
                                        int skinToneId)
{
    if (m_platform) {
        // The platform takes a skin tone for each face while the caller gives one for all, so it
        // is repeated. The max keeps a negative count from turning into a huge size_t.
        std::vector<int> types(size_t(std::max(0, faceCount)), skinToneId);
        m_platform->setDetectionFacemesh(faceCount, landmarks, blendShapes, types.empty() ? nullptr : types.data());
    }
    // The mesh kept here is replaced on each call, so an empty detection also removes the points
    // of the one before.
    m_faceMesh.clear();
    if (!landmarks || faceCount <= 0)
        return;
    for (int i = 0; i < faceCount; ++i) {
        QList<QPointF> points;
        for (int k = 0; k < pointsPerFace; ++k) {
            // Each point takes three floats, face after face, and the third is not used here. With
            // 10 points per face, point 2 of face 1 starts at 3 * (1 * 10 + 2) = 36.
            const size_t at = 3 * (size_t(i) * size_t(pointsPerFace) + size_t(k));
            points << QPointF(landmarks[at], landmarks[at + 1]);
        }
        m_faceMesh << points;
    }
}

bool QLMVPlatform::dumpRaw(bool fullSize, bool tiff)
{
    LMVImageTransfer t{};
    // The second argument is false here, so the dump shows the corrected image and not the
    // original.
    if (m_platform->GetImage(&t, false, fullSize) != 0 || !t.data[0])
        return false;
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Corvantis/Lumivo Shared/");
    QDir().mkpath(folder);
    // The file holds bare pixels without a header, so its name carries what is needed to read it
    // back: size, stride, alpha and channel order.
    const QString name = QStringLiteral("%1%2x%3_stride=%4%5%6.raw")
                             .arg(fullSize ? QStringLiteral("full_") : QStringLiteral("low_"))
                             .arg(t.width)
                             .arg(t.height)
                             .arg(t.stride)
                             .arg(t.fourChannels ? QStringLiteral("_alpha") : QStringLiteral("_noalpha"))
                             .arg(t.bgr ? QStringLiteral("_BGR") : QStringLiteral("_RGB"));
    QFile f(QDir(folder).filePath(name));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Writes whole rows with their padding, which is why the name gives the stride. The product is
    // formed in 64 bits, so a large image does not overflow int.
    f.write(reinterpret_cast<const char*>(t.data[0]), qint64(t.stride) * t.height);
    if (tiff) {
        // The name is fixed, so a new dump replaces the TIFF of the one before, while raw files of
        // different size or layout stay side by side.
        QImage img(t.data[0], t.width, t.height, t.stride, t.fourChannels ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        (t.bgr ? img.rgbSwapped() : img).save(QDir(folder).filePath(QStringLiteral("qimage.tif")), "TIFF");
    }
    return true;
}

bool QLMVPlatform::dumpJpeg(const uint8_t* pixels, int width, int height, int stride, const QString& baseName)
{
    // Expects four bytes per pixel, RGBA with colours already weighted by alpha. The ending is
    // added to whatever `baseName` holds, so it should come without one.
    return QImage(pixels, width, height, stride, QImage::Format_RGBA8888_Premultiplied).save(baseName + QStringLiteral(".jpg"));
}

// C linkage keeps the exported name unmangled, so code that cannot use the class can find the
// function by its plain name.
extern "C" bool qlmv_resize(const uint8_t* source, uint8_t* destination, int width, int height, int stride,
                            int newWidth, int newHeight, int destinationStride, bool refuse, bool alpha)
{
    return QLMVPlatform::QLMV_Resize(source, destination, width, height, stride, newWidth, newHeight,
                                     destinationStride, refuse, alpha);
}
