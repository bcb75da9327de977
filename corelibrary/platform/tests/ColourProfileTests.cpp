// The worker's save honours the profile a photograph carries: the pixels are read in that space,
// written as sRGB for colour space 0, and written in the photograph's own space, with its profile,
// for colour space 3 ("keep the original space").
#include "PlatformTestSupport.h"

#include "document/QLMVParams.h"
#include "imageio/ImageIO.h"
#include "platform/QLMVPlatform.h"
#include "testsupport/TestPhotos.h"
#include "../../imageio/tests/TestImages.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <map>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace platformtest;

namespace {

// A saturated orange-red that lies inside sRGB, Adobe RGB and Display P3 alike, so that it
// survives the way into sRGB and back into the source's space.
const std::array<int, 3> kPatch = {200, 70, 40};
const int kPatchSide = 64; // whole JPEG blocks, so the coded colour stays flat

// The mean colour of the middle of the patch in the top left corner, as stored (no conversion).
std::array<double, 3> patchColour(const imageio::Image& image)
{
    std::array<double, 3> sum{};
    int n = 0;
    const int bytes = image.bitsPerComponent / 8;
    for (int y = 16; y < 48; ++y)
        for (int x = 16; x < 48; ++x) {
            const uint8_t* p = image.pixels.data() + size_t(y) * image.bytesPerRow + size_t(x) * image.samplesPerPixel * bytes;
            for (int c = 0; c < 3; ++c)
                sum[size_t(c)] += bytes == 1 ? p[c] : p[2 * c + 1]; // high byte of a 16-bit sample
            ++n;
        }
    for (double& v : sum)
        v /= n;
    return sum;
}

// The patch colour in `icc`'s space converted into sRGB by lcms2 (relative colorimetric, as the
// image I/O layer converts).
std::array<double, 3> referenceInSRGB(const std::vector<uint8_t>& icc)
{
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_16, to, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsUInt16Number in[3], out[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c)
        in[c] = cmsUInt16Number(kPatch[size_t(c)] * 257);
    if (t)
        cmsDoTransform(t, in, out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return {out[0] / 257.0, out[1] / 257.0, out[2] / 257.0};
}

struct Decoded {
    imageio::ImageRef image;
    std::string profileName; // the embedded profile's description, empty without one
    std::vector<uint8_t> icc;
};

Decoded decodeStored(const QString& path)
{
    Decoded d;
    std::unique_ptr<imageio::ImageSource> source = imageio::ImageSource::createWithFile(path.toStdString());
    if (!source)
        return d;
    d.image = source->createImage(0);
    if (d.image && d.image->space) {
        d.profileName = d.image->space->name();
        d.icc = d.image->space->iccData();
    }
    return d;
}

// The worker's save of `in` into `out` in colour space mode `colourSpace` with the correction
// skipped, so that the colours are those of the conversions alone; 0 on success.
int saveUncorrected(const QString& in, const QString& out, int colourSpace)
{
    JobSetup job;
    job.save.iColorSpace = colourSpace;
    QLMVParams params(4);
    params.params[0] = job.layer;
    params.params[0].bSkip = true;
    LMVDetector detector;
    std::memset(&detector, 0, sizeof detector);
    QLMVPlatform platform(QLMVPlatform::SingleThreaded);
    return platform.processImageFromPath(in, out, &params, true, &job.save, &job.crop, false,
                                         QStringLiteral("Lumivo Fleetrun"), nullptr, 1, 1, nullptr, nullptr, {},
                                         &detector);
}

TEST(ColourProfiles, TheSaveReadsTheEmbeddedProfileAndWritesTheChosenSpace)
{
    QTemporaryDir dir;
    QImage picture = photo(QStringLiteral("coffee.jpg")).convertToFormat(QImage::Format_RGB888);
    {
        QPainter painter(&picture);
        painter.fillRect(0, 0, kPatchSide, kPatchSide, QColor(kPatch[0], kPatch[1], kPatch[2]));
    }
    const QString plain = dir.filePath(QStringLiteral("plain.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(picture, plain));
    const std::vector<uint8_t> plainBytes = lumivo::testsupport::readFileBytes(plain.toStdString());
    const Decoded source = decodeStored(plain);
    ASSERT_TRUE(source.image);
    const std::array<double, 3> stored = patchColour(*source.image);

    struct Case {
        const char* name;
        std::vector<uint8_t> icc; // empty: written without a profile
        bool converts;            // the colours differ from sRGB's
    };
    const Case cases[] = {{"adobe", lumivo::testsupport::adobeRGBProfile(), true},
                          {"p3", lumivo::testsupport::displayP3Profile(), true},
                          {"srgb", lumivo::testsupport::tabulatedSRGBProfile(), false},
                          {"untagged", {}, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = plainBytes;
        if (!c.icc.empty()) {
            bytes = lumivo::testsupport::withIccProfile(plainBytes, c.icc);
        } else {
            // Untagged: the profile segment the encoder wrote for sRGB is swapped for a stand-in,
            // which lands first after SOI, and that segment is cut out.
            bytes = lumivo::testsupport::withIccProfile(plainBytes, std::vector<uint8_t>(200, 0));
            ASSERT_FALSE(bytes.empty());
            const size_t segment = 2 + ((size_t(bytes[4]) << 8) | bytes[5]);
            bytes.erase(bytes.begin() + 2, bytes.begin() + long(2 + segment));
        }
        ASSERT_FALSE(bytes.empty());
        const QString in = dir.filePath(QStringLiteral("%1.jpg").arg(QLatin1String(c.name)));
        {
            QFile f(in);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        }
        const Decoded input = decodeStored(in);
        ASSERT_TRUE(input.image);
        if (c.icc.empty())
            EXPECT_TRUE(input.icc.empty() || input.image->space->equals(*imageio::ColorSpace::sRGB()));
        else
            EXPECT_TRUE(input.icc == c.icc) << c.name << ": the input reads as " << input.profileName;
        const std::array<double, 3> inSRGB = c.icc.empty() ? std::array<double, 3>{double(kPatch[0]), double(kPatch[1]), double(kPatch[2])}
                                                           : referenceInSRGB(c.icc);

        for (int i = 0; i < 2; ++i) {
            const int colourSpace = i == 0 ? 0 : 3;
            SCOPED_TRACE(std::string(c.name) + " colour space " + std::to_string(colourSpace));
            const QString out = dir.filePath(QStringLiteral("%1-%2.jpg").arg(QLatin1String(c.name)).arg(colourSpace));
            ASSERT_EQ(saveUncorrected(in, out, colourSpace), 0);
            const Decoded output = decodeStored(out);
            ASSERT_TRUE(output.image);
            ASSERT_TRUE(output.image->space);
            const std::array<double, 3> written = patchColour(*output.image);
            if (colourSpace == 0 || !c.converts) {
                EXPECT_TRUE(output.image->space->equals(*imageio::ColorSpace::sRGB())) << output.profileName;
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(written[size_t(k)], inSRGB[size_t(k)], 3.0) << "channel " << k;
            } else {
                // The source's own profile, and the pixels in its space: the patch as it was stored.
                EXPECT_TRUE(output.icc == c.icc) << "written as " << output.profileName;
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(written[size_t(k)], stored[size_t(k)], 3.0) << "channel " << k;
            }
        }
    }
    // The same coded pixels give other colours once they are read in another space.
    for (const char* name : {"adobe", "p3"}) {
        const Decoded converted = decodeStored(dir.filePath(QStringLiteral("%1-0.jpg").arg(QLatin1String(name))));
        const Decoded untagged = decodeStored(dir.filePath(QStringLiteral("untagged-0.jpg")));
        ASSERT_TRUE(converted.image && untagged.image);
        const std::array<double, 3> a = patchColour(*converted.image), b = patchColour(*untagged.image);
        EXPECT_GT(std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]), 15.0) << name;
    }
}

// Telephones write wide-gamut HEIC photographs with their colour named by code points (an nclx
// box: Display P3 primaries, the sRGB curve) instead of an embedded profile. Such a photograph is
// read in that space, as the same photograph with a Display P3 profile is, not as sRGB.
TEST(ColourProfiles, AHeicNamingDisplayP3ByCodePointsIsReadAsDisplayP3)
{
    QTemporaryDir dir;
    QImage picture = photo(QStringLiteral("coffee.jpg")).convertToFormat(QImage::Format_RGB888);
    {
        QPainter painter(&picture);
        painter.fillRect(0, 0, kPatchSide, kPatchSide, QColor(kPatch[0], kPatch[1], kPatch[2]));
    }
    std::vector<uint8_t> rgb(size_t(picture.width()) * picture.height() * 3);
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(rgb.data() + size_t(y) * picture.width() * 3, picture.constScanLine(y), size_t(picture.width()) * 3);
    const std::vector<uint8_t> displayP3 = lumivo::testsupport::displayP3Profile();
    const struct {
        const char* name;
        int primaries;
        std::vector<uint8_t> icc;
    } inputs[] = {{"codepoints", 12, {}}, {"profile", 1, displayP3}, {"srgb", 1, {}}};
    std::map<std::string, std::array<double, 3>> written;
    std::map<std::string, std::string> names;
    for (const auto& input : inputs)
        for (int colourSpace : {0, 3}) {
            SCOPED_TRACE(std::string(input.name) + " colour space " + std::to_string(colourSpace));
            const QString in = dir.filePath(QStringLiteral("%1.heic").arg(QLatin1String(input.name)));
            const std::vector<uint8_t> heic =
                testimages::heicWithColourBoxes(rgb.data(), picture.width(), picture.height(), input.primaries, 13, input.icc);
            ASSERT_TRUE(testimages::writeFile(in.toStdString(), heic));
            const QString out = dir.filePath(QStringLiteral("%1-%2.jpg").arg(QLatin1String(input.name)).arg(colourSpace));
            ASSERT_EQ(saveUncorrected(in, out, colourSpace), 0);
            const Decoded output = decodeStored(out);
            ASSERT_TRUE(output.image && output.image->space);
            const std::string key = std::string(input.name) + std::to_string(colourSpace);
            written[key] = patchColour(*output.image);
            names[key] = output.profileName;
        }
    const std::array<double, 3> p3InSRGB = referenceInSRGB(displayP3);
    for (int colourSpace : {0, 3}) {
        SCOPED_TRACE("colour space " + std::to_string(colourSpace));
        const std::string cs = std::to_string(colourSpace);
        const std::array<double, 3>& a = written["codepoints" + cs];
        const std::array<double, 3>& b = written["profile" + cs];
        EXPECT_EQ(names["codepoints" + cs], names["profile" + cs]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(a[size_t(k)], b[size_t(k)], 1.0) << "channel " << k;
    }
    // Written as sRGB, the patch has the colours Display P3 gives it, not those sRGB would.
    const std::array<double, 3>& p3 = written["codepoints0"];
    const std::array<double, 3>& srgb = written["srgb0"];
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(p3[size_t(k)], p3InSRGB[size_t(k)], 4.0) << "channel " << k;
    EXPECT_GT(std::fabs(p3[0] - srgb[0]) + std::fabs(p3[1] - srgb[1]) + std::fabs(p3[2] - srgb[2]), 15.0);
}

} // namespace
