// The platform object: library binding, the processing lock, the C entry points and the
// forwarding of loads, applies and whole-file corrections to the image store.
#include "platform/LMVPlatformImpl.h"

#include "LMVRetouch/lmvretouch.h"
#include "ILMVAIEngine.h"
#include "lumivo/LibraryNames.h"
#include "parameters/LMVRawEngine.h"
#include "parameters/ParametersLVStack.h"
#include "parameters/PrecalcParams.h"
#include "platform/ILMVProcessingDelegate.h"
#include "platform/LMVPlatformMac.h"
#include "platform/LutCatalogue.h"
#include "platform/PlatformCropSettings.h"
#include "platform/SaveSettings.h"

#include <QDebug>
#include <QDir>
#include <QString>

#include <dlfcn.h>

#include <cstring>

namespace {

// Answer of the four red-eye wrappers, fnReDetectAutoEx to fnReListEmpty, when their library is
// closed or the wanted function was not bound. It comes back in place of the library's own result,
// so callers get a value and not a call through a null pointer.
constexpr uint32_t kLibraryMissing = 0xC0000005u;

// F is deduced from the slot, so the cast follows the slot's declared type and nothing checks it
// against the library's real signature. A name the library does not export leaves the slot null,
// which is why the slots are tested before they are called.
template <typename F>
void bind(void* lib, const char* name, F& slot)
{
    slot = reinterpret_cast<F>(dlsym(lib, name));
}

// Shared by the apply and process calls. Null params give a null stack, and each caller decides
// whether that is an error. A count of 0 or less still builds the stack with 1. The content
// rejection value is passed by address, so null tells "no save settings" apart from any real
// value.
std::unique_ptr<ParametersLVStack> convert(const LMVParamsStack* params, const LMVSaveSettings* save)
{
    if (!params)
        return nullptr;
    auto stack = std::make_unique<ParametersLVStack>(params->count > 0 ? params->count : 1);
    stack->FromLMVParamsStack(params, save ? &save->iContentRejection : nullptr);
    return stack;
}

} // namespace

// Construction opens no library. The set-up is done by init or initAsCopy, which bind the
// libraries and then build the detection data and the store.
LMVPlatformImpl::LMVPlatformImpl() = default;

// After Release both pointers are already null and these deletes do nothing. Closing the libraries
// belongs to Release, not to the destructor.
LMVPlatformImpl::~LMVPlatformImpl()
{
    delete m_store;
    delete m_detection;
}

// Depends on m_binDir, so that must be set first. cleanPath folds ".." parts as text without
// looking at the disk: a library folder of /a/b with a relative part of ../c would give /a/c.
std::string LMVPlatformImpl::resourcesDir() const
{
    return QDir::cleanPath(QString::fromStdString(m_binDir) + QStringLiteral("/") +
                           QStringLiteral(LUMIVO_RESOURCES_FOLDER_FROM_LIBRARY))
        .toStdString();
}

// Null strings become empty ones, because building a std::string from a null pointer is undefined.
// The order matters: the folders come first since LoadDynamicLibs and resourcesDir read m_binDir,
// and the store comes last, when the functions it may reach through this object are bound. Nothing
// is returned; a failed library shows up later as -1 from the load and process calls.
void LMVPlatformImpl::init(const char* productId, const char* libraryFolder, const char* workFolder,
                           const char* lutFolder, bool lowRes, int precalcMode)
{
    m_productId = productId ? productId : "";
    m_binDir = libraryFolder ? libraryFolder : "";
    m_workDir = workFolder ? workFolder : "";
    m_lutDir = lutFolder ? lutFolder : "";
    m_lowRes = lowRes;
    // Low-resolution precalculation needs both conditions: lowRes with mode 2 gives true, while
    // mode 2 without lowRes gives false. The store below still receives the mode as it was passed.
    m_lowResPrecalc = lowRes && precalcMode > 0;
    m_filterRecord = nullptr;
    m_usePSMM = true;
    m_singleThreaded = false;
    LoadDynamicLibs();
    m_detection = new DetectionData(this);
    m_store = new LMVPlatformMac(m_productId, m_binDir, m_workDir, m_lutDir, resourcesDir(), this, lowRes, precalcMode);
}

