// The load's preview, and the analysis reduction beside it, made from each batch of rows as the
// JPEG decoder hands it over (converted into sRGB where the decoding converts): the bytes of
// decoding the whole file and then reducing it, for untagged and tagged photographs, sizes whose
// grids nest and sizes whose grids do not, and every orientation of the loaded preview.
#include "PlatformTestSupport.h"

#include "../../imageio/tests/TestImages.h"
#include "imageio/ImageIO.h"
#include "imageio/ImageSource.h"
#include "platform/BitmapScaling.h"
#include "platform/BitmapUtils.h"
#include "platform/ILMVPlatform.h"
#include "platform/QLMVPlatform.h"
#include "testsupport/TestPhotos.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace platformtest;

namespace {

// Given alike to the reduction under test, the reference reduction and the job's load. The byte
// comparisons mean something only while they share this value.
const int kPreview = 2400;

struct Profile {
    const char* name;
    std::vector<uint8_t> icc; // empty: untagged
};

// The order and the names matter: the loaded preview test picks untagged, adobe and p3 by index 0,
// 1 and 2, and the reduction test selects untagged and adobe by name for its large sizes.
std::vector<Profile> profiles()
{
    return {{"untagged", {}},
            {"adobe", lumivo::testsupport::adobeRGBProfile()},
            {"p3", lumivo::testsupport::displayP3Profile()},
            {"srgb", lumivo::testsupport::tabulatedSRGBProfile()}};
}

std::vector<uint8_t> tagged(const std::vector<uint8_t>& jpeg, const Profile& p)
{
    return p.icc.empty() ? jpeg : lumivo::testsupport::withIccProfile(jpeg, p.icc);
}

// The rows as the decoder hands them over, checked for order and kept as they were at that time.
class RecordingRows final : public imageio::DecodedRows {
public:
    // Starting again discards the rows kept so far but still counts in begun, so a decoder that
    // restarts is caught by the check that begun is 1.
    void begin(const imageio::Image& image, const imageio::ColorSpaceRef& space) override
    {
        ++begun;
        beganSpace = space;
        // The length of a row without padding, at one byte per sample. rows() divides by it, so
        // begin() has to come first.
        rowBytes = size_t(image.width) * size_t(image.samplesPerPixel);
        seen.clear();
    }
    void rows(const imageio::Image& image, int first, int count) override
    {
        // The next expected row is derived from the bytes already kept: at 301 pixels of 3 samples
        // a row is 903 bytes, so after 16 rows `seen` holds 14448 bytes and `first` must be 16. A
        // gap, a repeat or an empty batch clears inOrder for good.
        inOrder = inOrder && first == int(seen.size() / rowBytes) && count > 0;
        // The bytes are copied now and not looked up later, so a row the decoder still changes
        // after handing it over shows up as a difference from the finished image.
        for (int y = first; y < first + count; ++y)
            seen.insert(seen.end(), image.pixels.data() + size_t(y) * image.bytesPerRow,
                        image.pixels.data() + size_t(y) * image.bytesPerRow + rowBytes);
    }
    int begun = 0;
    imageio::ColorSpaceRef beganSpace;
    size_t rowBytes = 0;
    std::vector<uint8_t> seen;
    bool inOrder = true;
};

// Gives the same unpadded layout as RecordingRows::seen, so the two can be compared directly, as
// can two images whose bytesPerRow differ.
std::vector<uint8_t> packedRows(const imageio::Image& image)
{
    const size_t rowBytes = size_t(image.width) * size_t(image.samplesPerPixel);
    std::vector<uint8_t> out;
    for (int y = 0; y < image.height; ++y)
        out.insert(out.end(), image.pixels.data() + size_t(y) * image.bytesPerRow,
                   image.pixels.data() + size_t(y) * image.bytesPerRow + rowBytes);
    return out;
}

// Every row is handed over once, in order, already holding its final bytes: converted into sRGB for
// a tagged photograph, as decoded for an untagged one. Files whose rows are not final as decoded
// (inverted CMYK) and files of other formats are not handed over; neither is the rest of a cut file.
TEST(PreviewWhileDecoding, DecoderHandsOverEachFinalRowOnceInOrder)
{
    // Neither 301 nor 203 is a multiple of 8, so the last JPEG blocks in both directions are only
    // partly used and the final batch of rows is covered too.
    const std::vector<uint8_t> plain = lumivo::testsupport::tiledPhotoJpeg("motorcycle.jpg", 301, 203, 90);
    for (const Profile& p : profiles()) {
        for (const bool convert : {true, false}) {
            SCOPED_TRACE(std::string(p.name) + (convert ? " into sRGB" : " as it is"));
            const std::vector<uint8_t> bytes = tagged(plain, p);
            // A null target asks for no conversion: the rows then arrive in the file's own space.
            const imageio::ColorSpaceRef target = convert ? imageio::ColorSpace::sRGB() : nullptr;
            auto source = imageio::ImageSource::createWithData(bytes, "in.jpg");
            ASSERT_TRUE(source);
            RecordingRows rows;
            imageio::ColorSpaceRef fileSpace;
            const imageio::ImageRef image = imageio::createImageIn(*source, target, fileSpace, rows);
            ASSERT_TRUE(image);
            // A second source over the same bytes decodes without a reader and serves as the
            // reference, so any influence of handing rows over would show.
            auto again = imageio::ImageSource::createWithData(bytes, "in.jpg");
            imageio::ColorSpaceRef expectedFileSpace;
            const imageio::ImageRef expected =
                convert ? again->createImageIn(target, expectedFileSpace) : again->createImage(0);
            ASSERT_TRUE(expected);
            EXPECT_EQ(rows.begun, 1);
            EXPECT_TRUE(rows.inOrder);
            // Comparing the whole vectors also proves that no row is missing: both must hold 301 *
            // 203 * 3 = 183309 bytes.
            EXPECT_TRUE(rows.seen == packedRows(*image));
            EXPECT_TRUE(packedRows(*image) == packedRows(*expected)) << "the reader changes nothing";
            ASSERT_TRUE(rows.beganSpace && image->space);
            EXPECT_TRUE(rows.beganSpace->equals(*image->space)) << "the space the rows are handed over in";
            ASSERT_TRUE(fileSpace);
            // With conversion the reference reports the file's space separately; without it the
            // decoded image is still in that space, so its own is used.
            EXPECT_TRUE(fileSpace->equals(*(convert ? expectedFileSpace : expected->space)));
        }
    }
    struct Other {
        const char* name;
        std::vector<uint8_t> bytes;
        bool decodes;
    };
    // The first half of the file is enough for a source to be created, but its decoding has to
    // fail with an error text.
    const std::vector<uint8_t> cut(plain.begin(), plain.begin() + std::ptrdiff_t(plain.size() / 2));
    const Other others[] = {{"cmyk", testimages::cmykJpeg(64, 48), true},
                            {"png", [] {
                                 const imageio::ImageRef im = testimages::pattern(40, 30);
                                 return imageio::encodeImage(im, imageio::kTypePNG, imageio::Properties(), nullptr);
                             }(), true},
                            {"cut", cut, false}};
    for (const Other& o : others) {
        SCOPED_TRACE(o.name);
        ASSERT_FALSE(o.bytes.empty());
        auto source = imageio::ImageSource::createWithData(o.bytes);
        ASSERT_TRUE(source);
        RecordingRows rows;
        imageio::ColorSpaceRef fileSpace;
        std::string error;
        const imageio::ImageRef image =
            imageio::createImageIn(*source, imageio::ColorSpace::sRGB(), fileSpace, rows, &error);
        EXPECT_EQ(bool(image), o.decodes);
        EXPECT_EQ(error.empty(), o.decodes) << error;
        // A file that decodes here must not even reach begin(). For the cut file the comparison is
        // strict, so it also fails if begin() never ran: rowBytes would be 0 and both sides equal.
        if (o.decodes)
            EXPECT_EQ(rows.begun, 0);
        else
            EXPECT_LT(rows.seen.size(), rows.rowBytes * 203) << "a cut file stops handing rows over";
    }
}

// The reduction made while decoding against decoding (into sRGB, as the load does) and then
// reducing, with the analysis reduction beside it: the road's ratios both ways, sizes just off them,
// a size whose preview is a copy, odd and small sizes, grids that do not nest, a tall narrow file.
TEST(PreviewWhileDecoding, ReductionWhileDecodingGivesTheBytesOfDecodingThenReducing)
{
    struct Size { int w, h; };
    const Size sizes[] = {{3000, 2000}, {2000, 3000}, {2999, 1999}, {3001, 2000}, {2400, 1600},
                          {1201, 801},  {37, 23},     {17, 3000},   {2600, 1733}};
    for (const Size& s : sizes) {
        const std::vector<uint8_t> plain = lumivo::testsupport::tiledPhotoJpeg("motorcycle.jpg", s.w, s.h, 90);
        // Keeps the running time down: 2600x1733 has 4505800 pixels and counts as large, 2400x1600
        // has 3840000 and does not. Large sizes run with two profiles and with the analysis
        // reduction only, two combinations instead of eight. The product is formed in 64 bits.
        const bool large = int64_t(s.w) * s.h > 4000000;
        for (const Profile& p : profiles()) {
            // The std::string on the right makes this compare the text; two plain char pointers
            // would compare addresses.
            if (large && p.name != std::string("untagged") && p.name != std::string("adobe"))
                continue;
            // With 0 no analysis reduction is asked for, and both analysis bitmaps are expected to
            // stay alike in their empty state.
            for (const int smaller : {BitmapUtils::kAnalysisSize, 0}) {
                if (large && smaller == 0)
                    continue;
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " " + p.name + " analysis " +
                             std::to_string(smaller));
                const std::vector<uint8_t> bytes = tagged(plain, p);
                auto source = imageio::ImageSource::createWithData(bytes, "in.jpg");
                ASSERT_TRUE(source);
                // A fresh object for each file, because it gathers the rows of one decoding. The
                // colour space is the one rows must arrive in to be reduced.
                bitmapscaling::DecodingReduction whileDecoding(kPreview, smaller, imageio::ColorSpace::sRGB());
                imageio::ColorSpaceRef fileSpace;
                const imageio::ImageRef image =
                    imageio::createImageIn(*source, imageio::ColorSpace::sRGB(), fileSpace, whileDecoding);
                ASSERT_TRUE(image);
                // Checked before take(), so that a reduction that never ran is reported as such
                // and not as a mass of differing pixels.
                ASSERT_TRUE(whileDecoding.complete());
                imageio::Bitmap analysis;
                const imageio::Bitmap preview = whileDecoding.take(analysis);

                auto again = imageio::ImageSource::createWithData(bytes, "in.jpg");
                imageio::ColorSpaceRef againSpace;
                const imageio::ImageRef decoded = again->createImageIn(imageio::ColorSpace::sRGB(), againSpace);
                ASSERT_TRUE(decoded);
                // Makes sure the reference was reduced from sRGB pixels as well; otherwise
                // matching bytes would say nothing about the conversion.
                ASSERT_TRUE(decoded->space->equals(*imageio::ColorSpace::sRGB()));
                imageio::Bitmap expectedAnalysis;
                // The longer overload fills the analysis bitmap in the same call as the preview,
                // as take() does for the reduction made while decoding.
                const imageio::Bitmap expected =
                    smaller > 0 ? bitmapscaling::downscaleAreaRGBA8(bitmapscaling::viewOf(*decoded), kPreview, smaller,
                                                                    expectedAnalysis)
                                : bitmapscaling::downscaleAreaRGBA8(bitmapscaling::viewOf(*decoded), kPreview);
                EXPECT_EQ(preview.width, expected.width);
                EXPECT_EQ(preview.height, expected.height);
                // The pixel buffers are compared whole, including any row padding, so the row
                // lengths have to agree first.
                EXPECT_EQ(preview.bytesPerRow, expected.bytesPerRow);
                EXPECT_TRUE(preview.pixels == expected.pixels);
                EXPECT_EQ(analysis.width, expectedAnalysis.width);
                EXPECT_EQ(analysis.height, expectedAnalysis.height);
                EXPECT_EQ(analysis.samplesPerPixel, expectedAnalysis.samplesPerPixel);
                EXPECT_TRUE(analysis.pixels == expectedAnalysis.pixels);
                if (smaller > 0) {
                    // An analysis bitmap is made exactly when its grid nests in the preview's.
                    // Where it does not nest, the bitmap stays empty on both sides, and this line
                    // keeps that from passing unnoticed for a size that should have one.
                    EXPECT_EQ(analysis.width > 0, bitmapscaling::areaGridsNest(s.w, s.h, kPreview, smaller));
                }
            }
        }
    }
}

