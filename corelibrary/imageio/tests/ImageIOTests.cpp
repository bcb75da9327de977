// Round trips of pixels and metadata through the image I/O layer, per format.
#include "TestImages.h"
#include "testsupport/TestPhotos.h"
#include "imageio/ImageIO.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace imageio;

namespace {

std::string tempDir()
{
    static const testimages::ScratchFolder dir("lmv_imageio");
    return dir.path();
}

Properties richProperties()
{
    Properties tiff;
    tiff.set("Make", PropertyValue("Lumo"));
    tiff.set("Model", PropertyValue("X100"));
    tiff.set("Software", PropertyValue("fleetrun test"));
    Properties exif;
    exif.set("ISOSpeedRatings", PropertyValue(PropertyArray{PropertyValue(400)}));
    exif.set("FNumber", PropertyValue(2.8));
    exif.set("ExposureTime", PropertyValue(0.01));
    exif.set("Flash", PropertyValue(16));
    exif.set("LensModel", PropertyValue("Lens 35mm"));
    exif.set("DateTimeOriginal", PropertyValue("2023:01:02 03:04:05"));
    Properties iptc;
    iptc.set("ObjectName", PropertyValue("Harbour"));
    iptc.set("Keywords", PropertyValue(PropertyArray{PropertyValue("boat"), PropertyValue("sea")}));
    iptc.set("City", PropertyValue("Oslo"));
    Properties p;
    p.set(kPropTIFFDictionary, PropertyValue(tiff));
    p.set(kPropExifDictionary, PropertyValue(exif));
    p.set(kPropIPTCDictionary, PropertyValue(iptc));
    p.set(kPropOrientation, PropertyValue(6));
    p.set(kPropDPIWidth, PropertyValue(300));
    p.set(kPropDPIHeight, PropertyValue(300));
    return p;
}

MetadataTree richXmp()
{
    MetadataTree t;
    t.setValue("xmp:Rating", "4");
    t.setValue("dc:description", "lang=\"x-default\" A harbour at dawn");
    return t;
}

struct FormatCase {
    const char* type;
    bool metadata; // EXIF, IPTC and XMP survive
};

class MetadataRoundTrip : public ::testing::TestWithParam<FormatCase> {};

void expectRich(const Properties& p, const FormatCase& fc)
{
    ASSERT_NE(p.find(kPropDPIWidth), nullptr) << fc.type;
    EXPECT_NEAR(p.find(kPropDPIWidth)->toDouble(), 300.0, 0.5);
    if (!fc.metadata)
        return;
    ASSERT_NE(p.find(kPropOrientation), nullptr);
    EXPECT_EQ(p.find(kPropOrientation)->toInt(), 6);
    const Properties* tiff = p.group(kPropTIFFDictionary);
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(tiff->find("Make")->toText(), "Lumo");
    EXPECT_EQ(tiff->find("Model")->toText(), "X100");
    const Properties* exif = p.group(kPropExifDictionary);
    ASSERT_NE(exif, nullptr);
    ASSERT_EQ(exif->find("ISOSpeedRatings")->type(), PropertyValue::Type::Array);
    EXPECT_EQ(exif->find("ISOSpeedRatings")->toInt(), 400);
    EXPECT_NEAR(exif->find("FNumber")->toDouble(), 2.8, 1e-6);
    EXPECT_NEAR(exif->find("ExposureTime")->toDouble(), 0.01, 1e-9);
    EXPECT_EQ(exif->find("Flash")->toInt(), 16);
    EXPECT_EQ(exif->find("LensModel")->toText(), "Lens 35mm");
    EXPECT_EQ(exif->find("DateTimeOriginal")->toText(), "2023:01:02 03:04:05");
    const Properties* iptc = p.group(kPropIPTCDictionary);
    ASSERT_NE(iptc, nullptr);
    EXPECT_EQ(iptc->find("ObjectName")->toText(), "Harbour");
    EXPECT_EQ(iptc->find("Keywords")->array().size(), 2u);
    EXPECT_EQ(iptc->find("City")->toText(), "Oslo");
}

TEST_P(MetadataRoundTrip, ExifIptcXmpAndProfileSurviveDecodeAndEncode)
{
    const FormatCase fc = GetParam();
    ImageRef src = createImageCopyWithColorSpace(testimages::pattern(64, 48), ColorSpace::adobeRGB1998());
    const MetadataTree xmp = richXmp();
    std::string error;
    std::vector<uint8_t> first = encodeImage(src, fc.type, richProperties(), &xmp, &error);
    ASSERT_FALSE(first.empty()) << error;

    // Decode, then encode again with what was read: the second generation must hold it all.
    auto s1 = ImageSource::createWithData(first);
    ASSERT_TRUE(s1);
    EXPECT_EQ(s1->type(), fc.type);
    ImageRef decoded = s1->createImage();
    ASSERT_TRUE(decoded) << s1->lastError();
    auto tree1 = s1->metadata();
    std::vector<uint8_t> second = encodeImage(decoded, fc.type, s1->properties(), tree1.get(), &error);
    ASSERT_FALSE(second.empty()) << error;

    auto s2 = ImageSource::createWithData(second);
    ASSERT_TRUE(s2);
    ImageRef image = s2->createImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 48);
    ASSERT_TRUE(image->space);
    EXPECT_TRUE(image->space->equals(*ColorSpace::adobeRGB1998())) << image->space->name();
    const Properties p = s2->properties();
    EXPECT_EQ(p.find(kPropProfileName)->toText(), "Adobe RGB (1998)");
    expectRich(p, fc);
    if (fc.metadata) {
        auto tree = s2->metadata();
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->value("xmp:Rating"), "4");
        EXPECT_NE(tree->value("dc:description").find("A harbour at dawn"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, MetadataRoundTrip,
                         ::testing::Values(FormatCase{kTypeJPEG, true}, FormatCase{kTypePNG, true},
                                           FormatCase{kTypeTIFF, true}, FormatCase{kTypeBMP, false}),
                         [](const auto& info) { return std::string(info.param.type).substr(std::string(info.param.type).rfind('.') + 1); });

// Pixel memory copies byte for byte whatever the sizes of the two sides (growing, shrinking, to
// and from empty), and an explicit fill value is still written.
TEST(ImageIO, PixelBytesCopyAndFillAsAByteVectorDoes)
{
    auto pattern = [](size_t n, int seed) {
        PixelBytes p(n);
        for (size_t i = 0; i < n; ++i)
            p[i] = uint8_t(i * 31 + size_t(seed));
        return p;
    };
    const size_t sizes[] = {0, 1, 63, 4096, 1000003};
    for (size_t from : sizes) {
        for (size_t to : sizes) {
            const PixelBytes source = pattern(from, 1);
            PixelBytes target = pattern(to, 2);
            target = source;
            const PixelBytes built(source);
            const std::vector<uint8_t> plain = source;
            ASSERT_EQ(target.size(), from);
            ASSERT_EQ(built.size(), from);
            ASSERT_EQ(plain.size(), from);
            EXPECT_TRUE(std::equal(source.begin(), source.end(), target.begin())) << from << " over " << to;
            EXPECT_TRUE(std::equal(source.begin(), source.end(), built.begin())) << from;
            EXPECT_TRUE(std::equal(source.begin(), source.end(), plain.begin())) << from;
        }
    }
    PixelBytes filled = pattern(100, 3);
    filled.assign(200, 0);
    EXPECT_TRUE(std::all_of(filled.begin(), filled.end(), [](uint8_t v) { return v == 0; }));
    filled.resize(300, 9);
    EXPECT_TRUE(std::all_of(filled.begin() + 200, filled.end(), [](uint8_t v) { return v == 9; }));
}

TEST(ImageIO, JpegMetadataIsReadableByAnIndependentReader)
{
    const std::string path = tempDir() + "/exiftool.jpg";
    std::vector<uint8_t> bytes = encodeImage(testimages::pattern(32, 32), kTypeJPEG, richProperties(), nullptr);
    ASSERT_TRUE(testimages::writeFile(path, bytes));
    // exiftool exits 0 and prints the values only when its conditions hold.
    EXPECT_EQ(testimages::run({"exiftool", "-q", "-if", "$Orientation# == 6 and $Make eq 'Lumo' and "
                                                        "$IPTC:ObjectName eq 'Harbour' and $ISO == 400",
                               "-Make", path}), 0);
}

struct DeepCase {
    const char* type;
};

class SixteenBit : public ::testing::TestWithParam<DeepCase> {};

TEST_P(SixteenBit, KeepsAllSixteenBits)
{
    ImageRef src = testimages::pattern(40, 30, 16);
    std::string error;
    std::vector<uint8_t> bytes = encodeImage(src, GetParam().type, Properties(), nullptr, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    auto s = ImageSource::createWithData(bytes);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->properties().find(kPropDepth)->toInt(), 16);
    ImageRef back = s->createImage();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bitsPerComponent, 16);
    ASSERT_EQ(back->pixels.size(), src->pixels.size());
    EXPECT_EQ(std::memcmp(back->pixels.data(), src->pixels.data(), src->pixels.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, SixteenBit, ::testing::Values(DeepCase{kTypePNG}, DeepCase{kTypeTIFF}),
                         [](const auto& info) { return std::string(info.param.type).substr(7); });

// The alpha arrangement, not the pixel values, decides whether the file gets an alpha sample:
// an opaque bitmap with alpha is written with 4 samples, one without alpha with 3.
TEST(ImageIO, AlphaSampleFollowsTheAlphaArrangement)
{
    struct Case {
        const char* type;
        int bits;
        bool withAlpha;
    };
    const Case cases[] = {{kTypeTIFF, 8, true},  {kTypeTIFF, 16, true}, {kTypeTIFF, 8, false},
                          {kTypePNG, 8, true},   {kTypePNG, 16, true},  {kTypePNG, 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.bits) + (c.withAlpha ? " alpha" : " no alpha"));
        auto bitmap = Bitmap::create(24, 16, c.bits, 4, c.withAlpha);
        ASSERT_TRUE(bitmap);
        auto ctx = BitmapContext::create(bitmap->pixels.data(), 24, 16, c.bits, bitmap->bytesPerRow, nullptr);
        ASSERT_TRUE(ctx);
        ASSERT_TRUE(ctx->drawImage(testimages::pattern(24, 16)->view(), {0, 0, 24, 16})); // opaque
        const PixelView v = bitmap->view(ColorSpace::sRGB());
        ImageRef img = createImage(v.data, v.width, v.height, v.bitsPerComponent, v.samplesPerPixel,
                                   v.bytesPerRow, v.model, v.alpha, v.space);
        ASSERT_TRUE(img);
        std::string error;
        const std::vector<uint8_t> bytes = encodeImage(img, c.type, Properties(), nullptr, &error);
        ASSERT_FALSE(bytes.empty()) << error;
        auto s = ImageSource::createWithData(bytes);
        ASSERT_TRUE(s);
        ImageRef back = s->createImage();
        ASSERT_TRUE(back);
        EXPECT_EQ(back->samplesPerPixel, c.withAlpha ? 4 : 3);
        EXPECT_EQ(alphaInfoHasAlpha(back->alpha), c.withAlpha);
        EXPECT_EQ(back->bitsPerComponent, c.bits);
    }
}

TEST(ImageIO, TiffCompressionFollowsTheTiffGroup)
{
    Properties lzw;
    Properties tiff;
    tiff.set("Compression", PropertyValue(5));
    lzw.set(kPropTIFFDictionary, PropertyValue(tiff));
    std::vector<uint8_t> packed = encodeImage(testimages::pattern(200, 100), kTypeTIFF, lzw, nullptr);
    std::vector<uint8_t> plain = encodeImage(testimages::pattern(200, 100), kTypeTIFF, Properties(), nullptr);
    ASSERT_FALSE(packed.empty());
    ASSERT_FALSE(plain.empty());
    EXPECT_LT(packed.size(), plain.size());
    auto s = ImageSource::createWithData(packed);
    EXPECT_EQ(s->properties().group(kPropTIFFDictionary)->find("Compression")->toInt(), 5);
    EXPECT_EQ(ImageSource::createWithData(plain)->properties().group(kPropTIFFDictionary)->find("Compression")->toInt(), 1);
}

TEST(ImageIO, CmykAndGreyJpegDecodeWithTheirOwnModel)
{
    auto cmyk = ImageSource::createWithData(testimages::cmykJpeg(32, 16));
    ASSERT_TRUE(cmyk);
    ImageRef c = cmyk->createImage();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->model, ColorModel::CMYK);
    EXPECT_EQ(cmyk->properties().find(kPropColorModel)->toText(), "CMYK");
    auto grey = ImageSource::createWithData(testimages::grayJpeg(32, 16));
    ImageRef g = grey->createImage();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->model, ColorModel::Gray);
    EXPECT_EQ(g->samplesPerPixel, 1);
}

