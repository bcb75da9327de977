// Decoding with the JPEG rules, capture properties and orientation turns.
#include "../../imageio/tests/TestImages.h"
#include "platform/BitmapUtils.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

using namespace imageio;

namespace {

// Checks how BitmapUtils turns files and property dictionaries into bitmaps and capture values:
// the rules for single EXIF and TIFF entries, the turn to upright, scaling, the refusal of some
// JPEGs, bitmap contexts and byte strings. Inputs are mostly small pictures built in memory,
// written to a temporary folder where a file is needed, and one test loads a real photograph. The
// orientation tests first decode or draw a bitmap and then pass it to bitmapExifCompensated, which
// does the turning as a separate step.
struct CaptureCase {
    const char* name;
    Properties props;
    BitmapUtils::CaptureProperties expected;
};

// Nests the entries one level down, under a dictionary key such as "{Exif}", because that is where
// the reader is expected to look for them. Entries that belong at the top level are set directly
// on the Properties instead.
Properties group(const char* key, std::initializer_list<std::pair<const char*, PropertyValue>> entries)
{
    Properties g;
    for (const auto& e : entries)
        g.set(e.first, e.second);
    Properties p;
    p.set(key, PropertyValue(g));
    return p;
}

TEST(CaptureProperties, RulesOfTheCaptureValues)
{
    struct Case {
        const char* name;
        Properties props;
        // Each check looks only at the field its case is about, so a case says nothing of the
        // other fields.
        std::function<void(const BitmapUtils::CaptureProperties&)> check;
    };
    // The values are picked so that the rule shows in the number. An ISO of 6400 is cut to 3200
    // while 200 passes; ShutterSpeedValue is a power of two, so 6.0 gives 1/64 s. Bit 0 of the
    // EXIF Flash value tells whether it fired: 16 has it clear, 1 has it set. With no Flash entry
    // flashNotFired stays false, so false alone doesn't prove that the flash fired.
    const std::vector<Case> cases = {
        {"iso capped", group("{Exif}", {{"ISOSpeedRatings", PropertyValue(PropertyArray{PropertyValue(6400)})}}),
         [](const auto& c) { EXPECT_EQ(c.iso, 3200); }},
        {"iso kept", group("{Exif}", {{"ISOSpeedRatings", PropertyValue(PropertyArray{PropertyValue(200)})}}),
         [](const auto& c) { EXPECT_EQ(c.iso, 200); }},
        {"iso absent leaves the preset", Properties(), [](const auto& c) { EXPECT_EQ(c.iso, -1); }},
        {"iso empty array leaves the preset", group("{Exif}", {{"ISOSpeedRatings", PropertyValue(PropertyArray{})}}),
         [](const auto& c) { EXPECT_EQ(c.iso, -1); }},
        {"flash off", group("{Exif}", {{"Flash", PropertyValue(16)}}), [](const auto& c) { EXPECT_TRUE(c.flashNotFired); }},
        {"flash fired", group("{Exif}", {{"Flash", PropertyValue(1)}}), [](const auto& c) { EXPECT_FALSE(c.flashNotFired); }},
        {"flash absent", Properties(), [](const auto& c) { EXPECT_FALSE(c.flashNotFired); }},
        {"aperture value", group("{Exif}", {{"ApertureValue", PropertyValue(4.0)}}),
         [](const auto& c) { EXPECT_FLOAT_EQ(c.aperture, 4.0f); }},
        {"f-number wins", group("{Exif}", {{"ApertureValue", PropertyValue(4.0)}, {"FNumber", PropertyValue(2.8)}}),
         [](const auto& c) { EXPECT_FLOAT_EQ(c.aperture, 2.8f); }},
        {"shutter speed value", group("{Exif}", {{"ShutterSpeedValue", PropertyValue(6.0)}}),
         [](const auto& c) { EXPECT_FLOAT_EQ(c.shutterSpeed, 1.0f / 64.0f); }},
        {"make and model", group("{TIFF}", {{"Make", PropertyValue("Lumo")}, {"Model", PropertyValue("X100")}}),
         [](const auto& c) { EXPECT_TRUE(c.hasCameraModel); EXPECT_EQ(c.cameraModel, QStringLiteral("Lumo X100")); }},
        {"make without model", group("{TIFF}", {{"Make", PropertyValue("Lumo")}}),
         [](const auto& c) { EXPECT_EQ(c.cameraModel, QStringLiteral("Lumo")); }},
        {"model without make", group("{TIFF}", {{"Model", PropertyValue("X100")}}),
         [](const auto& c) { EXPECT_EQ(c.cameraModel, QStringLiteral("X100")); }},
        {"no camera", Properties(), [](const auto& c) { EXPECT_FALSE(c.hasCameraModel); }},
        {"exif orientation wins", [] {
             // The two places hold different values, 8 and 6, so the result tells which one was
             // read.
             Properties p = group("{Exif}", {{"Orientation", PropertyValue(8)}});
             p.set("Orientation", PropertyValue(6));
             return p;
         }(), [](const auto& c) { EXPECT_EQ(c.orientation, 8); }},
        {"top-level orientation", [] {
             Properties p;
             p.set("Orientation", PropertyValue(3));
             return p;
         }(), [](const auto& c) { EXPECT_EQ(c.orientation, 3); }},
        {"lens, focal length, bias", group("{Exif}", {{"LensModel", PropertyValue("Lens 35")},
                                                      {"FocalLength", PropertyValue(35.0)},
                                                      {"ExposureBiasValue", PropertyValue(-0.7)}}),
         [](const auto& c) {
             EXPECT_EQ(c.lensModel, QStringLiteral("Lens 35"));
             EXPECT_FLOAT_EQ(c.focalLength, 35.0f);
             EXPECT_FLOAT_EQ(c.exposureCompensation, -0.7f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so that the -1 and false expected for absent entries are its
        // own initial values and not left over from the case before.
        BitmapUtils::CaptureProperties cap;
        BitmapUtils::readCaptureProperties(c.props, cap);
        c.check(cap);
    }
}

TEST(BitmapUtils, IsRawByExtension)
{
    // The extension is compared without regard to case, as the capital JPG shows. A name without
    // an extension counts as raw, and so does heif, though heic does not.
    EXPECT_FALSE(BitmapUtils::isRaw(QStringLiteral("/x/Photo.JPG")));
    EXPECT_FALSE(BitmapUtils::isRaw(QStringLiteral("a.tiff")));
    EXPECT_FALSE(BitmapUtils::isRaw(QStringLiteral("a.heic")));
    EXPECT_TRUE(BitmapUtils::isRaw(QStringLiteral("photo.heif")));
    EXPECT_TRUE(BitmapUtils::isRaw(QStringLiteral("photo.cr2")));
    EXPECT_TRUE(BitmapUtils::isRaw(QStringLiteral("noextension")));
}

// Stored pixel (sx, sy) of an image whose upright form is (W, H), for each EXIF orientation.
void uprightOf(int o, int sx, int sy, int ws, int hs, int& ux, int& uy)
{
    // Orientations 2 to 4 mirror or half-turn within the same axes; 5 to 8 also swap them, so
    // there the upright x comes from the stored y. For orientation 6 with a stored picture 40 wide
    // and 64 high, the stored pixel (0, 0) goes to (64 - 1 - 0, 0) = (63, 0), the top right corner
    // of the upright picture.
    switch (o) {
    case 2: ux = ws - 1 - sx; uy = sy; break;
    case 3: ux = ws - 1 - sx; uy = hs - 1 - sy; break;
    case 4: ux = sx; uy = hs - 1 - sy; break;
    case 5: ux = sy; uy = sx; break;
    case 6: ux = hs - 1 - sy; uy = sx; break;
    case 7: ux = hs - 1 - sy; uy = ws - 1 - sx; break;
    case 8: ux = sy; uy = ws - 1 - sx; break;
    default: ux = sx; uy = sy; break;
    }
}

// The parameter is the EXIF orientation, so each value runs and reports as a test of its own.
class Orientation : public ::testing::TestWithParam<int> {};

TEST_P(Orientation, EveryOrientationComesOutUpright)
{
    const int o = GetParam();
    const int W = 64, H = 40;
    ImageRef upright = testimages::pattern(W, H);
    // From 5 on the stored picture lies on its side: an upright 64 by 40 is stored 40 wide and 64
    // high.
    const int ws = o < 5 ? W : H, hs = o < 5 ? H : W;
    std::vector<uint8_t> stored(size_t(ws) * hs * 3);
    for (int sy = 0; sy < hs; ++sy)
        for (int sx = 0; sx < ws; ++sx) {
            int ux, uy;
            uprightOf(o, sx, sy, ws, hs, ux, uy);
            // The walk goes over the stored pixels and fetches each from its upright place, so
            // every stored pixel is filled exactly once. Rows are packed here, three bytes a
            // pixel, which matches the row length given to createImage below.
            std::memcpy(&stored[(size_t(sy) * ws + sx) * 3], &upright->pixels[(size_t(uy) * W + ux) * 3], 3);
        }
    ImageRef img = createImage(stored.data(), ws, hs, 8, 3, size_t(ws) * 3, ColorModel::RGB,
                               AlphaInfo::None, ColorSpace::sRGB());
    Properties props;
    props.set(kPropOrientation, PropertyValue(o));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("o.jpg"));
    Properties q = props;
    // High quality keeps the JPEG loss small enough for the mean difference allowed further down.
    q.set(kDestQuality, PropertyValue(0.98));
    ASSERT_TRUE(testimages::writeFile(path.toStdString(), encodeImage(img, kTypeJPEG, q, nullptr)));

    int orientation = 0;
    BitmapRef bitmap = BitmapUtils::sRGBA8imageFromFileName(path, nullptr, &orientation, nullptr, nullptr,
                                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(bitmap);
    // The decoder reports the orientation and leaves the pixels as stored; the next call does the
    // turn. A decoder that turned them itself would have them turned twice here.
    EXPECT_EQ(orientation, o);
    BitmapUtils::bitmapExifCompensated(bitmap, orientation, false);
    // The sizes are asserted, not just expected, because the comparison below reads W * H pixels
    // from the bitmap.
    ASSERT_EQ(bitmap->width, W);
    ASSERT_EQ(bitmap->height, H);
    std::vector<uint8_t> expected(size_t(W) * H * 4);
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        std::memcpy(&expected[i * 4], &upright->pixels[i * 3], 3);
        // The JPEG has no alpha, so the decoded bitmap is expected to be opaque.
        expected[i * 4 + 3] = 255;
    }
    // JPEG is lossy, so the pixels are compared by their mean difference. A wrong turn moves whole
    // areas of the pattern, which the corner checks below pin down further.
    EXPECT_LT(testimages::meanDiffRGBA(bitmap->pixels.data(), expected.data(), size_t(W) * H), 3.0);
    // The red block sits top-left.
    EXPECT_GT(bitmap->pixels[(5 * W + 5) * 4], 200);
    EXPECT_LT(bitmap->pixels[(5 * W + 5) * 4 + 1], 60);
    // The opposite corner, pixel (59, 35), must not be full red, or a picture of one flat colour
    // would pass the corner check.
    EXPECT_LT(bitmap->pixels[((H - 5) * W + W - 5) * 4 + 0] + 0, 250);
}

// Range leaves out its end, so this runs 1 to 8.
INSTANTIATE_TEST_SUITE_P(ExifOrientations, Orientation, ::testing::Range(1, 9));

TEST(BitmapUtils, ScaledImageRepSizes)
{
    auto b = Bitmap::create(4000, 3000, 8, 4, true);
    ASSERT_TRUE(b);
    // Orientation 6 is applied as well as the size limit: 4000 by 3000 becomes 3000 by 4000
    // upright, and the longer side is brought to 1200, a factor of 0.3, which gives 900 by 1200.
    auto small = BitmapUtils::scaledImageRep(*b, 6, 1200, 8, kDeviceRGBColorSpaceName);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 900);
    EXPECT_EQ(small->height, 1200);
    // A limit of 5000 is above the longer side, so nothing is enlarged, but the turn still takes
    // place.
    auto same = BitmapUtils::scaledImageRep(*b, 6, 5000, 8, kDeviceRGBColorSpaceName);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width, 3000);
    EXPECT_EQ(same->height, 4000);
    // Rows are packed, with no padding after the last pixel.
    EXPECT_EQ(same->bytesPerRow, 3000u * 4);
}

// A stored orientation outside 1..8 (a damaged tag) turns nothing and keeps every pixel.
TEST(BitmapUtils, OrientationOutsideTheEightValuesKeepsThePicture)
{
    ImageRef img = testimages::pattern(40, 20);
    auto b = Bitmap::create(40, 20, 8, 4, true);
    auto ctx = BitmapContext::create(b->pixels.data(), 40, 20, 8, b->bytesPerRow, nullptr);
    ASSERT_TRUE(ctx->drawImage(img->view(), {0, 0, 40, 20}));
    // The neighbours of the valid range on both sides, and the largest value a 16-bit tag can
    // hold.
    for (int o : {0, 9, 65535}) {
        for (bool invert : {false, true}) {
            // A copy is turned, so b stays as the reference for every round.
            BitmapRef ref(new Bitmap(*b));
            BitmapUtils::bitmapExifCompensated(ref, o, invert);
            ASSERT_EQ(ref->width, 40) << "orientation " << o;
            ASSERT_EQ(ref->height, 20) << "orientation " << o;
            EXPECT_EQ(ref->pixels, b->pixels) << "orientation " << o;
        }
    }
}

TEST(BitmapUtils, OrientationAndItsInverseGiveBackTheSameBitmap)
{
    // Both depths are run because a turn has to move whole pixels, four bytes each at 8 bits and
    // eight at 16.
    for (int bits : {8, 16}) {
        ImageRef img = testimages::pattern(37, 23, bits);
        // The sides differ and are odd, so swapped sides show in the size and a mirrored row has a
        // middle pixel that must stay in place.
        auto b = Bitmap::create(37, 23, bits, 4, true);
        auto ctx = BitmapContext::create(b->pixels.data(), 37, 23, bits, b->bytesPerRow, nullptr);
        ASSERT_TRUE(ctx->drawImage(img->view(), {0, 0, 37, 23}));
        const PixelBytes before = b->pixels;
        // Orientation 1 turns nothing, so the loop starts at 2.
        for (int o = 2; o <= 8; ++o) {
            BitmapRef ref(new Bitmap(*b));
            BitmapUtils::bitmapExifCompensated(ref, o, false);
            EXPECT_EQ(ref->width, o < 5 ? 37 : 23);
            // Mirrors and the half turn undo themselves, but the quarter turns 6 and 8 do not:
            // each needs the other one. These two fail if the invert flag is ignored.
            BitmapUtils::bitmapExifCompensated(ref, o, true);
            ASSERT_EQ(ref->width, 37);
            ASSERT_EQ(ref->height, 23);
            // Turning only moves pixels, so the bytes must match exactly, with no tolerance.
            EXPECT_EQ(ref->pixels, before) << "orientation " << o << " bits " << bits;
        }
    }
}

TEST(BitmapUtils, JpegWithoutRgbModelIsRefusedOthersAreNot)
{
    QTemporaryDir dir;
    const std::string cmyk = dir.filePath(QStringLiteral("cmyk.jpg")).toStdString();
    const std::string grey = dir.filePath(QStringLiteral("grey.jpg")).toStdString();
    const std::string greyPng = dir.filePath(QStringLiteral("grey.png")).toStdString();
    ASSERT_TRUE(testimages::writeFile(cmyk, testimages::cmykJpeg(40, 20)));
    ASSERT_TRUE(testimages::writeFile(grey, testimages::grayJpeg(40, 20)));
    // The PNG holds the same grey picture as the refused JPEG, so the file type is what makes the
    // difference below.
    auto greySource = ImageSource::createWithData(testimages::grayJpeg(40, 20));
    ASSERT_TRUE(testimages::writeFile(greyPng, encodeImage(greySource->createImage(), kTypePNG, Properties(), nullptr)));

    EXPECT_FALSE(BitmapUtils::CreateCGImageFromPath(QString::fromStdString(cmyk)));
    EXPECT_FALSE(BitmapUtils::CreateCGImageFromPath(QString::fromStdString(grey)));
    EXPECT_FALSE(BitmapUtils::sRGBA8imageFromFileName(QString::fromStdString(cmyk), nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ImageRef png = BitmapUtils::CreateCGImageFromPath(QString::fromStdString(greyPng));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->model, ColorModel::Gray);
    // A file that does not exist gives a null image too, so callers see the same result as for a
    // refused one.
    EXPECT_FALSE(BitmapUtils::CreateCGImageFromPath(dir.filePath(QStringLiteral("missing.jpg"))));
}

TEST(BitmapUtils, RealPhotographLoadsAsRgba)
{
    const QString path = QStringLiteral(LUMIVO_TESTDATA_DIR "/photos/astronaut.jpg");
    int iso = -1;
    QString camera = QStringLiteral("unchanged");
    BitmapRef b = BitmapUtils::sRGBA8imageFromFileName(path, &iso, nullptr, nullptr, &camera, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width, 512);
    EXPECT_EQ(b->height, 512);
    EXPECT_EQ(b->samplesPerPixel, 4);
    EXPECT_EQ(b->pixels[3], 255);
    ImageRef direct = BitmapUtils::CreateCGImageFromPath(path);
    ASSERT_TRUE(direct);
    // Both indexes name the red byte of row 100, column 10: the bitmap has four bytes a pixel,
    // hence 40, and the decoded image three, hence 30. The sums hold only while rows are packed in
    // both.
    EXPECT_EQ(b->pixels[100 * 4 * 512 + 40], direct->pixels[100 * 3 * 512 + 30]);
}

TEST(BitmapUtils, ContextsNeedAColourSpaceAndMemory)
{
    // Room for 16 by 16 pixels at eight bytes each, enough for the 16-bit context below.
    std::vector<uint8_t> mem(16 * 16 * 8);
    EXPECT_FALSE(BitmapUtils::CreateARGBBitmapContext(nullptr, mem.data(), 8, 64, 16, 16));
    EXPECT_FALSE(BitmapUtils::CreateARGBBitmapContext(ColorSpace::sRGB(), nullptr, 8, 64, 16, 16));
    // Ten bytes a row cannot hold 16 pixels of four bytes, which need 64.
    EXPECT_FALSE(BitmapUtils::CreateARGBBitmapContext(ColorSpace::sRGB(), mem.data(), 8, 10, 16, 16));
    // A depth of 12 is rounded up to 16 bits per component, so a row takes 16 * 8 = 128 bytes.
    auto ctx16 = BitmapUtils::CreateARGBBitmapContext(ColorSpace::sRGB(), mem.data(), 12, 128, 16, 16);
    ASSERT_TRUE(ctx16);
    EXPECT_EQ(ctx16->bitsPerComponent(), 16);
}

TEST(BitmapUtils, ByteStringsStopAtACharacterBoundary)
{
    char buf[1024];
    // The 600 characters make 1200 bytes of UTF-8. The text is cut to 510 bytes, which is 255
    // whole characters, so no character is split.
    BitmapUtils::toByteString(QString(600, QChar(0x00E9)), buf); // two bytes each
    EXPECT_EQ(std::strlen(buf), 510u);
    BitmapUtils::toByteString(QStringLiteral("Lumo X100"), buf);
    EXPECT_STREQ(buf, "Lumo X100");
    // The last byte of the buffer is zero after a short string too, although buf starts out
    // uninitialised.
    EXPECT_EQ(buf[1023], 0);
}

} // namespace
