// The "crop" element byte for byte, reading edge cases, equality and the platform record.
#include "document/CropSettings.h"

#include "parameters/LMVParams.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

namespace {

QByteArray written(const CropSettings& s)
{
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    s.toXml(w);
    return bytes;
}

// Parses bytes into settings that are dirty beforehand. The reader is moved onto the root element
// before fromXml takes over, and its error state is fetched afterwards so that a caller can tell a
// full read from one that stopped.
CropSettings readBack(const QByteArray& bytes, QXmlStreamReader::Error* error = nullptr)
{
    QXmlStreamReader r(bytes);
    r.readNextStartElement();
    CropSettings s;
    s.flipX = true; // every field is reset first
    s.fromXml(r);
    if (error)
        *error = r.error();
    return s;
}

// One unbroken literal, because the comparison is by bytes: element order, number format and the
// absence of whitespace are all part of what is checked.
const char* const kDefaultXml =
    "<crop><flipX>false</flipX><flipY>false</flipY><rotation>0</rotation><angle45>0</angle45>"
    "<cropRect>0|0|1|1</cropRect><useAHC>false</useAHC><head_crop_properties><headSize>3</headSize>"
    "<offX>0</offX><offY>0</offY><widthRatio>4</widthRatio><heightRatio>5</heightRatio>"
    "<targetHeadTopGap>0</targetHeadTopGap><cropIsSet>false</cropIsSet><uiAR>12</uiAR>"
    "<uiCustomArW>1</uiCustomArW><uiCustomArH>1</uiCustomArH><type>0</type></head_crop_properties></crop>";

// Settings with the head crop switched on, since equality looks at the head-crop fields only in
// that state.
CropSettings ahc(double headSize, int w, int h, int type)
{
    CropSettings s;
    s.useAHC = true;
    s.headCropProperties.headSize = headSize;
    s.headCropProperties.widthRatio = w;
    s.headCropProperties.heightRatio = h;
    s.headCropProperties.type = type;
    return s;
}

} // namespace

TEST(CropSettingsXml, DefaultsAreWrittenAsTheTextGivesThem)
{
    EXPECT_EQ(written(CropSettings()), QByteArray(kDefaultXml));
}

// Writes, reads and writes again. Comparing the two texts also covers fields that operator==
// passes over, such as uiAR and cropIsSet.
TEST(CropSettingsXml, ReadThenWriteKeepsTheBytes)
{
    std::vector<CropSettings> table(5);
    table[1].flipX = true;
    table[1].rotation = 270;
    table[1].angle45 = -3.25;
    table[1].cropRect = QRectF(0.125, 0.2, 0.5, 0.612345);
    table[2] = ahc(2.75, 3, 2, 4);
    table[2].headCropProperties.offX = -12.5;
    table[2].headCropProperties.offY = 0.0000001; // exponent form
    table[2].headCropProperties.targetHeadTopGap = 0.15;
    table[2].headCropProperties.cropIsSet = true;
    table[2].headCropProperties.uiAR = 3;
    table[2].headCropProperties.uiCustomArW = 16;
    table[2].headCropProperties.uiCustomArH = 9;
    table[3].flipY = true;
    table[3].cropRect = QRectF(0, 0, 0, 0);
    // Six significant digits are written, so 0.333333333 becomes 0.333333 and 1234567 becomes
    // 1.23457e+06.
    table[4].cropRect = QRectF(0.333333333, 0.1, 0.25, 1234567.0); // more digits than six
    for (size_t i = 0; i < table.size(); ++i) {
        const QByteArray first = written(table[i]);
        const CropSettings back = readBack(first);
        EXPECT_EQ(written(back), first) << i;
        // Row 4 loses digits in its first writing, so the settings read back differ from the
        // original. Its bytes still agree, because the shortened numbers are written the same way
        // again.
        if (i != 4) {
            EXPECT_TRUE(back == table[i]) << i;
        }
    }
    EXPECT_TRUE(written(table[2]).contains("<offY>1e-07</offY>"));
    EXPECT_TRUE(written(table[4]).contains("<cropRect>0.333333|0.1|0.25|1.23457e+06</cropRect>"));
}

