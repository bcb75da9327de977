#pragma once
// The background-mask cache of one loaded image: the full-size mask and a preview-size copy,
// computed by the engine and kept while the parameters' mask keys stay the same, plus an optional
// copy of the original pixels for when the platform has dropped its full-size image.

#include "parameters/LMVParams.h"

#include <cstdint>

class LMVPlatformImpl;
class PrecalcParams;

class BGMaskManager {
public:
    BGMaskManager(LMVPlatformImpl* platform, PrecalcParams* precalc);
    ~BGMaskManager();
    BGMaskManager(const BGMaskManager&) = delete;
    BGMaskManager& operator=(const BGMaskManager&) = delete;

    // The full-size (full) or preview mask, one byte per pixel; owned by the manager; null on
    // failure.
    uint8_t* getBGMask(const LMVParams* params, bool full);
    bool maskParamsAreCurrent(const LMVParams* params) const;
    bool calcBGMask(const LMVParams* params);
    bool calcBGMaskFull(const LMVParams* params, const uint8_t* pixels, int width, int height, int stride,
                        bool convert16, bool bgr, bool alpha);
    void createCopyOfOriginal(const uint8_t* pixels, int stride, int width, int height);
    void releaseCopyOfOriginal();
    static void resizeGreyMask(uint8_t* dst, const uint8_t* src, int width, int height, int srcWidth, int srcHeight);

    int originalWidth() const { return m_originalWidth; }
    int originalHeight() const { return m_originalHeight; }
    int previewWidth() const { return m_previewWidth; }
    int previewHeight() const { return m_previewHeight; }

private:
    LMVPlatformImpl* m_platform;
    PrecalcParams* m_precalc;
    uint8_t* m_fullMask = nullptr;
    uint8_t* m_previewMask = nullptr;
    int m_originalWidth = 0;
    int m_originalHeight = 0;
    int m_previewWidth = 0;
    int m_previewHeight = 0;
    LMVParams m_params;
    bool m_haveParams = false; // the masks belong to m_params only after a successful calculation
    uint8_t* m_original = nullptr;
    int m_originalStride = 0;
};
