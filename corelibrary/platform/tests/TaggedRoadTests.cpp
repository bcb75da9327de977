// The worker's road keeps a tagged photograph's decoded pixels as its working bitmap, converted
// into sRGB where they lie, and converts the corrected bitmap back into the photograph's space
// where it lies. Neither may change a pixel of the output: the road writes what a save that decodes
// the file itself (and converts into new bitmaps) writes, for every kind of file it takes.
#include "PlatformTestSupport.h"

#include "../../imageio/tests/TestImages.h"
#include "document/QLMVParams.h"
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"
#include "platform/BitmapUtils.h"
#include "platform/QLMVPlatform.h"
#include "testsupport/TestPhotos.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace platformtest;

namespace {

// Turns one photograph into JPEG, PNG and TIFF inputs, with and without colour profiles, puts each
// through complete save jobs and compares the decoded outputs rather than the files. The first
// test sets the worker's road, runJob, against a direct processImageFromPath call on a fresh
// platform. The second keeps to the direct call and flips conversion switches between runs. Both
// reduce an output to one string through pixelsOf, so a change of size, depth, samples or space
// shows up as surely as a changed pixel. The switches outlive a single save, so they are set
// before each one and put back when the test ends.
const int kWidth = 320, kHeight = 214;

// The test photograph reduced to kWidth x kHeight, as 8-bit RGB rows.
std::vector<uint8_t> photoRows()
{
    const QImage p = photo(QStringLiteral("coffee.jpg"))
                         .scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> rows(size_t(kWidth) * kHeight * 3);
    // QImage pads its scan lines to a multiple of four bytes while these rows are packed, so they
    // are copied one at a time. At 320 pixels a line is 960 bytes and has no padding, but at 321
    // it would be 963 bytes in a line of 964.
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(rows.data() + size_t(y) * kWidth * 3, p.constScanLine(y), size_t(kWidth) * 3);
    return rows;
}

// Builds a one-channel ICC profile with a D50 white point and a 2.2 gamma curve, for tagging the
// greyscale JPEG.
std::vector<uint8_t> greyProfile()
{
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsUInt32Number size = 0;
    // With no buffer the call only reports the size needed; the second call then fills a vector of
    // that size.
    cmsSaveProfileToMem(grey, nullptr, &size);
    std::vector<uint8_t> icc(size);
    cmsSaveProfileToMem(grey, icc.data(), &size);
    cmsCloseProfile(grey);
    cmsFreeToneCurve(gamma);
    return icc;
}

// Encodes packed rows held in memory. The row stride follows from the format: 320 pixels of three
// 16-bit samples take 1920 bytes. The result is empty when no image can be made from the rows,
// which the test asserts against before it writes the input file.
std::vector<uint8_t> encoded(const std::vector<uint8_t>& rows, int bits, int samples, imageio::AlphaInfo alpha,
                             const imageio::ColorSpaceRef& space, const std::string& type)
{
    imageio::ImageRef image = imageio::createImage(rows.data(), kWidth, kHeight, bits, samples,
                                                   size_t(kWidth) * samples * (bits / 8), imageio::ColorModel::RGB,
                                                   alpha, space);
    imageio::Properties props;
    props.set(imageio::kPropDepth, imageio::PropertyValue(bits));
    return image ? imageio::encodeImage(image, type, props, nullptr) : std::vector<uint8_t>();
}

// The file's first image as decoded, described and with its sample bytes.
std::string pixelsOf(const QString& path)
{
    std::unique_ptr<imageio::ImageSource> source = imageio::ImageSource::createWithFile(path.toStdString());
    imageio::ImageRef image = source ? source->createImage(0) : nullptr;
    // An unreadable file gives an empty string, so callers must check for that before they
    // compare: two failed decodes would otherwise count as equal.
    if (!image)
        return std::string();
    // The description ends in a newline, which the second test searches for to find where the
    // samples begin.
    std::string out = std::to_string(image->width) + "x" + std::to_string(image->height) + " " +
                      std::to_string(image->bitsPerComponent) + "b " + std::to_string(image->samplesPerPixel) +
                      "s " + (image->space ? image->space->name() : std::string("no space")) + "\n";
    // Just the sample bytes of each row are appended. Any padding up to bytesPerRow is left out,
    // since its contents are no part of the picture and could make equal images differ.
    const size_t rowBytes = size_t(image->width) * image->samplesPerPixel * (image->bitsPerComponent / 8);
    for (int y = 0; y < image->height; ++y)
        out.append(reinterpret_cast<const char*>(image->pixels.data()) + size_t(y) * image->bytesPerRow, rowBytes);
    return out;
}

TEST(TaggedRoad, TheLoadedRoadWritesThePixelsOfASaveThatDecodesItself)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<uint8_t> rgb = photoRows();
    // A QImage built over outside memory does not own it, so copy() gives the picture pixels of
    // its own.
    const QImage picture = QImage(rgb.data(), kWidth, kHeight, kWidth * 3, QImage::Format_RGB888).copy();
    const QString plainPath = dir.filePath(QStringLiteral("plain-source.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(picture, plainPath));
    const std::vector<uint8_t> plain = lumivo::testsupport::readFileBytes(plainPath.toStdString());

    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4), rgb16(size_t(kWidth) * kHeight * 6);
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
        for (int c = 0; c < 3; ++c) {
            rgba[i * 4 + size_t(c)] = rgb[i * 3 + size_t(c)];
            // Multiplying by 257 spreads 8 bits over 16, and the added term varies the low byte,
            // so a road that drops to 8 bits on the way would show. For a sample of 100 in pixel
            // 3, channel 1, the value is 25700 + 22 = 25722.
            const uint16_t v = uint16_t(rgb[i * 3 + size_t(c)] * 257 + (i * 7 + size_t(c)) % 200);
            std::memcpy(&rgb16[i * 6 + size_t(c) * 2], &v, 2);
        }
        // Mixes clear, half-covered and opaque pixels. The test for 7 comes first, so pixel 21,
        // which 3 also divides, is clear; pixel 3 gets 128 and pixel 1 gets 255.
        rgba[i * 4 + 3] = uint8_t(i % 7 == 0 ? 0 : i % 3 == 0 ? 128 : 255);
    }
    const imageio::ColorSpaceRef adobe = imageio::ColorSpace::fromICC(lumivo::testsupport::adobeRGBProfile());
    const imageio::ColorSpaceRef p3 = imageio::ColorSpace::fromICC(lumivo::testsupport::displayP3Profile());
    ASSERT_TRUE(adobe && p3);

