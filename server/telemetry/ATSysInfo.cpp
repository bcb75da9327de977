/*
 * Collects a description of the machine and supplies the clock value that stamps events and
 * snapshots. Each GetSysInfo call takes a new timestamp and reads its sources again. Core count,
 * CPU names, memory and locale are overwritten only when a source gives something, so the previous
 * value survives a failed read, while the display list is rebuilt from nothing.
 */
#include "telemetry/ATSysInfo.h"

#include "environment/Environment.h"

#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QSysInfo>

#include <chrono>
#include <thread>

namespace {

// The first value of a "key : value" line of /proc/cpuinfo.
std::string cpuInfoField(const QByteArray& cpuinfo, const char* key)
{
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const int colon = line.indexOf(':');
        // Keys are padded before the colon, hence the trimming. Blank lines have no colon and are
        // skipped; only the first colon splits, so later ones stay in the value.
        if (colon > 0 && line.left(colon).trimmed() == key)
            return line.mid(colon + 1).trimmed().toStdString();
    }
    return std::string();
}

} // namespace

uint64_t telemetryTimestamp()
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Microseconds scaled to nanoseconds: the last three digits are 0, and two calls within one
    // microsecond can return the same value.
    return uint64_t(micros.count()) * 1000u;
}

void ATSysInfo::GetSysInfo()
{
    m_timestamp = telemetryTimestamp();

    if (const unsigned cores = std::thread::hardware_concurrency())
        m_cpuCount = int(cores);
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        const QByteArray text = cpuinfo.readAll();
        const std::string name = cpuInfoField(text, "model name");
        if (!name.empty())
            m_cpuName = name;
        const std::string vendor = cpuInfoField(text, "vendor_id");
        if (!vendor.empty())
            m_cpuVendor = vendor;
    }
    m_cpuBits = QSysInfo::WordSize == 64 ? 64 : 32;
    // Whole mebibytes, rounded down: 8589934592 bytes give 8192.
    if (const quint64 bytes = Environment::totalRamBytes())
        m_ramTotalMiB = int64_t(bytes / 1048576u);
    m_osBits = 64;

    const QString product = QSysInfo::prettyProductName();
    const QString version = QSysInfo::productVersion();
    if (product.isEmpty() || version.isEmpty() || version == QLatin1String("unknown")) {
        m_osName = "Unknown OSX Name";
        m_osVersion = "Unknown OSX Version";
    } else {
        m_osName = QSysInfo::productType().toStdString();
        m_osVersion = version.toStdString();
    }

    const QLocale locale;
    const QString country = QLocale::countryToString(locale.country());
    const QString language = QLocale::languageToString(locale.language());
    if (!country.isEmpty())
        m_localeCountry = country.toStdString();
    if (!language.isEmpty())
        m_localeLanguage = language.toStdString();

    m_displays.clear();
    // Screens exist only under a GUI application; with a core application or none, the list stays
    // empty.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (const QScreen* screen : QGuiApplication::screens()) {
            // Logical size times pixel ratio gives device pixels: 1280x720 at 1.5 becomes
            // 1920x1080.
            const QSize size = screen->size() * screen->devicePixelRatio();
            m_displays.emplace_back(size.width(), size.height());
        }
    }
}
