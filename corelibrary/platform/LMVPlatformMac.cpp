#include "platform/LMVPlatformMac.h"

#include "parameters/ApplyPipeline.h"
#include "parameters/BGMaskManager.h"
#include "parameters/LMVRawEngine.h"
#include "parameters/ParametersLVStack.h"
#include "parameters/PrecalcParams.h"
#include "platform/BitmapScaling.h"
#include "platform/BitmapUtils.h"
#include "platform/LMVPlatformImpl.h"
#include "platform/LutCatalogue.h"
#include "platform/PlatformCropSettings.h"
#include "platform/SaveSettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QThread>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

using namespace imageio;

struct LMVPlatformMac::Images {
    Bitmap originalPreview;
    Bitmap correctedPreview;
    std::unique_ptr<Bitmap> originalFull;
    std::unique_ptr<Bitmap> correctedFull;
};

namespace {

bool onMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

LumivoImageTransfer transferOver(Bitmap& b)
{
    LumivoImageTransfer t;
    t.format = 0;
    t.width = b.width;
    t.height = b.height;
    t.stride = int32_t(b.bytesPerRow);
    t.bytesPerPixel = t.stride < 4 * t.width ? 3 : 4;
    t.data[0] = b.pixels.data();
    t.data[1] = t.data[0] + 1;
    t.data[2] = t.data[0] + 2;
    return t;
}

// The pixels of an opaque 8-bit RGB image that only the caller holds, handed over as a 3-sample
// bitmap as they are.
BitmapRef pixelsOf(ImageRef& image)
{
    if (!BitmapUtils::convertibleInOwnRows(image))
        return nullptr;
    return BitmapUtils::takeRgbPixels(const_cast<Image&>(*image)); // the caller holds the only reference
}

// The decoded file, upright, as RGBA 8-bit: the full image, or with previewOnly just the preview
// (reduced before it is turned, so no second full-size buffer is made). With previewOnly the
// decoded image itself is handed back in `decoded` for the save of the same file; with `analysis`
// too, where the save's analysis reduction nests in the preview's (and the image is not turned),
// that reduction of the working pixels is made in the same pass and handed back there. With
// `decoded` and `openSource` the open source goes back too: the save reads the file's bytes and
// metadata from it instead of reading the file again.
bool decodeUpright(const QString& path, int previewSize, bool previewOnly, Bitmap& preview,
                   std::unique_ptr<Bitmap>& full, int& fullWidth, int& fullHeight,
                   BitmapUtils::CaptureProperties& cap, ImageRef* decoded, BitmapRef* working,
                   std::shared_ptr<Bitmap>* analysis = nullptr, std::unique_ptr<ImageSource>* openSource = nullptr)
{
    BitmapUtils::setLastFailure(QString());
    std::string error;
    std::unique_ptr<ImageSource> source = ImageSource::createWithFile(path.toStdString(), &error);
    if (!source) {
        qWarning().noquote() << QStringLiteral("%1: %2").arg(path, QString::fromStdString(error));
        BitmapUtils::setLastFailure(QString::fromStdString(error));
        return false;
    }
    // Read first: the orientation decides whether the analysis is reduced while decoding.
    BitmapUtils::readCaptureProperties(source->properties(0), cap);
    const int o = cap.orientation;
    // Where the decoded pixels become the save's working pixels, they are converted into sRGB
    // as they are decoded (the same bytes as converting them afterwards, in their own rows),
    // while they are still in the caches: no second pass over the full image.
    const bool workingFromDecoding = previewOnly && decoded && working;
    // The save's analysis reads a reduction of the same unturned 8-bit pixels: made beside the
    // preview where its grid nests in the preview's, so they are read once for both.
    const bool analysisWanted = previewOnly && analysis && decoded && working && o == 1;
    // The preview (and that analysis) of sRGB rows is reduced from each batch of rows as it leaves
    // the decoder (converted where the decoding converts), while its bytes are in the caches: the
    // bytes of reducing the decoded image afterwards, without reading it all again.
    bitmapscaling::DecodingReduction whileDecoding(previewSize, analysisWanted ? BitmapUtils::kAnalysisSize : 0,
                                                   ColorSpace::sRGB());
    ColorSpaceRef fileSpace;
    ImageRef image = previewOnly ? createImageIn(*source, workingFromDecoding ? ColorSpace::sRGB() : nullptr,
                                                 fileSpace, whileDecoding, &error)
                                 : source->createImage(0);
    if (!image || image->model != ColorModel::RGB) {
        qWarning().noquote() << "invalid or non-RGB source image, unsupported";
        // The status the caller reports does not say why: the decoder's reason (damaged data, a
        // size over the decoding limit) follows.
        const std::string& reason = previewOnly ? error : source->lastError();
        if (!image && !reason.empty()) {
            qWarning().noquote() << QStringLiteral("%1: %2").arg(path, QString::fromStdString(reason));
            BitmapUtils::setLastFailure(QString::fromStdString(reason));
        }
        return false;
    }
    if (!previewOnly)
        fileSpace = image->space;
    const bool convertedInDecoding = image->space != fileSpace;
    if (previewOnly && decoded && openSource)
        *openSource = std::move(source);
    source.reset();
    const Image& im = *image;
    const bool plain = im.alpha == AlphaInfo::None && im.samplesPerPixel == 3 &&
                       (!fileSpace || fileSpace->equals(*ColorSpace::sRGB())) &&
                       im.bytesPerRow == size_t(im.width) * 3 * (im.bitsPerComponent / 8);
    const bool swap = o >= 5 && o <= 8;
    fullWidth = swap ? im.height : im.width;
    fullHeight = swap ? im.width : im.height;
    if (previewOnly) {
        const bool alsoAnalysis = analysisWanted && im.bitsPerComponent == 8 &&
                                  bitmapscaling::areaGridsNest(im.width, im.height, previewSize,
                                                               BitmapUtils::kAnalysisSize);
        // `view`: the sRGB pixels the preview is reduced from; `decodedRows` whether they are the
        // rows the decoder handed over, which may then have been reduced already.
        const auto reducePreview = [&](const bitmapscaling::PixelsView& view, bool decodedRows) {
            auto small = std::make_shared<Bitmap>();
            std::shared_ptr<Bitmap> reduced;
            if (decodedRows && whileDecoding.complete())
                reduced = std::make_shared<Bitmap>(whileDecoding.take(*small));
            else if (alsoAnalysis)
                reduced = std::make_shared<Bitmap>(
                    bitmapscaling::downscaleAreaRGBA8(view, previewSize, BitmapUtils::kAnalysisSize, *small));
            else
                reduced = std::make_shared<Bitmap>(bitmapscaling::downscaleAreaRGBA8(view, previewSize));
            if (alsoAnalysis && small->width > 0)
                *analysis = std::move(small);
            return reduced;
        };
        // The preview is reduced straight from the decoded pixels, which stay as they are.
        BitmapRef turned;
        if (plain) {
            turned = reducePreview(bitmapscaling::viewOf(im), true);
        } else {
            // An opaque 8-bit RGB image that only this function holds is converted into sRGB in
            // its own rows, which then serve as the working bitmap: no second full-size buffer.
            const bool inOwnRows = decoded && working && BitmapUtils::convertibleInOwnRows(image);
            BitmapRef converted = convertedInDecoding ? pixelsOf(image)
                                  : inOwnRows         ? BitmapUtils::sRGBInOwnRows(image)
                                                      : BitmapUtils::sRGBA8FromCGImageRef(image);
            if (!converted)
                return false;
            turned = reducePreview(bitmapscaling::viewOf(*converted), convertedInDecoding);
            // The save converts an 8-bit image into the same sRGB pixels: the bitmap made here
            // waits for it in place of the decoded pixels, so the colours are converted once. Not
            // where the save draws straight colours of its own from the decoded pixels: these
            // premultiplied ones have lost the precision it draws them for.
            if (decoded && working && im.bitsPerComponent == 8 && !BitmapUtils::hasStraightPartialCoverage(im)) {
                auto described = std::make_shared<Image>();
                described->width = im.width;
                described->height = im.height;
                described->bitsPerComponent = im.bitsPerComponent;
                described->samplesPerPixel = im.samplesPerPixel;
                described->bytesPerRow = im.bytesPerRow;
                described->model = im.model;
                described->alpha = im.alpha;
                described->space = fileSpace;
                image = std::move(described);
                *working = std::move(converted);
            } else if (analysis) {
                analysis->reset(); // the save draws other working pixels
            }
        }
        BitmapUtils::bitmapExifCompensated(turned, o, false);
        preview = std::move(*turned);
        if (decoded)
            *decoded = std::move(image);
        return true;
    }
    BitmapRef stored;
    if (plain) {
        stored = std::make_shared<Bitmap>();
        stored->width = im.width;
        stored->height = im.height;
        stored->bitsPerSample = im.bitsPerComponent;
        stored->samplesPerPixel = 3;
        stored->hasAlpha = false;
        stored->bytesPerRow = im.bytesPerRow;
        stored->pixels = std::move(const_cast<Image&>(im).pixels); // this function holds the only reference
    } else {
        stored = BitmapUtils::sRGBA8FromCGImageRef(image);
    }
    image.reset();
    if (!stored)
        return false;
    BitmapRef upright = std::make_shared<Bitmap>(bitmapscaling::toRGBA8(*stored));
    stored.reset();
    BitmapUtils::bitmapExifCompensated(upright, o, false);
    preview = bitmapscaling::downscaleArea(*upright, previewSize);
    full = std::make_unique<Bitmap>(std::move(*upright));
    return true;
}

// A RAW file developed through an open RAW engine, upright: the full image and its preview, or with
// previewOnly just the preview (developed at preview quality).
bool developUpright(LMVRawEngine& engine, const LMVRAWParams* params, int previewSize, bool previewOnly,
                    Bitmap& preview, std::unique_ptr<Bitmap>& full)
{
    LMVRAWParams defaults;
    LMVRawEngine::setToDefault(&defaults);
    LMVImageTransfer t{};
    if (!engine.deliverImage(previewOnly ? 1 : 2, 0, &t, params ? params : &defaults, nullptr)) {
        std::free(t.data[0]);
        return false;
    }
    Bitmap developed;
    developed.width = t.width;
    developed.height = t.height;
    developed.bitsPerSample = t.format == 1 ? 16 : 8;
    developed.samplesPerPixel = t.bytesPerPixel / (t.format == 1 ? 2 : 1);
    developed.hasAlpha = t.fourChannels;
    developed.bytesPerRow = size_t(t.stride);
    developed.pixels.assign(t.data[0], t.data[0] + size_t(t.stride) * size_t(t.height));
    std::free(t.data[0]);
    preview = bitmapscaling::downscaleAreaRGBA8(bitmapscaling::viewOf(developed), previewSize);
    if (!previewOnly)
        full = std::make_unique<Bitmap>(bitmapscaling::toRGBA8(developed));
    return true;
}

// What identifies a file's contents cheaply: the same device, inode, size and modification time.
bool fileIdentity(const QString& path, LMVPlatformMac::FileIdentity& id)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    id = {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
          int64_t(st.st_mtim.tv_nsec)};
    return true;
}

} // namespace

