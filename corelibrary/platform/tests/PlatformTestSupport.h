#pragma once
// What the platform tests share: the correction layers they apply, real photographs written in
// the formats under test, decoding of outputs and the colour difference of two images.

#include "parameters/LMVParams.h"
#include "platform/PlatformRecords.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace platformtest {

// The default layer with the group switches its own corrections need turned on: what a built-in
// preset made from the default layer corrects with.
LMVParams defaultCorrection();
// One job as the worker runs it: a NoPrecalc wrapper loads the file, then corrects and saves it.
struct JobSetup {
    LMVParams layer = defaultCorrection();
    LMVSaveSettings save = {};
    LMVCropSettings crop = {false, false, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
    QString libraryFolder; // empty: the build's lib/lumivo
    bool fixOrientation = false; // true: the output is written upright with orientation 1
    JobSetup()
    {
        save.fJpegQuality = 0.9f;
        save.depth = 2; // the worker keeps the source's depth
    }
};
int runJob(const QString& in, const QString& out, JobSetup& setup, int* loadStatus = nullptr);

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QString text() const;
};

// A photograph of the test set as an 8-bit RGB image.
QImage photo(const QString& name);
// Any output decoded by the image I/O layer as an 8-bit RGB image in sRGB.
QImage decode(const QString& path);
// Writes `image` as JPEG with EXIF (orientation, camera, ISO), IPTC and XMP metadata.
bool writeJpegWithMetadata(const QImage& image, const QString& path, int orientation = 1);
// Runs a program; its exit code, or -1 when it cannot start. Output goes to `out`.
int run(const QString& program, const QStringList& args, QString* out = nullptr);
// exiftool's value of one tag, or empty.
QString exifTag(const QString& path, const QString& tag);
// Mean CIE76 colour difference of two sRGB images of one size (Lab, D65).
double meanDeltaE(const QImage& a, const QImage& b);

} // namespace platformtest
