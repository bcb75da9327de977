/*
 * Prepares the surroundings of a cloud test and records what happens in them. The certificate and
 * the run folder are globals set up once, and useCloudSettings writes the server's host and that
 * certificate where the program's own settings are read. The image helpers supply bytes to send or
 * to return, and scriptSuccessfulJob chains the server's answers so that one leads the client to
 * the next. LogCapture and CountingNetworkManager observe from the side and pass messages and
 * replies on unchanged.
 */
#include "CloudTestSupport.h"

#include "cloud/CloudSettings.h"
#include "imageio/ImageIO.h"
#include "testsupport/TestPhotos.h"

#include <QCoreApplication>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

#include <cstring>

namespace cloudtest {

namespace {

TestCertificate g_certificate;
QString g_runFolder;

// Guards the captured lines and the capture count, since messages can arrive from pool threads as
// well as from the test's own.
QMutex g_logMutex;
QStringList g_lines;
int g_captures = 0;
QtMessageHandler g_previous = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&g_logMutex);
        if (g_captures > 0)
            g_lines << message;
    }
    // Called after the lock is released, so a slow handler does not keep other threads waiting on
    // g_logMutex.
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

// setRunFolder has to come before the first call, because the certificate is made in that folder;
// setting another folder later does not make it anew.
const TestCertificate& trustedCertificate()
{
    // Made on first use: listing the tests and the tests without a server need none.
    if (!g_certificate.valid())
        g_certificate = TestCertificate::make(g_runFolder, QStringLiteral("trusted"));
    return g_certificate;
}
QString runFolder() { return g_runFolder; }
void setRunFolder(const QString& folder) { g_runFolder = folder; }

void useCloudSettings(const QString& host, const QString& caFile, qint64 maxResultBytes)
{
    QSettings store(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    store.setValue(QLatin1String(CloudSettings::MainHostKey), host);
    store.setValue(QLatin1String(CloudSettings::CaCertificatesKey), caFile);
    // Without a limit the key is removed, not stored as 0. This also clears a limit that an
    // earlier test left in the same settings.
    if (maxResultBytes > 0)
        store.setValue(QLatin1String(CloudSettings::MaxResultBytesKey), maxResultBytes);
    else
        store.remove(QLatin1String(CloudSettings::MaxResultBytesKey));
    store.sync();
}

QByteArray photoBytes(const char* name)
{
    const std::vector<uint8_t> bytes =
        lumivo::testsupport::readFileBytes(lumivo::testsupport::photoPath(name));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

QByteArray photoEncodedAs(const char* name, const char* type, int shrink)
{
    const QByteArray jpeg = photoBytes(name);
    std::unique_ptr<imageio::ImageSource> source =
        imageio::ImageSource::createWithData(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    imageio::ImageRef image = source ? source->createImage() : nullptr;
    if (!image)
        return QByteArray();
    if (shrink > 1) {
        // Integer division drops the remainder: 451 pixels with a shrink of 2 give 225. That keeps
        // the last source index, 224 * 2 = 448, inside the row.
        const int width = image->width / shrink, height = image->height / shrink;
        const size_t pixel = size_t(image->bitsPerComponent / 8) * image->samplesPerPixel;
        std::vector<uint8_t> rows(size_t(width) * height * pixel);
        // The source row advances by bytesPerRow, which may include padding, while the new rows
        // are packed tightly. With 3 bytes a pixel and a shrink of 2, the pixel at x = 2, y = 1
        // comes from byte 12 of source row 2.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                std::memcpy(&rows[(size_t(y) * width + x) * pixel],
                            image->pixels.data() + size_t(y) * shrink * image->bytesPerRow + size_t(x) * shrink * pixel,
                            pixel);
        image = imageio::createImage(rows.data(), width, height, image->bitsPerComponent, image->samplesPerPixel,
                                     size_t(width) * pixel, image->model, image->alpha, image->space);
    }
    const std::vector<uint8_t> encoded = imageio::encodeImage(image, type, imageio::Properties(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(encoded.data()), int(encoded.size()));
}

QByteArray tinyGif()
{
    static const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                              "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";
    // The length is given because the data contains zero bytes, at which a plain C string would
    // end; the 1 taken off is the literal's own terminator.
    return QByteArray(gif, int(sizeof gif - 1));
}

// Each answer carries the URL of the next request, so the client gets to the result only by
// following them in order. The status path needs two polls before it completes, and the result
// sits at out.jpg whatever kind of bytes it holds.
void scriptSuccessfulJob(HttpsTestServer& server, const QByteArray& result, int removedGlares, int totalGlares)
{
    using Answer = HttpsTestServer::Answer;
    server.script("/v2/upload",
                  {Answer::json(QStringLiteral(R"({"upload_url":"%1","fileKey":"key-1"})")
                                    .arg(server.url("/storage/put?X-Signature=s3cr3tsig"))
                                    .toUtf8())});
    server.script("/storage/put", {Answer::bytes("")});
    server.script("/v2/lmv", {Answer::json(QStringLiteral(R"({"statusEndpoint":"%1"})")
                                               .arg(server.url("/v2/status/job-1"))
                                               .toUtf8())});
    server.script("/v2/status/job-1",
                  {Answer::json(R"({"status":"RUNNING"})"),
                   Answer::json(QStringLiteral(R"({"status":"COMPLETED","correctedFile":"%1",)"
                                               R"("usage":{"removeGlaresCount":%2,"removeGlaresTotalCount":%3}})")
                                    .arg(server.url("/results/out.jpg"))
                                    .arg(removedGlares)
                                    .arg(totalGlares)
                                    .toUtf8())});
    server.script("/results/out.jpg", {Answer::bytes(result)});
}

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_logMutex);
    // Captures can nest: only the outermost clears the list and installs the handler, and only its
    // end puts the previous one back. A nested capture therefore also sees lines written before it
    // began.
    if (g_captures++ == 0) {
        g_lines.clear();
        g_previous = qInstallMessageHandler(captureHandler);
    }
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&g_logMutex);
    if (--g_captures == 0)
        qInstallMessageHandler(g_previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_logMutex);
    return g_lines;
}

bool LogCapture::contains(const QString& text) const
{
    for (const QString& line : lines())
        if (line.contains(text))
            return true;
    return false;
}

QNetworkReply* CountingNetworkManager::createRequest(Operation op, const QNetworkRequest& request, QIODevice* data)
{
    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, data);
    const QString path = request.url().path();
    // Connected before the caller connects its own reader, so this runs first at every readyRead.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, path]() {
        m_delivered[path] += reply->bytesAvailable();
        const qint64 buffer = reply->readBufferSize();
        // Keeps the smallest size seen, with 0 (unbounded) outranking the others and staying once
        // stored. Sizes 65536, 32768, 0, 16384 leave 65536, 32768, 0, 0, so a single unbounded
        // reply cannot be hidden by later ones.
        const auto it = m_readBuffer.find(path);
        if (it == m_readBuffer.end() || buffer == 0 || (it.value() != 0 && buffer < it.value()))
            m_readBuffer[path] = buffer;
    });
    return reply;
}

} // namespace cloudtest