LMVPlatformMac::LMVPlatformMac(const std::string& productId, const std::string& binDir, const std::string& workDir,
                               const std::string& lutDir, const std::string& resourcesDir, LMVPlatformImpl* impl,
                               bool lowRes, int precalcMode)
    : m_productId(productId), m_binDir(binDir), m_workDir(workDir), m_lutDir(lutDir), m_impl(impl)
{
    m_lowRes = lowRes;
    m_lowResPrecalc = precalcMode & 1;
    m_noPrecalc = precalcMode & 2;
    if (m_noPrecalc)
        m_lowRes = m_lowResPrecalc = true;
    std::memset(&m_lastDetector, 0, sizeof m_lastDetector);
    m_luts = std::make_unique<LutCatalogue>(resourcesDir + "/lut", m_lutDir);
}

LMVPlatformMac::~LMVPlatformMac() { Destroy(true); }

bool LMVPlatformMac::rawCameraAndLens(std::string* camera, std::string* lens) const
{
    char c[1000], l[1000];
    if (!m_rawEngine || !m_rawEngine->getRawProperties(c, l))
        return false;
    if (camera)
        *camera = c;
    if (lens)
        *lens = l;
    return true;
}

void LMVPlatformMac::waitForPrecalc()
{
    OperationQueue* q;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        q = m_precalcQueue.get();
    }
    if (q)
        q->waitUntilAllOperationsAreFinished();
}

