/*
 * Reads the cloud settings from the program's store and turns them into usable values. Nothing is
 * cached: the getters go through settingValue(), and sslConfiguration() reads the PEM file anew
 * for each request. A missing text setting comes out as an empty string.
 */
#include "cloud/CloudSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSslCertificate>
#include <QtDebug>

#include <algorithm>

const char* const CloudSettings::MainHostKey = "CloudTools/ApiHost";
const char* const CloudSettings::RegionalHostKey = "CloudTools/RegionalApiHost";
const char* const CloudSettings::CaCertificatesKey = "CloudTools/ExtraCaCertificates";
const char* const CloudSettings::MaxResultBytesKey = "CloudTools/MaxResultBytes";

namespace {

// A store object of its own for each read: QSettings objects may not be shared across threads (the
// server reads these on pool threads), while separate objects on the same file may.
QVariant settingValue(const char* key)
{
    QSettings store(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    return store.value(QLatin1String(key));
}

} // namespace

QString CloudSettings::mainHost() { return settingValue(MainHostKey).toString().trimmed(); }

QString CloudSettings::regionalHost() { return settingValue(RegionalHostKey).toString().trimmed(); }

QString CloudSettings::caCertificatesFile() { return settingValue(CaCertificatesKey).toString().trimmed(); }

// "abc", 0 and -5 give the default of 1 GiB, while 3000000000 is cut to 2097152000 (2000 MiB).
qint64 CloudSettings::maxResultBytes()
{
    bool ok = false;
    const qint64 value = settingValue(MaxResultBytesKey).toLongLong(&ok);
    if (!ok || value <= 0)
        return DefaultMaxResultBytes;
    return std::min(value, LargestMaxResultBytes);
}

QSslConfiguration CloudSettings::sslConfiguration()
{
    // This is a copy, so the authorities added below hold only for requests given this
    // configuration, not for the whole process.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QString file = caCertificatesFile();
    if (!file.isEmpty()) {
        QFile pem(file);
        const QList<QSslCertificate> extra =
            pem.open(QIODevice::ReadOnly) ? QSslCertificate::fromData(pem.readAll(), QSsl::Pem) : QList<QSslCertificate>();
        // A missing or unreadable file is only logged; the request goes on with the default
        // authorities.
        if (extra.isEmpty())
            qWarning() << "CloudSettings: no certificate could be read from" << file;
        configuration.addCaCertificates(extra);
    }
    return configuration;
}
