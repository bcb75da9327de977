// The update check against a feed served on loopback: a newer version, the same version, an HTTP
// error and a feed that never comes; the updater never fetches more than the feed.

#include "shell/AutoUpdater.h"
#include "testsupport/LocalHttpServer.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using lumivo::testsupport::LocalHttpServer;

// Builds a feed of one item whose enclosure carries the given version. The first literal ends
// inside the attribute's opening quote and the last one closes it, so the version goes in
// unescaped. The notes and the date are fixed, and the tests compare against them.
QByteArray feedWith(const char* version)
{
    return QByteArray(R"(<?xml version="1.0"?><rss version="2.0" xmlns:sp="http://example.invalid/ns"><channel>
<item><title>Fleetrun</title><description>What changed</description><pubDate>Tue, 10 Jun 2025 12:00:00 +0000</pubDate>
<enclosure url="https://updates.lumivo.example/fleetrun.tar" sp:version=")")
           + version + R"(" type="application/octet-stream"/></item></channel></rss>)";
}

// The updater is one object for the whole process, while each test gets a server of its own. SetUp
// therefore points the updater at the new server's address again, and what an earlier test left in
// the updater is still there.
class Updater : public ::testing::Test
{
protected:
    void SetUp() override
    {
        updater->setAppcastUrl(http.url(QStringLiteral("/appcast/prod/fleetrun/appcast-x64.xml")));
        updater->setCurrentVersion(QStringLiteral("6.2.0.3399"));
        // Half a second keeps the silent feed's timeout well inside the five seconds the tests
        // wait for a signal.
        updater->setRequestTimeoutMs(500);
        // Started once: the instance outlives the fixture, so later tests find it running.
        if (!updater->isStarted())
            updater->start();
    }

    LocalHttpServer http;
    AutoUpdater* updater = AutoUpdater::instance();
};

TEST_F(Updater, ANewerVersionIsReportedWithItsNotesAndDate)
{
    http.answer(200, feedWith("6.2.1.3500"), "application/xml");
    // The spy is connected before the check begins, so the signal cannot slip by unseen.
    QSignalSpy found(updater, &AutoUpdater::updateFound);
    updater->checkForUpdatesInBackground();
    ASSERT_TRUE(found.wait(5000));
    EXPECT_EQ(found.at(0).at(0).toString(), QStringLiteral("6.2.1.3500"));
    EXPECT_TRUE(updater->isUpdateAvailable());
    EXPECT_EQ(updater->releaseNotes(), QStringLiteral("What changed"));
    EXPECT_EQ(updater->releaseDate().toUTC(), QDateTime(QDate(2025, 6, 10), QTime(12, 0), Qt::UTC));
    ASSERT_EQ(http.requests().size(), 1);   // the feed only: nothing is downloaded
    EXPECT_EQ(http.requests().at(0).method, "GET");

    // A following check that finds nothing newer clears what the first one stored.
    http.answer(200, feedWith("6.2.0.3399"), "application/xml");
    QSignalSpy none(updater, &AutoUpdater::noUpdateFound);
    updater->checkForUpdatesInBackground();
    ASSERT_TRUE(none.wait(5000));
    EXPECT_FALSE(updater->isUpdateAvailable());
    EXPECT_TRUE(updater->availableVersion().isEmpty());
    EXPECT_TRUE(updater->releaseDate().isNull());
}

TEST_F(Updater, AnHttpErrorOrASilentFeedIsAnError)
{
    // Status 500 is an answer the updater must refuse; 0 makes the server give none, so that error
    // comes from the request timeout.
    for (int status : {500, 0}) {
        SCOPED_TRACE(status);
        http.answer(status);
        QSignalSpy failed(updater, &AutoUpdater::updateError);
        updater->checkForUpdatesInBackground();
        ASSERT_TRUE(failed.wait(5000));
        EXPECT_FALSE(failed.at(0).at(0).toString().isEmpty());
        // A failed check must also end the running one, or the next round of this loop could not
        // count on a fresh request.
        EXPECT_FALSE(updater->isUpdateInProgress());
    }
}

TEST(UpdaterRules, CheckIntervalHasAnHourFloor)
{
    AutoUpdater* updater = AutoUpdater::instance();
    // The interval is in seconds. 60 is raised to 3600, and 3601, just above the floor, is kept as
    // given.
    updater->setCheckInterval(60);
    EXPECT_EQ(updater->checkInterval(), 3600);
    updater->setCheckInterval(3601);
    EXPECT_EQ(updater->checkInterval(), 3601);
}

} // namespace