TEST(ImageIO, HeicMadeByHeifEncDecodes)
{
    const std::string png = tempDir() + "/heic_src.png";
    const std::string heic = tempDir() + "/made.heic";
    ImageRef src = testimages::pattern(128, 96);
    ASSERT_TRUE(testimages::writeFile(png, encodeImage(src, kTypePNG, Properties(), nullptr)));
    ASSERT_EQ(testimages::run({"heif-enc", "-q", "90", png, "-o", heic}), 0);
    auto s = ImageSource::createWithFile(heic);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->type(), kTypeHEIC);
    ImageRef image = s->createImage();
    ASSERT_TRUE(image) << s->lastError();
    ASSERT_EQ(image->width, 128);
    ASSERT_EQ(image->height, 96);
    // Lossy, so compare colours on average: the red block and the gradient are where they were.
    double diff = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x)
            for (int c = 0; c < 3; ++c)
                diff += std::abs(int(image->pixels[(size_t(y) * 128 + x) * image->samplesPerPixel + c]) -
                                 int(src->pixels[(size_t(y) * 128 + x) * 3 + c]));
    EXPECT_LT(diff / (128 * 96 * 3), 6.0);
}

// Telephones name a photograph's colour by H.273 code points in an nclx box rather than by a
// profile. The decoder's space follows the primaries where the tone curve is the sRGB one; an
// embedded profile beside the box wins, and a curve that no profile of ours describes (an HDR
// curve) leaves the photograph read as sRGB, as a file without any colour box is.
TEST(ImageIO, HeicColourCodePointsNameItsSpace)
{
    const std::vector<uint8_t> displayP3 = lumivo::testsupport::displayP3Profile();
    const std::vector<uint8_t> adobe = lumivo::testsupport::adobeRGBProfile();
    const struct {
        int primaries, transfer;
        const std::vector<uint8_t>* icc;
        const char* name;
        ColorSpaceRef sameAs; // null: only the name is checked
    } cases[] = {
        {12, 13, nullptr, "Display P3", ColorSpace::fromICC(displayP3)},
        {12, 2, nullptr, "Display P3", ColorSpace::fromICC(displayP3)},
        {9, 13, nullptr, "ITU-R BT.2020", nullptr},
        {1, 13, nullptr, "sRGB IEC61966-2.1", ColorSpace::sRGB()},
        {2, 2, nullptr, "sRGB IEC61966-2.1", ColorSpace::sRGB()},
        {12, 16, nullptr, "sRGB IEC61966-2.1", ColorSpace::sRGB()},
        {12, 13, &adobe, "Adobe RGB (1998)", ColorSpace::fromICC(adobe)},
    };
    ImageRef src = testimages::pattern(64, 48);
    // Conversions are kept by the bytes of their profiles: every photograph naming the same code
    // points gets the same bytes.
    std::vector<uint8_t> firstDisplayP3;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "primaries " << c.primaries << ", transfer " << c.transfer
                                        << (c.icc ? ", with a profile" : ""));
        const std::vector<uint8_t> heic = testimages::heicWithColourBoxes(
            src->pixels.data(), 64, 48, c.primaries, c.transfer, c.icc ? *c.icc : std::vector<uint8_t>());
        ASSERT_FALSE(heic.empty());
        auto s = ImageSource::createWithData(heic);
        ASSERT_TRUE(s);
        ImageRef image = s->createImage();
        ASSERT_TRUE(image && image->space) << s->lastError();
        EXPECT_EQ(image->space->name(), c.name);
        if (!c.icc && image->space->name() == "Display P3") {
            if (firstDisplayP3.empty())
                firstDisplayP3 = image->space->iccData();
            EXPECT_EQ(image->space->iccData(), firstDisplayP3);
        }
        if (c.sameAs) {
            EXPECT_TRUE(image->space->equals(*c.sameAs));
        }
        if (image->space->name() != "sRGB IEC61966-2.1") {
            EXPECT_FALSE(image->space->equals(*ColorSpace::sRGB()));
            const Properties properties = s->properties();
            const PropertyValue* profile = properties.find(kPropProfileName);
            ASSERT_TRUE(profile);
            EXPECT_EQ(profile->toText(), c.name);
        }
    }
}

