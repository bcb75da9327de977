// The PDF branch of a job: unpack the JPEG images of a PDF into temporary files for the server to
// correct, and pack the corrected files back into a copy of the PDF.

#include "ImageCorrectionWorker.h"

#include "JpegComponentCheck.h"

#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"

#include <LMVPDFImage.h>
#include <LMVPDFImageIterator.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryFile>
#include <QtDebug>

#include <algorithm>

namespace {

std::unique_ptr<JobStatusMessage> failed(const JobAssignmentMessage& job, const QString& error)
{
    auto message = std::make_unique<JobStatusMessage>(job.jobId(), JobStatusMessage::Status::Failed);
    message->setErrorString(error);
    return message;
}

// The closing "-" keeps object 1 from matching the images of objects 12 or 100.
QString matchingKey(int objectNumber)
{
    return QStringLiteral("/LmV-DUV-%1-").arg(objectNumber);
}

void removeFiles(const QStringList& paths)
{
    for (const QString& path : paths)
        QFile::remove(path);
}

// Writes one image's stored bytes (a complete JPEG stream) unchanged into a new temporary file;
// the file's path, or an empty text when it could not be written whole (nothing is left behind).
QString writeUnpackedImage(const LMVPDFImage& image)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/LmV-DUV-%1-XXXXXX.jpg").arg(image.objectNumber()));
    // The server corrects the file after this job; the cleaner takes what it leaves behind.
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    const QString path = file.fileName();
    const qint64 length = image.compressedLength();
    bool ok = length > 0 && image.compressedBuffer()
              && file.write(reinterpret_cast<const char*>(image.compressedBuffer()), length) == length
              && file.flush();
    file.close();
    ok = ok && file.error() == QFileDevice::NoError;
    if (!ok) {
        QFile::remove(path);
        return QString();
    }
    return path;
}

// The PDF keeps the colour space of the image it replaces, so only a JPEG with that image's
// channel count can stand in its place.
bool fitsImage(const QByteArray& corrected, const LMVPDFImage& original)
{
    QByteArray correctedBytes = corrected;
    QBuffer correctedDevice(&correctedBytes);
    correctedDevice.open(QIODevice::ReadOnly);
    const int correctedCount = JpegComponentCheck::componentCount(correctedDevice);

    QByteArray originalBytes = QByteArray::fromRawData(reinterpret_cast<const char*>(original.compressedBuffer()),
                                                       original.compressedLength());
    QBuffer originalDevice(&originalBytes);
    originalDevice.open(QIODevice::ReadOnly);
    const int originalCount = JpegComponentCheck::componentCount(originalDevice);

    return correctedCount != JpegComponentCheck::NoVerdict && correctedCount == originalCount;
}

} // namespace

std::unique_ptr<JobStatusMessage> ImageCorrectionWorker::unpackPdf(JobAssignmentMessage& job)
{
    const QString input = job.inputFile();
    QStringList files;
    bool writeFailed = false;
    {
        LMVPDFImageIterator iterator;
        // Stop at each image rather than expanding its data.
        iterator.setExpandImageData(false);
        if (iterator.load(input.toUtf8().constData()) == LMVPDFImageIterator::LoadOk) {
            while (LMVPDFImage* image = iterator.nextImage()) {
                const QString path = writeUnpackedImage(*image);
                if (path.isEmpty()) {
                    writeFailed = true;
                    break;
                }
                files.append(path);
            }
        }
    }
    // Every listed file becomes a job of the server: a list with an image missing would put the
    // PDF back together without it, so the unpack fails whole.
    if (writeFailed) {
        removeFiles(files);
        return failed(job, tr("Cannot create intermediate file, check disk space and permissions - Err1319"));
    }
    if (files.isEmpty())
        return failed(job, tr("PDF contains no extractable images: '%1' - Err1327").arg(input));

    auto message = std::make_unique<JobStatusMessage>(job.jobId(), JobStatusMessage::Status::PdfUnpacked);
    message->setUnpackedImages(files);
    return message;
}

std::unique_ptr<JobStatusMessage> ImageCorrectionWorker::repackPdf(JobAssignmentMessage& job)
{
    const QString input = job.inputFile();
    const QStringList packFiles = job.packFiles();
    LMVPDFImageIterator iterator;
    iterator.setExpandImageData(false);
    send(JobStatusMessage(job.jobId(), JobStatusMessage::Status::PdfRepackStarted));

    // A failed repack keeps the corrected files, so that the server's retry can still use them;
    // the cleaner removes them if no retry comes.
    if (iterator.load(input.toUtf8().constData()) != LMVPDFImageIterator::LoadOk)
        return failed(job, tr("Cannot reload PDF for repacking: '%1' - Err1328").arg(input));

    int skipped = 0;
    int used = 0;
    // The library writes a replacement into its image at the following nextImage call, so the
    // loop runs until nextImage has nothing more to give.
    while (LMVPDFImage* image = iterator.nextImage()) {
        const QString key = matchingKey(image->objectNumber());
        const auto match = std::find_if(packFiles.cbegin(), packFiles.cend(),
                                        [&key](const QString& path) { return path.contains(key); });
        if (match == packFiles.cend())
            continue;
        QFile file(*match);
        if (!file.open(QIODevice::ReadOnly)) {
            ++skipped;
            continue;
        }
        const QByteArray data = file.readAll();
        QImage decoded;
        if (!decoded.loadFromData(data)) {
            ++skipped;
            continue;
        }
        if (!fitsImage(data, *image)) {
            qInfo() << "Corrected image does not fit PDF image" << image->objectNumber() << "- keeping the original:"
                    << *match;
            ++skipped;
            continue;
        }
        image->setCompressedBufferPath(match->toUtf8().constData(), decoded.width(), decoded.height());
        ++used;
    }

    if (used == 0)
        return failed(job, tr("Failed to save repacked PDF to '%1': none of the corrected images could be used (%2)"
                              " - Err1329")
                               .arg(job.outputFile(), packFiles.join(QLatin1String(", "))));
    if (iterator.save(job.outputFile().toUtf8().constData()) != LMVPDFImageIterator::SaveOk)
        return failed(job, tr("Failed to save repacked PDF to '%1' - Err1329").arg(job.outputFile()));

    removeFiles(packFiles);
    auto message = std::make_unique<JobStatusMessage>(job.jobId(), JobStatusMessage::Status::Succeeded);
    message->setPdfSkippedImageCount(skipped);
    return message;
}