void LMVPlatformMac::DestroyFullImages()
{
    if (!m_images)
        return;
    if (m_bgMaskManager && m_detectionParams && m_detectionParams->layer(0)->bgm_bEnabled && m_images->originalFull &&
        m_images->correctedFull)
        m_bgMaskManager->createCopyOfOriginal(m_images->originalFull->pixels.data(),
                                              int(m_images->correctedFull->bytesPerRow), m_fullWidth, m_fullHeight);
    m_images->originalFull.reset();
    m_images->correctedFull.reset();
}

namespace {

struct DecodedSourceSlot {
    std::mutex mutex;
    const LMVPlatformMac* keeper = nullptr;
    QString path;
    LMVPlatformMac::FileIdentity identity;
    ImageRef image;
    BitmapRef working; // the image already drawn into the working sRGB bitmap, or null
    std::shared_ptr<Bitmap> analysis; // the working pixels reduced for the analysis, or null
    std::unique_ptr<ImageSource> source; // the open source the image was decoded from, or null
};

DecodedSourceSlot& decodedSourceSlot()
{
    static DecodedSourceSlot slot;
    return slot;
}

} // namespace

void LMVPlatformMac::keepDecodedSource(const QString& path, const FileIdentity& identity, ImageRef image,
                                       BitmapRef working, std::shared_ptr<Bitmap> analysis,
                                       std::unique_ptr<ImageSource> source)
{
    DecodedSourceSlot& slot = decodedSourceSlot();
    ImageRef previous;
    BitmapRef previousWorking;
    std::shared_ptr<Bitmap> previousAnalysis;
    std::unique_ptr<ImageSource> previousSource;
    std::lock_guard<std::mutex> lock(slot.mutex);
    previous = std::move(slot.image); // freed after the lock
    previousWorking = std::move(slot.working);
    previousAnalysis = std::move(slot.analysis);
    previousSource = std::move(slot.source);
    slot.analysis = std::move(analysis);
    slot.source = std::move(source);
    slot.keeper = this;
    slot.path = path;
    slot.identity = identity;
    slot.image = std::move(image);
    slot.working = std::move(working);
}

