// The processing delegates: the worker's is none; the OpenGL one answers without touching the
// image at strength 0, refuses a step without the model's outputs, and gives what the
// processor's dynamic step gives, within the rounding of single-precision shading, for 8-bit RGB,
// RGBA and BGR rows and for 16-bit rows, on images of changing sizes.
#include "environment/Environment.h"
#include "parameters/ApplyPipeline.h"
#include "platform/ProcessingDelegates.h"
#include "testsupport/TestPhotos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Model outputs of a plausible shape: brightening global curves, local curves that differ from
// cell to cell, fusion weights rising across the image. Fixed point, 65025 for 1.0.
struct Curves {
    std::vector<int> global = std::vector<int>(54), local = std::vector<int>(16 * 16 * 54), fusion = std::vector<int>(256);
    Curves()
    {
        auto curve = [](int* knots, double lift, double gain) {
            for (int k = 0; k < 9; ++k)
                for (int c = 0; c < 3; ++c) {
                    const double x = k / 8.0;
                    // A weight and a bias whose line passes through the curve y = x + lift x (1 - x).
                    const double y = std::min(1.0, x + lift * x * (1.0 - x)) * gain;
                    knots[k * 6 + c * 2] = int(std::lround((0.6 + 0.05 * c) * 65025));
                    knots[k * 6 + c * 2 + 1] = int(std::lround((y - (0.6 + 0.05 * c) * x) * 65025));
                }
        };
        curve(global.data(), 0.5, 1.0);
        for (int cell = 0; cell < 256; ++cell)
            curve(local.data() + cell * 54, 0.2 + 0.6 * (cell % 16) / 15.0, 0.95 + 0.05 * (cell / 16) / 15.0);
        for (int cell = 0; cell < 256; ++cell)
            fusion[size_t(cell)] = int(65025.0 * (cell % 16) / 15.0);
    }
};

struct Image {
    int width, height, channels, bytes, stride;
    std::vector<uint8_t> pixels;
    LumivoImageTransfer view()
    {
        return {bytes == 2 ? 1 : 0, width, height, stride, channels * bytes, {pixels.data(), pixels.data(), pixels.data()}};
    }
};

