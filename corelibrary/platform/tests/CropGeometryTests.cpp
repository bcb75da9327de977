// Crop geometry of the platform layer: the window mapped onto each stored EXIF orientation, the
// point and rectangle helpers of the turned frame, and the one-pass crop builder against the
// two-pass one, and the conversion of its result into the output space.
#include "parameters/CropGeometry.h"
#include "platform/BitmapUtils.h"
#include "platform/PlatformCropSettings.h"
#include "platform/SaveSettings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace imageio;

namespace {

constexpr float kTol = 1e-5f;

// A window on the upright image, centred off-centre so that every orientation moves it.
PlatformCropSettings uprightWindow()
{
    PlatformCropSettings c;
    c.crop_center_x = 0.25f;
    c.crop_center_y = 0.4f;
    c.crop_w = 0.2f;
    c.crop_h = 0.3f;
    c.crop_alpha = 90.0f;
    c.angle45 = 3.0f;
    c.bFlipX = true;
    return c;
}

TEST(CropGeometry, WindowOnEveryStoredOrientation)
{
    // Stored image 300 x 400; upright 300 x 400 for 1..4 and 400 x 300 for 5..8.
    struct Case {
        int orientation;
        float cx, cy, w, h, alpha;
    };
    const Case cases[] = {
        {1, 0.25f, 0.4f, 0.2f, 0.3f, 90.0f},  {2, 0.75f, 0.4f, 0.2f, 0.3f, 270.0f},
        {3, 0.75f, 0.6f, 0.2f, 0.3f, 90.0f},  {4, 0.25f, 0.6f, 0.2f, 0.3f, 270.0f},
        {5, 0.4f, 0.25f, 0.3f, 0.2f, 270.0f}, {6, 0.4f, 0.75f, 0.3f, 0.2f, 90.0f},
        {7, 0.6f, 0.75f, 0.3f, 0.2f, 270.0f}, {8, 0.6f, 0.25f, 0.3f, 0.2f, 90.0f},
        {0, 0.25f, 0.4f, 0.2f, 0.3f, 90.0f},  {9, 0.25f, 0.4f, 0.2f, 0.3f, 90.0f},
    };
    const PlatformCropSettings crop = uprightWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        auto r = PlatformCropSettings::getCropSettingsForEXIFOrientation(c.orientation, &crop, 300, 400);
        ASSERT_TRUE(r);
        EXPECT_NEAR(r->crop_center_x, c.cx, kTol);
        EXPECT_NEAR(r->crop_center_y, c.cy, kTol);
        EXPECT_NEAR(r->crop_w, c.w, kTol);
        EXPECT_NEAR(r->crop_h, c.h, kTol);
        EXPECT_EQ(r->crop_alpha, c.alpha);
        EXPECT_TRUE(r->bFlipX);
        EXPECT_FALSE(r->bFlipY);
        EXPECT_EQ(r->angle45, 3.0f);
    }
    EXPECT_FALSE(PlatformCropSettings::getCropSettingsForEXIFOrientation(6, nullptr, 300, 400));
}

