/*
 * Runs an image through the engine's analysis and keeps the results for later reading.
 * precalculateParams is the entry point: it fingerprints the image, drops the old profile, then
 * runs tone and noise analysis, red-eye detection, retouch profile creation and the dynamic model
 * in that order, and a refused or failed analysis returns before the later steps. Results live in
 * members that the getters hand out without copying, so a pointer taken from them lasts only until
 * the next run or the destructor. DetectionData is separate: it owns copies of face mesh arrays
 * and can write the landmarks to a file and read them back.
 */
#include "parameters/PrecalcParams.h"

#include "LMVRetouch/lmvretouch.h"
#include "ILMVAIEngine.h"
#include "LMVDynamicOrder.h"
#include "lumivo/LumivoPro.h"
#include "parameters/ImageHelpers.h"
#include "platform/LMVPlatformImpl.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kCurveCount = 54;
constexpr int kGridCount = 16 * 16 * 54;
constexpr int kMapCount = 16 * 16;
constexpr int kLandmarkFloats = 478 * 3;
constexpr int kBlendShapes = 52;
const char* const kNoFingerprint = "00000000000000000000000000000000";

// Reordering of the dynamic model's 54 outputs into the order the dynamic stage reads: the AI
// library's one table, which also says which order the models emit.
const int* dynamicPermutation()
{
    return lmvdynamic::kDynamicFrom;
}

// Wraps the transfer's pixels without copying them, so the result is valid only as long as the
// source buffer. Format 1, the 16-bit layout, is never passed on as blue-first, whatever `bgr`
// says.
LMVIMAGE engineImage(const LumivoImageTransfer& im, bool bgr)
{
    LMVIMAGE out;
    out.width = im.width;
    out.height = im.height;
    out.stride = im.stride;
    out.format = LMVPIXELFORMAT(getLVFmt(im, bgr && im.format != 1));
    out.data = im.data[0];
    return out;
}

} // namespace

// Output i takes the model's value at index p[i]. The two arrays must not overlap, because an
// entry already overwritten could still be needed as a source for a later one.
void deshuffle(const int* src, int* dst)
{
    const int* p = dynamicPermutation();
    for (int i = 0; i < kCurveCount; ++i)
        dst[i] = src[p[i]];
}

PrecalcParams::PrecalcParams(LMVPlatformImpl* platform) : m_platform(platform), m_fingerprint(kNoFingerprint)
{
    // Both list heads point at themselves, which is the empty state of a circular list.
    m_reList.next = m_reList.prev = &m_reList;
    m_reListOwnSize.next = m_reListOwnSize.prev = &m_reListOwnSize;
}

PrecalcParams::~PrecalcParams()
{
    releaseProfile();
    // The lists are emptied through the platform's function, and only once a red-eye run has set
    // them up.
    if (m_reListsReady && m_platform) {
        m_platform->fnReListEmpty(&m_reList);
        m_platform->fnReListEmpty(&m_reListOwnSize);
    }
    releaseFaces();
    delete[] m_cartoonDescriptors;
    freeDynamic();
    lmvretouch_destroyProfile(m_retouchProfile);
}

void PrecalcParams::releaseProfile()
{
    // The profile belongs to the engine, so it goes back through the engine's own table entry
    // rather than through delete.
    if (m_profile && m_platform && m_platform->fn().LMV_ReleaseProfile)
        m_platform->fn().LMV_ReleaseProfile(m_profile);
    m_profile = nullptr;
}

void PrecalcParams::releaseFaces()
{
    delete[] m_faceList;
    m_faceList = nullptr;
    m_faceCount = 0;
}