    struct Case {
        const char* name;
        const char* suffix; // of the input; the output has the same
        std::vector<uint8_t> bytes;
    };
    // The JPEG cases have a profile put into finished file bytes, so the tagged colour ones share
    // their compressed picture with the untagged one. The PNG and TIFF cases get their space from
    // the encoder instead.
    const Case cases[] = {
        {"untagged", "jpg", plain},
        {"adobe", "jpg", lumivo::testsupport::withIccProfile(plain, lumivo::testsupport::adobeRGBProfile())},
        {"p3", "jpg", lumivo::testsupport::withIccProfile(plain, lumivo::testsupport::displayP3Profile())},
        {"grey", "jpg", lumivo::testsupport::withIccProfile(testimages::grayJpeg(kWidth, kHeight), greyProfile())},
        {"alpha", "png", encoded(rgba, 8, 4, imageio::AlphaInfo::Last, nullptr, imageio::kTypePNG)},
        {"tagged-png", "png", encoded(rgb, 8, 3, imageio::AlphaInfo::None, p3, imageio::kTypePNG)},
        {"tiff16", "tif", encoded(rgb16, 16, 3, imageio::AlphaInfo::None, adobe, imageio::kTypeTIFF)},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        const QString in = dir.filePath(QStringLiteral("%1.%2").arg(QLatin1String(c.name), QLatin1String(c.suffix)));
        ASSERT_TRUE(testimages::writeFile(in.toStdString(), c.bytes));
        for (const int colourSpace : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + " colour space " + std::to_string(colourSpace));
            QString outs[2];
            int status[2];
            // Index 0 holds the save that decodes the file itself and index 1 the loaded road.
            // Each pass has its own JobSetup and output name, so neither can pick up the other's
            // settings or file.
            for (int loaded = 0; loaded < 2; ++loaded) {
                JobSetup job;
                job.save.iColorSpace = colourSpace;
                outs[loaded] = dir.filePath(QStringLiteral("%1-%2-%3.%4")
                                                .arg(QLatin1String(c.name))
                                                .arg(colourSpace)
                                                .arg(loaded)
                                                .arg(QLatin1String(c.suffix)));
                if (loaded) {
                    status[loaded] = runJob(in, outs[loaded], job); // the worker's road
                    continue;
                }
                // The same job on a platform that has loaded nothing decodes the file itself.
                QLMVParams params(4);
                params.params[0] = job.layer;
                LMVDetector detector;
                std::memset(&detector, 0, sizeof detector);
                QLMVPlatform platform(QLMVPlatform::NoPrecalc);
                status[loaded] = platform.processImageFromPath(in, outs[loaded], &params, true, &job.save, &job.crop,
                                                               false, QStringLiteral("Lumivo Fleetrun"), nullptr, 1, 1,
                                                               nullptr, nullptr, {}, &detector);
            }
            // The roads must also agree on failure. When either reports one there is no pair of
            // outputs to compare, and the loop goes on to the next setting.
            EXPECT_EQ(status[1], status[0]);
            if (status[0] != 0 || status[1] != 0)
                continue;
            const std::string reference = pixelsOf(outs[0]);
            ASSERT_FALSE(reference.empty());
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a
            // mismatch, and an 8-bit RGB output here has 205,440 sample bytes.
            EXPECT_TRUE(pixelsOf(outs[1]) == reference) << "the loaded road's pixels differ";
        }
    }
}

