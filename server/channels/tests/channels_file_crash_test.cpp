// A process saving the channels file again and again, killed at random moments, always leaves a
// file that reads back whole: the old channels or the new ones, never a mixture or a part.

#include "channels/ChannelFile.h"
#include "support/ChannelFixture.h"

#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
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
    // At least 25 kills, and on until both versions were caught: how far the saver gets in a
    // moment depends on the machine's load, so the moments stretch while one version is missing.
    int spanUs = 30000;
    for (int round = 0; round < 25 || seen[0] == 0 || seen[1] == 0; ++round) {
        ASSERT_LT(round, 400) << "the kills never fell on both versions: " << seen[0] << " and " << seen[1];
        if (round >= 25 && round % 5 == 0)
            spanUs = std::min(spanUs * 2, 2000000);
        QFile::remove(marker);
        QProcess process;
        process.start(saver, {file, marker});
        ASSERT_TRUE(process.waitForStarted(30000));
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker) || process.state() == QProcess::NotRunning; }, 60000));
        ASSERT_EQ(process.state(), QProcess::Running) << "the saver stopped: " << process.exitCode();
        QThread::usleep(random.bounded(spanUs));
        ::kill(pid_t(process.processId()), SIGKILL);
        ASSERT_TRUE(process.waitForFinished(30000));

        const QList<Channel*> channels = ChannelFile::fromFile(file, &presets).channels();
        ASSERT_TRUE(channels.size() == 30 || channels.size() == 60) << "round " << round << ": " << channels.size() << " channels";
        const int version = channels.size() == 30 ? 0 : 1;
        ++seen[version];
        for (Channel* channel : channels)
            EXPECT_EQ(channel->description(), QStringLiteral("version %1").arg(version)) << "round " << round;
        qDeleteAll(channels);
    }
    // Both versions were caught, so the kills fell on writes of either.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

}  // namespace
