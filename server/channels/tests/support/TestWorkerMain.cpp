// A worker program for the channel tests. It speaks the worker's side of the local socket exactly
// as the correction worker does (registration with its token, Idle, one assignment at a time,
// Busy, Processing, the final status, Idle) and writes real images: the input is decoded, its
// pixels brightened and the result encoded into the assigned output, so an output is a real image
// that differs from its input. A file that cannot be decoded fails with the decoder's error.
//
// For tests only: LUMIVO_TEST_WORKER_TOKEN replaces the token it registers with, and
// LUMIVO_TEST_WORKER_DELAY_MS holds each job that long before its output is written, and
// LUMIVO_TEST_WORKER_CRASH=1 makes it die of SIGSEGV as soon as it has taken a job, as a worker
// that crashes on a file does, and LUMIVO_TEST_WORKER_HOLD_AFTER_WRITE=1 makes it wait for its end
// once an output is written, without reporting it.

#include "imageio/ImageIO.h"
#include "messages/ClientRegistrationMessage.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"
#include "messages/WorkerStatusMessage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace {

void send(QLocalSocket& socket, const ZunMessage& message)
{
    message.write(&socket);
    socket.waitForBytesWritten(30000);
}

// Decodes, brightens and encodes; empty `error` on success.
QString correct(const QString& input, const QString& output, int quality)
{
    std::string error;
    auto source = imageio::ImageSource::createWithFile(QFile::encodeName(input).toStdString(), &error);
    if (!source)
        return QString::fromStdString(error.empty() ? std::string("cannot read the image") : error);
    imageio::ImageRef image = source->createImage();
    if (!image)
        return QString::fromStdString(source->lastError());
    std::vector<uint8_t> pixels = image->pixels;
    if (image->bitsPerComponent == 8) {
        for (uint8_t& v : pixels)
            v = uint8_t(std::min(255, v + (255 - v) / 8));
    }
    imageio::ImageRef corrected = imageio::createImage(pixels.data(), image->width, image->height, image->bitsPerComponent,
                                                       image->samplesPerPixel, image->bytesPerRow, image->model, image->alpha,
                                                       image->space);
    const QString suffix = QFileInfo(output).suffix().toLower();
    const char* type = suffix == QLatin1String("png") ? imageio::kTypePNG
        : (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff")) ? imageio::kTypeTIFF
                                                                               : imageio::kTypeJPEG;
    imageio::Properties properties;
    properties.set(imageio::kDestQuality, double(quality > 0 ? quality : 90) / 100.0);
    const std::vector<uint8_t> bytes = imageio::encodeImage(corrected, type, properties, nullptr, &error);
    if (bytes.empty())
        return QString::fromStdString(error);
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write ") + output;
    file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return QString();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption token(QStringLiteral("token"), QStringLiteral("Token identifier"), QStringLiteral("token"));
    const QCommandLineOption socketName(QStringLiteral("socket"), QStringLiteral("Socket identifier"), QStringLiteral("socket"));
    const QCommandLineOption cleaner(QStringLiteral("cleaner"), QStringLiteral("cleaner"), QStringLiteral("cleaner"));
    const QCommandLineOption sd(QStringLiteral("sd"), QStringLiteral("sd"), QStringLiteral("sd"));
    const QCommandLineOption dynamic(QStringLiteral("dynamic"), QStringLiteral("dynamic"), QStringLiteral("dynamic"));
    const QCommandLineOption aus(QStringLiteral("ausEndpoint"), QStringLiteral("ausEndpoint"), QStringLiteral("ausEndpoint"));
    parser.addOptions({token, socketName, cleaner, sd, dynamic, aus});
    parser.process(app);
    if (parser.value(token).isEmpty() || parser.value(socketName).isEmpty())
        return 1;
    const QString sentToken = qEnvironmentVariableIsSet("LUMIVO_TEST_WORKER_TOKEN")
        ? qEnvironmentVariable("LUMIVO_TEST_WORKER_TOKEN")
        : parser.value(token);
    const int delayMs = qEnvironmentVariableIntValue("LUMIVO_TEST_WORKER_DELAY_MS");
    const bool crashOnJob = qEnvironmentVariableIntValue("LUMIVO_TEST_WORKER_CRASH") == 1;
    const bool holdAfterWrite = qEnvironmentVariableIntValue("LUMIVO_TEST_WORKER_HOLD_AFTER_WRITE") == 1;

    QLocalSocket socket;
    QDataStream stream(&socket);
    QObject::connect(&socket, &QLocalSocket::disconnected, &app, [] { QCoreApplication::exit(1); });
    QObject::connect(&socket, &QLocalSocket::errorOccurred, &app, [] { QCoreApplication::exit(1); });
    QObject::connect(&socket, &QLocalSocket::readyRead, &app, [&] {
        while (std::unique_ptr<ZunMessage> message{ZunMessage::fromDataStream(stream)}) {
            if (message->type() != ZunMessage::Type::JobAssignment)
                continue;
            const auto& job = static_cast<const JobAssignmentMessage&>(*message);
            send(socket, WorkerStatusMessage(WorkerStatusMessage::Status::Busy));
            JobStatusMessage started(job.jobId(), JobStatusMessage::Status::Processing);
            started.setLogMessage(QStringLiteral("test worker: correcting '%1'").arg(job.inputFile()));
            send(socket, started);
            if (crashOnJob) {
                std::signal(SIGSEGV, SIG_DFL);
                std::raise(SIGSEGV);
                std::abort();
            }
            if (delayMs > 0)
                QThread::msleep(static_cast<unsigned long>(delayMs));
            const QString error = correct(job.inputFile(), job.outputFile(), job.jpegQuality());
            while (holdAfterWrite)
                ::pause();
            JobStatusMessage done(job.jobId(), error.isEmpty() ? JobStatusMessage::Status::Succeeded : JobStatusMessage::Status::Failed);
            done.setErrorString(error);
            done.setAppliedPresetName(job.presetName());
            send(socket, done);
            send(socket, WorkerStatusMessage(WorkerStatusMessage::Status::Idle));
        }
    });
    socket.connectToServer(parser.value(socketName), QIODevice::ReadWrite);
    QTimer::singleShot(0, &app, [&] {
        ClientRegistrationMessage registration;
        registration.setToken(sentToken);
        registration.write(&socket);
        WorkerStatusMessage(WorkerStatusMessage::Status::Idle).write(&socket);
        socket.waitForBytesWritten(30000);
    });
    return app.exec();
}
