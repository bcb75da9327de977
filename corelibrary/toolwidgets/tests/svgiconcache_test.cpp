/*
 * Exercises a cache that parses SVG files by path and draws them into a rectangle. The tests write
 * small files to a temporary directory, draw them onto a transparent image and judge by the return
 * value, the number of entries and one pixel. Failed SVG paths are kept as entries too, so the
 * first attempt at a path also decides the later ones. Icons compiled into the program are drawn
 * through the shared instance.
 */
#include "toolwidgets/SvgIconCache.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const char kRedSquare[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
                          "<rect width=\"4\" height=\"4\" fill=\"#ff0000\"/></svg>";

// Returns void because ASSERT_TRUE requires it. The file is flushed and closed on leaving the
// function, before a cache reads it.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The fill is needed because a new QImage has undefined pixels.
QImage blank()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

TEST(SvgIconCache, DrawsAnSvgOnceParsed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("red.svg");
    write(path, kRedSquare);
    SvgIconCache cache;
    QImage image = blank();
    QPainter painter(&image);
    EXPECT_TRUE(cache.drawIcon(path, QRect(0, 0, 8, 8), &painter));
    EXPECT_EQ(cache.cachedCount(), 1);
    // Parsed once: the file is no longer needed for the next draw.
    QFile::remove(path);
    EXPECT_TRUE(cache.drawIcon(path, QRect(0, 0, 8, 8), &painter));
    painter.end();
    // The source is 4 by 4 and the target 8 by 8. Unscaled it would cover pixels 0 to 3, so red at
    // (4, 4) shows that it was stretched.
    EXPECT_EQ(QColor(image.pixel(4, 4)), QColor(255, 0, 0));
    EXPECT_EQ(cache.cachedCount(), 1);
}

TEST(SvgIconCache, RefusesWhatIsNoDrawableSvg)
{
    QTemporaryDir dir;
    write(dir.filePath("broken.svg"), "<svg><rect");
    write(dir.filePath("upper.SVG"), kRedSquare);
    SvgIconCache cache;
    QImage image = blank();
    QPainter painter(&image);
    struct Case {
        QString path;
        int cachedAfter; // entries kept so far
    };
    // The rows share one cache and depend on their order, since cachedAfter is a running total.
    const Case cases[] = {
        {dir.filePath("icon.png"), 0},    // not an SVG path: nothing cached
        {dir.filePath("upper.SVG"), 0},   // the extension is compared case-sensitively
        {dir.filePath("missing.svg"), 1}, // missing: remembered, draws nothing
        {dir.filePath("broken.svg"), 2},  // broken: remembered, draws nothing
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(cache.drawIcon(c.path, QRect(0, 0, 8, 8), &painter)) << c.path.toStdString();
        EXPECT_EQ(cache.cachedCount(), c.cachedAfter) << c.path.toStdString();
    }
    // A file that appears later under a failed path is not looked up again.
    write(dir.filePath("missing.svg"), kRedSquare);
    EXPECT_FALSE(cache.drawIcon(dir.filePath("missing.svg"), QRect(0, 0, 8, 8), &painter));
    painter.end();
    EXPECT_EQ(qAlpha(image.pixel(4, 4)), 0);
}

TEST(SvgIconCache, NoPainterDrawsNothing)
{
    SvgIconCache cache;
    // The next test draws this same icon with success, so the refusal here comes from the null
    // painter.
    EXPECT_FALSE(cache.drawIcon(":/Style/Images/info.svg", QRect(0, 0, 8, 8), nullptr));
}

TEST(SvgIconCache, SharedInstanceIsOneAndDrawsTheCompiledInIcons)
{
    EXPECT_EQ(SvgIconCache::sharedInstance(), SvgIconCache::sharedInstance());
    QImage image = blank();
    QPainter painter(&image);
    for (const char* icon : {":/Style/Images/info.svg", ":/Style/Images/slider_handle_outer.svg",
             ":/Style/Images/slider_handle_inner.svg", ":/Style/Images/eyedropper.svg",
             ":/Style/Images/eyedropper-plus.svg", ":/Style/Images/eyedropper-minus.svg"})
        EXPECT_TRUE(SvgIconCache::sharedInstance()->drawIcon(icon, QRect(0, 0, 8, 8), &painter)) << icon;
}

} // namespace
