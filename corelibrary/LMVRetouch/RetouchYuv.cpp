// Planar YUV conversions of the retouch stages. The forward conversion reads the driver's pixel
// layouts; the way back blends with the present pixels under a mask in 8.8 fixed point.
#include "LMVRetouch/RetouchCommon.h"

#include <algorithm>
#include <cmath>

namespace retouch {

// Each pixel yields one Y, one U and one V byte, so dst must hold 3 * width * height bytes, even
// with lumaOnly, which still fills both chroma planes. Pure red traces to Y = 76 (0.299 * 255 =
// 76.245), U = 90 and V = 255.
void RGB_To_YUVplanar8(const unsigned char* image, int width, int height, int stride, int is16, int bgr,
                       int alpha, unsigned char* dst, bool lumaOnly)
{
    if (!image || !dst || width <= 0 || height <= 0)
        return;
    // Widening before the multiplication keeps the plane size from overflowing int on large
    // pictures.
    const size_t plane = static_cast<size_t>(width) * height;
    unsigned char* yp = dst;
    unsigned char* up = dst + plane;
    unsigned char* vp = dst + 2 * plane;
    const int channels = alpha ? 4 : 3;
    const int sampleBytes = is16 ? 2 : 1;
    // 16-bit samples are little-endian words: their high byte comes second.
    const int high = is16 ? 1 : 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* p = image + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += channels * sampleBytes) {
            const int s0 = p[high], s1 = p[sampleBytes + high], s2 = p[2 * sampleBytes + high];
            const float r = static_cast<float>(bgr ? s2 : s0);
            const float g = static_cast<float>(s1);
            const float b = static_cast<float>(bgr ? s0 : s2);
            const size_t at = static_cast<size_t>(y) * width + x;
            yp[at] = static_cast<unsigned char>(clip(static_cast<int>(b * 0.114f + (g * 0.587f + r * 0.299f))));
            if (lumaOnly) {
                // Zero is filler here, not neutral chroma, which is 128. YUVplanar8_To_RGB would
                // read it as an offset of -128, so planes made with lumaOnly do not convert back
                // to grey.
                up[at] = 0;
                vp[at] = 0;
                continue;
            }
            up[at] = static_cast<unsigned char>(
                clip(static_cast<int>(0.436f * b + (-0.14713f * r + -0.28886f * g) + 128.0f)));
            // The V sum runs in double precision: white lands at 127.999998, not 128.
            const double v = static_cast<double>(0.615f * r + -0.51499f * g) + (-0.10001 * static_cast<double>(b)) + 128.0;
            // The clip must come before the narrowing cast: pure red sums to 284.825 and pure
            // green to about -3.3, both outside a byte.
            vp[at] = static_cast<unsigned char>(clip(static_cast<int>(v)));
        }
    }
}

// Mode 2 takes alt outright, mode 0 switches to it at level 4, and mode 1 ramps over levels 4 to
// 6. With alt 200 and value 100, mode 1 gives 100 below level 4, then 135, 150, 180, and 200 from
// level 7. Other modes return value.
int mixFractAndYUV(int alt, int value, int mode, int level, bool enabled)
{
    if (!enabled)
        return value;
    if (mode == 2)
        return alt;
    if (mode == 1) {
        if (level < 4)
            return value;
        if (level == 4)
            return static_cast<int>(0.35 * alt + 0.65 * value);
        if (level == 5)
            return static_cast<int>(0.5 * alt + 0.5 * value);
        if (level == 6)
            return static_cast<int>(0.8 * alt + 0.2 * value);
        return alt;
    }
    if (mode == 0)
        return level >= 4 ? alt : value;
    return value;
}