TEST(CropSettingsXml, ReadingFillsDefaultsAndForgivesBadValues)
{
    QXmlStreamReader::Error error;
    // readBack sets flipX to true beforehand, so matching the expected bytes proves that elements
    // absent from the text are put back to their defaults and not left as they were.
    const CropSettings only = readBack("<crop><rotation>90</rotation></crop>", &error);
    CropSettings expected;
    expected.rotation = 90;
    EXPECT_EQ(written(only), written(expected));
    EXPECT_EQ(error, QXmlStreamReader::NoError);

    // A cropRect without exactly four parts gives the null rectangle, not the default 0, 0, 1, 1;
    // with four parts, an empty or unreadable one becomes 0 by itself. Only lower-case "true"
    // counts as true. Unknown elements are skipped with their children, and of repeated elements
    // the last one wins.
    struct Case {
        const char* xml;
        QRectF rect;
        bool flipX;
    } cases[] = {
        {"<crop><cropRect>0.1|0.2|0.5</cropRect></crop>", QRectF(0, 0, 0, 0), false},
        {"<crop><cropRect>0.1|0.2|0.5|0.5|0.9</cropRect></crop>", QRectF(0, 0, 0, 0), false},
        {"<crop><cropRect>0.1||0.5|x</cropRect></crop>", QRectF(0.1, 0, 0.5, 0), false},
        {"<crop><flipX>True</flipX></crop>", QRectF(0, 0, 1, 1), false},
        {"<crop><flipX>1</flipX></crop>", QRectF(0, 0, 1, 1), false},
        {"<crop><flipX>true</flipX><other><x>1</x></other><flipX>false</flipX><flipX>true</flipX></crop>",
         QRectF(0, 0, 1, 1), true},
    };
    for (const Case& c : cases) {
        const CropSettings s = readBack(c.xml);
        EXPECT_EQ(s.cropRect, c.rect) << c.xml;
        EXPECT_EQ(s.flipX, c.flipX) << c.xml;
    }

    // Numbers that do not read become 0; the head-crop block is read by its own reader.
    const CropSettings bad = readBack(
        "<crop><rotation>ninety</rotation><head_crop_properties><widthRatio>4.5</widthRatio>"
        "<headSize>2.5</headSize><cropIsSet>true</cropIsSet></head_crop_properties></crop>");
    // A present but unreadable number differs from an absent one: widthRatio "4.5" is no integer
    // and gives 0 instead of the default 4, while heightRatio is not in the text and keeps its
    // default 5.
    EXPECT_EQ(bad.rotation, 0.0);
    EXPECT_EQ(bad.headCropProperties.widthRatio, 0);
    EXPECT_EQ(bad.headCropProperties.headSize, 2.5);
    EXPECT_TRUE(bad.headCropProperties.cropIsSet);
    EXPECT_EQ(bad.headCropProperties.heightRatio, 5);

    // A known element holding elements stops reading; what was read stays, the rest is default.
    const CropSettings stopped =
        readBack("<crop><flipY>true</flipY><rotation><deg>90</deg></rotation><angle45>5</angle45></crop>", &error);
    EXPECT_TRUE(stopped.flipY);
    // The text gives 5 here, so 0 shows that nothing after the broken rotation element was taken
    // in.
    EXPECT_EQ(stopped.angle45, 0.0);
    EXPECT_NE(error, QXmlStreamReader::NoError);
}

