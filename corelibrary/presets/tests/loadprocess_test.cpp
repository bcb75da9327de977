// A worker-like process without widgets loads a legacy preset group: it neither blocks on a
// message nor crashes, and the migration message is in its log.

#include "PresetManagerTestUtil.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace presettest;

namespace {

TEST(HeadlessLoad, MigratesALegacyGroupAndLogsTheMessage)
{
    const QString folder = userFolder();
    {
        QSharedPointer<Preset> dark = namedPreset("Warm dark", 1001, 5);
        dark->params(0)->bDarkSkin = true;
        PresetFile file;
        file.setGroups({namedGroup("Studio", {namedPreset("Warm", 1, 5), dark})});
        ASSERT_TRUE(file.save(folder + "Studio.preset", true));
        qDeleteAll(file.groups());
    }
    QProcess probe;
    probe.start(QStringLiteral(PRESET_LOAD_PROBE), {"studio", "warm"}); // inherits the private home
    ASSERT_TRUE(probe.waitForFinished(30000)) << "the load blocked";
    const QString err = QString::fromUtf8(probe.readAllStandardError());
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains("found: Warm"));
    EXPECT_TRUE(err.contains("We've updated some presets: The following presets used outdated skin tone corrections"))
        << err.toStdString();
    EXPECT_TRUE(err.contains(folder + "Studio.preset.legacy")) << err.toStdString();
    EXPECT_TRUE(err.contains("• Warm")) << err.toStdString();
    // The group file now holds the migrated group; the old one is kept beside it.
    EXPECT_EQ(describeFolder(folder),
        (QMap<QString, QStringList>{{"Studio.preset", {"Studio:1"}}, {"Studio.preset.legacy", {"Studio:2"}}}));
    EXPECT_TRUE(fileBytes(folder + "Studio.preset").contains("<LVVersion>6</LVVersion>"));
}

} // namespace