TEST(ImageIO, LinearDngDecodesThroughLibRaw)
{
    const std::string path = tempDir() + "/made.dng";
    ASSERT_TRUE(testimages::writeFile(path, testimages::linearDng(64, 48)));
    auto s = ImageSource::createWithFile(path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->type(), kTypeRAW);
    ImageRef image = s->createImage();
    ASSERT_TRUE(image) << s->lastError();
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 48);
    EXPECT_EQ(image->bitsPerComponent, 16);
    const Properties p = s->properties();
    EXPECT_EQ(p.group(kPropTIFFDictionary)->find("Make")->toText(), "Lumo");
    EXPECT_EQ(p.find(kPropOrientation)->toInt(), 1);
    // The gradient runs left to right in red.
    uint16_t left, right;
    std::memcpy(&left, image->pixels.data() + (24 * 64 + 2) * 6, 2);
    std::memcpy(&right, image->pixels.data() + (24 * 64 + 61) * 6, 2);
    EXPECT_LT(left, right);
}

TEST(ImageIO, RealPhotographDecodes)
{
    auto s = ImageSource::createWithFile(std::string(LUMIVO_TESTDATA_DIR) + "/photos/coffee.jpg");
    ASSERT_TRUE(s);
    ImageRef image = s->createImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 600);
    EXPECT_EQ(image->height, 400);
    EXPECT_EQ(image->model, ColorModel::RGB);
}

