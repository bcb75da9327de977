/*
 * Fetches an RSS update feed, picks the item with the highest version and reports whether it is
 * newer than the running one. A check goes from a public check call to runCheck, which sends the
 * request, then to onFeedFinished, which parses the reply and queues a call to the emit method
 * that raises the signal. While m_reply is set a check is running and a further one is dropped.
 * The feed address and start() must come before the first check.
 */
#include "shell/AutoUpdater.h"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVersionNumber>
#include <QXmlStreamReader>
#include <QtDebug>

namespace {

constexpr int kMinimumCheckIntervalSeconds = 3600;

// RFC 822 dates as feeds write them ("Tue, 10 Jun 2025 12:00:00 +0000"); a null date otherwise.
QDateTime parseFeedDate(QString text)
{
    text = text.simplified();
    const int comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0)
        text = text.mid(comma + 1).trimmed();
    const QLocale c = QLocale::c();
    for (const char* format : {"d MMM yyyy HH:mm:ss t", "d MMM yyyy HH:mm:ss"}) {
        const QString pattern = QString::fromLatin1(format);
        QString value = text;
        if (pattern.endsWith(QLatin1Char('t'))) {
            // Numeric zones ("+0200") are applied by hand; Qt reads only zone names there.
            const int space = value.lastIndexOf(QLatin1Char(' '));
            const QString zone = value.mid(space + 1);
            if (zone.size() == 5 && (zone[0] == QLatin1Char('+') || zone[0] == QLatin1Char('-'))) {
                QDateTime parsed = c.toDateTime(value.left(space), QStringLiteral("d MMM yyyy HH:mm:ss"));
                if (!parsed.isValid())
                    continue;
                // "12:00:00 +0200" gives 120 minutes and an offset of 7200 seconds, so 10:00 UTC;
                // "-0530" gives 330 minutes and -19800 seconds.
                const int minutes = zone.mid(1, 2).toInt() * 60 + zone.mid(3, 2).toInt();
                parsed.setOffsetFromUtc((zone[0] == QLatin1Char('-') ? -60 : 60) * minutes);
                return parsed.toLocalTime();
            }
        }
        // The second pattern has no zone, so a date it matches is taken as local time.
        const QDateTime parsed = c.toDateTime(value, pattern);
        if (parsed.isValid())
            return parsed.toLocalTime();
    }
    return QDateTime();
}

} // namespace

int compareVersions(const QString& a, const QString& b)
{
    return QVersionNumber::compare(QVersionNumber::fromString(a).normalized(), QVersionNumber::fromString(b).normalized());
}

// Reads the feed in one pass and copies an item to newest at its end tag when it beats the best so
// far. Items may come in any order; of equal versions the first stays. A false result can still
// leave an item in newest, so callers must go by the return value.
bool readNewestAppcastItem(const QByteArray& feed, AppcastItem* newest, QString* error)
{
    QXmlStreamReader xml(feed);
    bool sawChannel = false;
    bool found = false;
    AppcastItem item;
    QString shortVersion;
    bool inItem = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringRef name = xml.name();
            if (name == QLatin1String("channel")) {
                sawChannel = true;
            } else if (name == QLatin1String("item")) {
                inItem = true;
                item = AppcastItem();
                shortVersion.clear();
            } else if (inItem && name == QLatin1String("enclosure")) {
                // Version attributes carry the feed format's namespace prefix; their local names
                // are what identifies them.
                for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                    // Enclosure attributes replace a version already read from a child element,
                    // while child elements fill in only an empty one, so the enclosure wins in
                    // either order.
                    if (attribute.name() == QLatin1String("version"))
                        item.version = attribute.value().toString().trimmed();
                    else if (attribute.name() == QLatin1String("shortVersionString"))
                        shortVersion = attribute.value().toString().trimmed();
                }
            } else if (inItem && name == QLatin1String("version") && item.version.isEmpty()) {
                item.version = xml.readElementText().trimmed();
            } else if (inItem && name == QLatin1String("shortVersionString") && shortVersion.isEmpty()) {
                shortVersion = xml.readElementText().trimmed();
            } else if (inItem && name == QLatin1String("description")) {
                item.notes = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (inItem && name == QLatin1String("pubDate")) {
                item.date = parseFeedDate(xml.readElementText());
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("item")) {
            inItem = false;
            // The short version steps in only at the end of the item, since the full version may
            // follow it.
            if (item.version.isEmpty())
                item.version = shortVersion;
            // A version with no leading number, such as "latest", cannot be ranked, so its item is
            // skipped.
            if (!item.version.isEmpty() && !QVersionNumber::fromString(item.version).isNull()
                && (!found || compareVersions(item.version, newest->version) > 0)) {
                *newest = item;
                found = true;
            }
        }
    }
    // A feed that breaks off ends with a parse error and is refused as a whole, even if complete
    // items came before.
    if (xml.hasError()) {
        *error = QStringLiteral("the update feed is not readable: %1").arg(xml.errorString());
        return false;
    }
    if (!sawChannel || !found) {
        *error = QStringLiteral("the update feed lists no version");
        return false;
    }
    return true;
}