void LMVPlatformMac::dropDecodedSource()
{
    DecodedSourceSlot& slot = decodedSourceSlot();
    ImageRef previous;
    BitmapRef previousWorking;
    std::shared_ptr<Bitmap> previousAnalysis;
    std::unique_ptr<ImageSource> previousSource;
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.keeper != this)
        return;
    previous = std::move(slot.image);
    previousWorking = std::move(slot.working);
    previousAnalysis = std::move(slot.analysis);
    previousSource = std::move(slot.source);
    slot.keeper = nullptr;
    slot.path.clear();
}

ImageRef LMVPlatformMac::takeDecodedSource(const QString& path, BitmapRef* working,
                                           std::shared_ptr<Bitmap>* analysis, std::unique_ptr<ImageSource>* source)
{
    DecodedSourceSlot& slot = decodedSourceSlot();
    ImageRef kept;
    BitmapRef keptWorking;
    std::shared_ptr<Bitmap> keptAnalysis;
    std::unique_ptr<ImageSource> keptSource;
    FileIdentity then;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (!slot.image || slot.path != path)
            return nullptr; // another file's pixels stay for their own save
        if (slot.working && !working)
            return nullptr; // a caller that needs the decoded pixels themselves decodes again
        kept = std::move(slot.image);
        keptWorking = std::move(slot.working);
        keptAnalysis = std::move(slot.analysis);
        keptSource = std::move(slot.source);
        then = slot.identity;
        slot.keeper = nullptr;
        slot.path.clear();
    }
    FileIdentity now;
    if (!fileIdentity(path, now) || !(now == then))
        return nullptr; // the file changed since it was loaded
    if (working)
        *working = std::move(keptWorking);
    if (analysis)
        *analysis = std::move(keptAnalysis);
    if (source)
        *source = std::move(keptSource);
    return kept;
}

bool LMVPlatformMac::decodedSourceWaits(const QString& path)
{
    DecodedSourceSlot& slot = decodedSourceSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.image && slot.path == path;
}

void LMVPlatformMac::DestroyImagesAndProcessing()
{
    dropDecodedSource();
    std::unique_ptr<OperationQueue> apply, precalc;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        apply = std::move(m_applyQueue);
        precalc = std::move(m_precalcQueue);
    }
    if (apply) {
        apply->cancelAllOperations();
        apply->waitUntilAllOperationsAreFinished();
    }
    if (precalc) {
        precalc->cancelAllOperations();
        precalc->waitUntilAllOperationsAreFinished();
    }
    apply.reset();
    precalc.reset();
    DestroyFullImages();
    m_images.reset();
    m_bgMaskManager.reset();
    m_precalc.reset();
    m_detectionParams.reset();
    m_lastAppliedParams.reset();
    m_lastAppliedParamsFull.reset();
    std::memset(&m_lastDetector, 0, sizeof m_lastDetector);
}

void LMVPlatformMac::Destroy(bool all)
{
    DestroyImagesAndProcessing();
    m_rawEngine.reset();
    if (all && m_luts)
        m_luts->DestroyLuts();
}

