/*
 * Pins down the XML form of a single CropPreset and the rules for reading it back. Presets are
 * written to a string with toXml, compared with the expected text, and parsed again with fromXml;
 * the last test does the same through save and fromFile on disk. The mode is not stored as a value
 * of its own: it follows from which settings element the document contains, so several tests check
 * mode after a round trip.
 */
#include "PresetTestUtil.h"

#include "presets/CropPreset.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace presettest;

namespace {

QSharedPointer<CropPreset> parse(const QString& xml)
{
    QXmlStreamReader r(xml);
    return CropPreset::fromXml(r);
}

// The lookup tries the "user" name, then the requested locale, then "en", and last the first key
// in map order. With fr, en and de stored, asking for "de" gives Quadrat and asking for "it" gives
// Square; once a "user" name exists it wins over both, with its spaces kept.
TEST(CropPreset, NameLookup)
{
    CropPreset p;
    EXPECT_TRUE(p.name(QStringLiteral("en")).isNull());
    p.names.insert(QStringLiteral("fr"), QStringLiteral("Carré"));
    EXPECT_EQ(p.name(QStringLiteral("de")), QStringLiteral("Carré"));
    p.names.insert(QStringLiteral("en"), QStringLiteral("Square"));
    p.names.insert(QStringLiteral("de"), QStringLiteral("Quadrat"));
    EXPECT_EQ(p.name(QStringLiteral("de")), QStringLiteral("Quadrat"));
    EXPECT_EQ(p.name(QStringLiteral("it")), QStringLiteral("Square"));
    p.names.insert(QStringLiteral("user"), QStringLiteral(" Mine "));
    EXPECT_EQ(p.name(QStringLiteral("de")), QStringLiteral(" Mine "));
    auto noLocale = parse(QStringLiteral("<cropPreset><names><name>Anon</name><name locale='pt'>Pt</name></names></cropPreset>"));
    EXPECT_EQ(noLocale->name(QStringLiteral("de")), QStringLiteral("Anon")); // the empty key sorts first
}

// Compares the whole string, so element order and number formatting are part of the format. Fields
// left unset here appear with their defaults: ratio 4 to 5, uiAR 12 and custom ratio 1 to 1.
TEST(CropPreset, HeadCropDocumentIsExact)
{
    CropPreset p;
    p.mode = 1;
    p.headCropProperties.headSize = 1.843;
    p.headCropProperties.offY = 14.66;
    p.headCropProperties.type = 3;
    p.names.insert(QStringLiteral("user"), QStringLiteral("3x4 Default crop"));
    const QString xml = write([&](QXmlStreamWriter& w) { p.toXml(w); });
    EXPECT_EQ(xml, QStringLiteral("<cropPreset><headCropProperties><headSize>1.843</headSize><offX>0</offX>"
                                  "<offY>14.66</offY><widthRatio>4</widthRatio><heightRatio>5</heightRatio><uiAR>12</uiAR>"
                                  "<targetHeadTopGap>0</targetHeadTopGap><uiCustomArW>1</uiCustomArW>"
                                  "<uiCustomArH>1</uiCustomArH><type>3</type></headCropProperties>"
                                  "<names><name locale=\"user\">3x4 Default crop</name></names></cropPreset>"));
    auto back = parse(xml);
    EXPECT_EQ(back->mode, 1);
    EXPECT_DOUBLE_EQ(back->headCropProperties.headSize, 1.843);
    EXPECT_DOUBLE_EQ(back->headCropProperties.offY, 14.66);
    EXPECT_EQ(back->headCropProperties.type, 3);
    EXPECT_EQ(write([&](QXmlStreamWriter& w) { back->toXml(w); }), xml);
}

TEST(CropPreset, FixedCropAndReadingRules)
{
    CropPreset p;
    p.cropSettings.flipY = true;
    p.cropSettings.rotation = 1234567.0;
    p.cropSettings.cropRect = QRectF(0.1, 0.2, 0.5, 0.25);
    const QString xml = write([&](QXmlStreamWriter& w) { p.toXml(w); });
    // Numbers are written with six significant digits, so 1234567 becomes 1.23457e+06 and does not
    // come back exactly.
    EXPECT_TRUE(xml.contains(QStringLiteral("<flipX>0</flipX><flipY>1</flipY><rotation>1.23457e+06</rotation>")));
    auto back = parse(xml);
    EXPECT_EQ(back->mode, 0);
    EXPECT_EQ(back->cropSettings.cropRect, QRectF(0.1, 0.2, 0.5, 0.25));
    EXPECT_TRUE(back->cropSettings.flipY);

    // Flags are written as 0 or 1, and the word "true" reads as false.
    EXPECT_FALSE(parse(QStringLiteral("<cropPreset><cropSettings><flipX>true</flipX></cropSettings></cropPreset>"))->cropSettings.flipX);
    // Rectangle values are applied in document order. Width 0.5 first makes the rectangle span 0
    // to 0.5; setting x to 0.25 then moves the left edge and keeps the right one, leaving a width
    // of 0.25. A writer must therefore put x before width.
    auto widthFirst = parse(QStringLiteral("<cropPreset><cropSettings><cropRect><width>0.5</width><x>0.25</x></cropRect></cropSettings></cropPreset>"));
    EXPECT_DOUBLE_EQ(widthFirst->cropSettings.cropRect.width(), 0.25);
    auto both = parse(QStringLiteral("<cropPreset><headCropProperties><widthRatio>3.9</widthRatio></headCropProperties>"
                                     "<cropSettings/></cropPreset>"));
    // The cropSettings element decides the mode even when empty, while the head crop values read
    // before it are kept, with 3.9 cut to 3.
    EXPECT_EQ(both->mode, 0);
    EXPECT_EQ(both->headCropProperties.widthRatio, 3);

    CropPreset two;
    two.mode = 2;
    two.names.insert(QStringLiteral("en"), QStringLiteral("Two"));
    const QString twoXml = write([&](QXmlStreamWriter& w) { two.toXml(w); });
    EXPECT_EQ(twoXml, QStringLiteral("<cropPreset><names><name locale=\"en\">Two</name></names></cropPreset>"));
    // Mode 2 writes no settings element, so nothing in the document tells it apart and it reads
    // back as 0.
    EXPECT_EQ(parse(twoXml)->mode, 0);
    EXPECT_EQ(parse(QStringLiteral("<other/>"))->mode, 0);
}

TEST(CropPreset, SaveCreatesTheFolderAndFromFileReadsIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("crop/sub/x.crop"));
    auto p = QSharedPointer<CropPreset>::create();
    p->mode = 1;
    p->setName(QStringLiteral("Head"), QStringLiteral("user"));
    ASSERT_TRUE(p->save(path));
    EXPECT_FALSE(fileBytes(path).startsWith("<?xml"));
    auto back = CropPreset::fromFile(path);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back->name(QString()), QStringLiteral("Head"));
    // A missing file gives a null pointer, whereas XML with a foreign root, as parsed above, still
    // gives a preset with defaults.
    EXPECT_TRUE(CropPreset::fromFile(dir.filePath(QStringLiteral("none.crop"))).isNull());
    auto c = back->clone();
    EXPECT_FALSE(c->builtIn);
    EXPECT_EQ(c->mode, 1);
    // A folder in the way of the file: false, nothing replaced.
    QDir().mkpath(dir.filePath(QStringLiteral("blocked.crop")));
    EXPECT_FALSE(p->save(dir.filePath(QStringLiteral("blocked.crop"))));
}

} // namespace
