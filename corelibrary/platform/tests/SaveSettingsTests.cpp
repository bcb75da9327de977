// The save settings record: defaults, quality, resize table, resolution, colour spaces, file.
#include "platform/SaveSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace imageio;

namespace {

// Checks the values the settings record derives from its fields, and how those fields travel
// through the settings file. The setup gives each test an empty data folder, so a record starts
// from its defaults unless the test has written a file first. Loading happens in the constructor:
// the file tests write or save, then construct a new record to see the result. The other tests
// drive one record through its setters and compare what it computes.
class SaveSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Two nested levels that do not exist yet, so creating the shared folder has to create its
        // parent too.
        SaveSettings::setDataFolder(m_dir.filePath(QStringLiteral("Corvantis/Lumivo Shared")));
    }
    // Call it before constructing the record that is to read the text. Opening for writing
    // truncates, so a second call replaces the earlier settings whole, and the file is flushed and
    // closed when the helper returns.
    void writeSettings(const QByteArray& xml)
    {
        QFile f(SaveSettings::pathForDataFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
    }
    QTemporaryDir m_dir;
};

TEST_F(SaveSettingsTest, FreshRecordDefaultsAndCreatesTheSharedFolder)
{
    SaveSettings s;
    EXPECT_FLOAT_EQ(s.getJPEGQuality(), 0.93f);
    EXPECT_EQ(s.iResizeMode(), 0);
    EXPECT_EQ(s.iColorSpace(), 0);
    EXPECT_EQ(s.depth(), 0);
    EXPECT_EQ(s.iDefaultDPI(), 0);
    EXPECT_TRUE(s.bShowDialog());
    EXPECT_EQ(s.sSubfolder(), QStringLiteral("GLiMRA"));
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(QStringLiteral("Corvantis/Lumivo Shared"))));
}

TEST_F(SaveSettingsTest, JpegQuality)
{
    SaveSettings s;
    // 93 does not count as a fixed quality: the flag stays false, and the values below still
    // follow the resize mode, 0.85 for mode 4 and 0.80 for mode 5.
    s.setJPEGQuality(93);
    EXPECT_FALSE(s.hasFixedJpegQuality());
    EXPECT_FLOAT_EQ(s.getJPEGQuality(), 0.93f);
    s.setBResize(true);
    s.setIResizeMode(4);
    EXPECT_FLOAT_EQ(s.getJPEGQuality(), 0.85f);
    s.setIResizeMode(5);
    EXPECT_FLOAT_EQ(s.getJPEGQuality(), 0.80f);
    // A fixed quality wins over the 0.80 of mode 5.
    s.setJPEGQuality(0.7f);
    EXPECT_FLOAT_EQ(s.getJPEGQuality(), 0.7f);
    // Too low to be accepted, and it also drops the 0.7 set before: the quality is again the one
    // derived from mode 5.
    s.setJPEGQuality(0.05f);
    EXPECT_FLOAT_EQ(s.getJPEGQuality(), 0.80f);

    SaveSettings derived;
    derived.setBResize(true);
    derived.setIResizeMode(4);
    SaveSettings copy;
    // The copy takes over the quality in effect, 0.85, as a fixed one. That is why going to mode 0
    // below does not bring back 0.93.
    copy.makeEqualTo(derived);
    EXPECT_TRUE(copy.hasFixedJpegQuality());
    EXPECT_FLOAT_EQ(copy.getJPEGQuality(), 0.85f);
    copy.setIResizeMode(0);
    EXPECT_FLOAT_EQ(copy.getJPEGQuality(), 0.85f);
}

