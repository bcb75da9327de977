// Output naming of the save settings record: the path for an input, the example text of each
// template, and the stored save location.
#include "platform/SaveSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Checks where the settings record sends the output of one photograph, against real files in a
// temporary folder that is new for each test. The setup points the shared data folder into that
// temporary folder and then creates the input, so a test starts with no stored settings and one
// existing file. Tests change a record through its setters and compare the path it returns; those
// about existing or blocked names first put empty files beside the input.
class SaveNamingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Must come before a test makes a record, because a record reads the settings file when it
        // is constructed.
        SaveSettings::setDataFolder(m_dir.filePath(QStringLiteral("shared")));
        // QFile does not create missing folders, so without this the touch below could not open
        // the input.
        QDir().mkpath(m_dir.filePath(QStringLiteral("in")));
        // The extra dot shows that just the last suffix is replaced: "beach.day" has to survive in
        // the output names.
        m_input = m_dir.filePath(QStringLiteral("in/beach.day.tif"));
        touch(m_input);
    }
    static void touch(const QString& path)
    {
        QFile f(path);
        // A failed assertion returns from this helper alone; the calling test is marked as failed
        // but runs on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QString in(const QString& name) const { return m_dir.filePath(QStringLiteral("in/") + name); }
    QTemporaryDir m_dir;
    QString m_input;
};

TEST_F(SaveNamingTest, NameByTemplateAndFileType)
{
    struct Case {
        int nameTemplate, fileType;
        const char* prefix;
        const char* name;
        const char* example;
    };
    // File type 0 keeps the input's suffix and 1 gives .jpg. The path uses the number passed in,
    // so 7 becomes "holiday_007", while the example text shows 001. Template 2 appends the prefix
    // text after the base name, and template 3 ignores it.
    const Case cases[] = {
        {0, 0, "", "beach.day_GLiMRA.tif", "beach.day_GLiMRA.tif"},
        {0, 1, "", "beach.day_GLiMRA.jpg", "beach.day_GLiMRA.jpg"},
        {1, 1, "holiday", "holiday_007.jpg", "holiday_001.jpg"},
        {2, 0, "-v2", "beach.day-v2.tif", "beach.day-v2.tif"},
        {3, 0, "x", "beach.day.tif", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        SaveSettings s;
        s.setINameTemplate(c.nameTemplate);
        s.setIFileType(c.fileType);
        s.setSPrefix(QString::fromUtf8(c.prefix));
        s.setIOverwriteMode(0);
        // Template 3 names the output like the input, which exists: mode 0 returns it as it is.
        EXPECT_EQ(s.getOutPath(m_input, 7), in(QString::fromUtf8(c.name)));
        // QString compares null and empty as equal, so either one passes for template 3.
        EXPECT_EQ(s.getExampleString(m_input), QString::fromUtf8(c.example));
    }
}

TEST_F(SaveNamingTest, ExistingOutputByOverwriteMode)
{
    touch(in(QStringLiteral("beach.day_GLiMRA.tif")));
    // With both the plain name and [001] taken, mode 1 has to count on to [002].
    touch(in(QStringLiteral("beach.day_GLiMRA [001].tif")));
    SaveSettings s;
    s.setIOverwriteMode(0);
    EXPECT_EQ(s.getOutPath(m_input, 1), in(QStringLiteral("beach.day_GLiMRA.tif")));
    s.setIOverwriteMode(1);
    EXPECT_EQ(s.getOutPath(m_input, 1), in(QStringLiteral("beach.day_GLiMRA [002].tif")));
    s.setIOverwriteMode(2);
    EXPECT_TRUE(s.getOutPath(m_input, 1).isNull());
}

TEST_F(SaveNamingTest, FolderBySubfolderAndRememberedLocation)
{
    SaveSettings s;
    s.setBSubfolder(true);  // default subfolder "GLiMRA"
    const QString sub = in(QStringLiteral("GLiMRA"));
    EXPECT_EQ(s.getOutPath(m_input, 1), sub + QStringLiteral("/beach.day_GLiMRA.tif"));
    // The test never makes this folder; asking for the path did.
    EXPECT_TRUE(QFileInfo(sub).isDir());

    s.setBSubfolder(false);
    s.setIWhereMode(1);
    EXPECT_TRUE(s.getOutPath(m_input, 1).isNull());  // no remembered folder
    const QString out = m_dir.filePath(QStringLiteral("out"));
    // The first entry is the folder used, not "other".
    s.setSavedLocations({out, m_dir.filePath(QStringLiteral("other"))});
    EXPECT_EQ(s.getOutPath(m_input, 1), out + QStringLiteral("/beach.day_GLiMRA.tif"));

    // A subfolder that cannot be made (a file stands in its way) gives no path.
    touch(in(QStringLiteral("blocked")));
    // Back to mode 0, so the subfolder is looked for beside the input, where the file "blocked"
    // lies.
    s.setIWhereMode(0);
    s.setBSubfolder(true);
    s.setSSubfolder(QStringLiteral("blocked"));
    EXPECT_TRUE(s.getOutPath(m_input, 1).isNull());
}

TEST_F(SaveNamingTest, SaveLocation)
{
    std::unique_ptr<SaveSettings> s = SaveSettings::init();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sSubfolder(), QStringLiteral("GLiMRA"));
    EXPECT_TRUE(s->saveLocation().isNull());
    s->setSaveLocation(QStringLiteral("/photos"));  // nothing stored yet: nothing replaced
    EXPECT_TRUE(s->saveLocation().isNull());
    // Still null in the mode that reads the remembered folders, so the call above really stored
    // nothing.
    s->setIWhereMode(1);
    EXPECT_TRUE(s->saveLocation().isNull());
    s->setSavedLocations({QStringLiteral("/a"), QStringLiteral("/b")});
    EXPECT_EQ(s->saveLocation(), QStringLiteral("/a"));
}

// Setters store what they are given, without the limits the settings file applies.
TEST_F(SaveNamingTest, AccessorsStoreValuesUnchanged)
{
    SaveSettings s;
    // The same 20 read from a settings file would come back as 15.
    s.setIResizeMode(20);
    s.setIOverwriteMode(5);
    s.setBShowDialog(false);
    s.setIDefaultDPI(-3);
    s.setDepth(2);
    // Each entry starts at its own slash, so the leading colon yields no empty first entry.
    s.setSLastLocations(QStringLiteral(":/x:/y"));
    EXPECT_EQ(s.iResizeMode(), 20);
    EXPECT_EQ(s.iOverwriteMode(), 5);
    EXPECT_FALSE(s.bShowDialog());
    EXPECT_EQ(s.iDefaultDPI(), -3);
    EXPECT_EQ(s.depth(), 2);
    EXPECT_EQ(s.getSavedLocations(), QStringList({QStringLiteral("/x"), QStringLiteral("/y")}));
}

} // namespace
