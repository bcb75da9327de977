// Configuration snapshots: the coherence and validity rules with their messages, and the equality
// used to detect edits.

#include "channels/ChannelConfiguration.h"
#include "support/ChannelFixture.h"

namespace {

// Gives the tests a way to compare the complete list of messages a channel's validity check
// produces. Most tests start from a valid channel and break one rule at a time, so an exact
// comparison also proves that no other rule fired.
class Configuration : public ChannelFixture
{
protected:
    // The verdict itself is dropped, so an empty list means only that nothing was reported. A
    // channel without managers is invalid with an empty list, and its test calls isValid directly.
    QStringList errorsOf(const Channel& channel)
    {
        QStringList errors;
        channel.isValid(&errors);
        return errors;
    }
};

TEST_F(Configuration, AValidHotFolderHasNoMessages)
{
    WatchChannel* channel = addWatchChannel();
    EXPECT_TRUE(errorsOf(*channel).isEmpty()) << errorsOf(*channel).join('|').toStdString();
    // The message list is optional; null asks for the verdict alone.
    EXPECT_TRUE(channel->isValid(nullptr));
}

TEST_F(Configuration, OutputInsideTheWatchedFolderIsRefused)
{
    WatchChannel* channel = addWatchChannel();
    // The folder is created first so that the rule about missing directories does not apply to it.
    QDir().mkpath(path("in/out"));
    channel->setOutputDirectory(path("in/out"));
    const QStringList errors = errorsOf(*channel);
    // One misplaced folder breaks two rules, containment and the endless correction cycle, so each
    // message is looked up separately instead of comparing the whole list.
    EXPECT_TRUE(errors.contains(QStringLiteral("Watched directory '%1' must not contain the output, original files or rejected directories.")
                                    .arg(path("in"))));
    EXPECT_TRUE(errors.contains(QStringLiteral("The watched directory '%1' is part of a cycle that will force an image to be corrected indefinitely.")
                                    .arg(path("in"))));
}

struct RuleCase {
    int resizeMode;
    int resizeValue;
    bool cloud;
    const char* key;
    const char* message;   // empty: valid
};

class ConfigurationRules : public Configuration, public ::testing::WithParamInterface<RuleCase> {};

// Each row starts from a fresh valid channel and expects either no message or exactly one, so a
// row also fails if an unrelated rule speaks up.
TEST_P(ConfigurationRules, ResizeAndCloudKeyRules)
{
    const RuleCase c = GetParam();
    WatchChannel* channel = addWatchChannel();
    channel->setResizeMode(ResizeMode(c.resizeMode));
    channel->setResizeValue(c.resizeValue);
    channel->setRemoveBackground(c.cloud);
    channel->setCloudApiKey(QString::fromLatin1(c.key));
    const QStringList errors = errorsOf(*channel);
    if (QLatin1String(c.message).isEmpty())
        EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    else
        EXPECT_EQ(errors, QStringList{QString::fromLatin1(c.message)});
}

// The rows stand on the edges of the ranges: mode 1 accepts 1 and 100 but refuses 0 and 101, while
// 31 and 10001 fall just outside the pixel range of 32 to 10000. Mode 0 ignores the value, so 0
// passes. The key matters only with cloud correction on, and "Abc1" is refused with the same
// message as an empty key while "abc1" passes.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfigurationRules,
    ::testing::Values(RuleCase{1, 0, false, "", "Downsize value must be between 1 and 100 when scaling."},
                      RuleCase{1, 1, false, "", ""}, RuleCase{1, 100, false, "", ""},
                      RuleCase{1, 101, false, "", "Downsize value must be between 1 and 100 when scaling."},
                      RuleCase{2, 31, false, "", "Downsize value must be between 32 and 10000 when using pixel dimensions."},
                      RuleCase{5, 32, false, "", ""}, RuleCase{3, 10000, false, "", ""},
                      RuleCase{4, 10001, false, "", "Downsize value must be between 32 and 10000 when using pixel dimensions."},
                      RuleCase{0, 0, true, "", "Cloud API key is required when using Cloud corrections."},
                      RuleCase{0, 0, true, "Abc1", "Cloud API key is required when using Cloud corrections."},
                      RuleCase{0, 0, true, "abc1", ""}, RuleCase{0, 0, false, "", ""}));

TEST_F(Configuration, PresetsAndCropPresetsMustExist)
{
    WatchChannel* channel = addWatchChannel();
    channel->setUsePreset(true);
    channel->setPreset(QStringLiteral("Studio"), QString());
    EXPECT_TRUE(errorsOf(*channel).isEmpty());   // a group without a name passes
    // Only a group and a name that are both empty bring this message; the group alone was enough
    // above.
    channel->setPreset(QString(), QString());
    EXPECT_EQ(errorsOf(*channel), QStringList{"Preset group and preset name cannot be empty."});
    channel->setPreset(QStringLiteral("Studio"), QStringLiteral("Nope"));
    EXPECT_EQ(errorsOf(*channel), QStringList{"The configured preset 'Nope' in group 'Studio' does not exist."});
    // With an existing preset chosen, the crop rules are the only ones left to fail, and the exact
    // comparisons below depend on that.
    channel->setPreset(QStringLiteral("Studio"), QStringLiteral("Portrait"));
    channel->setUseCropPreset(true);
    EXPECT_EQ(errorsOf(*channel), QStringList{"Crop preset name cannot be empty when crop preset is used."});
    channel->setCropPresetName(QStringLiteral("Head"));
    EXPECT_EQ(errorsOf(*channel), QStringList{"The configured crop preset 'Head' does not exist."});
    // The channel itself is not touched: presets are looked up at each check, so adding the
    // missing one is enough to make it valid.
    presets.addCropPreset(QStringLiteral("Head"), true);
    EXPECT_TRUE(errorsOf(*channel).isEmpty());
}