bool LMVPlatformMac::LoadImageFromPath(const QString& path, ParametersLVStack* params, int previewSize,
                                       float* originalScaling, void* rawLibHandle, const LMVRAWParams* rawParams,
                                       void* aiEngineDynamic)
{
    std::lock_guard<std::recursive_mutex> lock(m_reloadMutex);
    if (path.isEmpty())
        return false; // a RAW file is developed again only through a new load
    Destroy(false);
    m_rawEngine.reset();
    m_fullWidth = m_fullHeight = 0;
    m_precalcDim = previewSize;
    m_sourceFilePath = path.toStdString();
    if (m_destroyed)
        return false;
    {
        std::lock_guard<std::mutex> s(m_stateMutex);
        m_precalcQueue = std::make_unique<OperationQueue>();
    }
    m_lastAppliedParams = std::make_unique<ParametersLVStack>(4);
    m_lastAppliedParamsFull = std::make_unique<ParametersLVStack>(4);
    m_detectionParams = std::make_unique<ParametersLVStack>(4);
    if (params) {
        params->setDoFB(isSFBEnabled());
        m_detectionParams->CopyParams(params);
    }
    if (m_destroyed)
        return false;

    BitmapUtils::CaptureProperties cap;
    auto images = std::make_unique<Images>();
    int fullW = 0, fullH = 0;
    ImageRef decoded;
    BitmapRef decodedWorking;
    std::shared_ptr<Bitmap> decodedAnalysis;
    std::unique_ptr<ImageSource> decodedSource;
    FileIdentity identity;
    const bool identified = fileIdentity(path, identity);
    const int preview = previewSize > 0 ? previewSize : 1200;
    // A RAW file that a loaded RAW library opens is developed by it; any other file, or one the
    // library refuses, takes the platform's own decoding.
    const QByteArray name = path.toUtf8();
    if (rawLibHandle && BitmapUtils::isRaw(path) && name.size() <= 511) {
        m_rawEngine.reset(m_impl->createRawEngine(LMVRAWENGINE_LIBRAW, rawLibHandle));
        if (!m_rawEngine->initWithFile(name.constData()))
            m_rawEngine.reset();
    }
    if (m_rawEngine) {
        char camera[1000];
        if (m_rawEngine->getCameraModelString(camera))
            cap.cameraModel = QString::fromUtf8(camera);
        fullW = m_rawEngine->imageFinalW();
        fullH = m_rawEngine->imageFinalH();
        if (fullW < 1 || fullH < 1 ||
            !developUpright(*m_rawEngine, rawParams, preview, m_lowResPrecalc, images->originalPreview,
                            images->originalFull) ||
            m_destroyed)
            return false;
        fullW = m_rawEngine->imageFinalW();
        fullH = m_rawEngine->imageFinalH();
    } else if (!decodeUpright(path, preview, m_lowResPrecalc, images->originalPreview, images->originalFull, fullW,
                              fullH, cap, identified ? &decoded : nullptr, &decodedWorking, &decodedAnalysis,
                              &decodedSource) ||
               m_destroyed) {
        return false;
    }
    if (decoded) {
        // A store that keeps only its preview is loaded to be saved next (the worker's road): the
        // decoded pixels wait for that save instead of being decoded a second time.
        keepDecodedSource(path, identity, std::move(decoded), std::move(decodedWorking), std::move(decodedAnalysis),
                          std::move(decodedSource));
    }
    m_iso = cap.iso;
    m_flashNotFired = cap.flashNotFired;
    m_cameraModel = cap.cameraModel.toStdString();
    m_lensModel = cap.lensModel.toStdString();
    m_aperture = cap.aperture;
    m_focalLength = cap.focalLength;
    m_exposureCompensation = cap.exposureCompensation;
    m_shutterSpeed = cap.shutterSpeed;
    m_fullWidth = fullW;
    m_fullHeight = fullH;
    if (originalScaling)
        *originalScaling = fullW > 0 ? float(images->originalPreview.width) / float(fullW) : 1.0f;
    // A store without precalculation (the worker's road) is loaded for detection and seldom
    // corrected: its corrected preview is copied from the original when it is first asked for, so
    // it does not sit beside the original through the save of the full image.
    if (!m_noPrecalc)
        images->correctedPreview = images->originalPreview;
    if (images->originalFull)
        images->correctedFull = std::make_unique<Bitmap>(*images->originalFull);
    m_images = std::move(images);
    if (m_lowResPrecalc)
        DestroyFullImages();

    if (m_noPrecalc)
        return true;
    if (m_destroyed)
        return false;
    Request request;
    request.aiEngineDynamic = aiEngineDynamic;
    schedulePrecalc(request);
    return true;
}