// Rows the caller does not take as sRGB are not reduced: a tagged photograph decoded without its
// conversion, and files the decoder does not hand over or that are not RGB.
TEST(PreviewWhileDecoding, NoReductionOfRowsInAnotherSpaceOrLayout)
{
    const std::vector<uint8_t> plain = lumivo::testsupport::tiledPhotoJpeg("motorcycle.jpg", 300, 200, 90);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool convert, reduced;
    };
    // What counts is the space and layout of the rows, not whether a conversion took place: the
    // sRGB-tagged and untagged files are reduced as they are, while grey and CMYK files are not
    // reduced even when sRGB is requested.
    const Case cases[] = {
        {"adobe as it is", lumivo::testsupport::withIccProfile(plain, lumivo::testsupport::adobeRGBProfile()), false,
         false},
        {"adobe into sRGB", lumivo::testsupport::withIccProfile(plain, lumivo::testsupport::adobeRGBProfile()), true,
         true},
        {"srgb as it is", lumivo::testsupport::withIccProfile(plain, lumivo::testsupport::tabulatedSRGBProfile()),
         false, true},
        {"untagged as it is", plain, false, true},
        {"grey", testimages::grayJpeg(300, 200), true, false},
        {"cmyk", testimages::cmykJpeg(300, 200), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = imageio::ImageSource::createWithData(c.bytes, "in.jpg");
        ASSERT_TRUE(source);
        bitmapscaling::DecodingReduction whileDecoding(kPreview, BitmapUtils::kAnalysisSize,
                                                       imageio::ColorSpace::sRGB());
        imageio::ColorSpaceRef fileSpace;
        // Decoding itself must succeed in every case; a reader that declines the rows must not
        // cost the caller the image.
        ASSERT_TRUE(imageio::createImageIn(*source, c.convert ? imageio::ColorSpace::sRGB() : nullptr, fileSpace,
                                           whileDecoding));
        EXPECT_EQ(whileDecoding.complete(), c.reduced);
        imageio::Bitmap analysis;
        // Called even when nothing was reduced: take() must then give a preview without pixels, so
        // a caller can tell it apart from a real one.
        const imageio::Bitmap preview = whileDecoding.take(analysis);
        EXPECT_EQ(preview.pixels.empty(), !c.reduced);
    }
}