TEST(ImageIO, ColourConversionIntoAdobeRgbAndBack)
{
    const uint8_t red[3] = {255, 0, 0};
    ImageRef img = createImage(red, 1, 1, 8, 3, 3, ColorModel::RGB, AlphaInfo::None, ColorSpace::sRGB());
    uint8_t out[4] = {0, 0, 0, 0};
    auto ctx = BitmapContext::create(out, 1, 1, 8, 4, ColorSpace::adobeRGB1998());
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(ctx->drawImage(img->view(), {0, 0, 1, 1}));
    // sRGB red lies inside Adobe RGB: about (219, 0, 0).
    EXPECT_NEAR(out[0], 219, 2);
    EXPECT_LE(out[1], 2);
    EXPECT_LE(out[2], 2);
    EXPECT_EQ(out[3], 255);
    auto same = BitmapContext::create(out, 1, 1, 8, 4, ColorSpace::sRGB());
    ASSERT_TRUE(same->drawImage(img->view(), {0, 0, 1, 1}));
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
}

TEST(ImageIO, DrawingDownscalesSmoothlyAndRotatesAboutACentre)
{
    // A one-pixel checkerboard shrunk by two becomes mid grey.
    std::vector<uint8_t> board(16 * 16 * 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c)
                board[(size_t(y) * 16 + x) * 3 + c] = ((x + y) & 1) ? 255 : 0;
    ImageRef img = createImage(board.data(), 16, 16, 8, 3, 48, ColorModel::RGB, AlphaInfo::None, nullptr);
    std::vector<uint8_t> small(8 * 8 * 4);
    auto ctx = BitmapContext::create(small.data(), 8, 8, 8, 32, nullptr);
    ASSERT_TRUE(ctx->drawImage(img->view(), {0, 0, 8, 8}));
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(small[size_t(i) * 4], 128, 20);

    // A rotation by 90 degrees about the centre of a square lands where a quarter turn does.
    ImageRef pat = testimages::pattern(32, 32);
    std::vector<uint8_t> a(32 * 32 * 4), b(32 * 32 * 4);
    auto ca = BitmapContext::create(a.data(), 32, 32, 8, 128, nullptr);
    ca->setTransform(AffineTransform::rotation(90, 16, 16));
    ASSERT_TRUE(ca->drawImage(pat->view(), {0, 0, 32, 32}));
    auto cb = BitmapContext::create(b.data(), 32, 32, 8, 128, nullptr);
    cb->setTransform(AffineTransform::quarterTurns(1, 32, 32));
    ASSERT_TRUE(cb->drawImage(pat->view(), {0, 0, 32, 32}));
    EXPECT_LT(testimages::meanDiffRGBA(a.data(), b.data(), 32 * 32), 3.0);
    // The red block (top-left) is top-right after a clockwise quarter turn.
    EXPECT_GT(b[(2 * 32 + 29) * 4], 200);
    EXPECT_LT(b[(2 * 32 + 29) * 4 + 2], 60);
    EXPECT_GT(b[(29 * 32 + 2) * 4 + 2], 100);
}

TEST(ImageIO, LosslessCopyMergesXmpAndIptcWithoutReencoding)
{
    Properties p = richProperties();
    p.remove(kPropIPTCDictionary);
    std::vector<uint8_t> encoded = encodeImage(testimages::pattern(64, 64), kTypeJPEG, p, nullptr);
    auto source = ImageSource::createWithData(encoded);
    ASSERT_TRUE(source);
    MetadataTree tree;
    tree.setValue("dc:title", "lang=\"x-default\" Harbour");
    tree.setValue("photoshop:City", "Oslo");
    const std::string out = tempDir() + "/merged.jpg";
    CopyOptions options;
    options.mergeMetadata = true;
    options.metadata = &tree;
    std::string error;
    ASSERT_TRUE(copyImageSource(out, *source, options, &error)) << error;

    auto merged = ImageSource::createWithFile(out);
    ASSERT_TRUE(merged);
    auto xmp = merged->metadata();
    ASSERT_TRUE(xmp);
    EXPECT_NE(xmp->value("dc:title").find("Harbour"), std::string::npos);
    EXPECT_EQ(xmp->value("photoshop:City"), "Oslo");
    const Properties props = merged->properties();
    ASSERT_TRUE(props.group(kPropIPTCDictionary));
    EXPECT_EQ(props.group(kPropIPTCDictionary)->find("City")->toText(), "Oslo");
    EXPECT_EQ(props.group(kPropTIFFDictionary)->find("Make")->toText(), "Lumo");
    // Same compressed scan data: find the start-of-scan marker in both.
    auto scan = [](const std::vector<uint8_t>& b) {
        for (size_t i = 0; i + 1 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xDA)
                return std::vector<uint8_t>(b.begin() + long(i), b.end());
        return std::vector<uint8_t>();
    };
    const std::vector<uint8_t> mergedBytes = testimages::readFile(out);
    EXPECT_FALSE(scan(encoded).empty());
    EXPECT_EQ(scan(encoded), scan(mergedBytes));
}

