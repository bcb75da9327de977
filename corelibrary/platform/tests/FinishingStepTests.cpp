// The last steps of the save pipeline on the result bitmap: the watermark in the lower-right corner
// with its alpha weights, the exact-size engine resize through the real engine, and the output
// sharpening whose arguments the recording engine shows.
#include "RecordingPlatform.h"

#include "PlatformTestSupport.h"

#include "imageio/ImageIO.h"
#include "platform/BitmapUtils.h"
#include "platform/SaveSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace platformtest;
using imageio::Bitmap;
using imageio::BitmapRef;

namespace {

// A bitmap whose every pixel holds `sample` in its colour samples and 77 in a fourth one.
BitmapRef filled(int w, int h, int bits, int spp, unsigned sample)
{
    // Ownership passes from the pointer create() returns to the BitmapRef, so the helper needs no
    // clean-up of its own.
    BitmapRef b(Bitmap::create(w, h, bits, spp, spp == 4).release());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c) {
                // Only index 3 gets 77, so a three-sample bitmap never holds it. A test can then
                // tell a step that leaves the fourth sample alone from one that writes it.
                const unsigned v = c == 3 ? 77 : sample;
                if (bits == 16) {
                    const uint16_t s = uint16_t(v);
                    // The row is addressed in bytes, so the sample index is doubled; memcpy stores
                    // the two bytes in native order without needing an aligned uint16_t pointer.
                    std::memcpy(b->row(y) + (size_t(x) * spp + c) * 2, &s, 2);
                } else {
                    b->row(y)[size_t(x) * spp + c] = uint8_t(v);
                }
            }
    return b;
}

// Returns the raw stored value, not one scaled to a common range: a 16-bit sample comes back as 0
// to 65535, so expected values must be given in the bitmap's own depth.
unsigned sampleAt(const Bitmap& b, int x, int y, int c)
{
    if (b.bitsPerSample == 16) {
        uint16_t s;
        std::memcpy(&s, b.row(y) + (size_t(x) * b.samplesPerPixel + c) * 2, 2);
        return s;
    }
    return b.row(y)[size_t(x) * b.samplesPerPixel + c];
}

// An RGBA 8-bit watermark, one colour, with the alpha values given column by column.
struct Watermark {
    std::vector<uint8_t> pixels;
    // The channel pointers set in the constructor point into this object's own vector. A copied
    // Watermark would still refer to the pixels of the one it was copied from, so keep the object
    // in place while its transfer is in use.
    LMVImageTransfer transfer{};
    Watermark(int w, int h, const uint8_t rgb[3], const std::vector<uint8_t>& alphaPerColumn, bool four = true)
        : pixels(size_t(w) * h * 4)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
                p[0] = rgb[0];
                p[1] = rgb[1];
                p[2] = rgb[2];
                // The list repeats across the width, so {255} makes the whole watermark opaque
                // while {255, 128, 0} gives three columns their own alpha. It must not be empty,
                // since its size is the divisor.
                p[3] = alphaPerColumn[size_t(x) % alphaPerColumn.size()];
            }
        transfer.width = w;
        transfer.height = h;
        transfer.stride = w * 4;
        transfer.bytesPerPixel = 4;
        // The flag can be false although the buffer has four bytes per pixel, which lets a test
        // switch off the alpha layout without changing the data.
        transfer.fourChannels = four;
        transfer.data[0] = pixels.data();
        transfer.data[1] = pixels.data() + 1;
        transfer.data[2] = pixels.data() + 2;
    }
};

const uint8_t kWatermarkColour[3] = {10, 200, 30};

