// A process saving the channels file again and again, killed at random moments, always leaves a
// file that reads back whole: the old channels or the new ones, never a mixture or a part.

#include "channels/ChannelFile.h"
#include "support/ChannelFixture.h"

#include <QProcess>
#include <QRandomGenerator>

#include <csignal>

namespace {

using ChannelsFileCrash = ChannelFixture;

TEST_F(ChannelsFileCrash, AKilledSaveLeavesTheOldOrTheNewFile)
{
    const QString saver = QCoreApplication::applicationDirPath() + QStringLiteral("/fr_channels_saver");
    const QString file = path("channels.xml");
    const QString marker = path("first-save-done");
    QRandomGenerator random(20261214);
    int seen[2] = {0, 0};
    for (int round = 0; round < 25; ++round) {
        QFile::remove(marker);
        QProcess process;
        process.start(saver, {file, marker});
        ASSERT_TRUE(process.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker) || process.state() == QProcess::NotRunning; }, 10000));
        ASSERT_EQ(process.state(), QProcess::Running) << "the saver stopped: " << process.exitCode();
        QThread::usleep(random.bounded(30000));
        ::kill(pid_t(process.processId()), SIGKILL);
        ASSERT_TRUE(process.waitForFinished(5000));

        const QList<Channel*> channels = ChannelFile::fromFile(file, &presets).channels();
        ASSERT_TRUE(channels.size() == 30 || channels.size() == 60) << "round " << round << ": " << channels.size() << " channels";
        const int version = channels.size() == 30 ? 0 : 1;
        ++seen[version];
        for (Channel* channel : channels)
            EXPECT_EQ(channel->description(), QStringLiteral("version %1").arg(version)) << "round " << round;
        qDeleteAll(channels);
    }
    // Both versions were caught at least once, so the kills fell on writes of either.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

}  // namespace