TEST(CropGeometry, UnitPointThroughTurnsAndFlips)
{
    struct Case {
        float alpha;
        bool flipX, flipY;
        double x, y;
    };
    // The point (0.2, 0.1) of the source.
    const Case cases[] = {
        {0, false, false, 0.2, 0.1},  {90, false, false, 0.9, 0.2}, {180, false, false, 0.8, 0.9},
        {270, false, false, 0.1, 0.8}, {360, false, false, 0.2, 0.1}, {-90, false, false, 0.1, 0.8},
        {90, true, false, 0.1, 0.2},  {0, false, true, 0.2, 0.9},   {180, true, true, 0.2, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        PlatformCropSettings s;
        s.crop_alpha = c.alpha;
        s.bFlipX = c.flipX;
        s.bFlipY = c.flipY;
        const QPointF p = s.flipRotateAroundUnitCenter(0.2, 0.1);
        EXPECT_NEAR(p.x(), c.x, 1e-9);
        EXPECT_NEAR(p.y(), c.y, 1e-9);
        EXPECT_EQ(s.crop_alpha, c.alpha);  // a query: the angle is not normalised in place
    }
}

// One marked pixel lands where the unit-point mapping says, in the flip step's own output.
TEST(CropGeometry, UnitPointAgreesWithTheFlipStep)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SaveSettings::setDataFolder(dir.path());
    SaveSettings settings;
    settings.setDepth(2);
    const int W = 8, H = 5, mx = 1, my = 3;
    for (float alpha : {0.0f, 90.0f, 180.0f, 270.0f}) {
        for (int flips = 0; flips < 4; ++flips) {
            SCOPED_TRACE(testing::Message() << alpha << " " << flips);
            BitmapRef src(Bitmap::create(W, H, 8, 4, true).release());
            src->row(my)[mx * 4] = 200;
            PlatformCropSettings c;
            c.crop_alpha = alpha;
            c.bFlipX = flips & 1;
            c.bFlipY = flips & 2;
            BitmapRef out = BitmapUtils::createFlipRotated90(src, c, settings, nullptr);
            ASSERT_TRUE(out);
            const QPointF p = c.flipRotateAroundUnitCenter((mx + 0.5) / W, (my + 0.5) / H);
            const int ox = int(p.x() * out->width), oy = int(p.y() * out->height);
            EXPECT_EQ(out->row(oy)[ox * 4], 200);
        }
    }
}

// The window in the turned frame equals what the two-pass builder derives for the same crop.
TEST(CropGeometry, WindowInTurnedFrameMatchesThePublicRecordMapping)
{
    const int W = 40, H = 30;
    for (float alpha : {0.0f, 90.0f, 180.0f, 270.0f}) {
        for (int flips = 0; flips < 4; ++flips) {
            SCOPED_TRACE(testing::Message() << alpha << " " << flips);
            LMVCropSettings record{};
            record.bFlipX = flips & 1;
            record.bFlipY = flips & 2;
            record.crop_alpha = alpha;
            record.crop_center_x = 0.3f;
            record.crop_center_y = 0.35f;
            record.crop_w = 0.4f;
            record.crop_h = 0.5f;
            auto crop = PlatformCropSettings::initWithLMVCropSettings(&record);
            const bool odd = getNum90Rotations(alpha) % 2 == 1;
            const double tw = odd ? H : W, th = odd ? W : H;
            // The two-pass builder's own path: the object back to a record, the half turn undone.
            LMVCropSettings back;
            crop->fillLMVCropSettings(&back);
            if (back.bFlipX != back.bFlipY && odd)
                back.crop_alpha += 180.0f;
            const LMVCropSettings turned = getFlipRotated90(back, float(W) / float(H));
            const QRectF r = crop->getRectInRotatedImageRect(QRectF(0, 0, tw, th));
            EXPECT_NEAR(r.center().x() / tw, turned.crop_center_x, 1e-5);
            EXPECT_NEAR(r.center().y() / th, turned.crop_center_y, 1e-5);
            EXPECT_NEAR(r.width() / tw, turned.crop_w, 1e-6);
            EXPECT_NEAR(r.height() / th, turned.crop_h, 1e-6);
        }
    }
    PlatformCropSettings c;
    c.crop_center_x = 0.5f;
    c.crop_center_y = 0.5f;
    c.crop_w = 0.5f;
    c.crop_h = 0.25f;
    const QRectF offset = c.getRectInRotatedImageRect(QRectF(100, 50, 400, 200));
    EXPECT_EQ(offset, QRectF(200, 125, 200, 50));
}

TEST(CropGeometry, WindowSizeAfterQuarterTurns)
{
    PlatformCropSettings c;
    c.crop_w = 0.5f;
    c.crop_h = 0.25f;
    const struct {
        float alpha;
        QSizeF size;
    } cases[] = {{0, {200, 50}}, {90, {50, 200}}, {180, {200, 50}}, {270, {50, 200}}, {-90, {50, 200}}};
    for (const auto& k : cases) {
        c.crop_alpha = k.alpha;
        EXPECT_EQ(c.getCropRotateSizeForImageSize(400, 200), k.size) << k.alpha;
    }
}