// A `full` image under 32 pixels on a side is turned away before any member changes. After that,
// the settings, the fingerprint and the enabled flags are already updated even when the analysis
// then fails, so a negative result does not mean the object is unchanged.
int PrecalcParams::precalculateParams(const LumivoImageTransfer& full, const LumivoImageTransfer& analysis,
                                      const LumivoImageTransfer* /*third*/, int iso,
                                      const std::string& cameraModel, bool flashNotFired, void* filterRecord,
                                      bool doLV, bool doNoise, bool doRedEye, bool doFB, bool fdRequested,
                                      bool /*unused*/, bool bgr, int contentRejection, const SFB_FACE* /*faces*/,
                                      int /*faceCount*/, const char* /*fingerprint*/, ILMVAIEngine* dynamicEngine)
{
    if (full.width < 32 || full.height < 32 || !full.data[0])
        return -1;
    // The division is in integers, so the ratio has to reach 21: 6300 x 300 gives 21 and counts as
    // extreme, while 6270 x 300 gives 20 and does not. Such strips get no red-eye or face
    // retouching work.
    const bool extreme = full.width / full.height > 20 || full.height / full.width > 20;
    if (extreme) {
        doRedEye = false;
        doFB = false;
    }
    // These flags accumulate over calls: once a feature has been requested it stays marked as
    // enabled, even if a later call leaves it out.
    m_redEyeEnabled |= doRedEye;
    m_noiseEnabled |= doNoise;
    m_sfbEnabled |= doFB;
    m_fdEnabled |= fdRequested;

    m_iso = iso;
    m_cameraModel = cameraModel;
    m_flashNotFired = flashNotFired;
    m_filterRecord = filterRecord;
    m_analysedWidth = full.width;
    m_analysedHeight = full.height;
    calcImageFingerprint(full);

    // The old profile must go before LMV_Calc overwrites the pointer, or it would leak. The other
    // results are cleared only for features requested now, so the earlier verdicts of the rest
    // stay readable.
    releaseProfile();
    m_precalcNoiseWidth = full.width;
    if (doNoise)
        m_noiseDetected[0] = m_noiseDetected[1] = false;
    if (doRedEye)
        m_redEyeDetected = false;
    if (doFB) {
        releaseFaces();
        lmvretouch_destroyProfile(m_retouchProfile);
        m_retouchProfile = nullptr;
    }

    const EngineFunctionTable& fn = m_platform->fn();
    LMVIMAGE image = engineImage(full, bgr);

    // Content rejection relies on the same analysis, so a positive value runs it even when no tone
    // correction is wanted.
    if (doLV || contentRejection > 0) {
        if (!fn.LMV_Calc)
            return -1;
        uint32_t mask = LMV_CALC_CORE | LMV_CALC_CLIPART | LMV_CALC_AICOLOR;
        if (doNoise)
            mask |= LMV_CALC_NOISE;
        if (extreme)
            mask |= LMV_CALC_NO_FAE;
        EngineHandle* engine = m_platform->getLMV_Engine();
        m_profile = fn.LMV_Calc(&image, nullptr, engine, mask, m_iso, m_cameraModel.c_str(), nullptr, nullptr,
                                contentRejection, engine);
        if (!m_profile)
            return -1;
        // Bit 1 means the core analysis failed. Status 5 and 7 get return codes of their own, and
        // other causes end in the -1 further down. The profile stays held on these paths and is
        // released by the next run or the destructor.
        if (m_profile->failedFeatures & 1) {
            if (m_profile->coreStatus == 5)
                return -9;
            if (m_profile->coreStatus == 7)
                return -10;
        }
        // The noise verdicts are asked for only when bit 2 is clear, and are stored before the
        // core failure check below, so they can be set even when the call returns -1.
        if (!(m_profile->failedFeatures & 2) && doNoise && fn.LMV_IsNoiseDetected) {
            m_noiseDetected[0] = fn.LMV_IsNoiseDetected(m_profile, 0) != 0;
            m_noiseDetected[1] = fn.LMV_IsNoiseDetected(m_profile, 4) != 0;
        }
        if (m_profile->failedFeatures & 1)
            return -1;

        // Needed here as well because doFB may be off. It also sets m_faceCount to 0, which the
        // loop below uses as its write index.
        releaseFaces();
        const int count = fn.LMV_FAEFaceCount ? fn.LMV_FAEFaceCount(m_profile) : 0;
        if (count > 0 && fn.LMV_EnumFAEFaceRect) {
            m_faceList = new (std::nothrow) LMV_FACE_FD[size_t(count)]();
            if (m_faceList) {
                const LMVFaceRect* node = fn.LMV_EnumFAEFaceRect(m_profile, nullptr);
                // The list is walked by passing the previous node back in. The count check keeps
                // the writes inside the array should the walk yield more nodes than
                // LMV_FAEFaceCount reported.
                while (node && m_faceCount < count) {
                    LMV_FACE_FD& f = m_faceList[m_faceCount++];
                    // Rectangles come in the coordinates of the analysed copy and are scaled to
                    // the full image by the width ratio, for both axes. With a full width of 4000
                    // and an analysed width of 1000 the scale is 4, so an x of 120 becomes 480.
                    const double scale = node->analysedWidth > 0 ? double(full.width) / node->analysedWidth : 1.0;
                    const int32_t* words = &node->x; // the first three rectangles, twelve words
                    for (int i = 0; i < 12; ++i)
                        f.rects[i] = int32_t(words[i] * scale);
                    // The record's whole-percent scores, as the face finder rounded them: a mean of
                    // 50.5 % is 50 there and so not above 50.
                    f.eyesClosed = node->blink > 50;
                    f.smiling = node->smile > 50;
                    node = fn.LMV_EnumFAEFaceRect(m_profile, node);
                }
            }
        }

        // The first call passes no buffer and only learns the size. Descriptors are fetched only
        // if that size is 90, the fixed length that getCartoonDetection copies out.
        if (fn.LMV_GetCartoonDetectionDescriptors) {
            int32_t size = 0;
            fn.LMV_GetCartoonDetectionDescriptors(m_profile, nullptr, &size, &m_cartoonScore1, &m_cartoonScore2,
                                                  &m_cartoonFlag, &m_cartoonPresent);
            if (size == 90) {
                if (!m_cartoonDescriptors)
                    m_cartoonDescriptors = new (std::nothrow) float[90];
                if (m_cartoonDescriptors)
                    fn.LMV_GetCartoonDetectionDescriptors(m_profile, m_cartoonDescriptors, &size, &m_cartoonScore1,
                                                          &m_cartoonScore2, &m_cartoonFlag, &m_cartoonPresent);
            }
        }
    }

    // Red eye comes from flash light, so detection is skipped when the flash is known not to have
    // fired.
    if (doRedEye && !m_flashNotFired && analysis.data[0]) {
        RE_IMAGE f = reImageOf(full, bgr);
        RE_IMAGE a = reImageOf(analysis, bgr);
        // Detection runs twice on the analysis image: first with the full image's size as target,
        // filling m_reList, then with its own size, filling m_reListOwnSize. getReList hands out
        // the first list.
        a.targetWidth = full.width;
        a.targetHeight = full.height;
        // Regions of an earlier run must be emptied before the heads are linked to themselves
        // again, or their nodes would be lost.
        if (m_reListsReady) {
            m_platform->fnReListEmpty(&m_reList);
            m_platform->fnReListEmpty(&m_reListOwnSize);
        }
        m_reList.next = m_reList.prev = &m_reList;
        m_reListOwnSize.next = m_reListOwnSize.prev = &m_reListOwnSize;
        m_reListsReady = true;
        RE_EXTRA_INFO extra;
        std::memset(&extra, 0, sizeof extra);
        extra.size = sizeof(RE_EXTRA_INFO);
        extra.fullImage = &f;
        // The channel swap works on the caller's pixels and is repeated after detection to put
        // them back. When both images share one buffer it is done once, since a second swap would
        // cancel the first.
        swapRBinBGRA16(analysis, bgr);
        if (analysis.data[0] != full.data[0])
            swapRBinBGRA16(full, bgr);
        m_platform->fnReDetectAutoEx(&a, &extra, nullptr, nullptr, nullptr, 0x7000000, &m_reList);
        a.targetWidth = analysis.width;
        a.targetHeight = analysis.height;
        const uint32_t second =
            m_platform->fnReDetectAutoEx(&a, &extra, nullptr, nullptr, nullptr, 0x7000000, &m_reListOwnSize);
        m_reDetectWidth = analysis.width;
        swapRBinBGRA16(analysis, bgr);
        if (analysis.data[0] != full.data[0])
            swapRBinBGRA16(full, bgr);
        // The verdict comes from the second pass, where a return of 0 counts as detected.
        m_redEyeDetected = second == 0;
    }

    if (doFB)
        m_retouchProfile = lmvretouch_createProfile();

    // The engine is only borrowed: the pointer is kept for later precalcDynamic calls and never
    // deleted here, so it must outlive them.
    if (dynamicEngine) {
        m_dynamicEngine = dynamicEngine;
        precalcDynamic(full, bgr);
    }
    return 0;
}