// The mode is switched with neither a start nor a stop name set; either one would satisfy the
// rule.
TEST_F(Configuration, TriggerModeNeedsATriggerName)
{
    WatchChannel* channel = addWatchChannel();
    channel->setMonitoringMode(WatchChannel::MonitoringMode::TriggerFile);
    EXPECT_EQ(errorsOf(*channel),
              QStringList{"At least one of the start or stop trigger file names must be set when using trigger files monitoring mode."});
}

TEST_F(Configuration, NamesAndWatchedFoldersAreUniqueAcrossChannels)
{
    addWatchChannel(QStringLiteral("Hot"));
    auto* second = new WatchChannel;
    second->setName(QStringLiteral("Hot"));
    // Nesting is enough for a conflict: "in/sub" is not the first channel's folder but lies inside
    // it.
    second->setWatchedDirectory(path("in/sub"));
    QDir().mkpath(path("in/sub"));
    QDir().mkpath(path("out2"));
    second->setOutputDirectory(path("out2"));
    second->setRejectedDirectory(path("out2"));
    // Uniqueness is judged against the manager's other channels, so the second channel has to be
    // appended before its errors are read.
    manager.appendChannel(second);
    const QStringList errors = errorsOf(*second);
    EXPECT_TRUE(errors.contains(QStringLiteral("The watched directory '%1' is contained in another channel's watched directory.")
                                    .arg(path("in/sub"))));
    EXPECT_TRUE(errors.contains(QStringLiteral("The channel name 'Hot' is already used by another channel.")));
}

TEST_F(Configuration, ATargetInPlaceWithoutOriginalsNeedsNoFolder)
{
    auto* channel = new MarkChannel;
    channel->setName(QStringLiteral("T"));
    channel->setPresetManager(&presets);
    manager.appendChannel(channel);
    EXPECT_TRUE(errorsOf(*channel).isEmpty());
    channel->setPreserveOriginal(true);
    // An unset originals folder counts as both unspecified and missing, and the messages are
    // expected in this order. An absolute path that does not exist leaves only the second.
    EXPECT_EQ(errorsOf(*channel), (QStringList{"One or more of the configured directories are not specified.",
                                               "One or more of the configured directories do not exist."}));
    channel->setOriginalFilesDirectory(path("missing"));
    EXPECT_EQ(errorsOf(*channel), QStringList{"One or more of the configured directories do not exist."});
    channel->setOriginalFilesDirectory(QStringLiteral("kept"));   // relative: made per batch
    EXPECT_TRUE(errorsOf(*channel).isEmpty());
    // The helper channel's name is reserved too, and a target reports the clash in different words
    // from a hot folder.
    channel->setName(manager.helperChannel()->name());
    EXPECT_EQ(errorsOf(*channel), QStringList{QStringLiteral("Channel name '%1' is already in use by another channel.")
                                                  .arg(manager.helperChannel()->name())});
}

// Callers cannot count on a message to explain a false result: without managers the check fails
// silently.
TEST_F(Configuration, WithoutManagersNothingIsValidAndNothingIsSaid)
{
    WatchChannel channel;
    QStringList errors;
    EXPECT_FALSE(channel.isValid(&errors));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(Configuration, EqualityIgnoresSettingsOfToolsThatAreOff)
{
    WatchChannel* channel = addWatchChannel();
    std::unique_ptr<Channel> copy(channel->duplicate());
    auto* other = qobject_cast<WatchChannel*>(copy.get());
    // A duplicate has no folders, so they are copied over by hand; otherwise they would make the
    // snapshots differ and hide the effect of the background colour.
    other->setWatchedDirectory(channel->watchedDirectory());
    other->setOutputDirectory(channel->outputDirectory());
    other->setRejectedDirectory(channel->rejectedDirectory());
    other->setOriginalFilesDirectory(channel->originalFilesDirectory());
    other->setBgColor(QStringLiteral("#000000"));
    EXPECT_TRUE(WatchChannelConfiguration(*channel) == WatchChannelConfiguration(*other));
    // The colour difference was already there; switching the tool on in both channels is what
    // makes it count.
    channel->setRemoveBackground(true);
    other->setRemoveBackground(true);
    EXPECT_TRUE(WatchChannelConfiguration(*channel) != WatchChannelConfiguration(*other));
    other->setBgColor(channel->bgColor());
    // Both texts have 1001 characters and differ only in the last, yet the snapshots compare
    // equal. The image text is thus not compared in full, and a change confined to its end does
    // not register as an edit.
    channel->setBgFileBase64(QString(1000, 'A') + "B");
    other->setBgFileBase64(QString(1000, 'A') + "C");
    EXPECT_TRUE(WatchChannelConfiguration(*channel) == WatchChannelConfiguration(*other));
}

}  // namespace
