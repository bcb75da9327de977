/*
 * Loads an image, takes it out of the platform object as a QImage and runs the glare detector on
 * its pixels. Each step needs the one before, so the first failure returns with its own outcome,
 * and eyeRegions stays 0 unless the detector ran.
 */
#include "cloud/GlassesGlarePreCheck.h"

#include "environment/Environment.h"
#include "faces/GlassesGlare.h"
#include "platform/QLMVPlatform.h"

#include <QDir>
#include <QImage>
#include <QtDebug>

namespace {

// The detectors find faces on a preview of this size; the glare is judged on the full image.
constexpr int PreviewSize = 2400;

} // namespace

GlassesGlareCheck checkGlassesGlare(const QString& path)
{
    GlassesGlareCheck check;
    QLMVPlatform platform(QLMVPlatform::NoPrecalc);
    // Zero means success for both platform calls; any other value ends the check.
    if (platform.loadImageFromFile(QDir::toNativeSeparators(path), nullptr, PreviewSize, nullptr,
                                   Environment::rawLibHandle(), nullptr, {})
        != 0) {
        check.outcome = GlassesGlareCheck::Outcome::LoadFailed;
        return check;
    }
    QImage image;
    if (platform.getImage(image, true, true) != 0 || image.isNull()) {
        check.outcome = GlassesGlareCheck::Outcome::ImageFailed;
        return check;
    }
    // The detector gets a raw pointer into the image together with the row length, since QImage
    // rows may be padded: 5 pixels of 3 bytes normally take 16 bytes, not 15.
    const GGRDetectionResult result =
        detectGGR(image.bits(), image.width(), image.height(), int(image.bytesPerLine()), 0, 0,
                  image.hasAlphaChannel() ? 1 : 0, Environment::aiEngineFDfront(), Environment::aiEngineFDback(),
                  Environment::aiEngineFacemesh(), Environment::aiEngineFaceshape(), Environment::aiEngineGlasses(),
                  Environment::aiEngineLenssegm(), Environment::aiEngineLenses(), nullptr, nullptr, nullptr);
    qDebug() << "GGR detection:" << result.detected;
    qDebug() << "GGR faces:" << result.eyeRegionCount;
    check.outcome = result.detected ? GlassesGlareCheck::Outcome::Detected : GlassesGlareCheck::Outcome::NotDetected;
    check.eyeRegions = result.eyeRegionCount;
    return check;
}
