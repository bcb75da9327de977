// The window's compiled-in look: every style sheet, icon, picture and the font it names can be
// loaded, and applying the look installs the style sheet and the font.

#include "UiResources.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPalette>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(UiResources, StyleSheetsLoadAndEveryUrlTheyNameExists)
{
    for (const char* path : {":/Style/fleetrun-stylesheet.css", ":/Style/dialog-styles.css"}) {
        QFile file(QString::fromLatin1(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path;
        const QString css = QString::fromUtf8(file.readAll());
        // A floor on the length, so that an empty or cut-off sheet, which names no pictures,
        // cannot pass the loop below without a check.
        EXPECT_GT(css.size(), 500) << path;
        // Captures unquoted resource paths only: url(:/images/a.png) yields ":/images/a.png",
        // while a quoted path or one with a "qrc:" prefix is not matched and so not checked.
        QRegularExpression url(QStringLiteral("url\\((:[^)]+)\\)"));
        for (auto it = url.globalMatch(css); it.hasNext();) {
            const QString image = it.next().captured(1);
            EXPECT_TRUE(QFile::exists(image)) << image.toStdString();
        }
    }
}

struct Picture {
    const char* path;
    QSize size;   // empty: any size
};

class PictureTest : public ::testing::TestWithParam<Picture> {};

TEST_P(PictureTest, LoadsAsAnImage)
{
    QImage image(QString::fromLatin1(GetParam().path));
    ASSERT_FALSE(image.isNull()) << GetParam().path;
    // A Picture given {} holds a default QSize, which counts as empty, so the vector pictures skip
    // the size comparison.
    if (!GetParam().size.isEmpty()) {
        EXPECT_EQ(image.size(), GetParam().size);
    }
    // Something is drawn: not every pixel is transparent.
    bool drawn = false;
    // Both loops test the flag, so the scan ends at the first pixel that is not fully transparent.
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = qAlpha(image.pixel(x, y)) > 0;
    EXPECT_TRUE(drawn) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Named, PictureTest,
    ::testing::Values(Picture{":/images/fleetrun-icon.png", {256, 256}}, Picture{":/images/lmv-icon.png", {256, 256}},
                      Picture{":/images/whats-new-popup-graphic-fr.png", {739, 220}},
                      Picture{":/images/whats-new-popup-graphic-fr_2x.png", {1478, 440}},
                      Picture{":/images/ExternalLinkGreen.png", {16, 16}}, Picture{":/images/ExternalLinkBlack.png", {16, 16}},
                      Picture{":/Style/Images/empty-channel-list.png", {318, 318}}, Picture{":/images/clipboard.svg", {}},
                      Picture{":/Style/Images/logo.svg", {}}, Picture{":/Style/Images/channel-button-start.svg", {}},
                      Picture{":/Style/Images/channel-tool-ai-upscale-off.svg", {}},
                      Picture{":/Style/Images/log-level3-on.svg", {}}));

TEST(UiResources, EverySvgIconRenders)
{
    int count = 0;
    // Without the Subdirectories flag the iterator lists only the icons directly in this folder.
    for (QDirIterator it(QStringLiteral(":/Style/Images"), {QStringLiteral("*.svg")}); it.hasNext(); ++count)
        EXPECT_FALSE(QImage(it.next()).isNull()) << it.filePath().toStdString();
    // A folder that is missing or empty would run the loop zero times and pass, hence the lower
    // bound.
    EXPECT_GE(count, 35);
}

TEST(UiResources, ApplyingTheLookInstallsStyleSheetAndFont)
{
    lumivo::applyApplicationLook(qApp);
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("channelSettingsTabButton")));
    EXPECT_TRUE(QFontDatabase().families().contains(QStringLiteral("Open Sans")));
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Open Sans"));
    // Only the alpha tells that the brush was applied, because the colour itself is a red that is
    // never seen.
    EXPECT_EQ(QApplication::palette().brush(QPalette::Disabled, QPalette::Light).color().alpha(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, whose constructor chooses the platform plugin; with
    // "offscreen" the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The tests open ":/" paths without registering anything themselves, so this has to precede
    // RUN_ALL_TESTS.
    lumivo::registerUiResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