bool LMVPlatformMac::LoadImageFromImageData(const Bitmap& preview, const Bitmap* full)
{
    std::lock_guard<std::recursive_mutex> lock(m_reloadMutex);
    Destroy(false);
    {
        std::lock_guard<std::mutex> s(m_stateMutex);
        m_precalcQueue = std::make_unique<OperationQueue>();
    }
    m_lastAppliedParams = std::make_unique<ParametersLVStack>(4);
    m_lastAppliedParamsFull = std::make_unique<ParametersLVStack>(4);
    m_detectionParams = std::make_unique<ParametersLVStack>(4);
    m_iso = -1;
    m_cameraModel.clear();
    m_flashNotFired = false;
    auto images = std::make_unique<Images>();
    images->originalPreview = bitmapscaling::toRGBA8(preview);
    images->correctedPreview = images->originalPreview;
    if (full && !(m_lowRes && m_lowResPrecalc)) {
        images->originalFull = std::make_unique<Bitmap>(bitmapscaling::toRGBA8(*full));
        images->correctedFull = std::make_unique<Bitmap>(*images->originalFull);
        m_fullWidth = full->width;
        m_fullHeight = full->height;
    } else {
        m_fullWidth = preview.width;
        m_fullHeight = preview.height;
    }
    m_images = std::move(images);
    schedulePrecalc(Request());
    return true;
}

void LMVPlatformMac::schedulePrecalc(const Request& request)
{
    if (onMainThread() && m_precalcQueue) {
        m_precalcQueue->addOperation([this, request] { doPrecalcPreview(request); });
        return;
    }
    doPrecalcPreview(request);
}

void LMVPlatformMac::doPrecalcPreview(const Request& request)
{
    if (!m_images || m_destroyed)
        return;
    LumivoImageTransfer preview = transferOver(m_images->originalPreview);
    LumivoImageTransfer analysis = preview;
    if (!m_lowResPrecalc && m_images->originalFull)
        analysis = transferOver(*m_images->originalFull);
    m_precalc = std::make_unique<PrecalcParams>(m_impl);
    m_bgMaskManager = std::make_unique<BGMaskManager>(m_impl, m_precalc.get());
    m_precalc->precalculateParams(analysis, preview, nullptr, m_iso, m_cameraModel, m_flashNotFired,
                                  m_impl->filterRecord(), request.doLV, request.doNoise, request.doRedEye,
                                  request.doSFB, false, false, false, 0,
                                  m_detectionParams ? m_detectionParams->faces() : nullptr,
                                  m_detectionParams ? m_detectionParams->faceCount() : 0,
                                  request.fingerprint.empty() ? nullptr : request.fingerprint.c_str(),
                                  static_cast<ILMVAIEngine*>(request.aiEngineDynamic));
    if (m_lowRes)
        DestroyFullImages();
}

bool LMVPlatformMac::progressCheck(int done, int total)
{
    OperationQueue* q;
    LMVProgressFn cb;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        q = m_applyQueue.get();
        cb = m_callBack;
        user = m_callbackUserData;
    }
    if (!q || !q->isCurrent() || q->operationCount() == 0)
        return false;
    if (cb && user && cb(done, total, user))
        return true;
    return q->currentOperationCancelled();
}

void LMVPlatformMac::updateDetector(LMVDetector* detector, bool done)
{
    if (!detector)
        return;
    const bool darkSkin = detector->isDarkSkin;
    const int32_t label = detector->sceneLabel;
    if (done && m_lastDetector.bDone) {
        if (m_precalc) {
            int present = 0;
            bool secondAbove = false, flagOne = false;
            m_precalc->getCartoonDetection(m_lastDetector.CartoonDetectors, &m_lastDetector.CartoonThreshold,
                                           &m_lastDetector.CartoonValue, &present, &secondAbove, &flagOne);
            m_lastDetector.CartoonVersion = present;
            m_lastDetector.CartoonDetected = secondAbove;
            m_lastDetector.MonolithDetected = flagOne;
        }
        *detector = m_lastDetector;
    } else {
        std::memset(detector, 0, sizeof *detector);
    }
    detector->isDarkSkin = darkSkin;
    detector->sceneLabel = label;
}

bool LMVPlatformMac::applyCorrection(ParametersLVStack* params, LMVDetector* detector, bool needFull)
{
    waitForPrecalc();
    return applyInternal(params, detector, needFull);
}

