/*
 * Prepares inputs for the platform tests and measures what comes out. A job takes a correction
 * layer through a QLMVPlatform, which loads the input and then writes the output; the output is
 * read back as pixels or as single metadata tags. Tags come from an external program started
 * through the general process helper, and pixels are compared in Lab. Log capturing keeps its text
 * and the earlier message handler at file scope, shared by every LogCapture, so keep one alive at
 * a time.
 */
#include "PlatformTestSupport.h"

#include "document/DefaultParams.h"
#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "platform/BitmapUtils.h"
#include "platform/QLMVPlatform.h"
#include "imageio/ImageIO.h"
#include "parameters/ParamUtils.h"
#include "testsupport/TestPhotos.h"

#include <QProcess>

#include <cmath>
#include <memory>
#include <cstring>

namespace platformtest {

LMVParams defaultCorrection()
{
    LMVParams p;
    lmv::defaults::initializeDefaultParams(&p);
    // The defaults must be in p first, because groupIsOn reads them to decide each switch. The
    // final else takes Skintone, so a name added to this list needs its own branch or it would
    // overwrite bGroupSkintone.
    for (const char* group : {"Tone", "Color", "Details", "Face", "Eyes", "Skin", "Makeup", "Looks", "Preprocess",
                              "QuickCorrect", "Skintone"}) {
        const bool on = groupIsOn(group, &p);
        const std::string g = group;
        if (g == "Tone") p.bGroupTone = on;
        else if (g == "Color") p.bGroupColor = on;
        else if (g == "Details") p.bGroupDetails = on;
        else if (g == "Face") p.bGroupFace = on;
        else if (g == "Eyes") p.bGroupEyes = on;
        else if (g == "Skin") p.bGroupSkin = on;
        else if (g == "Makeup") p.bGroupMakeup = on;
        else if (g == "Looks") p.bGroupLooks = on;
        else if (g == "Preprocess") p.bGroupPreprocess = on;
        else if (g == "QuickCorrect") p.bGroupQuickCorrect = on;
        else p.bGroupSkintone = on;
    }
    return p;
}

int runJob(const QString& in, const QString& out, JobSetup& setup, int* loadStatus)
{
    QLMVParams params(4);
    params.params[0] = setup.layer;
    LMVDetector detector;
    std::memset(&detector, 0, sizeof detector);
    std::unique_ptr<QLMVPlatform> platform;
    // An empty folder selects the constructor without paths; otherwise the library folder is given
    // along with the environment's work and looks folders.
    if (setup.libraryFolder.isEmpty())
        platform.reset(new QLMVPlatform(QLMVPlatform::NoPrecalc));
    else
        platform.reset(new QLMVPlatform(QStringLiteral("Lumivo Fleetrun v5"), setup.libraryFolder,
                                        Environment::workDirectory(), Environment::looksLocation(),
                                        QLMVPlatform::NoPrecalc));
    // A failed load does not end the job: its status goes to loadStatus, and processImageFromPath
    // still runs and supplies the return value. Tests that care about the load must pass
    // loadStatus.
    const int load = platform->loadImageFromFile(in, nullptr, 2400, nullptr, nullptr, nullptr);
    if (loadStatus)
        *loadStatus = load;
    return platform->processImageFromPath(in, out, &params, true, &setup.save, &setup.crop, setup.fixOrientation,
                                          QStringLiteral("Lumivo Fleetrun"), nullptr, 1, 1, nullptr, nullptr, {},
                                          &detector);
}

namespace {
// Qt takes a plain function as message handler, which cannot carry an object, so the text has to
// live outside LogCapture.
QString g_log;
QtMessageHandler g_previous = nullptr;
void capture(QtMsgType, const QMessageLogContext&, const QString& message) { g_log += message + QLatin1Char('\n'); }
} // namespace

LogCapture::LogCapture()
{
    // Cleared before the handler is installed, so the text starts with the first message of this
    // capture.
    g_log.clear();
    g_previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture() { qInstallMessageHandler(g_previous); }

QString LogCapture::text() const { return g_log; }

QImage photo(const QString& name)
{
    const lumivo::testsupport::DecodedImage d = lumivo::testsupport::loadPhoto(name.toStdString());
    QImage image(d.width, d.height, QImage::Format_RGB888);
    // Copied row by row because QImage pads scan lines to a multiple of four bytes while the
    // decoded pixels are packed: a width of 301 gives 903 bytes of pixels in a scan line of 904.
    for (int y = 0; y < d.height; ++y)
        std::memcpy(image.scanLine(y), d.pixels.data() + size_t(y) * size_t(d.width) * 3, size_t(d.width) * 3);
    return image;
}

QImage decode(const QString& path)
{
    imageio::BitmapRef b = BitmapUtils::sRGBA8imageFromFileName(path, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr);
    // The null image makes meanDeltaE return 1e9, so an undecodable output cannot pass as a close
    // match.
    if (!b)
        return QImage();
    // This QImage borrows the pixels of b. The conversion to another format below makes a copy of
    // its own, which is what may outlive b.
    QImage rgba(b->pixels.data(), b->width, b->height, int(b->bytesPerRow), QImage::Format_RGBA8888_Premultiplied);
    return rgba.convertToFormat(QImage::Format_RGB888);
}

bool writeJpegWithMetadata(const QImage& source, const QString& path, int orientation)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> px(size_t(rgb.width()) * rgb.height() * 3);
    // Drops the padding of QImage's scan lines, since createImage is told that a row is exactly
    // width * 3 bytes.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(px.data() + size_t(y) * rgb.width() * 3, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    imageio::ImageRef image = imageio::createImage(px.data(), rgb.width(), rgb.height(), 8, 3, size_t(rgb.width()) * 3,
                                                   imageio::ColorModel::RGB, imageio::AlphaInfo::None,
                                                   imageio::ColorSpace::sRGB());
    imageio::Properties props;
    // The pixels are stored as given and never turned; the orientation is recorded here and again
    // in the TIFF dictionary, and both must carry the same value.
    props.set(imageio::kPropOrientation, imageio::PropertyValue(orientation));
    imageio::Properties tiff;
    tiff.set("Make", imageio::PropertyValue("Lumivo"));
    tiff.set("Model", imageio::PropertyValue("Testcam 1"));
    tiff.set("Orientation", imageio::PropertyValue(orientation));
    props.set(imageio::kPropTIFFDictionary, imageio::PropertyValue(tiff));
    imageio::Properties exif;
    // An array of one entry, because this tag, like the IPTC keywords below, may hold several
    // values.
    exif.set("ISOSpeedRatings", imageio::PropertyValue(imageio::PropertyArray{imageio::PropertyValue(200)}));
    exif.set("FNumber", imageio::PropertyValue(4.0));
    exif.set("DateTimeOriginal", imageio::PropertyValue("2021:06:01 12:00:00"));
    props.set(imageio::kPropExifDictionary, imageio::PropertyValue(exif));
    imageio::Properties iptc;
    iptc.set("Keywords", imageio::PropertyValue(imageio::PropertyArray{imageio::PropertyValue("harbour")}));
    iptc.set("City", imageio::PropertyValue("Aberdeen"));
    props.set(imageio::kPropIPTCDictionary, imageio::PropertyValue(iptc));
    props.set(imageio::kDestQuality, imageio::PropertyValue(0.92));
    std::unique_ptr<imageio::MetadataTree> xmp = imageio::MetadataTree::fromPacket(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:creator><rdf:Seq><rdf:li>Jo Tester</rdf:li></rdf:Seq></dc:creator>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>");
    const std::vector<uint8_t> bytes = imageio::encodeImage(image, imageio::kTypeJPEG, props, xmp.get());
    // An empty encoding counts as failure and leaves the path untouched.
    return !bytes.empty() && imageio::writeFileAtomically(path.toStdString(), bytes);
}

int run(const QString& program, const QStringList& args, QString* out)
{
    QProcess p;
    // Error output is merged into what `out` receives, so a program's warnings appear among its
    // results.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Waits up to 10 seconds for the start and 60 for the end. On this return `out` is left as it
    // was, whereas a crash further down returns -1 with `out` already filled.
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000))
        return -1;
    if (out)
        *out = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString exifTag(const QString& path, const QString& tag)
{
    QString out;
    // -s3 prints the bare value and -n keeps it numeric, so orientation 6 reads "6" and not a
    // description. A failed run gives the same empty string as a tag without a value.
    if (run(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-n"), QStringLiteral("-") + tag, path},
            &out) != 0)
        return QString();
    return out.trimmed();
}

