// The area reduction: every output sample is the rounded mean of its source rectangle, for both
// sample sizes, three and four samples, and on images large enough to be reduced on threads.
#include "platform/BitmapScaling.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

imageio::Bitmap noise(int w, int h, int bits, int spp)
{
    imageio::Bitmap b;
    b.width = w;
    b.height = h;
    b.bitsPerSample = bits;
    b.samplesPerPixel = spp;
    b.hasAlpha = spp == 4;
    b.bytesPerRow = size_t(w) * spp * (bits / 8) + 6; // padded rows
    b.pixels.resize(b.bytesPerRow * size_t(h));
    uint32_t state = 7;
    for (auto& v : b.pixels) {
        state = state * 1103515245u + 12345u;
        v = uint8_t(state >> 23);
    }
    return b;
}

uint32_t sampleOf(const imageio::Bitmap& b, int x, int y, int c)
{
    const uint8_t* p = b.row(y) + (size_t(x) * b.samplesPerPixel + c) * (b.bitsPerSample / 8);
    if (b.bitsPerSample == 8)
        return *p;
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

TEST(BitmapScaling, AreaReductionIsTheRoundedMeanOfEachSourceRectangle)
{
    struct Case { int w, h, bits, spp, maxDim; bool white = false; };
    const Case cases[] = {{37, 23, 8, 3, 10},  {64, 64, 8, 4, 64},     {101, 7, 16, 3, 40},
                          {50, 90, 16, 4, 33}, {2400, 1800, 8, 3, 333}, {5, 3, 8, 3, 1},
                          // 257 rows of white per output row still fit 16-bit column sums; 300 do not.
                          {19, 514, 8, 3, 2, true}, {23, 600, 8, 4, 2, true}, {23, 600, 8, 4, 2}};
    for (const Case& c : cases) {
        imageio::Bitmap src = noise(c.w, c.h, c.bits, c.spp);
        if (c.white)
            std::fill(src.pixels.begin(), src.pixels.end(), uint8_t(255));
        const imageio::Bitmap out = bitmapscaling::downscaleArea(src, c.maxDim);
        const double m = std::min(1.0, std::min(double(c.maxDim) / c.w, double(c.maxDim) / c.h));
        ASSERT_EQ(out.width, std::max(1, int(c.w * m)));
        ASSERT_EQ(out.height, std::max(1, int(c.h * m)));
        ASSERT_EQ(out.bitsPerSample, c.bits);
        ASSERT_EQ(out.samplesPerPixel, c.spp);
        // Every seventh pixel of larger outputs, all of the small ones.
        const int step = out.width * out.height > 10000 ? 7 : 1;
        for (int i = 0; i < out.width * out.height; i += step) {
            const int x = i % out.width, y = i / out.width;
            const int x0 = int(int64_t(x) * c.w / out.width), x1 = std::max(int(int64_t(x + 1) * c.w / out.width), x0 + 1);
            const int y0 = int(int64_t(y) * c.h / out.height), y1 = std::max(int(int64_t(y + 1) * c.h / out.height), y0 + 1);
            for (int ch = 0; ch < c.spp; ++ch) {
                uint64_t sum = 0;
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx)
                        sum += sampleOf(src, sx, sy, ch);
                const uint64_t n = uint64_t(x1 - x0) * uint64_t(y1 - y0);
                ASSERT_EQ(sampleOf(out, x, y, ch), (sum + n / 2) / n) << c.w << "x" << c.h << " at " << x << "," << y;
            }
        }
    }
}

} // namespace
