// Small rules of the shell: the duplicate-manifest throttle, escaping of outside text for logs,
// the single-instance handshake's checksum text, the update interval and the feed reader.

#include "logging/LogText.h"
#include "shell/AutoUpdater.h"
#include "shell/FleetrunMain.h"
#include "shell/ManifestThrottler.h"
#include "shell/SingleApplicationPrivate.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// One path goes through its whole life in the throttle: accepted while unknown, refused once
// added, accepted again when its limit has passed, and at last dropped from the map by the purge.
TEST(ManifestThrottler, RefusesAPathUntilItsTimeIsStrictlyPast)
{
    ManifestThrottler throttle;
    EXPECT_TRUE(throttle.isManifestAccepted(QStringLiteral("/m.txt")));
    EXPECT_FALSE(throttle.isPurgeRunning());
    throttle.addPath(QStringLiteral("/m.txt"), 1);
    EXPECT_TRUE(throttle.isPurgeRunning());
    EXPECT_FALSE(throttle.isManifestAccepted(QStringLiteral("/m.txt")));
    // Another spelling of the same file is another key.
    EXPECT_TRUE(throttle.isManifestAccepted(QStringLiteral("//m.txt")));
    // qWaitFor runs the event loop while it waits, which the purge timer needs in order to fire.
    // It returns as soon as the condition holds; the 60000 ms are a ceiling for slow machines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return throttle.isManifestAccepted(QStringLiteral("/m.txt")); }, 60000));
    // The purge then empties the map and stops its timer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !throttle.isPurgeRunning(); }, ManifestThrottler::PurgeIntervalMs + 60000));
    EXPECT_EQ(throttle.entryCount(), 0);
}

TEST(LogText, OutsideTextCannotStartALogLine)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("plain/path.jpg"), QStringLiteral("plain/path.jpg")},
        {QStringLiteral("a\nb"), QStringLiteral("a\\nb")},
        {QStringLiteral("a\r\n2026-01-01T00:00:00 forged"), QStringLiteral("a\\r\\n2026-01-01T00:00:00 forged")},
        {QStringLiteral("tab\there"), QStringLiteral("tab\\there")},
        {QString::fromUtf8("bell\x07"), QStringLiteral("bell\\x07")},
        {QString(QChar(0x2028)) + QStringLiteral("x"), QStringLiteral("\\u{2028}x")},
        {QString(QChar(0x85)), QStringLiteral("\\x85")},
        {QString::fromUtf8("Überblick ü"), QString::fromUtf8("Überblick ü")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logSafe(c.in), c.out) << c.in.toStdString();
}

TEST(SingleInstance, ChecksumTextIsTheCrcsBase256Digits)
{
    // 300 is 1 * 256 + 44. Digits below ten become '0' plus the digit, so 1 gives 0x31; from ten
    // on they count from 'a', so 44 gives 97 + 34 = 131 = 0x83. The second byte is outside ASCII,
    // so the text has to be handled as bytes.
    EXPECT_EQ(SingleApplicationPrivate::checksumText(300), QByteArray("\x31\x83", 2));
    EXPECT_EQ(SingleApplicationPrivate::checksumText(5), QByteArray("5"));
    EXPECT_EQ(SingleApplicationPrivate::checksumText(10), QByteArray(1, char(97)));
    // The name depends on the account that runs the test, so just its presence is checked.
    EXPECT_FALSE(SingleApplicationPrivate::userName().isEmpty());
}

TEST(UpdateCheck, IntervalComesFromTheEnvironmentWithinItsBounds)
{
    // A missing, zero, negative, non-numeric or too large value gives the default of 10080
    // minutes, seven days. 35791 is the last whole minute count whose milliseconds fit a signed
    // 32-bit int: 35791 * 60000 = 2147460000, while 35792 * 60000 passes 2147483647.
    const struct {
        const char* value;
        int minutes;
    } cases[] = {{nullptr, 10080}, {"60", 60}, {"0", 10080}, {"-5", 10080}, {"abc", 10080}, {"35791", 35791}, {"35792", 10080}};
    for (const auto& c : cases) {
        // The null row removes the variable, so a value inherited from the caller's environment
        // cannot reach it.
        if (c.value)
            qputenv("VEYRA_UPDATE_CHECK_TIMEOUT", c.value);
        else
            qunsetenv("VEYRA_UPDATE_CHECK_TIMEOUT");
        EXPECT_EQ(fleetrun::updateCheckIntervalMinutes(), c.minutes) << (c.value ? c.value : "(unset)");
    }
    // The environment belongs to the whole process; a value left here would reach later tests.
    qunsetenv("VEYRA_UPDATE_CHECK_TIMEOUT");
}

TEST(UpdateCheck, FeedReaderTakesTheHighestVersion)
{
    // The three items give their version in three places: an enclosure's version attribute, its
    // short version attribute and an element of the item. The highest comes last and needs a
    // numeric comparison: as text, "6.10.0" would sort before "6.2.0.3400".
    const QByteArray feed = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:sp="http://example.invalid/feed-ns"><channel><title>Fleetrun</title>
<item><title>6.2.0.3400</title><description>Fixes</description><pubDate>Tue, 10 Jun 2025 12:00:00 +0000</pubDate>
  <enclosure url="https://updates.lumivo.example/a.tar" sp:version="6.2.0.3400" length="1" type="application/octet-stream"/></item>
<item><title>older</title><enclosure url="https://updates.lumivo.example/b.tar" sp:shortVersionString="6.1.9"/></item>
<item><title>newest</title><sp:version>6.10.0</sp:version></item>
</channel></rss>)";
    AppcastItem newest;
    QString error;
    ASSERT_TRUE(readNewestAppcastItem(feed, &newest, &error)) << error.toStdString();
    EXPECT_EQ(newest.version, QStringLiteral("6.10.0"));

    // This feed has no namespace prefix and no title, and the version is a plain attribute; notes
    // and date must still be read.
    const QByteArray one = R"(<rss><channel><item><description>Notes</description>
<pubDate>Tue, 10 Jun 2025 12:00:00 +0000</pubDate><enclosure version="7.0"/></item></channel></rss>)";
    ASSERT_TRUE(readNewestAppcastItem(one, &newest, &error));
    EXPECT_EQ(newest.notes, QStringLiteral("Notes"));
    // Both sides are compared in UTC, so the machine's time zone plays no part.
    EXPECT_EQ(newest.date.toUTC(), QDateTime(QDate(2025, 6, 10), QTime(12, 0), Qt::UTC));

    // A well-formed feed without an item fails just as text that is not XML does.
    EXPECT_FALSE(readNewestAppcastItem("<rss><channel></channel></rss>", &newest, &error));
    EXPECT_FALSE(readNewestAppcastItem("not xml at all <", &newest, &error));
    // The fourth part counts in the order, and parts that are absent count as zero, so 6.2 equals
    // 6.2.0.0.
    EXPECT_LT(compareVersions(QStringLiteral("6.2.0.3399"), QStringLiteral("6.2.0.3400")), 0);
    EXPECT_EQ(compareVersions(QStringLiteral("6.2"), QStringLiteral("6.2.0.0")), 0);
}

} // namespace