TEST(CropGeometry, RectangleTurnedAroundAndBack)
{
    const QRectF rect(10, 20, 30, 40);
    const QPointF centre(50, 50);
    const struct {
        float alpha;
        QRectF turned;
    } cases[] = {{0, {10, 20, 30, 40}}, {90, {40, 10, 40, 30}}, {180, {60, 40, 30, 40}}, {270, {20, 60, 40, 30}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.alpha);
        PlatformCropSettings c;
        c.crop_alpha = k.alpha;
        const QRectF t = c.getRectRotatedAround(rect, centre);
        EXPECT_EQ(t, k.turned);
        EXPECT_EQ(c.getRectRotatedBackAround(t, centre), rect);
    }
}

// A smooth picture with a sharp corner mark, so both misplaced and mis-scaled pixels show.
BitmapRef testPicture(int w, int h, int bits)
{
    BitmapRef b(Bitmap::create(w, h, bits, 4, true).release());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v[4] = {uint32_t(20 + 5 * x), uint32_t(30 + 6 * y), uint32_t(x == 2 && y == 1 ? 250 : 90),
                                   255};
            for (int c = 0; c < 4; ++c) {
                if (bits == 8)
                    b->row(y)[x * 4 + c] = uint8_t(v[c]);
                else
                    reinterpret_cast<uint16_t*>(b->row(y))[x * 4 + c] = uint16_t(v[c] * 257);
            }
        }
    return b;
}

int maxDifference(const Bitmap& a, const Bitmap& b, int border)
{
    int worst = 0;
    const int bytes = a.bitsPerSample / 8;
    for (int y = border; y < a.height - border; ++y)
        for (int x = border; x < a.width - border; ++x)
            for (int c = 0; c < a.samplesPerPixel; ++c) {
                const size_t i = size_t(x) * a.samplesPerPixel + c;
                const int va = bytes == 1 ? a.row(y)[i] : reinterpret_cast<const uint16_t*>(a.row(y))[i] / 257;
                const int vb = bytes == 1 ? b.row(y)[i] : reinterpret_cast<const uint16_t*>(b.row(y))[i] / 257;
                worst = std::max(worst, std::abs(va - vb));
            }
    return worst;
}

TEST(CropGeometry, OnePassBuilderGivesTheTwoPassResult)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SaveSettings::setDataFolder(dir.path());
    struct Case {
        const char* name;
        LMVCropSettings record;
        int depth;
        bool resize;
        int border;     // rows and columns left out where a turned drawing resamples the edge
        int tolerance;  // per sample, 8-bit levels
    };
    const Case cases[] = {
        {"unchanged", {0, 0, 0, 0.5f, 0.5f, 1, 1, 0}, 0, false, 0, 0},
        {"quarter turn", {0, 0, 90, 0.5f, 0.5f, 1, 1, 0}, 0, false, 0, 0},
        {"half turn, mirrored", {1, 0, 180, 0.5f, 0.5f, 1, 1, 0}, 0, false, 0, 0},
        {"three turns, flipped", {0, 1, 270, 0.5f, 0.5f, 1, 1, 0}, 0, false, 0, 0},
        {"window", {0, 0, 0, 0.25f, 0.4f, 0.5f, 0.2f, 0}, 0, false, 0, 0},
        {"window turned and mirrored", {1, 0, 90, 0.5f, 0.5f, 0.5f, 0.6f, 0}, 0, false, 0, 0},
        {"window in 16 bits", {0, 1, 180, 0.25f, 0.4f, 0.5f, 0.2f, 0}, 1, false, 0, 0},
        {"halved", {0, 0, 90, 0.5f, 0.5f, 1, 1, 0}, 0, true, 1, 3},
        {"fine angle", {0, 0, 0, 0.5f, 0.5f, 1, 1, 5}, 0, false, 2, 3},
    };
    const BitmapRef picture = testPicture(40, 30, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveSettings settings;
        settings.setDepth(c.depth);
        settings.setBResize(c.resize);
        settings.setIResizeMode(8);  // half size
        auto crop = PlatformCropSettings::initWithLMVCropSettings(&c.record);
        BitmapRef twoPass = BitmapUtils::createCropRotatedBitmapImageRep(picture, *crop, settings, nullptr);
        BitmapRef onePass = BitmapUtils::createCropRotatedBitmapImageRepBAK(picture, *crop, settings, nullptr);
        ASSERT_TRUE(twoPass);
        ASSERT_TRUE(onePass);
        ASSERT_EQ(onePass->width, twoPass->width);
        ASSERT_EQ(onePass->height, twoPass->height);
        EXPECT_EQ(onePass->bitsPerSample, twoPass->bitsPerSample);
        EXPECT_LE(maxDifference(*onePass, *twoPass, c.border), c.tolerance);
    }
    EXPECT_FALSE(BitmapUtils::createCropRotatedBitmapImageRepBAK(nullptr, PlatformCropSettings(), SaveSettings(),
                                                                 nullptr));
}