// Builds an independent platform with its own library handles, engine, detection data and store,
// then carries over the source's settings, image properties and pixels. The source must not be
// null. Its AI engines are not carried over: LoadDynamicLibs makes a new engine and clears
// m_skinsegm, so a copy that needs them must get its own setAIEngines call.
void LMVPlatformImpl::initAsCopy(LMVPlatformImpl* source, bool lowRes, bool lowResPrecalc)
{
    m_binDir = source->m_binDir;
    m_workDir = source->m_workDir;
    m_lutDir = source->m_lutDir;
    m_productId = source->m_productId;
    m_sourceFilePath = source->m_sourceFilePath;
    // The filter record also decides how Release ends the object, so a copy of a plug-in platform
    // needs two Release calls as well.
    m_filterRecord = source->m_filterRecord;
    m_usePSMM = source->m_usePSMM;
    m_singleThreaded = source->m_singleThreaded;
    // A copy can be lower in resolution than its source but not higher: asking for lowRes false
    // from a low-resolution source still gives a low-resolution copy. The next line then drops the
    // precalculation flag unless the result is low-resolution.
    m_lowRes = lowRes || source->m_lowRes;
    m_lowResPrecalc = lowResPrecalc && m_lowRes;
    setCustomMask(source->m_customMasks[0].descriptor, source->m_customMasks[1].descriptor);
    m_detection = new DetectionData(this);
    if (source->m_detection)
        m_detection->copyFrom(*source->m_detection);
    LoadDynamicLibs();
    // The source's precalculation mode is reduced to the flag here, so the copy's store sees only
    // 1 or 0.
    m_store = new LMVPlatformMac(m_productId, m_binDir, m_workDir, m_lutDir, resourcesDir(), this, m_lowRes,
                                 m_lowResPrecalc ? 1 : 0);
    m_store->setSourceFilePath(m_sourceFilePath);
    if (source->m_store) {
        // These starting values are what the copy receives for any property the source's store
        // does not fill in.
        int iso = -1;
        std::string camera, lens;
        float aperture = 0, focal = 0, exposure = 0, shutter = 0;
        source->m_store->getImageProperties(&iso, &camera, &lens, &aperture, &focal, &exposure, &shutter);
        m_store->setImageProperties(iso, camera, lens, aperture, focal, exposure, shutter);
        std::unique_ptr<imageio::Bitmap> preview = source->m_store->getOriginalRep(false);
        std::unique_ptr<imageio::Bitmap> full = m_lowRes ? nullptr : source->m_store->getOriginalRep(true);
        // The preview is required in both cases, the full image only for a full-resolution copy.
        // If one that is needed is missing, the copy keeps the properties set above but gets no
        // image. Both bitmaps belong to this block and are freed when it ends.
        if (preview && (full || m_lowRes))
            m_store->LoadImageFromImageData(*preview, full.get());
    }
}

