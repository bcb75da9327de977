// Engine-based region correction: one small rectangle (an eye, the mouth) is corrected by a private
// engine instance with a record built for the task and blended back through a mask. Each call
// creates and destroys its own engine, so face threads never share one.
#include "LMVRetouch/RegionCorrection.h"

#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchStages.h"

#include <lumivo/LumivoPro.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Reads the steady clock, so only differences between two calls mean anything, and changes to the
// system time cannot distort them.
int64_t nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void buildRegionCorrectionParam(LMVPARAM* param, int strength, int mode)
{
    LMV_SetParam(param, -1);
    const int m = std::min(strength, 100);
    // Two straight lines that meet at 50: strength 25 gives 0.15, 50 gives 0.3 and 100 gives 0.7.
    // applyRegionCorrection repeats this curve for its sharpening, so the two must be changed
    // together.
    const float q = m >= 50 ? ((40.0f * m - 2000.0f) / 50.0f + 30.0f) / 100.0f : (m / 100.0f) * 30.0f / 50.0f;
    const float N = static_cast<float>(q * 0.8);
    if (mode == 1) {
        param->core.bEnabled = 1;
        param->core.iStrength = static_cast<int>(N * 100.0f);
        param->core.iBlackEnhancement = 12;
        return;
    }
    const float P = std::min(1.0f, m / 100.0f);
    param->core.bSelectiveColor = 1;
    // The first block moves without a jump across the halfway point. At P = 0.5 both branches give
    // the range 8, 48, 70, 110 with changes of -12 and 20; at P = 1 the inner bounds have moved to
    // 52 and 66 and the changes to -15 and 40.
    SELECTIVECOLOR& b0 = param->core.selectiveColor[0];
    if (P <= 0.5f) {
        b0 = SELECTIVECOLOR{8, 48, 70, 110, 0, static_cast<int>(-24.0f * P), static_cast<int>(40.0f * P)};
    } else {
        const float Wt = (1.0f - P) * 2.0f, O = (P - 0.5f) * 2.0f;
        b0 = SELECTIVECOLOR{8, static_cast<int>(48 * Wt + 52 * O), static_cast<int>(70 * Wt + 66 * O), 110, 0,
                            static_cast<int>(-12 * Wt - 15 * O), static_cast<int>(20 * Wt + 40 * O)};
        // The second block grows from nothing at P = 0.5 to -5 and 5 at P = 1, so it too sets in
        // without a jump.
        param->core.selectiveColor[1] = SELECTIVECOLOR{340, 9, 24, 53, 0, static_cast<int>(-5 * O), static_cast<int>(5 * O)};
    }
}

float regionSharpenRadius(int width, int height)
{
    // The side of a square of equal area decides, so a long narrow region counts by its area. A
    // region of 1000 x 1000 gives int(35.7) = 35.
    const double d = std::sqrt(static_cast<double>(width) * height);
    if (d < 800)
        return 25.0f;
    if (d < 1360)
        return static_cast<float>(static_cast<int>(d * 0.0357));
    return 50.0f;
}