namespace {
void toLab(const QRgb c, double lab[3])
{
    // Undoes the sRGB transfer curve. Channel values up to 10 take the linear part (10 / 255 is
    // about 0.039), and 11 and above take the power part.
    auto lin = [](double v) {
        v /= 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const double r = lin(qRed(c)), g = lin(qGreen(c)), b = lin(qBlue(c));
    // X and Z are divided by the D65 white point and Y already has white at 1, so white comes out
    // near L 100, a 0, b 0, and black at L 0.
    const double X = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double Z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    lab[0] = 116.0 * f(Y) - 16.0;
    lab[1] = 500.0 * (f(X) - f(Y));
    lab[2] = 200.0 * (f(Y) - f(Z));
}
} // namespace

double meanDeltaE(const QImage& a, const QImage& b)
{
    // Far above any real colour difference, so a comparison against a limit fails. The null check
    // also keeps the division by the pixel count from being by zero.
    if (a.size() != b.size() || a.isNull())
        return 1e9;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            double la[3], lb[3];
            toLab(a.pixel(x, y), la);
            toLab(b.pixel(x, y), lb);
            sum += std::sqrt((la[0] - lb[0]) * (la[0] - lb[0]) + (la[1] - lb[1]) * (la[1] - lb[1]) +
                             (la[2] - lb[2]) * (la[2] - lb[2]));
        }
    return sum / (double(a.width()) * a.height());
}

} // namespace platformtest