// A save that decodes a tagged JPEG itself converts its pixels into sRGB in their own rows, three
// samples a pixel, where it drew them into a new RGBA bitmap before: the same output pixels while
// the conversion back is exact. Where that may lie within a level (the default, as the output is
// encoded), they stay within the encoder's spread of it.
TEST(TaggedRoad, ASaveThatDecodesItselfWritesThePixelsOfTheDrawnBitmap)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A megapixel or more, so that the conversion back may take its within-a-level forms.
    const QImage picture = photo(QStringLiteral("coffee.jpg"))
                               .scaled(1280, 856, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB888);
    const QString plainPath = dir.filePath(QStringLiteral("plain-source.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(picture, plainPath));
    const std::vector<uint8_t> plain = lumivo::testsupport::readFileBytes(plainPath.toStdString());
    struct Case {
        const char* name;
        std::vector<uint8_t> icc;
    };
    const Case cases[] = {{"adobe", lumivo::testsupport::adobeRGBProfile()},
                          {"p3", lumivo::testsupport::displayP3Profile()}};
    // Puts the three switches back to true from a destructor, because a failing ASSERT returns
    // from the test at once. Without it, later tests in the same process would run with whatever
    // the last pass had set.
    struct Defaults {
        ~Defaults()
        {
            BitmapUtils::setSaveConvertsInOwnRows(true);
            imageio::detail::setPackedTableEnabled(true);
            imageio::detail::setMatrixShaperEnabled(true);
        }
    } defaults;
    for (const Case& c : cases) {
        const QString in = dir.filePath(QStringLiteral("%1.jpg").arg(QLatin1String(c.name)));
        ASSERT_TRUE(testimages::writeFile(in.toStdString(), lumivo::testsupport::withIccProfile(plain, c.icc)));
        for (const bool exactBack : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (exactBack ? " exact conversion back" : " within a level"));
            // The packed table and the matrix shaper are switched together: both off for the exact
            // conversion back, both on for the forms that may differ within a level.
            imageio::detail::setPackedTableEnabled(!exactBack);
            imageio::detail::setMatrixShaperEnabled(!exactBack);
            std::string pixels[2];
            // Pass 0 draws into a new bitmap and pass 1 converts in the photograph's own rows; the
            // conversion back is the same for both, so a difference comes from the first step.
            for (int ownRows = 0; ownRows < 2; ++ownRows) {
                BitmapUtils::setSaveConvertsInOwnRows(ownRows == 1);
                JobSetup job;
                job.save.iColorSpace = 3; // the output keeps the photograph's space
                QLMVParams params(4);
                params.params[0] = job.layer;
                LMVDetector detector;
                std::memset(&detector, 0, sizeof detector);
                QLMVPlatform platform(QLMVPlatform::NoPrecalc);
                // The name carries both switches, so the four saves of a profile stay apart:
                // "adobe-1-0.jpg" is own rows with the conversion within a level.
                const QString out = dir.filePath(
                    QStringLiteral("%1-%2-%3.jpg").arg(QLatin1String(c.name)).arg(ownRows).arg(exactBack));
                ASSERT_EQ(platform.processImageFromPath(in, out, &params, true, &job.save, &job.crop, false,
                                                        QStringLiteral("Lumivo Fleetrun"), nullptr, 1, 1, nullptr,
                                                        nullptr, {}, &detector),
                          0);
                pixels[ownRows] = pixelsOf(out);
                ASSERT_FALSE(pixels[ownRows].empty());
            }
            // The loop below indexes both strings by the length of the first, so unequal lengths
            // have to stop the test here.
            ASSERT_EQ(pixels[0].size(), pixels[1].size());
            if (exactBack) {
                EXPECT_TRUE(pixels[0] == pixels[1]) << "the pixels converted in their own rows differ";
                continue;
            }
            int largest = 0;
            double sum = 0;
            for (size_t i = pixels[0].find('\n') + 1; i < pixels[0].size(); ++i) {
                // The casts to uint8_t matter where char is signed: bytes 255 and 1 would
                // otherwise be read as -1 and 1 and differ by 2 instead of 254.
                const int d = std::abs(int(uint8_t(pixels[0][i])) - int(uint8_t(pixels[1][i])));
                largest = std::max(largest, d);
                sum += d;
            }
            // Identical pixels would mean the forms within a level never ran, and the two limits
            // below would then pass without testing them.
            EXPECT_GT(largest, 0) << "the conversion back took the exact road";
            EXPECT_LT(sum / double(pixels[0].size()), 0.5);
            // One sample may move much further than the average, since JPEG rounds coefficients
            // per block and a one-level change before encoding can tip one of them over a rounding
            // step.
            EXPECT_LE(largest, 16);
        }
    }
}

} // namespace
