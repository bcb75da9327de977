// The channel base: setters and their signals, status logging, counters and laps, the background
// key refresh rule.

#include "channels/WatchJob.h"
#include "support/ChannelFixture.h"

#include <QSignalSpy>

namespace {

using ChannelBase = ChannelFixture;

// The native form differs from the slash form only on platforms whose separator is not a slash.
// There the test shows that paths are compared after normalising; elsewhere both calls pass the
// same text and it checks a repeated value.
TEST_F(ChannelBase, SameFolderWithNativeSeparatorsChangesNothing)
{
    MarkChannel channel;
    channel.setOutputDirectory(QStringLiteral("/data/out"));
    // The spy is attached after the first folder is set, so that change is not counted and the
    // final count of 1 belongs to "/data/other" alone.
    QSignalSpy changed(&channel, &Channel::directoryConfigurationChanged);
    channel.setOutputDirectory(QDir::toNativeSeparators(QStringLiteral("/data/out")));
    EXPECT_EQ(changed.count(), 0);
    channel.setOutputDirectory(QStringLiteral("/data/other"));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ChannelBase, DefaultsAfterConstruction)
{
    MarkChannel channel;
    EXPECT_EQ(channel.jpegQuality(), 93);
    EXPECT_EQ(channel.acceptedFileTypes(), FileTypes(0x3B));
    EXPECT_EQ(channel.contentRejection(), ContentRejection::Clipart);
    EXPECT_EQ(channel.aiUpscaleModel(), QStringLiteral("auto"));
    EXPECT_EQ(channel.aiUpscaleValue(), 100);
    EXPECT_TRUE(channel.isLoggingEnabled());
    EXPECT_EQ(channel.logLevel(), Logger::Level::Finished);
    EXPECT_EQ(channel.status(), Channel::Status::Invalid);   // no automatic status yet
}

// Reading a lap also moves its mark: two jobs read as 2, an immediate second reading gives 0, and
// one more job reads as 1, not 3. Two readers of one lap would therefore take growth from each
// other.
TEST_F(ChannelBase, LapReadingsGiveTheGrowthOnce)
{
    MarkChannel channel;
    channel.countProcessedJob();
    channel.countProcessedJob();
    EXPECT_EQ(channel.processedJobCountLap(), 2);
    EXPECT_EQ(channel.processedJobCountLap(), 0);
    channel.countProcessedJob();
    EXPECT_EQ(channel.processedJobCountLap(), 1);
}

// Crop and resize successes are counted from the channel's settings at the moment of counting,
// while the glare figures come from the job. The crop counter also needs the preset to be found
// through the crop manager, so that is set and filled first.
TEST_F(ChannelBase, SuccessCountsFollowTheChannelsTools)
{
    MarkChannel channel;
    channel.setCropManager(&presets);
    presets.addCropPreset(QStringLiteral("Head"), true);
    channel.setUseCropPreset(true);
    channel.setCropPresetName(QStringLiteral("Head"));
    channel.setResizeMode(ResizeMode::Width);
    channel.setRemoveGlassesGlare(true);
    WatchJob job;
    job.setRemoveGlassesGlare(true);
    // Three glares found and one removed give 3 requested and 3 - 1 = 2 skipped.
    job.setRemoveGlaresTotalCount(3);
    job.setRemoveGlaresCount(1);
    channel.countSuccesfulJob(&job);
    EXPECT_EQ(channel.succeededJobCount(), 1);
    EXPECT_EQ(channel.autoCropJobCount(), 1);
    EXPECT_EQ(channel.resizeJobCount(), 1);
    EXPECT_EQ(channel.glassesGlareRequestedJobCount(), 3);
    EXPECT_EQ(channel.glassesGlareSkippedJobCount(), 2);
    // Cropping stays switched on, but no preset is called "Gone", so the second success leaves the
    // crop counter at 1. The same call shows that a null job is accepted.
    channel.setCropPresetName(QStringLiteral("Gone"));
    channel.countSuccesfulJob(nullptr);
    EXPECT_EQ(channel.autoCropJobCount(), 1);
}

struct RefreshCase {
    int daysAgo;   // -1: never uploaded
    bool withImage;
    bool refresh;
};

// Derives from the plain parameter base, not the channel fixture: the refresh rule needs only the
// channel's own key, image and upload time, and no manager.
class RefreshTable : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(RefreshTable, StaleKeysAreRefreshedAfterSixCalendarDays)
{
    const RefreshCase c = GetParam();
    MarkChannel channel;
    channel.setBgFileKey(QStringLiteral("key"));
    // A refresh uploads the stored image again, so without an image even a 30-day-old key is left
    // alone.
    if (c.withImage)
        channel.setBgFileBase64(QStringLiteral("aW1hZ2U="));
    // The -1 row must skip this call: addDays(-(-1)) would date the upload one day ahead instead
    // of leaving it unset.
    if (c.daysAgo >= 0)
        channel.setBgFileUploadTimestamp(QDateTime::currentDateTimeUtc().addDays(-c.daysAgo));
    EXPECT_EQ(channel.shouldRefreshBgFileKey(), c.refresh);
}

// Five and six days sit on either side of the limit. A key with an image but no upload time counts
// as stale.
INSTANTIATE_TEST_SUITE_P(Days, RefreshTable,
                         ::testing::Values(RefreshCase{5, true, false}, RefreshCase{6, true, true},
                                           RefreshCase{-1, true, true}, RefreshCase{30, false, false}));

TEST_F(ChannelBase, OneRefreshAtATimeAndItsResultIsKept)
{
    int uploads = 0;
    // The uploader is set on the class, so every channel shares it. Its first result field is true
    // only if it receives the decoded image bytes, not the Base64 text, together with the
    // channel's own API key.
    Channel::setBgImageUploader([&uploads](const QByteArray& image, const QString& key) {
        ++uploads;
        // The pause keeps the first upload running while the second request arrives and the
        // progress flag is checked.
        QThread::msleep(50);
        return Channel::UploadResponse{image == "image" && key == QLatin1String("abc"), QStringLiteral("fresh"), QString()};
    });
    MarkChannel channel;
    channel.setBgFileKey(QStringLiteral("old"));
    channel.setBgFileBase64(QString::fromLatin1(QByteArray("image").toBase64()));
    channel.setCloudApiKey(QStringLiteral("abc"));
    QSignalSpy saved(&channel, &Channel::shouldBeSaved);
    channel.refreshBgFileKey();
    // This request falls into the running refresh and is dropped, not queued, which is why only
    // one upload is counted at the end.
    channel.refreshBgFileKey();
    EXPECT_TRUE(channel.bgFileKeyRefreshInProgress());
    ASSERT_TRUE(waitUntil([&] { return !channel.bgFileKeyRefreshInProgress(); }));
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(channel.bgFileKey(), QStringLiteral("fresh"));
    EXPECT_EQ(saved.count(), 1);
    // Key and image are both still set, so the answer can only be false if the refresh stored a
    // new upload time along with the key.
    EXPECT_FALSE(channel.shouldRefreshBgFileKey());
    // The lambda holds a reference to the local counter, so it must not stay installed on the
    // class after the test returns.
    Channel::setBgImageUploader(nullptr);
}

TEST_F(ChannelBase, StatusChangesAreLoggedOnceEach)
{
    MarkChannel* channel = addMarkChannel();
    EXPECT_EQ(channel->status(), Channel::Status::Paused);
    EXPECT_TRUE(logger.has(QStringLiteral("Channel 'Target' status: Paused - Msg1300")));
    // The number of status lines so far is the baseline, because creating the channel has already
    // logged some. Recomputing an unchanged status must add none.
    const int before = logger.count(QStringLiteral("status:"));
    channel->updateStatus();
    EXPECT_EQ(logger.count(QStringLiteral("status:")), before);
}

// Nothing here calls updateStatus: the setters recheck the channel themselves, switch it off and
// log the reason.
TEST_F(ChannelBase, AChannelThatTurnsInvalidIsPausedAndSaysWhy)
{
    MarkChannel* channel = addMarkChannel();
    channel->setEnabled(true);
    ASSERT_TRUE(channel->isEnabled());
    channel->setUsePreset(true);
    channel->setPreset(QStringLiteral("Studio"), QStringLiteral("Missing"));
    EXPECT_FALSE(channel->isEnabled());
    EXPECT_EQ(channel->status(), Channel::Status::Invalid);
    EXPECT_TRUE(logger.has(QStringLiteral("Channel 'Target' invalid: The configured preset 'Missing' in group 'Studio' does not exist.")));
}

// A channel that is invalid from its first status on says why once, as one that turns invalid does.
TEST_F(ChannelBase, AChannelInvalidFromTheStartSaysWhyOnce)
{
    for (Channel::Type type : {Channel::Type::Watch, Channel::Type::Mark}) {
        const bool hot = type == Channel::Type::Watch;
        SCOPED_TRACE(hot ? "hot folder" : "target channel");
        Channel* channel = hot ? static_cast<Channel*>(new WatchChannel) : static_cast<Channel*>(new MarkChannel);
        const QString name = hot ? QStringLiteral("Delta") : QStringLiteral("Epsilon");
        channel->setName(name);
        channel->setPresetManager(&presets);
        // A target that corrects in place without keeping originals needs no folders and would be
        // valid, so it is set to write new files. The hot folder needs its watched folder instead.
        if (auto* watch = qobject_cast<WatchChannel*>(channel))
            watch->setWatchedDirectory(path(name + "/in"));
        else
            static_cast<MarkChannel*>(channel)->setOutputMode(MarkChannel::OutputMode::NewFile);
        // None of these folders is created, and that alone is what makes both channels invalid.
        channel->setOutputDirectory(path(name + "/out"));
        channel->setRejectedDirectory(path(name + "/rejected"));
        manager.appendChannel(channel);
        ASSERT_EQ(channel->status(), Channel::Status::Invalid);
        const QString why = QStringLiteral("Channel '%1' invalid: One or more of the configured directories do not exist.").arg(name);
        // Each line goes to the channel's own log and the server's.
        EXPECT_EQ(logger.count(QStringLiteral("Channel '%1' status: Invalid - Msg1300").arg(name)), 2);
        EXPECT_EQ(logger.count(why), 2) << logger.all().toStdString();
        // Three ways to trigger a recheck: an explicit update, an unrelated setting, and a change
        // to another missing folder. The reason stays the same, so the count stays at 2.
        channel->updateStatus();
        channel->setDescription(QStringLiteral("still invalid"));
        channel->setRejectedDirectory(path(name + "/rejected2"));
        EXPECT_EQ(logger.count(why), 2);
    }
}

// Starting an invalid channel is refused with the reasons, not the channel's name alone.
TEST_F(ChannelBase, AChannelThatCannotStartSaysWhy)
{
    // The hot folder breaks the rule against an output inside its watched folder, and the target
    // names a preset that does not exist. Both are fully set up before either is started, so the
    // loop tests the refusal alone.
    WatchChannel* hot = addWatchChannel();
    hot->setOutputDirectory(path("in/out"));
    QDir().mkpath(path("in/out"));
    MarkChannel* target = addMarkChannel();
    target->setUsePreset(true);
    target->setPreset(QStringLiteral("Studio"), QStringLiteral("Missing"));
    struct Case {
        Channel* channel;
        QString line;
    };
    const Case cases[] = {
        {hot, QStringLiteral("Channel cannot start: : 'Hot' - Err1200: Watched directory '%1' must not contain the output, "
                             "original files or rejected directories.").arg(path("in"))},
        {target, QStringLiteral("Channel cannot start: : 'Target' - Err1106: The configured preset 'Missing' in group "
                                "'Studio' does not exist.")},
    };
    for (const Case& c : cases) {
        c.channel->setEnabled(true);
        EXPECT_FALSE(c.channel->isEnabled());
        // A refused start logs one line with the complete reason, unlike the status lines, which
        // are counted twice because they go to two logs.
        EXPECT_EQ(logger.count(c.line), 1) << logger.all().toStdString();
    }
}

// The copy keeps the name and the settings but has empty folders, so it needs a new name and
// folders of its own before it can be valid beside the original. The caller owns the returned
// object.
TEST_F(ChannelBase, DuplicateCopiesSettingsButNoFolders)
{
    WatchChannel* channel = addWatchChannel();
    channel->setMonitoringMode(WatchChannel::MonitoringMode::TriggerFile);
    channel->setStartTriggerFileName(QStringLiteral("GO"));
    channel->setJpegQuality(70);
    std::unique_ptr<Channel> copy(channel->duplicate());
    // The duplicate comes back as a base pointer; the cast proves that the concrete type was kept.
    auto* watch = qobject_cast<WatchChannel*>(copy.get());
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->name(), channel->name());
    EXPECT_EQ(watch->jpegQuality(), 70);
    EXPECT_EQ(watch->monitoringMode(), WatchChannel::MonitoringMode::TriggerFile);
    EXPECT_EQ(watch->startTriggerFileName(), QStringLiteral("GO"));
    EXPECT_TRUE(watch->watchedDirectory().isEmpty());
    EXPECT_TRUE(watch->outputDirectory().isEmpty());
}

}  // namespace
