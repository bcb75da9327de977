/*
 * Computes a one-byte-per-pixel background mask through the engine and caches it at full size and
 * at preview size. A request first compares the mask keys with those of the last successful
 * calculation; on a mismatch it takes the pixels from the platform's full image or from the kept
 * copy, runs the engine on them, then scales the result down to the preview. Both masks belong to
 * the manager, so a pointer it handed out can be freed by a later calculation or by the
 * destructor.
 */
#include "parameters/BGMaskManager.h"

#include "lumivo/LumivoPro.h"
#include "parameters/PrecalcParams.h"
#include "platform/LMVPlatformImpl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

BGMaskManager::BGMaskManager(LMVPlatformImpl* platform, PrecalcParams* precalc)
    : m_platform(platform), m_precalc(precalc)
{
    // The zeroed keys can't pass for a cached result, because m_haveParams stays false until a
    // calculation succeeds.
    std::memset(&m_params, 0, sizeof m_params);
}

BGMaskManager::~BGMaskManager()
{
    delete[] m_previewMask;
    delete[] m_fullMask;
    delete[] m_original;
}

bool BGMaskManager::maskParamsAreCurrent(const LMVParams* p) const
{
    // Only the two mask keys decide; a change to any other parameter keeps the cached masks in
    // use.
    return p && m_haveParams && p->bgm_iMaskKey1 == m_params.bgm_iMaskKey1 &&
           p->bgm_iMaskKey2 == m_params.bgm_iMaskKey2;
}

uint8_t* BGMaskManager::getBGMask(const LMVParams* params, bool full)
{
    if (maskParamsAreCurrent(params) && m_fullMask)
        return full ? m_fullMask : m_previewMask;
    if (!calcBGMask(params))
        return nullptr;
    return full ? m_fullMask : m_previewMask;
}