// The overlay is fitted into a third of each side and keeps its proportions. On 3000 x 2000 the
// box is 1000 x 666: a 600 x 200 watermark is limited by width and becomes 1000 x 333, while a 200
// x 600 one is limited by height and becomes 222 x 666.
TEST(Watermark, CoversAThirdOfTheBitmapInTheLowerRightCorner)
{
    struct Case {
        int w, h;
        int overlayW, overlayH;
    };
    for (const Case& c : {Case{600, 200, 1000, 333}, Case{200, 600, 222, 666}}) {
        SCOPED_TRACE(c.w);
        Watermark wm(c.w, c.h, kWatermarkColour, {255});
        // Only the target width is passed; the height follows from the proportions, as in 600 *
        // 222 / 200 = 666.
        LumivoImageTransfer scaled = BitmapUtils::allocScaledTransfer(wm.transfer, c.overlayW);
        EXPECT_EQ(scaled.width, c.overlayW);
        EXPECT_EQ(scaled.height, c.overlayH);
        BitmapUtils::deleteTransfer(scaled);

        BitmapRef bitmap = filled(3000, 2000, 8, 4, 100);
        BitmapUtils::applyWatermark(&wm.transfer, *bitmap);
        // For the landscape case the overlay starts at column 2000, row 1667. Checking its first
        // pixel and the pixels just outside pins both edges; inside, a difference of 3 is allowed
        // for resampling, outside none.
        const int left = 3000 - c.overlayW, top = 2000 - c.overlayH;
        for (int c2 = 0; c2 < 3; ++c2) {
            EXPECT_NEAR(int(sampleAt(*bitmap, left, top, c2)), kWatermarkColour[c2], 3);
            EXPECT_NEAR(int(sampleAt(*bitmap, 2999, 1999, c2)), kWatermarkColour[c2], 3);
            EXPECT_EQ(sampleAt(*bitmap, left - 1, 1999, c2), 100u);
            EXPECT_EQ(sampleAt(*bitmap, 2999, top - 1, c2), 100u);
        }
        EXPECT_EQ(sampleAt(*bitmap, 2999, 1999, 3), 77u) << "the fourth sample is not touched";
    }
}

// Alpha 128 is 50.2 % and counts as 50, so 200 over 100 gives 150. The 16-bit rows are the sharper
// check: the overlay's 200 becomes 200 * 256 = 51200, and half of it with half of 25600 is 38400,
// where the unrounded weight would give about 38450.
TEST(Watermark, AlphaWeighsTheOverlayInWholePercent)
{
    // A 3 x 1 watermark on a 9 x 3 bitmap stays 3 x 1: one column per alpha value, in the last row.
    struct Case {
        int bits, spp;
        unsigned sample;             // the bitmap's samples
        unsigned expected[3];        // after alpha 255, 128 and 0
    };
    const Case cases[] = {{8, 4, 100, {200, 150, 100}},
                          {8, 3, 100, {200, 150, 100}},
                          {16, 4, 25600, {51200, 38400, 25600}},
                          {16, 3, 25600, {51200, 38400, 25600}}};
    const uint8_t grey[3] = {200, 200, 200};
    for (const Case& c : cases) {
        // The trace number joins depth and sample count: 84 is 8 bits with four samples, 163 is 16
        // bits with three.
        SCOPED_TRACE(c.bits * 10 + c.spp);
        Watermark wm(3, 1, grey, {255, 128, 0});
        BitmapRef bitmap = filled(9, 3, c.bits, c.spp, c.sample);
        BitmapUtils::applyWatermark(&wm.transfer, *bitmap);
        for (int i = 0; i < 3; ++i)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(sampleAt(*bitmap, 6 + i, 2, ch), c.expected[i]) << "column " << i;
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(sampleAt(*bitmap, x, 1, 0), c.sample) << "row above the overlay";
        EXPECT_EQ(sampleAt(*bitmap, 5, 2, 0), c.sample) << "column left of the overlay";
    }
}

// Both calls work on the same bitmap, so a write by either would show. The last row is the one
// checked because the 3 x 1 overlay would land there, and its red of 10 differs from the 100
// underneath.
TEST(Watermark, WithoutFourChannelsOrWithoutOneNothingChanges)
{
    Watermark wm(3, 1, kWatermarkColour, {255}, false);
    BitmapRef bitmap = filled(9, 3, 8, 4, 100);
    BitmapUtils::applyWatermark(&wm.transfer, *bitmap);
    BitmapUtils::applyWatermark(nullptr, *bitmap);
    for (int x = 0; x < 9; ++x)
        EXPECT_EQ(sampleAt(*bitmap, x, 2, 0), 100u);
}