void applyRegionCorrection(unsigned char* region, int width, int height, int stride, int is16, int bgr, float faceSize,
                           int alpha, const unsigned char* mask, int maskRowLength, int strength, int mode,
                           RegionCorrectionTimes* times)
{
    // On this early return times is not written either, so the caller must initialise it.
    if (is16 || strength < 1 || !region || width <= 0 || height <= 0)
        return;
    const int m = std::min(strength, 100);
    // The share of colour taken away in mode 1: none up to strength 50, 0.075 at 75 and 0.15 at
    // 100.
    const float e = m >= 51 ? static_cast<float>((m - 50) * 0.15 / 50.0) : 0.0f;
    const int64_t t0 = nowMicros();
    // The engine works on a copy because the final blend still needs the untouched region. The
    // copy keeps the stride, so row offsets agree, but only pixel bytes are copied: the last row
    // of a rectangle inside a larger image need not own a full stride.
    std::vector<unsigned char> copy(static_cast<size_t>(height) * stride);
    for (int y = 0; y < height; ++y)
        std::memcpy(copy.data() + static_cast<size_t>(y) * stride, region + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(width) * (alpha == 1 ? 4 : 3));
    LMVIMAGE image{width, height, stride, alpha == 1 ? LMV_PIXEL_RGBA32 : LMV_PIXEL_RGB24, copy.data()};
    LMVPARAM param;
    buildRegionCorrectionParam(&param, m, mode);
    EngineHandle* engine = LMV_CreateEngine();
    CorrectionProfile* profile = nullptr;
    if (engine)
        profile = LMV_Calc(&image, nullptr, engine, 0x30, -1, nullptr, nullptr, nullptr, 1, nullptr);
    const int64_t t1 = nowMicros();
    // Without an engine or a profile this step is skipped, and the later steps go on with the copy
    // as it stands.
    if (engine && profile)
        LMV_Apply(&image, engine, profile, &param, nullptr, 100, nullptr);
    const int64_t t2 = nowMicros();
    if (mode == 1) {
        const float q = m >= 50 ? ((40.0f * m - 2000.0f) / 50.0f + 30.0f) / 100.0f : (m / 100.0f) * 30.0f / 50.0f;
        const float n = static_cast<float>(q * 0.8);
        const size_t plane = static_cast<size_t>(width) * height;
        std::vector<unsigned char> yuv(plane * 3);
        retouch::RGB_To_YUVplanar8(copy.data(), width, height, stride, 0, bgr, alpha, yuv.data(), false);
        std::vector<unsigned char> grey(plane * 3);
        // The luma plane is repeated in three channels to form an RGB24 image for the sharpening,
        // and one channel is read back afterwards.
        for (size_t i = 0; i < plane; ++i)
            grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = yuv[i];
        LMVIMAGE g{width, height, width * 3, LMV_PIXEL_RGB24, grey.data()};
        LMV_Sharpen(&g, static_cast<int>(n * 100.0f), 0, regionSharpenRadius(width, height));
        for (size_t i = 0; i < plane; ++i)
            yuv[i] = grey[3 * i];
        if (e > 0.0f) {
            // Pulls both chroma planes towards the neutral 128. With e = 0.15 a value of 228
            // becomes about 213.
            for (size_t i = plane; i < 3 * plane; ++i)
                yuv[i] = static_cast<unsigned char>(static_cast<int>((yuv[i] - 128) * (1.0f - e) + 128.0f));
        }
        // No mask is passed here, because masking is left to the blend at the end.
        retouch::YUVplanar8_To_RGB(copy.data(), width, height, stride, 0, bgr, alpha, yuv.data(), nullptr, 0, false, 4, 0);
        LMV_Sharpen(&image, static_cast<int>(n * 80.0f), 0, faceSize * 9.0f / 2400.0f);
    }
    const int64_t t3 = nowMicros();
    LMV_ReleaseProfile(profile);
    LMV_DestroyEngine(engine);
    const int channels = alpha == 1 ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        unsigned char* d = region + static_cast<size_t>(y) * stride;
        const unsigned char* c = copy.data() + static_cast<size_t>(y) * stride;
        const unsigned char* mk = mask ? mask + static_cast<size_t>(y) * maskRowLength : nullptr;
        for (int x = 0; x < width; ++x) {
            // The mask protects: 255 keeps the region's pixel, 0 takes the corrected one, and no
            // mask means corrected throughout. With mask 51, corrected 100 and present 200 the
            // result is 0.8 * 100 + 0.2 * 200 = 120. A fourth sample is left alone.
            const double t = mk ? mk[x] / 255.0 : 0.0;
            for (int k = 0; k < 3; ++k) {
                const int at = x * channels + k;
                d[at] = static_cast<unsigned char>(static_cast<int>((1.0 - t) * c[at] + t * d[at]));
            }
        }
    }
    if (times) {
        times->analysis = t1 - t0;
        times->apply = t2 - t1;
        times->post = t3 - t2;
        times->blend = nowMicros() - t3;
    }
}