Image photoImage(int channels, int bytes, int width, int height)
{
    const lumivo::testsupport::DecodedImage p = lumivo::testsupport::loadPhoto("astronaut.jpg");
    Image im{width, height, channels, bytes, width * channels * bytes + 4 * bytes, {}};
    im.pixels.assign(size_t(im.stride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int v = c == 3 ? 200 : p.pixels[(size_t(y % p.height) * p.width + x % p.width) * 3 + c];
                uint8_t* s = im.pixels.data() + size_t(y) * im.stride + (size_t(x) * channels + c) * bytes;
                if (bytes == 1) {
                    *s = uint8_t(v);
                } else {
                    const uint16_t w = uint16_t(v * 257 + (x % 3));
                    std::memcpy(s, &w, 2);
                }
            }
    return im;
}

double sampleAt(const Image& im, int x, int y, int c)
{
    const uint8_t* s = im.pixels.data() + size_t(y) * im.stride + (size_t(x) * im.channels + c) * im.bytes;
    if (im.bytes == 1)
        return *s;
    uint16_t v;
    std::memcpy(&v, s, 2);
    return v / 257.0;
}

TEST(ProcessingDelegates, TheWorkersDelegateIsNone)
{
    AutoLMVProcessingDelegate disabled(false);
    EXPECT_EQ(disabled.delegate(), nullptr);
    EXPECT_EQ(Environment::processingDelegate(), nullptr);
}

TEST(ProcessingDelegates, StrengthZeroAndMissingOutputs)
{
    AutoLMVProcessingDelegate enabled(true);
    ASSERT_NE(enabled.delegate(), nullptr);
    const Curves curves;
    Image im = photoImage(3, 1, 40, 30);
    const std::vector<uint8_t> before = im.pixels;
    EXPECT_TRUE(enabled.delegate()->processDynamic(im.pixels.data(), false, false, false, im.width, im.height,
                                                   im.stride, curves.global.data(), curves.local.data(),
                                                   curves.fusion.data(), 0, 100));
    EXPECT_EQ(im.pixels, before) << "strength 0: nothing to do";
    EXPECT_FALSE(enabled.delegate()->processDynamic(im.pixels.data(), false, false, false, im.width, im.height,
                                                    im.stride, curves.global.data(), nullptr, curves.fusion.data(),
                                                    80, 100));
    EXPECT_FALSE(enabled.delegate()->processDynamic(im.pixels.data(), false, false, false, im.width, im.height,
                                                    im.stride, curves.global.data(), curves.local.data(), nullptr,
                                                    80, 100));
    EXPECT_EQ(im.pixels, before) << "a refused step leaves the image to the processor";
}

TEST(ProcessingDelegates, OpenGLGivesTheProcessorsDynamicStep)
{
    ASSERT_TRUE(Environment::isOpenGLAvailable()) << "an OpenGL context on the test's display";
    AutoLMVProcessingDelegate enabled(true);
    const Curves curves;
    struct Case {
        int channels, bytes, width, height;
        bool bgr;
        int strength, whiteBalance;
    };
    // Three-channel rows are repacked, four-channel padded rows too; a second size recreates the
    // textures; blue-first rows are swapped there and back.
    const Case cases[] = {{3, 1, 96, 64, false, 80, 100}, {4, 1, 96, 64, false, 100, 60},
                          {3, 1, 50, 70, true, 80, 100},  {3, 2, 60, 40, false, 80, 100},
                          {4, 2, 60, 40, true, 50, 100}};
    for (const Case& c : cases) {
        Image gpu = photoImage(c.channels, c.bytes, c.width, c.height);
        Image cpu = gpu;
        ASSERT_TRUE(enabled.delegate()->processDynamic(gpu.pixels.data(), c.bytes == 2, c.bgr, c.channels == 4,
                                                       gpu.width, gpu.height, gpu.stride, curves.global.data(),
                                                       curves.local.data(), curves.fusion.data(), c.strength,
                                                       c.whiteBalance))
            << c.channels << " channels, " << c.bytes << " bytes";
        ASSERT_TRUE(DoDynamicCurves(cpu.view(), curves.global.data(), curves.local.data(), curves.fusion.data(),
                                    c.strength, c.bgr, c.whiteBalance));
        double sum = 0, worst = 0;
        int changed = 0;
        const Image original = photoImage(c.channels, c.bytes, c.width, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                for (int ch = 0; ch < 3; ++ch) {
                    const double d = std::fabs(sampleAt(gpu, x, y, ch) - sampleAt(cpu, x, y, ch));
                    sum += d;
                    worst = std::max(worst, d);
                    changed += sampleAt(gpu, x, y, ch) != sampleAt(original, x, y, ch);
                }
                if (c.channels == 4) {
                    ASSERT_EQ(sampleAt(gpu, x, y, 3), sampleAt(original, x, y, 3)) << "the fourth sample is kept";
                }
            }
        const double mean = sum / (double(c.width) * c.height * 3);
        // The processor truncates at each of its steps (global, local, their blend, the strength)
        // where the shader rounds once, and the shader samples the grid at pixel centres: the
        // shader sits a level or so above, four levels apart at most.
        EXPECT_LT(mean, 2.0) << c.channels << "/" << c.bytes << " bgr " << c.bgr;
        EXPECT_LE(worst, 4.0) << c.channels << "/" << c.bytes << " bgr " << c.bgr;
        EXPECT_GT(changed, c.width * c.height) << "the curves changed the image";
        for (int i = 0; i < 4; ++i) // the padding after each row is never written
            ASSERT_EQ(gpu.pixels[size_t(c.width) * c.channels * c.bytes + size_t(i)], 0);
    }
}

} // namespace