TEST(EngineFinishing, BitmapViewFormats)
{
    struct Case {
        int bits, spp, format;
    };
    for (const Case& c : {Case{8, 3, LMV_PIXEL_RGB24}, Case{8, 4, LMV_PIXEL_RGBA32}, Case{16, 3, LMV_PIXEL_RGB48},
                          Case{16, 4, LMV_PIXEL_RGBA64}}) {
        BitmapRef b = filled(5, 4, c.bits, c.spp, 1);
        LMVIMAGE image{};
        // The view borrows the bitmap's pixels instead of copying them, as the data check below
        // shows, so the bitmap must outlive the image. The stride has to be the bitmap's own
        // bytesPerRow, whatever the row length is.
        BitmapUtils::fillLMVIMAGE(image, *b);
        EXPECT_EQ(image.format, c.format) << c.bits << " " << c.spp;
        EXPECT_EQ(image.width, 5);
        EXPECT_EQ(image.height, 4);
        EXPECT_EQ(image.stride, int(b->bytesPerRow));
        EXPECT_EQ(image.data, b->pixels.data());
    }
}

struct PlatformDeleter {
    void operator()(ILMVPlatform* p) const { p->Release(); }
};

// A 1600 x 1200 bitmap, blue in its middle 1200 columns and red in the 200 columns at each side.
BitmapRef bandedBitmap()
{
    BitmapRef b = filled(1600, 1200, 8, 4, 0);
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x) {
            // Only red and blue are written; green stays 0 and the fourth sample 77 from filled().
            uint8_t* p = b->row(y) + size_t(x) * 4;
            const bool side = x < 200 || x >= 1400;
            p[0] = side ? 255 : 0;
            p[2] = side ? 0 : 255;
        }
    return b;
}

// Mode 6 fills the exact 400 x 400 and crops what sticks out; mode 7 fits the whole picture
// inside, so 1600 x 1200 shrinks by four to 400 x 300.
TEST(EngineFinishing, ExactSizeResizeModesThroughTheEngine)
{
    std::unique_ptr<ILMVPlatform, PlatformDeleter> platform(
        LmvPlatformCreate("Lumivo Fleetrun v5", LUMIVO_LIB_DIR, "", "", false, 0));
    ASSERT_TRUE(platform);
    LMVPlatformImpl* impl = static_cast<LMVPlatformImpl*>(platform.get());
    // Without the loaded libraries the resize could not run, so the test stops here instead of
    // failing later on sizes.
    ASSERT_FALSE(impl->librariesUnavailable());
    struct Case {
        int mode;
        int width, height;
        bool redAtTheSides;
    };
    for (const Case& c : {Case{6, 400, 400, false}, Case{7, 400, 300, true}}) {
        SCOPED_TRACE(c.mode);
        SaveSettings settings;
        settings.setBResize(true);
        settings.setIResizeMode(c.mode);
        settings.setICustomW(400);
        settings.setICustomH(400);
        settings.setBSharpen(false);
        BitmapRef bitmap = bandedBitmap();
        // The reference is passed in and may come back holding another bitmap or none, which is
        // why it is tested before it is read.
        BitmapUtils::applyLMVResizeAndSharp(bitmap, settings, impl);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->width, c.width);
        EXPECT_EQ(bitmap->height, c.height);
        EXPECT_EQ(bitmap->samplesPerPixel, 4);
        EXPECT_EQ(bitmap->bitsPerSample, 8);
        // Filling takes the centred square, which holds only blue.
        EXPECT_EQ(sampleAt(*bitmap, 0, c.height / 2, 0) > 200, c.redAtTheSides);
        // When the picture is fitted, each 200-column red band shrinks to 50 columns, so the
        // outermost columns lie well inside the red and away from the blended border.
        EXPECT_EQ(sampleAt(*bitmap, c.width - 1, c.height / 2, 0) > 200, c.redAtTheSides);
        EXPECT_GT(sampleAt(*bitmap, c.width / 2, c.height / 2, 2), 200u);
    }
}