TEST_F(SaveSettingsTest, ResizeTable)
{
    struct Case { int mode, customW, customH, w, h, ew, eh; };
    // Modes 4 and 5 limit the longer side: 3000 * 2048 / 4000 = 1536. The results of modes 0, 1
    // and 3 fit budgets of 10, 5 and 1 million pixels with both sides cut to whole numbers: for
    // mode 3, sqrt(1000000 * 4 / 3) = 1154.7 gives 1154. Modes 10 and 11 fix the height or the
    // width, so 4000 * 1000 / 3000 gives 1333. Modes 8 and 9 halve and quarter the sides. Images
    // already below the limit are not enlarged.
    const Case cases[] = {
        {4, 0, 0, 4000, 3000, 2048, 1536}, {4, 0, 0, 3000, 4000, 1536, 2048},
        {4, 0, 0, 1000, 800, 1000, 800},   {5, 0, 0, 4000, 3000, 1024, 768},
        {1, 0, 0, 4000, 3000, 2581, 1936}, {1, 0, 0, 2000, 1500, 2000, 1500},
        {0, 0, 0, 6000, 4000, 3872, 2581}, {3, 0, 0, 4000, 3000, 1154, 866},
        {10, 0, 1000, 4000, 3000, 1333, 1000}, {10, 0, 1000, 400, 300, 400, 300},
        {11, 1000, 0, 4000, 3000, 1000, 750}, {6, 640, 480, 4000, 3000, 640, 480},
        {8, 0, 0, 4000, 3000, 2000, 1500}, {9, 0, 0, 4000, 3000, 1000, 750},
        {16, 0, 0, 4000, 3000, 4000, 3000},
    };
    SaveSettings s;
    s.setBResize(true);
    for (const Case& c : cases) {
        s.setIResizeMode(c.mode);
        // Both custom sides are set for each case, so none is left over from the case before.
        s.setICustomW(c.customW);
        s.setICustomH(c.customH);
        EXPECT_EQ(s.getScaledSize(c.w, c.h), QSize(c.ew, c.eh)) << "mode " << c.mode << " " << c.w << "x" << c.h;
    }
    s.setBResize(false);
    EXPECT_EQ(s.getScaledSize(4000, 3000), QSize(4000, 3000));
}

TEST_F(SaveSettingsTest, ResolutionRules)
{
    SaveSettings s;
    {
        Properties props, tiff;
        tiff.set("XResolution", PropertyValue(118.0));
        tiff.set("YResolution", PropertyValue(118.0));
        // Unit 3 is centimetres in TIFF: 118 * 2.54 = 299.72, which is cut to 299, not rounded to
        // 300.
        tiff.set("ResolutionUnit", PropertyValue(3));
        s.updateResolutionInDictionary(props, tiff);
        EXPECT_EQ(props.find(kPropDPIWidth)->toInt(), 299);
        EXPECT_EQ(props.find(kPropDPIHeight)->toInt(), 299);
    }
    {
        Properties props, tiff;
        // With no resolution in either dictionary and a default of 0, both receive 72, and the
        // unit becomes 2, inches.
        s.updateResolutionInDictionary(props, tiff);
        EXPECT_EQ(props.find(kPropDPIWidth)->toInt(), 72);
        EXPECT_EQ(props.find(kPropDPIHeight)->toInt(), 72);
        EXPECT_EQ(tiff.find("XResolution")->toInt(), 72);
        EXPECT_EQ(tiff.find("YResolution")->toInt(), 72);
        EXPECT_EQ(tiff.find("ResolutionUnit")->toInt(), 2);
    }
    {
        Properties props, tiff;
        s.setIDefaultDPI(300);
        // Width and height are settled separately: the width present here is kept, while the
        // missing height takes the default of 300. The TIFF value follows the kept 240.
        props.set(kPropDPIWidth, PropertyValue(240));
        s.updateResolutionInDictionary(props, tiff);
        EXPECT_EQ(props.find(kPropDPIWidth)->toInt(), 240);
        EXPECT_EQ(props.find(kPropDPIHeight)->toInt(), 300);
        EXPECT_EQ(tiff.find("XResolution")->toInt(), 240);
    }
}