bool startsWith(const std::vector<uint8_t>& bytes, const std::string& prefix)
{
    return bytes.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The APP1 payloads of a JPEG's extended XMP, in file order.
std::vector<std::vector<uint8_t>> extendedXmpOf(const std::vector<uint8_t>& jpeg)
{
    std::vector<std::vector<uint8_t>> found;
    for (auto& s : testimages::jpegSegments(jpeg, 0xE1))
        if (startsWith(s, testimages::kExtendedXmpNamespace))
            found.push_back(std::move(s));
    return found;
}

// Whether the APP1 segment after the main XMP packet's is one of extended XMP.
bool extendedFollowsMainPacket(const std::vector<uint8_t>& jpeg)
{
    const auto app1 = testimages::jpegSegments(jpeg, 0xE1);
    for (size_t i = 0; i + 1 < app1.size(); ++i)
        if (startsWith(app1[i], std::string("http://ns.adobe.com/xap/1.0/", 29)))
            return startsWith(app1[i + 1], testimages::kExtendedXmpNamespace);
    return false;
}

// XMP too large for one JPEG segment goes on in further segments, which the main packet names:
// a re-encoded JPEG, and one whose XMP is merged without re-encoding, carry them on as long as
// the tree still names them, and no segment of other extended XMP.
TEST(ImageIO, ExtendedXmpOfAJpegIsWrittenBackAfterItsMainPacket)
{
    std::string guid;
    std::vector<uint8_t> input = testimages::jpegWithExtendedXmp(std::string(90000, 'd'), &guid);
    const auto carried = extendedXmpOf(input);
    ASSERT_EQ(carried.size(), 2u);
    // A stray segment of some other extended XMP (another GUID) is not the photograph's.
    std::vector<uint8_t> stray = carried.front();
    stray[testimages::kExtendedXmpNamespace.size()] ^= 1;
    const size_t strayLength = stray.size() + 2;
    std::vector<uint8_t> marker = {0xFF, 0xE1, uint8_t(strayLength >> 8), uint8_t(strayLength & 0xFF)};
    marker.insert(marker.end(), stray.begin(), stray.end());
    input.insert(input.begin() + 2, marker.begin(), marker.end());

    auto source = ImageSource::createWithData(input);
    ASSERT_TRUE(source);
    std::unique_ptr<MetadataTree> tree = source->metadata();
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->value("xmpNote:HasExtendedXMP"), guid);
    EXPECT_EQ(tree->value("xmp:Rating"), "3");
    const ImageRef image = source->createImage();
    ASSERT_TRUE(image);

    // Re-encoded with the tree.
    const std::vector<uint8_t> encoded = encodeImage(image, kTypeJPEG, Properties(), tree.get());
    EXPECT_TRUE(extendedXmpOf(encoded) == carried) << extendedXmpOf(encoded).size() << " segments";
    EXPECT_TRUE(extendedFollowsMainPacket(encoded));

    // Merged into a JPEG encoded without XMP, as a save with more than EXIF and TIFF tags does.
    auto bare = ImageSource::createWithData(encodeImage(image, kTypeJPEG, Properties(), nullptr));
    ASSERT_TRUE(bare);
    CopyOptions options;
    options.mergeMetadata = true;
    options.metadata = tree.get();
    std::string error;
    const std::string merged = tempDir() + "/extended-merged.jpg";
    ASSERT_TRUE(copyImageSource(merged, *bare, options, &error)) << error;
    const std::vector<uint8_t> mergedBytes = testimages::readFile(merged);
    EXPECT_TRUE(extendedXmpOf(mergedBytes) == carried) << extendedXmpOf(mergedBytes).size() << " segments";
    EXPECT_TRUE(extendedFollowsMainPacket(mergedBytes));
    auto reread = ImageSource::createWithData(mergedBytes);
    ASSERT_TRUE(reread && reread->createImage());
    ASSERT_TRUE(reread->metadata());
    EXPECT_EQ(reread->metadata()->value("xmpNote:HasExtendedXMP"), guid);

    // A tree that no longer names them writes none: they would describe nothing.
    ASSERT_TRUE(tree->remove("xmpNote:HasExtendedXMP"));
    EXPECT_TRUE(extendedXmpOf(encodeImage(image, kTypeJPEG, Properties(), tree.get())).empty());
    const std::string unnamed = tempDir() + "/extended-unnamed.jpg";
    ASSERT_TRUE(copyImageSource(unnamed, *bare, options, &error)) << error;
    EXPECT_TRUE(extendedXmpOf(testimages::readFile(unnamed)).empty());
}

// The packet that a JPEG's extended XMP segments carry, put together by their offsets.
std::string extendedPacketOf(const std::vector<uint8_t>& jpeg)
{
    std::string packet;
    const size_t header = testimages::kExtendedXmpNamespace.size() + 32;
    for (const auto& s : extendedXmpOf(jpeg)) {
        const auto be32 = [&](size_t at) {
            return uint32_t(s[at]) << 24 | uint32_t(s[at + 1]) << 16 | uint32_t(s[at + 2]) << 8 | uint32_t(s[at + 3]);
        };
        packet.resize(be32(header));
        std::copy(s.begin() + long(header + 8), s.end(), packet.begin() + long(be32(header + 4)));
    }
    return packet;
}