// image is both input and output: its present pixels feed the blend before being overwritten, and
// a fourth channel is left untouched. Without a mask the converted colour replaces the pixel and
// the mixing parameters have no effect.
void YUVplanar8_To_RGB(unsigned char* image, int width, int height, int stride, int is16, int bgr, int alpha,
                       const unsigned char* planes, const unsigned char* mask, int maskRowLength,
                       bool keepBrighter, int mixMode, int mixLevel)
{
    if (!image || !planes || width <= 0 || height <= 0)
        return;
    const size_t plane = static_cast<size_t>(width) * height;
    const int channels = alpha ? 4 : 3;
    // Both limits are on the 8.8 scale, so an 8-bit sample must be at least 17, stored as 4352,
    // while a 16-bit sample passes from 4096.
    const int darkLimit = is16 ? 4096 : 17 << 8;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image + static_cast<size_t>(y) * stride;
        const unsigned char* m = mask ? mask + static_cast<size_t>(y) * maskRowLength : nullptr;
        for (int x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * width + x;
            const float w = static_cast<float>(planes[at]) * 256.0f;
            const float u = static_cast<float>(planes[plane + at]) - 128.0f;
            const float v = static_cast<float>(planes[2 * plane + at]) - 128.0f;
            // The chroma factors already carry the 256 scale of w: 291.79648 is 1.13983 * 256.
            const int r16 = static_cast<int>(v * 291.79648f + w);
            const int g16 = static_cast<int>((w + u * -101.0304f) + v * -148.6336f);
            const int b16 = static_cast<int>(u * 520.22015f + w);
            // c follows the pixel's memory order, so index k means the same channel in c, p and
            // ratio.
            int c[3] = {bgr ? b16 : r16, g16, bgr ? r16 : b16};

            int p[3];
            uint16_t* p16 = is16 ? reinterpret_cast<uint16_t*>(row) + static_cast<size_t>(x) * channels : nullptr;
            unsigned char* p8 = is16 ? nullptr : row + static_cast<size_t>(x) * channels;
            for (int k = 0; k < 3; ++k)
                p[k] = is16 ? p16[k] : (p8[k] << 8);
            // The first channel in memory is the divisor of the ratios below, so this test also
            // rules out division by zero.
            const bool notDark = p[0] >= darkLimit;
            const bool hueKeeping = mixMode < 3 && notDark;

            auto store = [&](int k, int value) {
                if (is16)
                    p16[k] = static_cast<uint16_t>(clip16(value));
                else
                    p8[k] = static_cast<unsigned char>(clip(value >> 8));
            };

            if (!m) {
                for (int k = 0; k < 3; ++k)
                    store(k, c[k]);
                continue;
            }
            // t is the share of the present pixel: mask 255 keeps it and mask 0 takes the
            // converted colour.
            float t = static_cast<float>(m[x] / 255.0);
            if (keepBrighter && p[0] + p[1] + p[2] > c[0] + c[1] + c[2])
                t = 1.0f;
            float ratio[3] = {1.0f, 0.0f, 0.0f};
            if (hueKeeping) {
                ratio[1] = static_cast<float>(static_cast<double>(p[1]) / p[0]);
                ratio[2] = static_cast<float>(static_cast<double>(p[2]) / p[0]);
            }
            // Channel 0 must be blended first, because the hue-keeping path derives the other two
            // channels from this new value.
            c[0] = static_cast<int>((1.0 - t) * c[0] + static_cast<double>(t * static_cast<float>(p[0])));
            store(0, c[0]);
            for (int k = 1; k < 3; ++k) {
                int blended = static_cast<int>((1.0 - t) * c[k] + static_cast<double>(t * static_cast<float>(p[k])));
                if (hueKeeping) {
                    // Scaling by the old ratio keeps the present hue: p = 40000 and 30000 give
                    // 0.75, so a new c[0] of 32000 makes alt 24000. At full t the present sample
                    // is used directly, which avoids a truncation error.
                    const int alt = t > 0.999f ? p[k] : static_cast<int>(ratio[k] * static_cast<float>(c[0]));
                    blended = mixFractAndYUV(alt, blended, mixMode, mixLevel, true);
                }
                store(k, blended);
            }
        }
    }
}

}  // namespace retouch