// The object from LmvPlatformCreate is handed back through Release() and not deleted. unique_ptr
// does not call this for a null pointer.
struct PlatformDeleter {
    void operator()(ILMVPlatform* p) const { p->Release(); }
};

// A job platform's loaded preview, in every orientation, untagged and tagged, for a size whose
// analysis nests in the preview and one whose does not: the bytes of decoding the file (into
// sRGB), reducing it and then turning the reduction upright.
TEST(PreviewWhileDecoding, LoadedPreviewIsTheTurnedReductionOfTheDecodedFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage base = photo(QStringLiteral("coffee.jpg"));
    // Must outlive `cases`, which refers to these profiles by reference and does not copy them.
    const std::vector<Profile> all = profiles();
    struct Case { int w, h; const Profile& profile; std::vector<int> orientations; };
    // Orientations 5 to 8 exchange width and height, so they also test the dimensions of the
    // turned preview. The full set of eight runs once, and the other combinations take a selection
    // to limit the time.
    const Case cases[] = {{3000, 2000, all[0], {1, 2, 3, 4, 5, 6, 7, 8}},
                          {3000, 2000, all[1], {1, 6, 8}},
                          {2601, 1733, all[0], {1, 3, 5}},
                          {2601, 1733, all[2], {1, 7}}};
    for (const Case& c : cases) {
        // scaled() ignores the aspect ratio by default, so the picture gets exactly the size of
        // the case.
        const QImage picture = base.scaled(c.w, c.h);
        const Profile& p = c.profile;
        {
            for (const int orientation : c.orientations) {
                const std::string where = std::to_string(c.w) + "x" + std::to_string(c.h) + " " + p.name +
                                          " orientation " + std::to_string(orientation);
                SCOPED_TRACE(where);
                const QString in = dir.filePath(QStringLiteral("in-%1.jpg").arg(orientation));
                ASSERT_TRUE(writeJpegWithMetadata(picture, in, orientation));
                // The profile is inserted into the finished JPEG, and the result replaces the file
                // below, so the job and the reference decoding work from identical bytes.
                const std::vector<uint8_t> bytes = tagged(lumivo::testsupport::readFileBytes(in.toStdString()), p);
                ASSERT_FALSE(bytes.empty());
                {
                    // The inner scope closes the file, which writes out buffered data before the
                    // job opens the same path.
                    QFile f(in);
                    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                    ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())),
                              qint64(bytes.size()));
                }
                // A new platform for each orientation, so nothing from the previous load can reach
                // this one. It lives to the end of the iteration, past the last use of the pixels
                // in `loaded`.
                std::unique_ptr<ILMVPlatform, PlatformDeleter> job(
                    LmvPlatformCreate("Lumivo Fleetrun v5", QLMVPlatform::defaultLibraryFolder().toUtf8().constData(),
                                      "", "", false, 2));
                ASSERT_EQ(job->LoadImageFromPath(in.toUtf8().constData(), nullptr, kPreview, nullptr, nullptr, nullptr,
                                                 nullptr),
                          0);
                LMVImageTransfer loaded{};
                ASSERT_EQ(job->GetImage(&loaded, true, false), 0);
                ASSERT_NE(loaded.data[0], nullptr);

                auto source = imageio::ImageSource::createWithData(bytes, "in.jpg");
                imageio::ColorSpaceRef fileSpace;
                const imageio::ImageRef decoded = source->createImageIn(imageio::ColorSpace::sRGB(), fileSpace);
                ASSERT_TRUE(decoded);
                imageio::BitmapRef expected = std::make_shared<imageio::Bitmap>(
                    bitmapscaling::downscaleAreaRGBA8(bitmapscaling::viewOf(*decoded), kPreview));
                // Turns `expected` itself, after the reduction and not before: reducing an already
                // turned image could round differently and would not be the order this test pins
                // down.
                BitmapUtils::bitmapExifCompensated(expected, orientation, false);
                ASSERT_EQ(loaded.width, expected->width);
                ASSERT_EQ(loaded.height, expected->height);
                ASSERT_EQ(loaded.bytesPerPixel, 4);
                int differing = 0;
                // Compares width * 4 bytes of each row and leaves out the padding, since the two
                // strides may differ. Counting rows gives one failure with a number in place of
                // one for each row.
                for (int y = 0; y < expected->height; ++y)
                    differing += std::memcmp(loaded.data[0] + size_t(y) * size_t(loaded.stride), expected->row(y),
                                             size_t(expected->width) * 4) != 0;
                EXPECT_EQ(differing, 0) << "rows that differ";
            }
        }
    }
}

} // namespace