bool BGMaskManager::calcBGMask(const LMVParams* params)
{
    if (!params || !m_platform)
        return false;
    LMVImageTransfer full{};
    if (m_platform->GetImage(&full, true, true) != 0 || !full.data[0])
        return false;
    m_platform->GetImageProperties(nullptr, nullptr, nullptr, &m_originalWidth, &m_originalHeight, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
    const uint8_t* pixels;
    int stride;
    bool alpha;
    // Equal width is taken as proof that the platform still holds the image at original size, and
    // the kept copy is then freed. At any other width the copy is the only accepted source, since
    // the mask must have the original's dimensions.
    if (full.width == m_originalWidth) {
        pixels = full.data[0];
        stride = full.stride;
        alpha = full.fourChannels;
        releaseCopyOfOriginal();
    } else if (m_original) {
        pixels = m_original;
        stride = m_originalStride;
        alpha = stride >= 4 * m_originalWidth;
    } else {
        return false;
    }
    if (!calcBGMaskFull(params, pixels, m_originalWidth, m_originalHeight, stride, false, full.bgr, alpha))
        return false;

    LMVImageTransfer preview{};
    if (m_platform->GetImage(&preview, true, false) != 0 || preview.width <= 0 || preview.height <= 0)
        return false;
    if (!m_previewMask || preview.width != m_previewWidth || preview.height != m_previewHeight) {
        // A preview of another size needs a buffer of that size.
        delete[] m_previewMask;
        // If this allocation fails the pointer is null, so the next call allocates again even when
        // the recorded preview size matches.
        m_previewMask = new (std::nothrow) uint8_t[size_t(preview.width) * size_t(preview.height)];
        if (!m_previewMask)
            return false;
    }
    m_previewWidth = preview.width;
    m_previewHeight = preview.height;
    if (m_previewWidth == m_originalWidth && m_previewHeight == m_originalHeight)
        std::memcpy(m_previewMask, m_fullMask, size_t(m_originalWidth) * size_t(m_originalHeight));
    else
        resizeGreyMask(m_previewMask, m_fullMask, m_previewWidth, m_previewHeight, m_originalWidth, m_originalHeight);
    return true;
}

bool BGMaskManager::calcBGMaskFull(const LMVParams* params, const uint8_t* pixels, int width, int height, int stride,
                                   bool convert16, bool bgr, bool alpha)
{
    if (!params || width <= 0 || height <= 0 || !pixels || !m_platform || !m_platform->fn().LMV_FillBGMask)
        return false;
    std::unique_ptr<uint8_t[]> converted;
    LMVIMAGE image;
    image.width = width;
    image.height = height;
    if (convert16) {
        converted.reset(new (std::nothrow) uint8_t[size_t(width) * 3 * size_t(height)]);
        if (!converted)
            return false;
        const int spp = alpha ? 4 : 3;
        for (int y = 0; y < height; ++y) {
            const uint8_t* src = pixels + size_t(y) * size_t(stride);
            uint8_t* dst = converted.get() + size_t(y) * size_t(width) * 3;
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // Swaps the first and third channels for BGR input, so the converted buffer is
                    // always red first; a fourth channel is skipped through spp.
                    const int from = bgr ? 2 - c : c;
                    // Keeps the second byte of each 16-bit sample, the high one in little-endian
                    // order: 0x1234 becomes 0x12. With four channels, x = 2 and from = 0 read byte
                    // (2 * 4 + 0) * 2 + 1 = 17.
                    dst[x * 3 + c] = src[(size_t(x) * spp + size_t(from)) * 2 + 1];
                }
            }
        }
        image.stride = width * 3;
        image.format = LMV_PIXEL_RGB24;
        image.data = converted.get();
    } else {
        image.stride = stride;
        image.format = alpha ? (bgr ? LMV_PIXEL_BGRA32 : LMV_PIXEL_RGBA32) : (bgr ? LMV_PIXEL_BGR24 : LMV_PIXEL_RGB24);
        image.data = const_cast<uint8_t*>(pixels);
    }
    // The engine writes into a local buffer, so a failed run leaves the previous full mask and its
    // parameters untouched.
    std::unique_ptr<uint8_t[]> mask(new (std::nothrow) uint8_t[size_t(width) * size_t(height)]);
    if (!mask)
        return false;
    BGMaskOptions options;
    std::memset(&options, 0, sizeof options);
    options.version = 7;
    options.fillHoles = true;
    options.removeSmallObjects = false;
    options.smallObjectArea = 0;
    options.removeSmallHoles = true;
    // The hole size comes from the second mask key, so a change to it has to invalidate the cache.
    options.smallHoleArea = params->bgm_iMaskKey2;
    options.connectivity = 4;
    const int r = m_platform->fn().LMV_FillBGMask(&image, m_platform->getLMV_Engine(),
                                                  m_precalc ? m_precalc->getLMVProfile() : nullptr, mask.get(),
                                                  &options);
    if (r != 0)
        return false;
    // Only a mask that was computed belongs to these parameters.
    delete[] m_fullMask;
    m_fullMask = mask.release();
    m_originalWidth = width;
    m_originalHeight = height;
    // Storing the parameters together with the mask is what lets maskParamsAreCurrent accept it on
    // the next request.
    m_params = *params;
    m_haveParams = true;
    return true;
}

void BGMaskManager::createCopyOfOriginal(const uint8_t* pixels, int stride, int width, int height)
{
    releaseCopyOfOriginal();
    if (!pixels || stride <= 0 || height <= 0)
        return;
    // Whole strides are copied, row padding included, so the same stride stays valid for reading
    // the copy.
    m_original = new (std::nothrow) uint8_t[size_t(stride) * size_t(height)];
    if (!m_original)
        return;
    std::memcpy(m_original, pixels, size_t(stride) * size_t(height));
    m_originalStride = stride;
    m_originalWidth = width;
    m_originalHeight = height;
}

void BGMaskManager::releaseCopyOfOriginal()
{
    delete[] m_original;
    m_original = nullptr;
    m_originalStride = 0;
}

// Nearest-neighbour scaling: each target pixel takes one source pixel, so no grey values appear
// that the source lacks. From 100 rows to 40, row 39 reads int(39 * 100 / 40) = 97.
void BGMaskManager::resizeGreyMask(uint8_t* dst, const uint8_t* src, int width, int height, int srcWidth, int srcHeight)
{
    if (!dst || !src || width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return;
    for (int i = 0; i < height; ++i) {
        const int sy = std::min(srcHeight - 1, int(double(i) * srcHeight / height));
        for (int j = 0; j < width; ++j) {
            const int sx = std::min(srcWidth - 1, int(double(srcWidth) * j / width));
            dst[size_t(i) * size_t(width) + size_t(j)] = src[size_t(sy) * size_t(srcWidth) + size_t(sx)];
        }
    }
}