// False also stands for "not analysed", when there is no profile or the engine lacks the function.
bool PrecalcParams::tintDetected(int tintMode) const
{
    if (!m_profile || !m_platform->fn().LMV_AbnormalTintDetected)
        return false;
    return m_platform->fn().LMV_AbnormalTintDetected(m_profile, tintMode) != 0;
}

void* PrecalcParams::getFilterRecord() const
{
    return m_platform && m_platform->getUsePSMM() ? m_filterRecord : nullptr;
}

// `descriptors` is required: without it none of the other outputs is written either. The others
// may each be null. When no descriptors are held, the numbers are 0 and both flags are true, so
// true alone does not prove that a detection ran.
void PrecalcParams::getCartoonDetection(float* descriptors, float* score1, float* score2, int* present,
                                        bool* secondAboveFirst, bool* flagIsOne) const
{
    if (!descriptors)
        return;
    if (m_cartoonDescriptors) {
        if (score1) *score1 = m_cartoonScore1;
        if (score2) *score2 = m_cartoonScore2;
        if (present) *present = m_cartoonPresent;
        if (secondAboveFirst) *secondAboveFirst = m_cartoonScore2 > m_cartoonScore1;
        if (flagIsOne) *flagIsOne = m_cartoonFlag == 1;
        std::memcpy(descriptors, m_cartoonDescriptors, 90 * sizeof(float));
    } else {
        if (score1) *score1 = 0.0f;
        if (score2) *score2 = 0.0f;
        if (present) *present = 0;
        if (secondAboveFirst) *secondAboveFirst = true;
        if (flagIsOne) *flagIsOne = true;
        std::memset(descriptors, 0, 90 * sizeof(float));
    }
}

