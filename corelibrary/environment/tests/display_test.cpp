/*
 * Exercises the display settings of Environment and the search for the installed image editor. The
 * settings are static, so tests read the defaults first and put changed values back for those that
 * follow. The search is run on folders built below the test home, with plain directories standing
 * in for application bundles, so no editor has to be installed.
 */
#include "MessageCapture.h"
#include "QtPrinters.h"
#include "TestHome.h"
#include "environment/Environment.h"
#include "environment/HostApplicationSearch.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// The steps build on each other: the default is read first, a valid profile replaces it, a zero
// length leaves that one in place, and unreadable data falls back to sRGB. The last step also
// leaves the default behind for other tests.
TEST(EnvDisplayTest, ColorSpaceFromIccProfile)
{
    EXPECT_EQ(Environment::displayColorSpace(), QColorSpace(QColorSpace::SRgb));

    // Qt generates the profile itself, so the test needs no profile file.
    const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    ASSERT_FALSE(adobe.isEmpty());
    Environment::setDisplayColorSpace(reinterpret_cast<const unsigned char*>(adobe.constData()), adobe.size());
    EXPECT_EQ(Environment::displayColorSpace().primaries(), QColorSpace::Primaries::AdobeRgb);

    {
        // The inner block ends this capture before the next one starts, because captures share
        // their state.
        MessageCapture capture;
        Environment::setDisplayColorSpace(reinterpret_cast<const unsigned char*>(adobe.constData()), 0);
        EXPECT_TRUE(capture.lines().isEmpty());
        EXPECT_EQ(Environment::displayColorSpace().primaries(), QColorSpace::Primaries::AdobeRgb);
    }

    MessageCapture capture;
    const unsigned char junk[] = "this is no colour profile";
    // The size includes the terminating zero, so the 25 characters are logged as length 26.
    Environment::setDisplayColorSpace(junk, int(sizeof junk));
    EXPECT_EQ(Environment::displayColorSpace(), QColorSpace(QColorSpace::SRgb));
    // Qt adds a warning of its own about the profile; ours are the two information lines, in order.
    QStringList ours;
    for (const QString& line : capture.lines())
        if (line.startsWith("Info: "))
            ours << line;
    EXPECT_EQ(ours, (QStringList{QString("Info: setDisplayColorSpace len:  %1").arg(sizeof junk),
                                 "Info: displayColorSpace invalid, setting to sRgb"}));
}

TEST(EnvDisplayTest, ThumbnailConstantsAndAspectCache)
{
    EXPECT_TRUE(Environment::squareThumbnailsInFilmStrip());
    EXPECT_EQ(Environment::thumbnailSize(), QSize(112, 112));
    EXPECT_EQ(Environment::previewHeight(), 200);
    EXPECT_EQ(Environment::aspectsCache.value(""), 1.5);
}

// Changes three fields of different types and positions and checks one untouched field,
// k2_min_grad, to show that the record travels as a whole.
TEST(EnvDisplayTest, TopHeadParamsAreCopiedWhole)
{
    const LMVTOPHEADParams defaults = Environment::getLMVTOPHEADParams();
    EXPECT_EQ(defaults.disable, 0);
    EXPECT_EQ(defaults.shift, 0.25);
    EXPECT_EQ(defaults.L3_max, 22);
    EXPECT_EQ(defaults.shift2scale, 0.5);

    LMVTOPHEADParams changed = defaults;
    changed.shift = 0.4;
    changed.search_area_width_factor = 1.6;
    changed.dilation_kernel = 9;
    Environment::setLMVTOPHEADParams(changed);
    changed.shift = 0.0;   // the stored copy does not follow the caller's record
    const LMVTOPHEADParams stored = Environment::getLMVTOPHEADParams();
    EXPECT_EQ(stored.shift, 0.4);
    EXPECT_EQ(stored.search_area_width_factor, 1.6);
    EXPECT_EQ(stored.dilation_kernel, 9);
    EXPECT_EQ(stored.k2_min_grad, 0.001);
    // Later readers of the shared record expect the defaults.
    Environment::setLMVTOPHEADParams(defaults);
}

TEST(EnvDisplayTest, PluginFlag)
{
    EXPECT_FALSE(Environment::isPhotoshopPlugin());
    Environment::setIsPhotoshopPlugin(true);
    EXPECT_TRUE(Environment::isPhotoshopPlugin());
    Environment::setIsPhotoshopPlugin(false);
    EXPECT_EQ(Environment::getPhotoshopPath(), "");   // no editor in the test home
}

// Each test starts from an empty tree; whatever an earlier test or run left behind is removed
// first, since a stray bundle with a higher version would win the search.
class EnvEditorSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = testHome() + "/editor-search";
        QDir(root).removeRecursively();
        prefs = root + "/Preferences";
        apps = root + "/Applications";
        QDir().mkpath(prefs);
        QDir().mkpath(apps);
    }
    // Creates a folder and a bundle of the same name inside it, as in "Adobe Photoshop 2024/Adobe
    // Photoshop 2024.app".
    void bundle(const QString& folder) { ASSERT_TRUE(QDir().mkpath(apps + "/" + folder + "/" + folder + ".app")); }
    QString find() { return lmv::env_detail::findImageEditorBundle(prefs, apps); }
    QString root, prefs, apps;
};

// A name without a number counts as version 0, so it is found only until a numbered one appears.
// Then 2024 beats 2023, while 2025 is passed over for lack of a bundle and 2030 because it belongs
// to another program.
TEST_F(EnvEditorSearchTest, HighestVersionWithABundleWins)
{
    EXPECT_EQ(find(), "");
    bundle("Adobe Photoshop");
    EXPECT_EQ(find(), apps + "/Adobe Photoshop/Adobe Photoshop.app");   // version 0, the only one
    bundle("Adobe Photoshop 2023");
    bundle("Adobe Photoshop 2024");
    QDir().mkpath(apps + "/Adobe Photoshop 2025");   // no bundle of the same name inside
    QDir().mkpath(apps + "/Other Editor 2030/Other Editor 2030.app");
    EXPECT_EQ(find(), apps + "/Adobe Photoshop 2024/Adobe Photoshop 2024.app");
}

// The preference file lies in a subfolder, so the walk has to descend. Its name gives the bundle,
// "Adobe Photoshop 2026", and its content gives the folder; version 2026 then beats the 2024
// bundle among the applications.
TEST_F(EnvEditorSearchTest, PreferenceFilesNameTheInstallFolder)
{
    bundle("Adobe Photoshop 2024");
    const QString installed = root + "/elsewhere/";
    QDir().mkpath(installed + "Adobe Photoshop 2026.app");
    QDir().mkpath(prefs + "/nested");
    QFile file(prefs + "/nested/Adobe Photoshop 2026 Paths");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The path sits between other bytes and ends at a zero byte. The explicit lengths are needed
    // because a QByteArray built from a plain literal would stop at that zero.
    file.write(QByteArray("\x01\x02", 2) + installed.toUtf8() + QByteArray("\0trailing", 9));
    // Closing flushes the buffered bytes, so the search can read them.
    file.close();
    QFile ignored(prefs + "/Adobe Photoshop 2099 Settings");   // last word is not "Paths"
    ASSERT_TRUE(ignored.open(QIODevice::WriteOnly));
    ignored.write(installed.toUtf8());
    ignored.close();
    EXPECT_EQ(find(), installed + "Adobe Photoshop 2026.app");
}

} // namespace