// Every row is checked through both == and !=, so the two operators cannot drift apart.
TEST(CropSettingsEquality, Table)
{
    CropSettings base;
    struct Case {
        const char* why;
        CropSettings a, b;
        bool equal;
    };
    CropSettings uiOnly = base;
    uiOnly.headCropProperties.uiAR = 3;
    uiOnly.headCropProperties.cropIsSet = true;
    // The head size is 9 against the default 3, yet the pair is equal because both sides have
    // useAHC off.
    CropSettings hcWhileOff = base;
    hcWhileOff.headCropProperties.headSize = 9;
    // Against 0 the tolerance does not apply: 1e-300 is far below 1e-12 and still makes a
    // difference.
    CropSettings tiny = base;
    tiny.rotation = 1e-300;
    // These two widths lie on either side of the 1e-12 tolerance: 1 + 1e-13 passes as equal and 1
    // + 1e-11 does not.
    CropSettings nearRect = base;
    nearRect.cropRect.setWidth(1.0 + 1e-13);
    CropSettings farRect = base;
    farRect.cropRect.setWidth(1.0 + 1e-11);
    CropSettings flipped = base;
    flipped.flipY = true;
    CropSettings ahcOn = base;
    ahcOn.useAHC = true;
    CropSettings ahcGap = ahc(3, 4, 5, 0);
    ahcGap.headCropProperties.targetHeadTopGap = 0.1;
    CropSettings ahcUi = ahc(3, 4, 5, 0);
    ahcUi.headCropProperties.uiCustomArW = 7;
    // The head-crop ratio is compared as a quotient and not by its two numbers: 8/10 and 4/5 are
    // both 0.8, while 5/4 is 1.25.
    const Case cases[] = {
        {"editor fields only", base, uiOnly, true},
        {"head-crop fields while useAHC is off", base, hcWhileOff, true},
        {"a value equals 0 only when it is 0", base, tiny, false},
        {"within 1e-12", base, nearRect, true},
        {"beyond 1e-12", base, farRect, false},
        {"flip", base, flipped, false},
        {"useAHC differs", base, ahcOn, false},
        {"8/10 equals 4/5", ahc(3, 8, 10, 0), ahc(3, 4, 5, 0), true},
        {"ratio", ahc(3, 4, 5, 0), ahc(3, 5, 4, 0), false},
        {"type", ahc(3, 4, 5, 0), ahc(3, 4, 5, 3), false},
        {"head size", ahc(3, 4, 5, 0), ahc(3.5, 4, 5, 0), false},
        {"gap", ahc(3, 4, 5, 0), ahcGap, false},
        {"custom ratio of the editor", ahc(3, 4, 5, 0), ahcUi, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.why;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.why;
    }
}

TEST(CropSettingsPlatform, CropIsTurnedBackIntoTheUnrotatedImage)
{
    // The crop is given in the turned image and expected in the unturned one. After a quarter turn
    // the left half of the picture is the bottom half of the original, hence centre 0.5, 0.75 and
    // size 1 x 0.5. In the last row x runs from 0.8 to 1.2 and is cut at 1, which leaves width 0.2
    // and centre 0.9.
    struct Case {
        double rotation;
        QRectF crop;
        float cx, cy, w, h;
    } cases[] = {
        {0, QRectF(0.1, 0.2, 0.5, 0.4), 0.35f, 0.4f, 0.5f, 0.4f},
        {90, QRectF(0, 0, 0.5, 1), 0.5f, 0.75f, 1.0f, 0.5f},
        {180, QRectF(0, 0, 0.5, 0.5), 0.75f, 0.75f, 0.5f, 0.5f},
        {0, QRectF(0.8, -0.2, 0.4, 0.4), 0.9f, 0.1f, 0.2f, 0.2f}, // clipped to the unit square
    };
    for (const Case& c : cases) {
        CropSettings s;
        // Set in every row to show that the flip is only passed on as a flag: the first row
        // expects centre x 0.35, from 0.1 + 0.5 / 2, and not the mirrored 0.65.
        s.flipX = true;
        s.rotation = c.rotation;
        s.angle45 = 2.5;
        s.cropRect = c.crop;
        const LMVCropSettings l = s.toLMVSettings();
        EXPECT_TRUE(l.bFlipX);
        EXPECT_FALSE(l.bFlipY);
        EXPECT_EQ(l.crop_alpha, static_cast<float>(c.rotation));
        // The platform record holds floats, so the computed fields are compared with a margin,
        // while the angles are plain conversions and must match exactly.
        EXPECT_NEAR(l.crop_center_x, c.cx, 1e-6) << c.rotation;
        EXPECT_NEAR(l.crop_center_y, c.cy, 1e-6) << c.rotation;
        EXPECT_NEAR(l.crop_w, c.w, 1e-6) << c.rotation;
        EXPECT_NEAR(l.crop_h, c.h, 1e-6) << c.rotation;
        EXPECT_EQ(l.angle45, 2.5f);
    }
}