// Samples an 8 x 8 grid and appends one bit per sample, set when it is brighter than the sample
// before it, with the comparison running on across row ends. The text is width, height and these
// 64 bits in hex, 32 characters in all: a 4000 x 3000 image starts with 00000fa000000bb8. An image
// under 9 pixels on a side keeps a hash of 0.
void PrecalcParams::calcImageFingerprint(const LumivoImageTransfer& im)
{
    uint64_t hash = 0;
    const int stepX = im.width / 9, stepY = im.height / 9;
    if (im.height >= 9 && im.data[0]) {
        const bool sixteen = im.format == 1;
        int previous = 0;
        for (int j = 0; j < 8; ++j) {
            if (im.width < 9)
                continue;
            const uint8_t* row = im.data[0] + size_t(j) * size_t(stepY) * size_t(im.stride);
            for (int i = 0; i < 8; ++i) {
                const uint8_t* p = row + size_t(i) * size_t(stepX) * size_t(im.bytesPerPixel);
                int brightness;
                if (sixteen) {
                    uint16_t s[3];
                    std::memcpy(s, p, sizeof s);
                    // Dividing by 768 is the mean of three channels and the step from 16 to 8 bits
                    // in one: three times 65535 gives 255, the same range as the 8-bit branch. A
                    // sum does not depend on channel order, so `bgr` is not needed.
                    brightness = (int(s[0]) + s[1] + s[2]) / 768;
                } else {
                    brightness = (int(p[0]) + p[1] + p[2]) / 3;
                }
                hash = (hash << 1) | (brightness > previous ? 1u : 0u);
                previous = brightness;
            }
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "%08x%08x%16llx", unsigned(im.width), unsigned(im.height),
                  static_cast<unsigned long long>(hash));
    m_fingerprint = text;
}

bool PrecalcParams::compareToImageFingerprint(const std::string& text) const
{
    if (text.size() != 32)
        return false;
    unsigned w1, h1, w2, h2;
    unsigned long long a, b;
    if (std::sscanf(m_fingerprint.c_str(), "%08x%08x%16llx", &w1, &h1, &a) != 3)
        return false;
    if (std::sscanf(text.c_str(), "%08x%08x%16llx", &w2, &h2, &b) != 3)
        return false;
    // The size must match exactly, but up to two of the 64 brightness bits may differ, which
    // tolerates slight pixel changes.
    return w1 == w2 && h1 == h2 && __builtin_popcountll(a ^ b) < 3;
}

void PrecalcParams::freeDynamic()
{
    delete[] m_dynamicCurves;
    delete[] m_dynamicGrid;
    delete[] m_dynamicMap;
    m_dynamicCurves = m_dynamicGrid = m_dynamicMap = nullptr;
}

void PrecalcParams::precalcDynamic(const LumivoImageTransfer& im, bool bgr)
{
    if (!m_dynamicEngine || !im.data[0] || im.width <= 0 || im.height <= 0)
        return;
    const bool sixteen = im.format == 1;
    const bool blueFirst = bgr && !sixteen;
    LMVIMAGE image = engineImage(im, blueFirst);
    const LMVAIModelInfo info = m_dynamicEngine->getModelInfo(false);
    if (info.kind != LMVAI_Dynamic)
        return;
    // The three buffers are allocated and freed together, so testing one stands for all. They are
    // reused by later runs.
    if (!m_dynamicCurves) {
        m_dynamicCurves = new (std::nothrow) int[kCurveCount]();
        m_dynamicGrid = new (std::nothrow) int[kGridCount]();
        m_dynamicMap = new (std::nothrow) int[kMapCount]();
        if (!m_dynamicCurves || !m_dynamicGrid || !m_dynamicMap) {
            freeDynamic();
            return;
        }
    }
    uint8_t* pixels = im.data[0];
    int width = im.width, height = im.height, stride = im.stride;
    uint8_t* resized = nullptr;
    const int inputSize = info.inputSize;
    if (info.inputSizeKnown && inputSize > 0) {
        int tw, th;
        if (info.inputModeFlag) {
            tw = th = inputSize;
        } else {
            // Keeps the aspect ratio with the shorter side at inputSize. For an input size of 512,
            // a 6000 x 4000 image becomes 768 x 512 and a 2000 x 4000 image 512 x 1024.
            const double ratio = double(im.width) / im.height;
            tw = inputSize;
            th = int(inputSize / ratio);
            if (ratio > 1.0) {
                tw = int(ratio * inputSize);
                th = inputSize;
            }
        }
        // The integer division yields the bytes per pixel as long as row padding is smaller than
        // the width: 1001 pixels with a stride of 3004 give 3. The resized rows carry no padding.
        const int tstride = (im.stride / im.width) * tw;
        const EngineFunctionTable& fn = m_platform->fn();
        resized = static_cast<uint8_t*>(std::malloc(size_t(tstride) * size_t(std::max(1, th))));
        LMVIMAGE dst{tw, th, tstride, image.format, resized};
        // The checks run left to right, so LMV_Resize is reached only with a buffer, a function
        // and a positive height.
        if (!resized || !fn.LMV_Resize || th <= 0 || fn.LMV_Resize(&image, &dst) != 0) {
            std::free(resized);
            freeDynamic();
            return;
        }
        pixels = resized;
        width = tw;
        height = th;
        stride = tstride;
    }
    const LMVAIDetection d = m_dynamicEngine->processImage(pixels, width, height, stride, sixteen ? 1 : 0,
                                                           blueFirst ? 1 : 0, hasAlpha(im) ? 1 : 0,
                                                           m_dynamicCurves, m_dynamicGrid, m_dynamicMap);
    // Freed only now because processImage reads from it. Without a resize the pointer is null,
    // which free ignores.
    std::free(resized);
    // Freeing the buffers makes the getters return null, so a failed run cannot pass for a result.
    if (!d.valid) {
        freeDynamic();
        return;
    }
    // The copy is needed because deshuffle cannot work in place. The same order applies to the
    // curves and to each of the 256 grid cells of 54 values.
    int tmp[kCurveCount];
    std::memcpy(tmp, m_dynamicCurves, sizeof tmp);
    deshuffle(tmp, m_dynamicCurves);
    for (int cell = 0; cell < 256; ++cell) {
        std::memcpy(tmp, m_dynamicGrid + cell * kCurveCount, sizeof tmp);
        deshuffle(tmp, m_dynamicGrid + cell * kCurveCount);
    }
}

// ---------------------------------------------------------------------------------------------

DetectionData::~DetectionData() { release(); }

void DetectionData::release()
{
    delete[] m_landmarks;
    delete[] m_blendshapes;
    delete[] m_skintypes;
    m_landmarks = m_blendshapes = nullptr;
    m_skintypes = nullptr;
}

// Replaces the mesh with copies of the given arrays. An array passed as null leaves zeros for
// every face. The old arrays are released before copying, so the inputs must not point into this
// object, which is why copyFrom returns early on itself.
void DetectionData::setDetectionFacemesh(int count, const float* landmarks, const float* blendShapes,
                                         const int* skinTypes)
{
    // Set even for zero faces, so that "detection ran and found nobody" can be told from "never
    // set".
    m_detectionSet = true;
    release();
    m_faceCount = std::max(0, count);
    if (m_faceCount == 0)
        return;
    m_landmarks = new float[size_t(m_faceCount) * kLandmarkFloats]();
    m_blendshapes = new float[size_t(m_faceCount) * kBlendShapes]();
    m_skintypes = new int[size_t(m_faceCount)]();
    if (landmarks)
        std::memcpy(m_landmarks, landmarks, sizeof(float) * size_t(m_faceCount) * kLandmarkFloats);
    if (blendShapes)
        std::memcpy(m_blendshapes, blendShapes, sizeof(float) * size_t(m_faceCount) * kBlendShapes);
    if (skinTypes)
        std::memcpy(m_skintypes, skinTypes, sizeof(int) * size_t(m_faceCount));
}

void DetectionData::copyFrom(const DetectionData& other)
{
    if (&other == this)
        return;
    setDetectionFacemesh(other.m_faceCount, other.m_landmarks, other.m_blendshapes, other.m_skintypes);
}

// Points into the owned array at 1434 floats per face, so face 2 starts at float 2868. An index
// out of range gives null, and the pointer is invalid after the next setDetectionFacemesh.
const float* DetectionData::facemeshLandmarks(int face) const
{
    return face >= 0 && face < m_faceCount && m_landmarks ? m_landmarks + size_t(face) * kLandmarkFloats : nullptr;
}

const float* DetectionData::blendshape(int face) const
{
    return face >= 0 && face < m_faceCount && m_blendshapes ? m_blendshapes + size_t(face) * kBlendShapes : nullptr;
}

const int* DetectionData::skintype(int face) const
{
    return face >= 0 && face < m_faceCount && m_skintypes ? m_skintypes + face : nullptr;
}

// The file holds the face count as 32 bits, then the raw landmark floats in the machine's own byte
// order. Blend shapes and skin types are not written.
void DetectionData::toDumpFacemesh(const char* path) const
{
    if (m_faceCount <= 0 || !path)
        return;
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return;
    std::fwrite(&m_faceCount, sizeof(int32_t), 1, f);
    std::fwrite(m_landmarks, sizeof(float), size_t(m_faceCount) * kLandmarkFloats, f);
    std::fclose(f);
}

void DetectionData::fromDumpFacemesh(const char* path)
{
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return;
    int32_t count = 0;
    // The count is checked before it sizes the vector, so a damaged file cannot ask for a huge
    // allocation. The mesh is replaced only after all landmarks were read, and a short file leaves
    // the current one as it is.
    if (std::fread(&count, sizeof count, 1, f) == 1 && count > 0 && count < 1000) {
        std::vector<float> lm(size_t(count) * kLandmarkFloats);
        if (std::fread(lm.data(), sizeof(float), lm.size(), f) == lm.size())
            setDetectionFacemesh(count, lm.data(), nullptr, nullptr);
    }
    std::fclose(f);
}