// Opens both libraries from m_binDir and fills the function slots. A missing red-eye library does
// not stop the engine from being bound, but either one missing sets m_librariesUnavailable, which
// makes the load and process calls answer -1. The handles are overwritten without being closed, so
// call this only while none are open.
void LMVPlatformImpl::LoadDynamicLibs()
{
    m_redEyeLib = nullptr;
    m_reDetectAutoEx = nullptr;
    m_reCorrectAuto = nullptr;
    m_reCorrectRegions = nullptr;
    m_reListEmpty = nullptr;
    const std::string redEye = m_binDir + "/" + LUMIVO_REDEYE_LIBRARY_NAME;
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so its functions are reached
    // through the slots bound below. Opening a library that is already loaded raises its reference
    // count, so several platforms can each open and close it.
    m_redEyeLib = dlopen(redEye.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (m_redEyeLib) {
        bind(m_redEyeLib, "ReDetectAutoEx", m_reDetectAutoEx);
        bind(m_redEyeLib, "ReCorrectAuto", m_reCorrectAuto);
        bind(m_redEyeLib, "ReCorrectRegions", m_reCorrectRegions);
        bind(m_redEyeLib, "ReListEmpty", m_reListEmpty);
    } else {
        qWarning().noquote() << QStringLiteral("The red-eye library %1 could not be opened: %2")
                                    .arg(QString::fromStdString(redEye), QString::fromUtf8(dlerror()));
    }
    // The table is emptied before the engine is opened, so the early return below leaves null
    // slots and no stale pointers.
    m_fn = EngineFunctionTable();
    m_engine = nullptr;
    m_skinsegm = nullptr;
    const std::string engine = m_binDir + "/" + LUMIVO_ENGINE_LIBRARY_NAME;
    m_engineLib = dlopen(engine.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!m_engineLib) {
        qWarning().noquote() << QStringLiteral("The correction engine %1 could not be opened: %2")
                                    .arg(QString::fromStdString(engine), QString::fromUtf8(dlerror()));
        m_librariesUnavailable = true;
        return;
    }
    void* l = m_engineLib;
    bind(l, "LMV_SetParam", m_fn.LMV_SetParam);
    bind(l, "LMV_Apply", m_fn.LMV_Apply);
    bind(l, "LMV_Calc", m_fn.LMV_Calc);
    bind(l, "LMV_CreateEngine", m_fn.LMV_CreateEngine);
    bind(l, "LMV_DestroyEngine", m_fn.LMV_DestroyEngine);
    bind(l, "LMV_ReleaseProfile", m_fn.LMV_ReleaseProfile);
    bind(l, "LMV_AbnormalTintDetected", m_fn.LMV_AbnormalTintDetected);
    bind(l, "LMV_IsNoiseDetected", m_fn.LMV_IsNoiseDetected);
    bind(l, "LMV_FAEFaceCount", m_fn.LMV_FAEFaceCount);
    bind(l, "LMV_EnumFAEFaceRect", m_fn.LMV_EnumFAEFaceRect);
    bind(l, "LMV_SetSingleThreadedEngine", m_fn.LMV_SetSingleThreadedEngine);
    bind(l, "LMV_BGSyncCalc", m_fn.LMV_BGSyncCalc);
    bind(l, "LMV_BGSyncApply", m_fn.LMV_BGSyncApply);
    bind(l, "LMV_FillBGMask", m_fn.LMV_FillBGMask);
    bind(l, "LMV_GetCartoonDetectionDescriptors", m_fn.LMV_GetCartoonDetectionDescriptors);
    bind(l, "LMV_CreateBGProfile", m_fn.LMV_CreateBGProfile);
    bind(l, "LMV_ReleaseBGProfile", m_fn.LMV_ReleaseBGProfile);
    bind(l, "LMV_RGBFromBGProfile", m_fn.LMV_RGBFromBGProfile);
    bind(l, "LMV_Resize", m_fn.LMV_Resize);
    bind(l, "LMV_CalcAutoSharpness", m_fn.LMV_CalcAutoSharpness);
    bind(l, "LMV_Sharpen", m_fn.LMV_Sharpen);
    bind(l, "LMV_CropToFill", m_fn.LMV_CropToFill);
    bind(l, "LMV_SetAIEngines", m_fn.LMV_SetAIEngines);
    bind(l, "LMV_GetAutoSkintoneParameters", m_fn.LMV_GetAutoSkintoneParameters);
    // Each platform object makes its own engine. m_engine stays null if the creation function was
    // not exported, so users of the engine test it along with the function slot.
    if (m_fn.LMV_CreateEngine)
        m_engine = m_fn.LMV_CreateEngine();
    // The engine library is open by this point, so the flag now depends on the red-eye library
    // alone. A missing function or a null m_engine does not set it.
    m_librariesUnavailable = !(m_redEyeLib && m_engineLib);
}

// The engine is destroyed first because the code that destroys it lives in the library closed
// further down. Handles and slots are then cleared, so a later call meets a null test and not an
// address in an unloaded library. Whatever still uses the engine must have ended before this runs.
void LMVPlatformImpl::closeLibraries()
{
    if (m_engine && m_fn.LMV_DestroyEngine)
        m_fn.LMV_DestroyEngine(m_engine);
    m_engine = nullptr;
    if (m_redEyeLib)
        dlclose(m_redEyeLib);
    m_redEyeLib = nullptr;
    m_reDetectAutoEx = nullptr;
    m_reCorrectAuto = nullptr;
    m_reCorrectRegions = nullptr;
    m_reListEmpty = nullptr;
    if (m_engineLib)
        dlclose(m_engineLib);
    m_engineLib = nullptr;
    m_fn = EngineFunctionTable();
}

// Returns 0 on success and -1 on failure. A null path leaves m_sourceFilePath at its former value
// and hands the store an empty path. Null params are allowed here and reach the store as a null
// stack.
int LMVPlatformImpl::LoadImageFromPath(const char* path, LMVParamsStack* params, int previewSize,
                                       float* originalScaling, void* rawLibHandle, LMVRAWParams* rawParams,
                                       void* aiEngineDynamic)
{
    // The same recursive lock guards loading, applying, processing, toLowRes and the teardown in
    // Release. Being recursive, it lets the thread that holds it enter another of these methods
    // without blocking itself.
    std::lock_guard<std::recursive_mutex> lock(m_processingLock);
    if (m_librariesUnavailable || !m_store)
        return -1;
    if (path)
        m_sourceFilePath = path;
    std::unique_ptr<ParametersLVStack> stack;
    if (params) {
        stack = std::make_unique<ParametersLVStack>(4);
        stack->FromLMVParamsStack(params);
    }
    const bool ok = m_store->LoadImageFromPath(path ? QString::fromUtf8(path) : QString(), stack.get(), previewSize,
                                               originalScaling, rawLibHandle, rawParams, aiEngineDynamic);
    return ok ? 0 : -1;
}

// The record is kept here as well as in the store because Release reads it to choose between its
// one-call and two-call endings. Host support for PSMM is asked again on each call, replacing the
// value set by init.
int LMVPlatformImpl::LoadImageFromPhotoshop(void* filterRecord, LMVParamsStack* params, int previewSize,
                                            float* originalScaling, bool convertTo8bps,
                                            const char* detectionImageFingerprint, void* aiEngineDynamic)
{
    std::lock_guard<std::recursive_mutex> lock(m_processingLock);
    if (m_librariesUnavailable || !m_store)
        return -1;
    m_filterRecord = filterRecord;
    m_store->setFilterRecord(filterRecord);
    m_usePSMM = LMVPlatformMac::hostSupportsPSMM();
    std::unique_ptr<ParametersLVStack> stack;
    if (params) {
        stack = std::make_unique<ParametersLVStack>(4);
        stack->FromLMVParamsStack(params);
    }
    return m_store->LoadImageFromPhotoshop(stack.get(), previewSize, originalScaling, convertTo8bps,
                                           detectionImageFingerprint, aiEngineDynamic)
               ? 0
               : -1;
}

// Unlike the load calls, null params are an error here and give -1. After Release the store is
// null, which also gives -1.
int LMVPlatformImpl::ApplyCorrection(LMVParamsStack* params, LMVDetector* detector, bool needFull)
{
    // Under the processing lock: an apply must not race Release tearing the store down.
    std::lock_guard<std::recursive_mutex> lock(m_processingLock);
    if (!m_store)
        return -1;
    std::unique_ptr<ParametersLVStack> stack = convert(params, nullptr);
    if (!stack)
        return -1;
    return m_store->applyCorrection(stack.get(), detector, needFull) ? 0 : -1;
}

// Returns 0 in every case, so the result does not tell whether work was started. Without a store
// or params the callback is not passed on at all. The stack is freed when this method returns, so
// the pointer given to the store is good only for the length of the call.
int LMVPlatformImpl::ApplyCorrectionFullAsync(LMVParamsStack* params, LMVProgressFn callback, void* userData,
                                              LMVDetector* detector)
{
    std::lock_guard<std::recursive_mutex> lock(m_processingLock);
    if (!m_store)
        return 0;
    std::unique_ptr<ParametersLVStack> stack = convert(params, nullptr);
    if (stack) {
        stack->setForDetector(detector);
        m_store->applyCorrectionFullAsync(stack.get(), callback, userData);
    }
    return 0;
}

int LMVPlatformImpl::ApplyPhotoshopColorCorrection(bool full)
{
    if (m_store)
        m_store->applyPhotoshopColorCorrection(full);
    return 0;
}

// Turns the C structures into the store's own types and returns the store's result unchanged,
// where the other calls reduce theirs to 0 or -1. Its own refusal, for missing libraries or a
// missing store, is -1.
int LMVPlatformImpl::ProcessImageFromPath(const char* inputPath, const char* outputPath, LMVParamsStack* params,
                                          bool doPrecalc, LMVSaveSettings* saveSettings, LMVCropSettings* cropSettings,
                                          bool fixExifOrientation, const char* exifComment,
                                          LMVImageTransfer* watermark, LMVProgressFn, void*, int fileNum,
                                          int filesTotal, void* rawLibHandle, LMVRAWParams* rawParams,
                                          void* aiEngineDynamic, LMVDetector* detector)
{
    std::lock_guard<std::recursive_mutex> lock(m_processingLock);
    if (m_librariesUnavailable || !m_store)
        return -1;
    std::unique_ptr<ParametersLVStack> stack = convert(params, saveSettings);
    if (stack) {
        stack->setForDetector(detector);
        stack->setDoFB(true);
        // Filled in before the stack goes to the store, while the lock keeps Release from deleting
        // the store and its catalogue.
        fillLutContextsInParams(stack.get());
    }
    // The result is dereferenced in the call below, so an object is needed here even when
    // cropSettings is null.
    std::unique_ptr<PlatformCropSettings> crop = PlatformCropSettings::initWithLMVCropSettings(cropSettings);
    SaveSettings settings;
    // Without save settings, the defaults of SaveSettings stand.
    if (saveSettings) {
        settings.setBResize(saveSettings->bResize);
        settings.setIResizeMode(saveSettings->iResizeMode);
        settings.setJPEGQuality(saveSettings->fJpegQuality);
        settings.setIColorSpace(saveSettings->iColorSpace);
        settings.setICustomW(saveSettings->iCustomW);
        settings.setICustomH(saveSettings->iCustomH);
        settings.setBSharpen(saveSettings->bSharpen);
        settings.setBAutoShapren(saveSettings->bAutoSharpen);
        settings.setISharpen(saveSettings->iSharpen);
        settings.setDepth(saveSettings->depth);
        settings.setIDefaultDPI(saveSettings->iDefaultDPI);
    }
    return m_store->processImageFromPath(QString::fromUtf8(inputPath ? inputPath : ""),
                                         QString::fromUtf8(outputPath ? outputPath : ""), stack.get(), doPrecalc,
                                         settings, *crop, fixExifOrientation,
                                         QString::fromUtf8(exifComment ? exifComment : ""), watermark, fileNum,
                                         filesTotal, rawLibHandle, rawParams, aiEngineDynamic);
}

// Null params are passed on as a null stack, where ApplyCorrection would refuse them. The filter
// record is stored before processing starts, as in LoadImageFromPhotoshop.
int LMVPlatformImpl::ProcessImageForPhotoshop(void* filterRecord, LMVParamsStack* params, bool doPrecalc,
                                              int precalcDim, const char* imageFingerprint, void* aiEngineDynamic)
{
    std::lock_guard<std::recursive_mutex> lock(m_processingLock);
    if (m_librariesUnavailable || !m_store)
        return -1;
    m_filterRecord = filterRecord;
    m_store->setFilterRecord(filterRecord);
    m_usePSMM = LMVPlatformMac::hostSupportsPSMM();
    std::unique_ptr<ParametersLVStack> stack = convert(params, nullptr);
    return m_store->ProcessImageForPhotoshop(stack.get(), doPrecalc, precalcDim, imageFingerprint, aiEngineDynamic)
               ? 0
               : -1;
}

// Gives an empty list when there is no store or the store has no catalogue, so an empty answer
// does not prove that the folder holds no tables.
std::vector<std::string> LMVPlatformImpl::GetListOfLuts()
{
    return m_store && m_store->luts() ? m_store->luts()->GetListOfLuts() : std::vector<std::string>();
}

// These four face calls answer -1 whatever they are given, and GetFaceList leaves its output
// arguments unwritten.
int LMVPlatformImpl::GetFaceList(LMV_FACE**, int*) { return -1; }
int LMVPlatformImpl::ReplaceFace(const LMV_FACE*) { return -1; }
int LMVPlatformImpl::AddFaces(const LMV_FACE*, int) { return -1; }
int LMVPlatformImpl::ResetFaces() { return -1; }

// A one-way step: nothing in this class sets m_lowRes back to false short of a new set-up. The
// flag changes only when the store reports success, so the two stay in agreement, and later copies
// of this platform are then low-resolution too. The return value is 0 even when nothing was
// changed.
int LMVPlatformImpl::toLowRes()
{
    std::lock_guard<std::recursive_mutex> lock(m_processingLock);
    if (!m_librariesUnavailable && !m_lowRes && m_store && m_store->toLowRes())
        m_lowRes = true;
    return 0;
}

// The flag is kept even if there is no engine to tell. The last call takes no object, so its
// setting is not tied to this platform: it passes 1 for single-threaded work and -1 otherwise.
void LMVPlatformImpl::setSingleThreaded(bool single)
{
    m_singleThreaded = single;
    if (m_fn.LMV_SetSingleThreadedEngine && m_engine)
        m_fn.LMV_SetSingleThreadedEngine(m_engine, single);
    lmvretouch_setnumthreads_opencv(single ? 1 : -1);
}

void LMVPlatformImpl::setProcessingDelegate(void* delegate)
{
    if (m_store)
        m_store->setProcessingDelegate(delegate);
}

void* LMVPlatformImpl::processingDelegate() { return m_store ? m_store->processingDelegate() : nullptr; }

// The cast from void* adjusts no address, so the pointer given to setProcessingDelegate must have
// been an ILMVProcessingDelegate* when it became void*. A pointer to a derived class with several
// bases could otherwise come back wrong.
ILMVProcessingDelegate* LMVPlatformImpl::processingDelegateObject()
{
    return static_cast<ILMVProcessingDelegate*>(processingDelegate());
}

// The outputs are cleared first, so a caller reads 0 for both strengths when the engine does not
// offer the function. Either output pointer may be null as far as this method is concerned, and
// both are then handed on as they are.
const char* LMVPlatformImpl::GetAutoSkintoneParameters(int type, int* lutStrength, int* exposureStrength)
{
    if (lutStrength)
        *lutStrength = 0;
    if (exposureStrength)
        *exposureStrength = 0;
    if (!m_fn.LMV_GetAutoSkintoneParameters)
        return nullptr;
    return m_fn.LMV_GetAutoSkintoneParameters(type, lutStrength, exposureStrength);
}

void LMVPlatformImpl::setDetectionFacemesh(int faceCount, float* landmarks, float* blendShapes, int* skinTypes)
{
    if (m_detection)
        m_detection->setDetectionFacemesh(faceCount, landmarks, blendShapes, skinTypes);
}

// The engine receives null in its last slot, and the skinsegm pointer is kept in this object
// instead. It must have been an ILMVAIEngine* before it became void*, since the cast adjusts
// nothing. This object does not delete it, so it must stay alive while in use.
void LMVPlatformImpl::setAIEngines(void* aicolor, void* fdfront, void* fdback, void* facemesh, void* faceshape,
                                   void* skinsegm)
{
    if (m_engine && m_fn.LMV_SetAIEngines)
        m_fn.LMV_SetAIEngines(m_engine, aicolor, fdfront, fdback, facemesh, faceshape, nullptr);
    m_skinsegm = static_cast<ILMVAIEngine*>(skinsegm);
}

void LMVPlatformImpl::Release()
{
    // In plug-in host mode the first Release tears down and leaves the object to the host, which
    // ends it with the next Release.
    if (m_released) {
        delete this;
        return;
    }
    // Set before the teardown, so the next Release goes straight to the delete above.
    m_released = true;
    // Called before the lock is taken, so it reaches the store even while another thread holds the
    // lock in a load or apply. Inside the block it would have to wait for that work to end.
    if (m_store)
        m_store->setDestroyed();
    {
        // The block ends the lock before the delete below. The mutex is a member, so unlocking it
        // after the object is gone would touch freed memory.
        std::lock_guard<std::recursive_mutex> lock(m_processingLock);
        // In plug-in host mode the object outlives this teardown, and the flag makes later load
        // and process calls return -1.
        m_librariesUnavailable = true;
        if (m_store)
            m_store->Destroy(true);
        delete m_store; // the store's queues end before the engine they call goes
        m_store = nullptr;
        closeLibraries();
        removeAllThumbnails();
        // Pixels and descriptor are reset together, so no descriptor is left describing a buffer
        // that has been emptied.
        for (CustomMask& m : m_customMasks) {
            m.pixels.clear();
            m.descriptor = LMVImageTransfer();
        }
        delete m_detection;
        m_detection = nullptr;
    }
    // Without a filter record one Release ends the object, and the caller's pointer is dead on
    // return. With one, the object stays until the second call.
    if (!m_filterRecord)
        delete this;
}

// The platform keeps no pointer to the new engine, so the caller owns it.
LMVRawEngine* LMVPlatformImpl::createRawEngine(int type, void* rawLibHandle)
{
    return new LMVRawEngine(type, rawLibHandle);
}

uint8_t* LMVPlatformImpl::getBGMask(LMVParamsStack* params, bool full)
{
    return m_store ? m_store->getBGMaskforParams(params, full) : nullptr;
}

void LMVPlatformImpl::fillLutContextsInParams(ParametersLVStack* stack)
{
    if (m_store && m_store->luts())
        m_store->luts()->fillLutContextsInParams(stack, this);
}

// This wrapper and the three after it pass their arguments straight through. They test the handle
// as well as the slot, so after closeLibraries they answer kLibraryMissing.
uint32_t LMVPlatformImpl::fnReDetectAutoEx(const RE_IMAGE* image, RE_EXTRA_INFO* extra, const RE_ROI* roi,
                                           RE_PROGRESS progress, void* user, uint32_t flags, tagRE_LIST* list)
{
    return m_redEyeLib && m_reDetectAutoEx ? m_reDetectAutoEx(image, extra, roi, progress, user, flags, list)
                                           : kLibraryMissing;
}

uint32_t LMVPlatformImpl::fnReCorrectAuto(RE_IMAGE* image, const RE_ROI* roi, RE_PROGRESS progress, void* user,
                                          uint32_t flags, uint32_t strength)
{
    return m_redEyeLib && m_reCorrectAuto ? m_reCorrectAuto(image, roi, progress, user, flags, strength)
                                          : kLibraryMissing;
}

uint32_t LMVPlatformImpl::fnReCorrectRegions(RE_IMAGE* image, tagRE_LIST* list, RE_PROGRESS progress, void* user,
                                             uint32_t flags)
{
    return m_redEyeLib && m_reCorrectRegions ? m_reCorrectRegions(image, list, progress, user, flags)
                                             : kLibraryMissing;
}

uint32_t LMVPlatformImpl::fnReListEmpty(tagRE_LIST* list)
{
    return m_redEyeLib && m_reListEmpty ? m_reListEmpty(list) : kLibraryMissing;
}

// ---------------------------------------------------------------------------------------------

extern "C" {

// Returns an object even when the libraries could not be opened, so a non-null pointer is no proof
// of success. The caller ends it with Release, not with delete.
ILMVPlatform* LmvPlatformCreate(const char* productId, const char* libraryFolder, const char* workFolder,
                                const char* lutFolder, bool lowRes, int precalcMode)
{
    auto* p = new LMVPlatformImpl();
    p->init(productId, libraryFolder, workFolder, lutFolder, lowRes, precalcMode);
    return p;
}

ILMVPlatform* LmvPlatformCreateCopy(ILMVPlatform* source, int, bool lowRes, bool lowResPrecalc)
{
    auto* p = new LMVPlatformImpl();
    // The cast is unchecked, so the source must be a platform made by this library. With a null
    // source the new object is returned without any set-up.
    if (source)
        p->initAsCopy(static_cast<LMVPlatformImpl*>(source), lowRes, lowResPrecalc);
    return p;
}

void LmvPlatformUpdateFaceRectAndAngle(LMV_FACE*) {}

} // extern "C"