AutoUpdater* AutoUpdater::instance()
{
    static AutoUpdater updater;
    return &updater;
}

AutoUpdater::AutoUpdater() : QObject(nullptr) {}

AutoUpdater::~AutoUpdater()
{
    // abort() raises finished at once, so onFeedFinished can run inside this call and clear
    // m_reply itself.
    if (m_reply) {
        m_reply->abort();
        m_reply = nullptr;
    }
}

void AutoUpdater::setAppcastUrl(const QUrl& url) { m_feedUrl = url; }

void AutoUpdater::setAppDetails(const QString&, const QString&, const QString&, const QString&) {}

void AutoUpdater::setAutomaticChecksEnabled(bool enabled) { m_automaticChecks = enabled; }

void AutoUpdater::setCheckInterval(int seconds)
{
    m_checkIntervalSeconds = seconds < kMinimumCheckIntervalSeconds + 1 ? kMinimumCheckIntervalSeconds : seconds;
}

void AutoUpdater::start()
{
    if (m_started) {
        qWarning() << "AutoUpdater already started";
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    // A version set before this call is kept; otherwise the application's version must already be
    // in place, as it is copied here.
    if (m_currentVersion.isEmpty())
        m_currentVersion = QCoreApplication::applicationVersion();
    // The periodic checks are the start-up code's timers; the updater schedules none itself.
    m_started = true;
}

bool AutoUpdater::canCheckForUpdates() const
{
    if (!m_started)
        return false;
    if (m_reply) {
        qWarning() << "Updater: cannot check for updates (sessionInProgress:" << 1 << ")";
        return false;
    }
    return true;
}

void AutoUpdater::checkForUpdatesWithUI() { runCheck(); }
void AutoUpdater::checkForUpdatesInBackground() { runCheck(); }
void AutoUpdater::checkForUpdateInformation() { runCheck(); }

void AutoUpdater::runCheck()
{
    if (!m_started) {
        qWarning() << "AutoUpdater not started";
        return;
    }
    if (m_reply)
        return;   // one check at a time; the running one reports
    // Even this error is queued, so no signal comes out of the check call itself and a caller can
    // still connect right after it.
    if (!m_feedUrl.isValid() || m_feedUrl.isEmpty()) {
        QMetaObject::invokeMethod(this, "emitUpdateError", Qt::QueuedConnection,
                                  Q_ARG(QString, QStringLiteral("no update feed is configured")));
        return;
    }
    QNetworkRequest request(m_feedUrl);
    // A timeout ends the reply with an error through finished, which clears m_reply; without it a
    // stalled server would block later checks.
    request.setTransferTimeout(m_requestTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &AutoUpdater::onFeedFinished);
}

void AutoUpdater::onFeedFinished()
{
    QNetworkReply* reply = m_reply;
    // Cleared first, so that each way out of this method leaves the updater ready for another
    // check.
    m_reply = nullptr;
    if (!reply)
        return;
    // The reply is the sender of the running signal, so its deletion waits for the event loop, and
    // the code below can still read it.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        const QString error = reply->errorString();
        qWarning() << "Updater error:" << error;
        QMetaObject::invokeMethod(this, "emitUpdateError", Qt::QueuedConnection, Q_ARG(QString, error));
        return;
    }
    AppcastItem newest;
    QString error;
    if (!readNewestAppcastItem(reply->readAll(), &newest, &error)) {
        qWarning() << "Updater error:" << error;
        QMetaObject::invokeMethod(this, "emitUpdateError", Qt::QueuedConnection, Q_ARG(QString, error));
        return;
    }
    // With 6.2.0.3399 running, 6.2.0.3400 is an update, while 6.2.0.3399 or 6.2 is none.
    if (compareVersions(newest.version, m_currentVersion) > 0) {
        qDebug() << "Updater found update:" << newest.version;
        QMetaObject::invokeMethod(this, "emitUpdateFound", Qt::QueuedConnection, Q_ARG(QString, newest.version),
                                  Q_ARG(QString, newest.notes), Q_ARG(QDateTime, newest.date));
    } else {
        qDebug() << "Updater: no update found";
        QMetaObject::invokeMethod(this, "emitNoUpdateFound", Qt::QueuedConnection);
    }
}

void AutoUpdater::emitUpdateFound(const QString& version, const QString& notes, const QDateTime& date)
{
    // The fields are filled before the signal, so a slot can already read the notes and date
    // through the getters.
    m_availableVersion = version;
    m_releaseNotes = notes;
    m_releaseDate = date;
    m_updateAvailable = true;
    qDebug() << "Updater found update:" << version;
    emit updateFound(version);
}

void AutoUpdater::emitNoUpdateFound()
{
    m_updateAvailable = false;
    m_availableVersion.clear();
    m_releaseNotes.clear();
    m_releaseDate = QDateTime();
    emit noUpdateFound();
}

// Leaves the finding of an earlier check in place, unlike emitNoUpdateFound, which clears it.
void AutoUpdater::emitUpdateError(const QString& error) { emit updateError(error); }
