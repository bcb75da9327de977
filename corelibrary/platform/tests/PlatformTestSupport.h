#pragma once
// What the platform tests share: the correction layers they apply, real photographs written in
// the formats under test, decoding of outputs and the colour difference of two images.

#include "parameters/LMVParams.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace platformtest {

// The default layer with the group switches its own corrections need turned on: what a built-in
// preset made from the default layer corrects with.
LMVParams defaultCorrection();
// A photograph of the test set as an 8-bit RGB image.
QImage photo(const QString& name);
// Writes `image` as JPEG with EXIF (orientation, camera, ISO), IPTC and XMP metadata.
bool writeJpegWithMetadata(const QImage& image, const QString& path, int orientation = 1);
// Runs a program; its exit code, or -1 when it cannot start. Output goes to `out`.
int run(const QString& program, const QStringList& args, QString* out = nullptr);
// exiftool's value of one tag, or empty.
QString exifTag(const QString& path, const QString& tag);
// Mean CIE76 colour difference of two sRGB images of one size (Lab, D65).
double meanDeltaE(const QImage& a, const QImage& b);

} // namespace platformtest
