// Hot folders whose output lies on a disk that takes no more bytes: the output folders sit on
// another file system than the input (so every move to them copies) and the test process may not
// write a regular file past one byte (a file-size limit, which fails writes with EFBIG as a full
// disk fails them with ENOSPC). Every road that files an input (corrected, passed through, PDF,
// trigger folders) must end rejected whole, with its line, after its one retry: nothing may stay in
// the input, and no corrected copy may be left behind in the temporary folder.

#include "channels/JobTempOutput.h"
#include "pdf_fixtures.h"
#include "support/ProcessFixture.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

dev_t deviceOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(0);
}

// No regular file of this process grows past one byte while it lives.
class FullDisk
{
public:
    FullDisk()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_saved;
        limit.rlim_cur = 1;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }

private:
    struct rlimit m_saved {};
    void (*m_savedHandler)(int) = SIG_DFL;
};

class FullOutputDisk : public ProcessFixture
{
protected:
    void SetUp() override
    {
        ProcessFixture::SetUp();
        ChannelTimings::current().recentlyFinishedMs = 600000;   // every job object stays alive
        jobtemp::setFolder(path("tmp"));
        QDir().mkpath(path("tmp"));
        // A file system of its own for the outputs, so that filing them copies bytes.
        if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
            other = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/fr-full-disk-XXXXXX"));
        if (!other || !other->isValid() || deviceOf(other->path()) == deviceOf(dir.path()))
            GTEST_SKIP() << "no second file system to put the outputs on";
    }
    void TearDown() override
    {
        jobtemp::setFolder(QString());
        ProcessFixture::TearDown();
    }

    // A hot folder over `name`/in with its output on the other file system.
    WatchChannel* addChannel(const QString& name, bool triggerFolders)
    {
        auto* channel = new WatchChannel;
        channel->setName(name);
        channel->setPresetManager(&presets);
        for (const char* folder : {"in", "rejected"})
            QDir().mkpath(path(name + QLatin1Char('/') + QLatin1String(folder)));
        QDir().mkpath(outputOf(name));
        channel->setWatchedDirectory(path(name + QStringLiteral("/in")));
        channel->setOutputDirectory(outputOf(name));
        channel->setRejectedDirectory(path(name + QStringLiteral("/rejected")));
        channel->setOutputFormat(Channel::OutputFormat::Jpeg);
        if (triggerFolders) {
            channel->setMonitoringMode(WatchChannel::MonitoringMode::TriggerFile);
            channel->setStartTriggerFileName(QStringLiteral("GO"));
        }
        manager.appendChannel(channel);
        return channel;
    }
    QString outputOf(const QString& name) const { return other->path() + QLatin1Char('/') + name; }

