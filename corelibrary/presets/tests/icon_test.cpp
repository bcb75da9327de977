/*
 * Checks how preset icons come about: from the initials of a name, from SVG bytes, or from the
 * representations stored in a Preset. Each icon is rasterised in its Off and On states, and the
 * two images are compared as a whole or by one pixel, which shows where the highlight colour went.
 * QPixmap needs a running QGuiApplication, so the application object must exist before these tests
 * start.
 */
#include "presets/Preset.h"
#include "presets/PresetIconGenerator.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

const QByteArray kSvg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                        "<rect width='10' height='10' fill='#FFFFFF'/></svg>";

// At most three words count, so "My  Very Own Look" gives MVO and drops the L. Repeated, leading
// and trailing spaces make no empty words.
TEST(PresetIcons, Initials)
{
    EXPECT_EQ(PresetIconGenerator::initials(QStringLiteral("warm portrait look")), QStringLiteral("WPL"));
    EXPECT_EQ(PresetIconGenerator::initials(QStringLiteral("My  Very Own Look")), QStringLiteral("MVO"));
    EXPECT_EQ(PresetIconGenerator::initials(QStringLiteral("  solo ")), QStringLiteral("S"));
    EXPECT_EQ(PresetIconGenerator::initials(QStringLiteral("   ")), QString());
}

TEST(PresetIcons, NameIconHasTwoStates)
{
    // A negative size falls back to 32 x 32 for name icons.
    PresetIconGenerator g(QStringLiteral("warm portrait look"), QSize(-1, -1));
    g.setHighlightColor(QStringLiteral("#46D2F2"));
    EXPECT_EQ(g.size(), QSize(32, 32));
    const QIcon icon = g.icon();
    ASSERT_FALSE(icon.isNull());
    const QImage off = icon.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off).toImage();
    const QImage on = icon.pixmap(QSize(32, 32), QIcon::Normal, QIcon::On).toImage();
    EXPECT_NE(off, on);
    g.setName(QStringLiteral("other"));
    EXPECT_EQ(g.icon().cacheKey(), icon.cacheKey()); // the first icon is kept
}

TEST(PresetIcons, SvgHighlightReplacesUpperCaseWhiteOnly)
{
    PresetSvgIconGenerator empty{QByteArray(), QSize()};
    EXPECT_TRUE(empty.icon().isNull());
    // One negative dimension is enough to discard the whole size; the SVG fallback is 64 x 64.
    PresetSvgIconGenerator g(kSvg, QSize(-1, 5));
    EXPECT_EQ(g.size(), QSize(64, 64));
    g.setHighlightColor(QStringLiteral("#46D2F2"));
    const QIcon icon = g.icon();
    const QImage off = icon.pixmap(QSize(64, 64), QIcon::Normal, QIcon::Off).toImage();
    const QImage on = icon.pixmap(QSize(64, 64), QIcon::Normal, QIcon::On).toImage();
    EXPECT_EQ(QColor(off.pixel(32, 32)).name(), QStringLiteral("#ffffff"));
    EXPECT_EQ(QColor(on.pixel(32, 32)).name(), QStringLiteral("#46d2f2"));

    QByteArray lower = kSvg;
    lower.replace("#FFFFFF", "#ffffff");
    PresetSvgIconGenerator g2(lower, QSize());
    g2.setHighlightColor(QStringLiteral("#46D2F2"));
    const QIcon i2 = g2.icon();
    EXPECT_EQ(i2.pixmap(QSize(64, 64), QIcon::Normal, QIcon::Off).toImage(),
        i2.pixmap(QSize(64, 64), QIcon::Normal, QIcon::On).toImage());
}

TEST(PresetIcons, SvgRepresentationWinsOverBuiltIn)
{
    Preset p;
    // This entry comes first but names no existing file, so the coloured pixel below must come
    // from the SVG entry.
    p.representations.append(IconRepresentation{QStringLiteral("builtIn"), QByteArray("/no/such/file.svg")});
    p.representations.append(IconRepresentation{QStringLiteral("svg"), kSvg});
    const QIcon icon = p.icon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(QColor(icon.pixmap(QSize(64, 64), QIcon::Normal, QIcon::On).toImage().pixel(10, 10)).name(),
        QStringLiteral("#46d2f2"));
    Preset noAuto;
    noAuto.setAutoGenerateIcon(false);
    EXPECT_TRUE(noAuto.icon().isNull());
}

} // namespace
