#pragma once
// What the cloud tests share: the trusted test certificate (made once per run), the program's
// cloud settings pointed at a test server, a capture of every diagnostic line, scripted service
// answers for a whole job, and a real JPEG to send.

#include "testsupport/HttpsTestServer.h"

#include <QByteArray>
#include <QHash>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>

namespace cloudtest {

// A self-signed certificate made once per run in the run's folder, named in the cloud settings
// by the tests as the extra trusted authority.
const TestCertificate& trustedCertificate();
// The run's own folder (private home and temporary files).
QString runFolder();
void setRunFolder(const QString& folder);

// Writes the cloud settings of this program: host, the extra CA file and the result limit (0 for
// none, which gives the default).
void useCloudSettings(const QString& host, const QString& caFile, qint64 maxResultBytes = 0);

// A real photograph as JPEG bytes.
QByteArray photoBytes(const char* name = "chelsea.jpg");
// The photograph decoded and encoded again as `type` (an image-layer type, "public.png"), every
// `shrink`-th pixel of every `shrink`-th row: another file of the same picture, or a smaller one.
QByteArray photoEncodedAs(const char* name, const char* type, int shrink = 1);
// A GIF of one pixel.
QByteArray tinyGif();

// Scripts a service that takes an upload and completes the job with `result`: presign, upload,
// start, one "RUNNING" and then "COMPLETED" with the given usage, and the result download.
void scriptSuccessfulJob(HttpsTestServer& server, const QByteArray& result, int removedGlares = 0,
                         int totalGlares = 0);

// Every diagnostic line (qDebug .. qFatal) written while an object lives, besides the normal output.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& text) const;
};

// A network manager that counts, on the client's side, the answer bytes each reply handed to its
// reader: at every readyRead, before the reader takes them, the bytes it holds. A reader that takes
// everything each time (as the cloud client does) is counted exactly; one that leaves bytes is
// counted more than once, never less.
class CountingNetworkManager : public QNetworkAccessManager
{
public:
    // Bytes handed over by the replies to the path, summed over its requests.
    qint64 deliveredTo(const QString& path) const { return m_delivered.value(path); }
    // The smallest read buffer a reply to the path had when it handed bytes over (0: unbounded).
    qint64 readBufferOf(const QString& path) const { return m_readBuffer.value(path, -1); }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override;

private:
    QHash<QString, qint64> m_delivered;
    QHash<QString, qint64> m_readBuffer;
};

} // namespace cloudtest