// XMP that one JPEG segment cannot hold keeps its smaller properties in the main packet and goes
// on in extended XMP, named by the MD5 of its packet, whether the JPEG is encoded with it or has it
// merged in without re-encoding.
TEST(ImageIO, XmpTooLargeForOneJpegSegmentGoesOnInExtendedXmp)
{
    MetadataTree tree = richXmp();
    const std::string caption(90000, 'e');
    ASSERT_TRUE(tree.setValue("photoshop:Headline", caption));
    const ImageRef image = testimages::pattern(64, 48);
    auto bare = ImageSource::createWithData(encodeImage(image, kTypeJPEG, Properties(), nullptr));
    ASSERT_TRUE(bare);
    CopyOptions options;
    options.mergeMetadata = true;
    options.metadata = &tree;
    std::string error;
    const std::string merged = tempDir() + "/large-xmp-merged.jpg";
    ASSERT_TRUE(copyImageSource(merged, *bare, options, &error)) << error;
    const struct {
        const char* road;
        std::vector<uint8_t> jpeg;
    } written[] = {{"encoded", encodeImage(image, kTypeJPEG, Properties(), &tree)},
                   {"merged", testimages::readFile(merged)}};
    for (const auto& w : written) {
        SCOPED_TRACE(w.road);
        EXPECT_GE(extendedXmpOf(w.jpeg).size(), 2u);
        EXPECT_TRUE(extendedFollowsMainPacket(w.jpeg));
        auto source = ImageSource::createWithData(w.jpeg);
        ASSERT_TRUE(source && source->createImage());
        std::unique_ptr<MetadataTree> main = source->metadata();
        ASSERT_TRUE(main);
        EXPECT_EQ(main->value("xmp:Rating"), "4");
        EXPECT_FALSE(main->contains("photoshop:Headline"));
        const std::string packet = extendedPacketOf(w.jpeg);
        EXPECT_EQ(main->value("xmpNote:HasExtendedXMP"),
                  QCryptographicHash::hash(QByteArray::fromStdString(packet), QCryptographicHash::Md5)
                      .toHex()
                      .toUpper()
                      .toStdString());
        std::unique_ptr<MetadataTree> rest = MetadataTree::fromPacket(packet);
        ASSERT_TRUE(rest);
        EXPECT_EQ(rest->value("photoshop:Headline"), caption);

        // Written again from what was read, the extended XMP goes on as it is.
        EXPECT_TRUE(extendedXmpOf(encodeImage(image, kTypeJPEG, Properties(), main.get())) == extendedXmpOf(w.jpeg));
    }
}

TEST(ImageIO, XmpTreeEnumeratesAndRemovesByPath)
{
    MetadataTree t = richXmp();
    t.setValue("exif:ColorSpace", "1");
    std::vector<std::string> seen;
    t.enumerateTags([&](const std::string& path, const std::string&) {
        seen.push_back(path);
        return true;
    });
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(t.remove("exif:ColorSpace"));
    EXPECT_FALSE(t.contains("exif:ColorSpace"));
    EXPECT_FALSE(t.remove("exif:ColorSpace"));
    auto parsed = MetadataTree::fromPacket(t.packet());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value("xmp:Rating"), "4");
    EXPECT_FALSE(MetadataTree::fromPacket("<not xmp"));
}

TEST(ImageIO, DestinationInAFolderWithoutWriteAccessIsRefused)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes everywhere";
    const std::string dir = tempDir() + "/readonly";
    mkdir(dir.c_str(), 0555);
    std::string error;
    EXPECT_FALSE(ImageDestination::createWithFile(dir + "/out.jpg", kTypeJPEG, 1, &error));
    EXPECT_FALSE(error.empty());
}

TEST(ImageIO, DestinationWritesAtomically)
{
    const std::string path = tempDir() + "/dest.png";
    auto d = ImageDestination::createWithFile(path, kTypePNG);
    ASSERT_TRUE(d);
    d->addImage(testimages::pattern(10, 10), Properties());
    ASSERT_TRUE(d->finalize()) << d->lastError();
    auto s = ImageSource::createWithFile(path);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->createImage());
}

// A new file gets what the umask leaves of 0666, as any file the process creates; a file written
// over keeps the mode its owner gave it (a private file stays private).
TEST(ImageIO, WrittenFilesTakeTheUmaskOrKeepTheModeTheyHad)
{
    struct ModeCase {
        mode_t umask;
        int existing;   // mode of a file already there, or -1 for none
        mode_t expected;
    } cases[] = {{027, -1, 0640}, {022, -1, 0644}, {077, -1, 0600}, {002, -1, 0664}, {022, 0600, 0600}, {077, 0664, 0664}};
    int n = 0;
    for (const ModeCase& c : cases) {
        const std::string path = tempDir() + "/mode" + std::to_string(n++) + ".bin";
        if (c.existing >= 0) {
            ASSERT_TRUE(writeFileAtomically(path, {1, 2, 3}));
            ASSERT_EQ(::chmod(path.c_str(), mode_t(c.existing)), 0);
        }
        const mode_t before = ::umask(c.umask);
        const bool written = writeFileAtomically(path, {4, 5, 6});
        ::umask(before);
        ASSERT_TRUE(written);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected) << "umask " << std::oct << c.umask << " existing " << c.existing;
    }
}

} // namespace

namespace {

TEST(ImageIO, GifFirstFrameAndBmpDecode)
{
    const std::string gif = tempDir() + "/made.gif";
    ASSERT_EQ(testimages::run({"convert", "-size", "40x20", "gradient:red-blue", gif}), 0);
    auto g = ImageSource::createWithFile(gif);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->type(), kTypeGIF);
    ImageRef image = g->createImage();
    ASSERT_TRUE(image) << g->lastError();
    EXPECT_EQ(image->width, 40);
    EXPECT_EQ(image->height, 20);
    EXPECT_GT(image->pixels[0], 200); // red at the top