bool LMVPlatformMac::applyInternal(ParametersLVStack* params, LMVDetector* detector, bool needFull)
{
    if (!params)
        return false;
    if (m_bgMaskManager && params->layer(0)->bgm_bEnabled) {
        LMVParams p;
        params->layer(0)->ToLMVParams(&p);
        m_bgMaskManager->getBGMask(&p, true);
    }
    std::unique_lock<std::recursive_mutex> reload(m_reloadMutex);
    if (!m_lowRes)
        reload.unlock(); // only waits out a running load
    params->setDoFB(true);
    const int total = 11 * params->numStackRuns();
    if (progressCheck(0, total))
        return false;
    const bool bgRequested = detector && detector->bDoBGDetection;
    updateDetector(detector, false);
    const bool full = needFull && !m_lowRes;
    if (!m_images || !m_precalc)
        return false;
    Bitmap* original = full ? m_images->originalFull.get() : &m_images->originalPreview;
    Bitmap* corrected = full ? m_images->correctedFull.get() : &m_images->correctedPreview;
    if (!original || !corrected)
        return false;
    ParametersLVStack* last = full ? m_lastAppliedParamsFull.get() : m_lastAppliedParams.get();
    const bool same = last && params->IsEqual(last);
    if (bgRequested) {
        detector->bDoBGDetection = true;
        m_lastDetector.bDoBGDetection = true;
        m_lastDetector.bDoneBGDetection = false;
    } else if (same && !params->doFB()) {
        updateDetector(detector, true);
        progressCheck(total + 1, total);
        return false;
    }
    *corrected = *original; // the same layout, or the first copy of a preview copied on demand
    (full ? m_isFullColorCorrected : m_isColorCorrected) = false;
    if (progressCheck(1, total))
        return false;
    LumivoImageTransfer view = transferOver(*corrected);
    m_impl->fillLutContextsInParams(params);
    struct Ctx {
        LMVPlatformMac* self;
    } ctx{this};
    auto progress = [](int done, int tot, void* c) { return static_cast<Ctx*>(c)->self->progressCheck(done, tot); };
    // Progress base 2: the stacked apply's reports count on from the two this method made itself.
    applyCorrectionToBufferStacked(view, original->pixels.data(), params, m_precalc.get(), &m_lastDetector, m_iso,
                                   m_cameraModel.c_str(), nullptr, 2, total, progress, &ctx);
    if (last)
        last->CopyParams(params);
    m_lastDetector.bNoiseDetected = m_precalc->noiseDetectedForPreset(0);
    m_lastDetector.bNoiseDetected5 = m_precalc->noiseDetectedForPreset(4);
    m_lastDetector.bTintDetected = m_precalc->tintDetected(params->layer(0)->eTintMode);
    m_lastDetector.bDone = true;
    updateDetector(detector, true);
    progressCheck(total, total);
    return true;
}

void LMVPlatformMac::applyCorrectionFullAsync(ParametersLVStack* params, LMVProgressFn callback, void* userData)
{
    waitForPrecalc();
    if (!m_precalc || !params)
        return;
    OperationQueue* q;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_applyQueue)
            m_applyQueue = std::make_unique<OperationQueue>();
        m_applyQueue->cancelAllOperations(); // a newer request supersedes the older ones
        m_callBack = callback;
        m_callbackUserData = userData;
        q = m_applyQueue.get();
    }
    auto copy = std::make_shared<ParametersLVStack>(4);
    copy->CopyParams(params);
    copy->setDoFB(true);
    q->addOperation([this, copy] {
        LMVDetector own;
        std::memset(&own, 0, sizeof own);
        applyInternal(copy.get(), &own, !m_lowRes);
    });
}

int LMVPlatformMac::processImageFromPath(const QString& input, const QString& output, ParametersLVStack* params,
                                         bool doPrecalc, const SaveSettings& settings, const PlatformCropSettings& crop,
                                         bool fixExifOrientation, const QString& exifComment,
                                         const LMVImageTransfer* watermark, int fileNum, int filesTotal,
                                         void* rawLibHandle, const LMVRAWParams* rawParams, void* aiEngineDynamic)
{
    PrecalcParams* precalc = nullptr;
    if (!doPrecalc) {
        waitForPrecalc();
        precalc = m_precalc.get();
    }
    BitmapRef working;
    std::shared_ptr<Bitmap> analysis;
    std::unique_ptr<ImageSource> source;
    ImageRef decoded = takeDecodedSource(input, &working, &analysis, &source);
    return BitmapUtils::processImageFromPath(input, output, params, precalc, settings, &crop, fixExifOrientation,
                                             exifComment, watermark, nullptr, fileNum, filesTotal, m_impl,
                                             rawLibHandle, rawParams, aiEngineDynamic, std::move(decoded),
                                             std::move(working), std::move(analysis), std::move(source));
}

bool LMVPlatformMac::LoadImageFromPhotoshop(ParametersLVStack*, int, float*, bool, const char*, void*)
{
    return false; // the host's filter rectangle cannot be read here
}

