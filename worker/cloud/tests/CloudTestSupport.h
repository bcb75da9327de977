#pragma once
// What the cloud tests share: the trusted test certificate (made once per run), the program's
// cloud settings pointed at a test server, a capture of every diagnostic line, scripted service
// answers for a whole job, and a real JPEG to send.

#include "testsupport/HttpsTestServer.h"

#include <QByteArray>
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

} // namespace cloudtest