    std::vector<uint8_t> bmp = encodeImage(testimages::pattern(33, 17), kTypeBMP, Properties(), nullptr);
    auto b = ImageSource::createWithData(bmp);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->type(), kTypeBMP);
    ImageRef back = b->createImage();
    ASSERT_TRUE(back);
    ImageRef src = testimages::pattern(33, 17);
    EXPECT_EQ(back->pixels, src->pixels);
}

} // namespace

// A file is read whole into memory that is not cleared first: the source made from it holds
// exactly the file's bytes and decodes as the source made from the same bytes in memory does;
// what cannot be read whole gives no source and says why.
TEST(ImageIO, FileSourceHoldsTheFilesBytes)
{
    const testimages::ScratchFolder scratch("lmv_imageio_file");
    ASSERT_FALSE(scratch.path().empty());
    const std::string& dir = scratch.path();
    const std::vector<uint8_t> jpeg = encodeImage(testimages::pattern(97, 61), kTypeJPEG, {}, nullptr);
    const std::vector<uint8_t> png = encodeImage(testimages::pattern(33, 20, 16), kTypePNG, {}, nullptr);
    const std::vector<uint8_t> cmyk = testimages::cmykJpeg(40, 24);
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(png.empty());
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
        const char* type;
    } cases[] = {{"p.jpg", jpeg, kTypeJPEG}, {"p.png", png, kTypePNG}, {"c.jpg", cmyk, kTypeJPEG}};
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(testimages::writeFile(path, c.bytes)) << c.name;
        std::string error;
        auto fromFile = ImageSource::createWithFile(path, &error);
        ASSERT_TRUE(fromFile) << c.name << ": " << error;
        EXPECT_EQ(fromFile->type(), c.type) << c.name;
        ASSERT_EQ(fromFile->byteCount(), c.bytes.size()) << c.name;
        EXPECT_EQ(0, std::memcmp(fromFile->bytes(), c.bytes.data(), c.bytes.size())) << c.name;
        const Properties container = fromFile->containerProperties();
        ASSERT_TRUE(container.find(kPropFileSize)) << c.name;
        EXPECT_EQ(container.find(kPropFileSize)->toInt(), int64_t(c.bytes.size())) << c.name;
        auto fromMemory = ImageSource::createWithData(c.bytes);
        ASSERT_TRUE(fromMemory) << c.name;
        ImageRef a = fromFile->createImage(), b = fromMemory->createImage();
        ASSERT_TRUE(a && b) << c.name;
        EXPECT_EQ(a->width, b->width) << c.name;
        EXPECT_EQ(a->height, b->height) << c.name;
        EXPECT_TRUE(a->pixels == b->pixels) << c.name;
    }

    ASSERT_TRUE(testimages::writeFile(dir + "/empty.jpg", {}));
    ASSERT_TRUE(testimages::writeFile(dir + "/text.jpg", std::vector<uint8_t>(100, 'x')));
    ASSERT_EQ(mkfifo((dir + "/pipe.jpg").c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* error;
    } refused[] = {{dir + "/missing.jpg", "cannot open"},
                   {dir, "cannot read"}, // a folder opens but is no file to read
                   {dir + "/pipe.jpg", "cannot read"}, // refused at once: nothing ever writes to it
                   {dir + "/empty.jpg", "unrecognised"},
                   {dir + "/text.jpg", "unrecognised"}};
    for (const auto& r : refused) {
        std::string error;
        EXPECT_FALSE(ImageSource::createWithFile(r.path, &error)) << r.path;
        EXPECT_NE(error.find(r.error), std::string::npos) << r.path << ": " << error;
    }
    for (const Case& c : cases)
        std::remove((dir + "/" + c.name).c_str());
    std::remove((dir + "/empty.jpg").c_str());
    std::remove((dir + "/text.jpg").c_str());
    std::remove((dir + "/pipe.jpg").c_str());
    rmdir(dir.c_str());
}

// The bytes left where the encoder wrote them are those of encodeImage, for each format, and are
// written to a file as they are.
TEST(ImageIO, EncodedInPlaceGivesTheBytesOfEncodeImage)
{
    const testimages::ScratchFolder scratch("lmv_imageio_inplace");
    ASSERT_FALSE(scratch.path().empty());
    const std::string& dir = scratch.path();
    const Properties props = richProperties();
    // Noise at quality 1 spills the JPEG encoder's first block; the smooth pattern does not.
    auto noisy = std::make_shared<Image>();
    noisy->width = 400;
    noisy->height = 300;
    noisy->bitsPerComponent = 8;
    noisy->samplesPerPixel = 3;
    noisy->bytesPerRow = 1200;
    noisy->space = ColorSpace::sRGB();
    noisy->pixels.resize(1200 * 300);
    uint32_t seed = 12345;
    for (uint8_t& b : noisy->pixels) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    Properties best = props;
    best.set(kDestQuality, PropertyValue(1.0));
    const struct {
        ImageRef image;
        const char* type;
        Properties props;
    } cases[] = {{testimages::pattern(120, 80), kTypeJPEG, props},
                 {noisy, kTypeJPEG, best},
                 {testimages::pattern(60, 40, 16), kTypePNG, props},
                 {testimages::pattern(60, 40), kTypeTIFF, props},
                 {testimages::pattern(30, 20), kTypeBMP, {}}};
    int k = 0;
    for (const auto& c : cases) {
        const std::string where = std::string(c.type) + " #" + std::to_string(k++);
        std::string e1, e2;
        const std::vector<uint8_t> expected = encodeImage(c.image, c.type, c.props, nullptr, &e1);
        ASSERT_FALSE(expected.empty()) << where << ": " << e1;
        if (c.image == noisy) {
            EXPECT_GT(expected.size(), noisy->pixels.size() / 8 * 2) << "the noise must spill the first block";
        }
        EncodedBytes bytes = encodeImageInPlace(c.image, nullptr, c.type, c.props, nullptr, &e2);
        ASSERT_EQ(bytes.size(), expected.size()) << where << ": " << e2;
        EXPECT_EQ(0, std::memcmp(bytes.data(), expected.data(), expected.size())) << where;
        const std::string path = dir + "/out";
        ASSERT_TRUE(writeFileAtomically(path, bytes.data(), bytes.size(), &e2)) << where << ": " << e2;
        EXPECT_TRUE(testimages::readFile(path) == expected) << where;
        EXPECT_TRUE(bytes.takeVector() == expected) << where;
        EXPECT_TRUE(bytes.empty()) << where;
        std::remove(path.c_str());
    }
    EXPECT_TRUE(encodeImageInPlace(nullptr, nullptr, kTypeJPEG, {}, nullptr).empty());
    rmdir(dir.c_str());
}