bool LMVPlatformMac::ProcessImageForPhotoshop(ParametersLVStack*, bool, int, const char*, void*)
{
    return false; // nor written back
}

void LMVPlatformMac::applyPhotoshopColorCorrection(bool full)
{
    // A display conversion needs the host's display procedure; without one nothing changes but
    // the mark that the image has been seen since its last apply.
    if (!m_filterRecord)
        return;
    (full ? m_isFullColorCorrected : m_isColorCorrected) = true;
}

bool LMVPlatformMac::toLowRes()
{
    if (m_filterRecord)
        return true; // plug-in host mode: nothing to drop
    waitForPrecalc();
    OperationQueue* q;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_applyQueue)
            m_applyQueue = std::make_unique<OperationQueue>();
        q = m_applyQueue.get();
    }
    q->waitUntilAllOperationsAreFinished();
    q->addOperation([this] { DestroyFullImages(); });
    q->waitUntilAllOperationsAreFinished();
    m_lowRes = true;
    return true;
}

void LMVPlatformMac::cancelAndWaitFullProcessingQueue()
{
    OperationQueue* q;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        q = m_applyQueue.get();
    }
    if (q) {
        q->cancelAllOperations();
        q->waitUntilAllOperationsAreFinished();
    }
}

bool LMVPlatformMac::GetImage(LumivoImageTransfer* out, bool original, bool fullSize)
{
    if (!out)
        return false;
    std::unique_lock<std::recursive_mutex> reload(m_reloadMutex);
    if (!m_lowRes)
        reload.unlock();
    std::memset(out, 0, sizeof *out);
    if (!m_images)
        return false;
    const bool full = fullSize && !m_lowRes;
    // Without precalculation the store is always low resolution, so the reload lock is held here.
    if (m_noPrecalc && !full && !original && m_images->correctedPreview.pixels.empty())
        m_images->correctedPreview = m_images->originalPreview; // not corrected yet: the original's copy
    Bitmap* b = full ? (original ? m_images->originalFull.get() : m_images->correctedFull.get())
                     : (original ? &m_images->originalPreview : &m_images->correctedPreview);
    if (!b || b->pixels.empty())
        return false;
    *out = transferOver(*b);
    return true;
}

std::unique_ptr<Bitmap> LMVPlatformMac::getOriginalRep(bool full)
{
    std::lock_guard<std::recursive_mutex> lock(m_reloadMutex);
    if (!m_images)
        return nullptr;
    const Bitmap* b = full ? m_images->originalFull.get() : &m_images->originalPreview;
    if (!b || b->pixels.empty())
        return nullptr;
    return std::make_unique<Bitmap>(*b);
}

PrecalcParams* LMVPlatformMac::getPrecalcParams()
{
    waitForPrecalc();
    return m_precalc.get();
}

std::string LMVPlatformMac::imageFingerprint()
{
    waitForPrecalc();
    return m_precalc ? m_precalc->imageFingerprint() : std::string(32, '0');
}

void LMVPlatformMac::getFullWidth(int* width, int* height) const
{
    if (width)
        *width = m_fullWidth;
    if (height)
        *height = m_fullHeight;
}

void LMVPlatformMac::getImageProperties(int* iso, std::string* cameraModel, std::string* lensModel, float* aperture,
                                        float* focalLength, float* exposureCompensation, float* shutterSpeed) const
{
    if (iso) *iso = m_iso;
    if (cameraModel) *cameraModel = m_cameraModel;
    if (lensModel) *lensModel = m_lensModel;
    if (aperture) *aperture = m_aperture;
    if (focalLength) *focalLength = m_focalLength;
    if (exposureCompensation) *exposureCompensation = m_exposureCompensation;
    if (shutterSpeed) *shutterSpeed = m_shutterSpeed;
}

void LMVPlatformMac::setImageProperties(int iso, const std::string& cameraModel, const std::string& lensModel,
                                        float aperture, float focalLength, float exposureCompensation,
                                        float shutterSpeed)
{
    m_iso = iso;
    m_cameraModel = cameraModel;
    m_lensModel = lensModel;
    m_aperture = aperture;
    m_focalLength = focalLength;
    m_exposureCompensation = exposureCompensation;
    m_shutterSpeed = shutterSpeed;
}

uint8_t* LMVPlatformMac::getBGMaskforParams(LMVParamsStack* params, bool full)
{
    if (!m_bgMaskManager || !params || !params->params || params->count < 1)
        return nullptr;
    return m_bgMaskManager->getBGMask(&params->params[0], full);
}
