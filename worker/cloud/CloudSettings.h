#pragma once
// Where the cloud correction service is and what this installation trusts of it. Every value is a
// setting of the running program (its own settings store, group "CloudTools") and is read at each
// use, so a changed setting holds from the next request on; reading is safe on any thread. No host
// is built in: a program without one fails every cloud step as a network failure.

#include <QSslConfiguration>
#include <QString>
#include <QtGlobal>

class CloudSettings
{
public:
    CloudSettings() = delete;

    // Keys of the program's settings store.
    static const char* const MainHostKey;        // "CloudTools/ApiHost": host[:port], no scheme
    static const char* const RegionalHostKey;    // "CloudTools/RegionalApiHost": for the cloud region "AUS"
    static const char* const CaCertificatesKey;  // "CloudTools/ExtraCaCertificates": path of a PEM file
    static const char* const MaxResultBytesKey;  // "CloudTools/MaxResultBytes"

    // Result downloads above this are abandoned: far above any image the correction writes (a
    // 100-megapixel 16-bit TIFF is 600 MB), below what one QByteArray can hold.
    static constexpr qint64 DefaultMaxResultBytes = qint64(1) << 30;
    static constexpr qint64 LargestMaxResultBytes = qint64(2000) << 20;
    // JSON answers of the service are small; a larger body is not what the service sends.
    static constexpr qint64 MaxJsonBytes = qint64(1) << 20;

    static QString mainHost();
    static QString regionalHost();
    static QString caCertificatesFile();
    // The setting within 1 byte .. LargestMaxResultBytes; the default for no setting or no number.
    static qint64 maxResultBytes();

    // The system's trusted authorities plus those of the extra PEM file. Peers are always verified:
    // there is deliberately no way to switch the check off.
    static QSslConfiguration sslConfiguration();
};