// The images of a file that stand on their own, from its bytes and from the file itself: pages
// and frames (of a GIF or an animated PNG) count, a page's reduced-resolution copy and a HEIF
// thumbnail do not, a TIFF-based camera file is one photograph, and a file that cannot be read
// answers one.
TEST(ImageIO, ImageCountIsThePagesAndFramesOfTheirOwn)
{
    const std::vector<uint8_t> coffee =
        testimages::readFile(std::string(LUMIVO_TESTDATA_DIR) + "/photos/coffee.jpg");
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t images;
    } cases[] = {
        {"photo.jpg", coffee, 1},
        {"one.tif", testimages::tiffOfPages(1), 1},
        {"three.tif", testimages::tiffOfPages(3), 3},
        {"with-thumbnail.tif", testimages::tiffOfPages(3, true), 1},
        {"three-pages-named.nef", testimages::tiffOfPages(3), 1},
        {"still.gif", testimages::gifOfImages(1), 1},
        {"moving.gif", testimages::gifOfImages(3), 3},
        {"cut.gif", testimages::gifOfImages(3, true), 2},
        {"still.png", testimages::animatedPng(1), 1},
        {"moving.png", testimages::animatedPng(3), 3},
        {"moving-behind-a-still.png", testimages::animatedPng(2, false), 3},
        {"with-thumbnail.heic", testimages::heicOfImages(1, true), 1},
        {"burst.heic", testimages::heicOfImages(2, false), 2},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        const std::string path = tempDir() + "/" + c.name;
        ASSERT_TRUE(testimages::writeFile(path, c.bytes)) << c.name;
        const auto source = ImageSource::createWithData(c.bytes, c.name);
        ASSERT_TRUE(source) << c.name;
        EXPECT_EQ(source->count(), c.images) << c.name;
        EXPECT_EQ(imageCountOfFile(path), c.images) << c.name;
        // Only the first image is decoded, whatever the count.
        EXPECT_TRUE(source->createImage(0)) << c.name;
    }
    EXPECT_EQ(imageCountOfFile(tempDir() + "/no-such-file.tif"), 1u);
    EXPECT_EQ(imageCountOfFile(tempDir()), 1u);
}

// A palette or CIELab TIFF is read through libtiff's RGBA reader, whose fourth byte is 255 where
// the file has no alpha sample: the image is opaque, as the file is, and keeps its colours (a
// palette's exactly; Lab as libtiff's own conversion gives it, which parts from lcms2's most in
// saturated greens).
TEST(ImageIO, TiffsReadAsRgbaWithoutAnAlphaSampleAreOpaque)
{
    const ImageRef source = testimages::pattern(64, 48);
    ASSERT_TRUE(source);
    // The palette's colour of a sample: the nearest of 6, 7 and 6 levels, its 16-bit map entry's
    // high byte.
    const int steps[3] = {6, 7, 6};
    auto paletteColour = [&](int v, int ch) {
        const int level = (v * (steps[ch] - 1) + 127) / 255;
        return (level * 65535 / (steps[ch] - 1)) >> 8;
    };
    for (const auto layout : {testimages::ColourMapLayout::Palette, testimages::ColourMapLayout::Lab}) {
        const bool palette = layout == testimages::ColourMapLayout::Palette;
        const char* name = palette ? "palette" : "lab";
        const std::vector<uint8_t> bytes =
            testimages::tiffWithoutAlphaSample(source->pixels.data(), source->width, source->height, layout);
        ASSERT_FALSE(bytes.empty()) << name;
        const auto s = ImageSource::createWithData(bytes, std::string(name) + ".tif");
        ASSERT_TRUE(s) << name;
        const ImageRef image = s->createImage(0);
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(image->model, ColorModel::RGB) << name;
        EXPECT_FALSE(alphaInfoHasAlpha(image->alpha)) << name;
        ASSERT_EQ(image->width, source->width) << name;
        ASSERT_EQ(image->height, source->height) << name;
        ASSERT_EQ(image->bitsPerComponent, 8) << name;
        double sum = 0;
        int largest = 0;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const int got = image->pixels[size_t(y) * image->bytesPerRow + size_t(x) * image->samplesPerPixel + ch];
                    const int v = source->pixels[(size_t(y) * source->width + x) * 3 + ch];
                    const int difference = std::abs(got - (palette ? paletteColour(v, ch) : v));
                    sum += difference;
                    largest = std::max(largest, difference);
                }
        if (palette)
            EXPECT_EQ(largest, 0) << name;
        else
            EXPECT_LE(sum / (3.0 * image->width * image->height), 16.0) << name;
    }
}