TEST_F(SaveSettingsTest, OutputColourSpaces)
{
    SaveSettings s;
    const QString profile = m_dir.filePath(QStringLiteral("ProPhotoRGB.icm"));
    const QString missing = m_dir.filePath(QStringLiteral("none.icm"));
    {
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Real ICC bytes on disk, so that the modes that read a profile from the path have one to
        // load.
        const auto& icc = ColorSpace::proPhotoRGB()->iccData();
        f.write(reinterpret_cast<const char*>(icc.data()), int(icc.size()));
    }
    const ColorSpaceRef source = ColorSpace::adobeRGB1998();
    struct Case { int mode; bool withSource; QString path; ColorSpaceRef expected; };
    // Mode 1 takes the profile file and falls back to sRGB when it is missing. Modes 3 and 4
    // prefer the source's space; without one, 3 gives sRGB and 4 the profile file. The unknown
    // mode 9 gives sRGB.
    const Case cases[] = {
        {0, true, profile, ColorSpace::sRGB()},       {1, false, profile, ColorSpace::proPhotoRGB()},
        {1, false, missing, ColorSpace::sRGB()},      {2, false, profile, ColorSpace::adobeRGB1998()},
        {3, true, profile, source},                   {3, false, profile, ColorSpace::sRGB()},
        {4, true, profile, source},                   {4, false, profile, ColorSpace::proPhotoRGB()},
        {5, false, profile, ColorSpace::adobeRGB1998()}, {9, true, profile, ColorSpace::sRGB()},
    };
    for (const Case& c : cases) {
        s.setIColorSpace(c.mode);
        ColorSpaceRef cs = s.createOutputColorSpace(c.withSource ? source : nullptr, c.path);
        ASSERT_TRUE(cs);
        EXPECT_TRUE(cs->equals(*c.expected)) << "mode " << c.mode << " gave " << cs->name();
    }
    s.setIColorSpace(4);
    // Mode 4 without its source is mode 1, the profile file alone.
    s.disableOriginalColorSpace();
    EXPECT_EQ(s.iColorSpace(), 1);
}

TEST_F(SaveSettingsTest, SettingsFileLoadsWithItsRules)
{
    // Loading limits the mode to 15, unlike the setter. The file leaves out the overwrite mode,
    // which then reads as 1, whereas the text that is not XML further down leaves it at 0.
    writeSettings("<saveSettings><iResizeMode>20</iResizeMode></saveSettings>");
    SaveSettings s;
    EXPECT_EQ(s.iResizeMode(), 15);
    EXPECT_TRUE(s.bShowDialog());
    EXPECT_EQ(s.iOverwriteMode(), 1);

    // A number is read up to its first other character, so "2abc" gives 2, and an unknown element
    // does not stop the rest from loading.
    writeSettings("<saveSettings><bResize>2</bResize><bSubfolder>1</bSubfolder><sPrefix>pre</sPrefix>"
                  "<iColorSpace>2abc</iColorSpace><unknown>5</unknown></saveSettings>");
    SaveSettings t;
    EXPECT_FALSE(t.bResize()); // only 1 is true
    EXPECT_TRUE(t.bSubfolder());
    EXPECT_EQ(t.sPrefix(), QStringLiteral("pre"));
    EXPECT_EQ(t.iColorSpace(), 2);

    writeSettings("not xml at all");
    SaveSettings u;
    EXPECT_EQ(u.iOverwriteMode(), 0);
}

TEST_F(SaveSettingsTest, SaveAndLoadRoundTrip)
{
    SaveSettings s;
    s.setIWhereMode(1);
    // Holds characters that XML reserves, so it returns intact only if saving escapes them.
    s.setSSubfolder(QStringLiteral("out & <done>"));
    s.setIResizeMode(11);
    s.setBResize(true);
    s.setIColorSpace(5);
    s.setSavedLocations({QStringLiteral("/a"), QStringLiteral("/b c")});
    ASSERT_TRUE(s.save());
    // A second record, because the values must come from the file and not from the memory of the
    // first.
    SaveSettings t;
    EXPECT_EQ(t.iWhereMode(), 1);
    EXPECT_EQ(t.sSubfolder(), QStringLiteral("out & <done>"));
    EXPECT_EQ(t.iResizeMode(), 11);
    EXPECT_TRUE(t.bResize());
    EXPECT_EQ(t.iColorSpace(), 5);
    EXPECT_EQ(t.getSavedLocations(), QStringList({QStringLiteral("/a"), QStringLiteral("/b c")}));
    // Replaces the loaded list; nothing of "/a" and "/b c" remains.
    t.setSLastLocations(QStringLiteral(":/x:/y"));
    EXPECT_EQ(t.getSavedLocations(), QStringList({QStringLiteral("/x"), QStringLiteral("/y")}));
}

} // namespace