// The conversion into the output space writes into the bitmap's own rows only when the caller's
// reference is the only one and the bitmap has no alpha; the bytes are those of a conversion into
// a new bitmap either way, and a bitmap that someone else still holds is never touched.
TEST(CropGeometry, OutputSpaceConversionInPlaceOnlyForAHandedOverBitmap)
{
    const ColorSpaceRef adobe = ColorSpace::adobeRGB1998();
    ASSERT_TRUE(adobe);
    SaveSettings settings;
    settings.setDepth(2); // the source's depth: no remapping
    const PlatformCropSettings none;
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const int bits : {8, 16})
        for (const int samples : {3, 4})
            for (const int width : {1, 37, 64}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(samples) + " samples, width " +
                             std::to_string(width));
                const int height = 5;
                const bool alpha = samples == 4;
                BitmapRef pristine(Bitmap::create(width, height, bits, samples, alpha).release());
                ASSERT_TRUE(pristine);
                const uint32_t top = bits == 8 ? 255u : 65535u;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        // Edges of the range on the first row, premultiplied values elsewhere.
                        const uint32_t a = !alpha ? top : y == 0 ? (x % 2 ? top : 0u) : next() % (top + 1);
                        for (int c = 0; c < samples; ++c) {
                            uint32_t v = c == 3 ? a : y == 0 ? ((x + c) % 2 ? a : 0u) : next() % (a + 1);
                            const size_t i = size_t(x) * samples + c;
                            if (bits == 8)
                                pristine->row(y)[i] = uint8_t(v);
                            else
                                reinterpret_cast<uint16_t*>(pristine->row(y))[i] = uint16_t(v);
                        }
                    }
                // Held twice: converted into a new bitmap, the original untouched.
                BitmapRef held = std::make_shared<Bitmap>(*pristine);
                BitmapRef alsoHeld = held;
                BitmapRef converted = BitmapUtils::createFlipRotated90(held, none, settings, adobe);
                ASSERT_TRUE(converted);
                EXPECT_NE(converted.get(), held.get());
                EXPECT_TRUE(held->pixels == pristine->pixels);
                EXPECT_FALSE(converted->pixels == pristine->pixels);
                // Handed over: the same bytes, in its own rows when it has no alpha.
                BitmapRef handed = std::make_shared<Bitmap>(*pristine);
                Bitmap* const rows = handed.get();
                BitmapRef inPlace = BitmapUtils::createFlipRotated90(handed, none, settings, adobe);
                ASSERT_TRUE(inPlace);
                EXPECT_EQ(inPlace.get() == rows, !alpha);
                EXPECT_EQ(inPlace->samplesPerPixel, samples);
                EXPECT_EQ(inPlace->bytesPerRow, converted->bytesPerRow);
                EXPECT_TRUE(inPlace->pixels == converted->pixels);
            }
}

} // namespace