    // Drops the files, lets the workers start, fills the disk and waits until every input is
    // rejected; then checks that each one is in rejected/ byte for byte with its line.
    void expectEveryInputRejectedWhole(const QList<WatchChannel*>& channels, const QMap<QString, QByteArray>& inputs, int workers)
    {
        for (auto it = inputs.cbegin(); it != inputs.cend(); ++it)
            writeFile(it.key(), it.value());
        // The workers run before the disk fills: they write their temporary outputs elsewhere.
        ASSERT_TRUE(waitUntil([&] { return logger.count(QStringLiteral("TWK connected.")) >= workers; }, 60000));
        int photographs = 0;
        for (auto it = inputs.cbegin(); it != inputs.cend(); ++it)
            photographs += QFileInfo(it.key()).fileName() == QLatin1String("GO") ? 0 : 1;
        auto rejected = [&] {
            int count = 0;
            for (WatchChannel* channel : channels)
                count += channel->rejectedJobCount();
            return count;
        };
        bool done = false;
        QStringList leftInTemp;
        {
            // Nothing is reported while the disk is full: the test's own output may be a file.
            FullDisk full;
            for (WatchChannel* channel : channels)
                channel->setEnabled(true);
            done = waitUntil([&] { return rejected() >= photographs; }, 180000);
            leftInTemp = filesBelow(path("tmp"));
            pumpEvents(300);
            for (WatchChannel* channel : channels)
                channel->setEnabled(false);
        }
        ASSERT_TRUE(done) << logger.all().toStdString();
        // No corrected copy waits in the temporary folder for a recovery nobody will make.
        EXPECT_EQ(leftInTemp, QStringList());
        EXPECT_EQ(rejected(), photographs);
        for (WatchChannel* channel : channels) {
            EXPECT_EQ(channel->succeededJobCount(), 0) << channel->name().toStdString();
            EXPECT_EQ(channel->pendingJobCount(), 0) << channel->name().toStdString();
            EXPECT_EQ(filesBelow(outputOf(channel->name())), QStringList()) << channel->name().toStdString();
        }
        for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
            const QString input = it.key();
            if (QFileInfo(input).fileName() == QLatin1String("GO"))
                continue;
            const QString rel = input.mid(dir.path().size() + 1);
            const QString name = rel.section(QLatin1Char('/'), 0, 0);
            const QString inside = rel.section(QLatin1Char('/'), 2);
            EXPECT_FALSE(QFileInfo::exists(input)) << "still in the input: " << rel.toStdString();
            EXPECT_EQ(readFile(name + QStringLiteral("/rejected/") + inside), it.value()) << rel.toStdString();
            EXPECT_EQ(logger.count(QStringLiteral("Rejected:  '%1' - Err1203").arg(input)), 1) << rel.toStdString();
            EXPECT_EQ(logger.count(QStringLiteral("Will retry:  '%1' - Err1202").arg(input)), 1) << rel.toStdString();
        }
        EXPECT_FALSE(logger.has(QStringLiteral("- Msg1205"))) << "a pass-through that was not filed counted as skipped";
        EXPECT_FALSE(logger.has(QStringLiteral("- Err1215"))) << logger.all().toStdString();
    }

    std::unique_ptr<QTemporaryDir> other;
};

TEST_F(FullOutputDisk, CorrectedPassedThroughAndTriggerFolderFilesEndRejectedWhole)
{
    WatchChannel* hot = addChannel(QStringLiteral("hot"), false);
    WatchChannel* trigger = addChannel(QStringLiteral("trigger"), true);
    startPool(2);
    QMap<QString, QByteArray> inputs;
    inputs.insert(path("hot/in/photo.jpg"), smallJpeg(1));
    inputs.insert(path("hot/in/sub/photo2.jpg"), smallJpeg(2));
    // A file the engine does not take is passed through unchanged: the skipping road.
    inputs.insert(path("hot/in/notes.txt"), QByteArray("not an image, passed through as it is"));
    inputs.insert(path("trigger/in/A/photo.jpg"), smallJpeg(3));
    inputs.insert(path("trigger/in/A/notes.txt"), QByteArray("passed through from a trigger folder"));
    inputs.insert(path("trigger/in/A/GO"), QByteArray());
    expectEveryInputRejectedWhole({hot, trigger}, inputs, 2);
    EXPECT_TRUE(logger.has(QStringLiteral("Temp file preserved for recovery - Err1211")));
    EXPECT_EQ(logger.count(QStringLiteral("Skipping: failed to move input to output: '%1'").arg(path("hot/in/notes.txt"))), 2);
}

// The PDF road needs the correction worker program, which unpacks and repacks the document.
TEST_F(FullOutputDisk, APdfEndsRejectedWhole)
{
    if (correctionWorkerPath().isEmpty())
        GTEST_SKIP() << "no correction worker program in this build";
    ChannelTimings::current().workerStartCheckMs = 30000;
    WatchChannel* hot = addChannel(QStringLiteral("hot"), false);
    manager.helperChannel()->setEnabled(true);   // it corrects the document's images
    startPool(1, correctionWorkerPath());
    PdfLayout layout;
    layout.jpegs = {photo("coffee.jpg"), photo("chelsea.jpg")};
    QDir().mkpath(path("made"));
    ASSERT_EQ(makePdf(QFile::encodeName(path("made/doc.pdf")).toStdString(), layout).size(), 2u);
    QMap<QString, QByteArray> inputs;
    inputs.insert(path("hot/in/doc.pdf"), readFile("made/doc.pdf"));
    expectEveryInputRejectedWhole({hot}, inputs, 1);
    // It went the whole road: repacked, and the document could not be filed.
    EXPECT_GE(logger.count(QStringLiteral("Temp file preserved for recovery - Err1211")), 1) << logger.all().toStdString();
}

}  // namespace