// A resize that cannot be done empties the reference instead of keeping the 80 x 60 picture, and
// sharpening is skipped although it is switched on. A caller has to check for the empty reference.
TEST(EngineFinishing, ResizeWithoutTheEngineFunctionsLeavesNoBitmap)
{
    RecordingPlatform engine;
    ASSERT_TRUE(engine.ready());
    SaveSettings settings;
    settings.setBResize(true);
    settings.setIResizeMode(6);
    settings.setICustomW(40);
    settings.setICustomH(40);
    settings.setBSharpen(true);
    BitmapRef bitmap = filled(80, 60, 8, 4, 5);
    BitmapUtils::applyLMVResizeAndSharp(bitmap, settings, engine.impl());
    EXPECT_FALSE(bitmap);
    EXPECT_EQ(engine.record->sharpenCount, 0);
}

// A manual amount reaches the engine unchanged, 80 as 80, while the automatic setting maps its
// value first: 50 becomes 110 and -50 becomes 35. Radius 1 and threshold 0 hold in both.
TEST(EngineFinishing, SharpeningFollowsTheSaveSettings)
{
    RecordingPlatform engine;
    ASSERT_TRUE(engine.ready());
    struct Case {
        bool sharpen, automatic;
        int amount;
        int bits, spp;
        int calls, expectedAmount, format;
    };
    const Case cases[] = {{false, false, 80, 8, 4, 0, 0, 0},
                          {true, false, 80, 8, 4, 1, 80, LMV_PIXEL_RGBA32},
                          {true, true, 50, 16, 3, 1, 110, LMV_PIXEL_RGB48},
                          {true, true, -50, 8, 3, 1, 35, LMV_PIXEL_RGB24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        // The record gathers calls, so it is cleared for each case; otherwise sharpens[0] would
        // still describe an earlier one.
        engine.reset();
        SaveSettings settings;
        settings.setBResize(false);
        settings.setBSharpen(c.sharpen);
        settings.setBAutoShapren(c.automatic);
        settings.setISharpen(c.amount);
        BitmapRef bitmap = filled(20, 10, c.bits, c.spp, 9);
        const Bitmap* before = bitmap.get();
        BitmapUtils::applyLMVResizeAndSharp(bitmap, settings, engine.impl());
        // With resizing off, the same bitmap object must remain: sharpening works in place.
        ASSERT_EQ(bitmap.get(), before);
        ASSERT_EQ(engine.record->sharpenCount, c.calls);
        // Without a call there is no entry to read, and the zeros in the first case are only
        // fillers.
        if (c.calls) {
            EXPECT_EQ(engine.record->sharpens[0].amount, c.expectedAmount);
            EXPECT_EQ(engine.record->sharpens[0].threshold, 0);
            EXPECT_FLOAT_EQ(engine.record->sharpens[0].radius, 1.0f);
            EXPECT_EQ(engine.record->sharpens[0].format, c.format);
        }
    }

    engine.reset();
    // A failed sharpening is milder than a failed resize: the bitmap is kept and the failure is
    // only logged.
    engine.record->sharpenResult = -1;
    SaveSettings settings;
    settings.setBResize(false);
    settings.setBSharpen(true);
    settings.setISharpen(30);
    BitmapRef bitmap = filled(20, 10, 8, 4, 9);
    // The capture has to exist before the call, or the message would be missed.
    LogCapture log;
    BitmapUtils::applyLMVResizeAndSharp(bitmap, settings, engine.impl());
    EXPECT_TRUE(bitmap);
    EXPECT_TRUE(log.text().contains(QStringLiteral("Failed LMV_Sharpen")));
}

} // namespace
