#pragma once
// Pictures of widgets for the window tests: a widget grabbed into a PNG file kept in the build
// tree's test artefacts, and questions about that picture (where a child lies in it, how many of
// its pixels carry a colour, how well its text stands out from its ground).

#include <QColor>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace shots {

inline QString folder()
{
#ifdef LUMIVO_SHOTS_DIR
    return QStringLiteral(LUMIVO_SHOTS_DIR);
#else
    return QDir::tempPath();
#endif
}

// Renders the widget as it shows now and keeps it as <name>.png; returns the picture.
inline QImage save(QWidget* widget, const QString& name)
{
    QDir().mkpath(folder());
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.save(folder() + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

// The child's rectangle in the root's coordinates (the picture's pixels at device ratio 1).
inline QRect rectIn(const QWidget* root, const QWidget* child)
{
    return QRect(child->mapTo(root, QPoint(0, 0)), child->size());
}

// The child is shown and lies wholly within the root's picture.
inline bool shownInside(const QWidget* root, const QWidget* child, const QImage& picture)
{
    return child->isVisibleTo(root) && !child->size().isEmpty() && picture.rect().contains(rectIn(root, child));
}

inline bool near(QRgb pixel, const QColor& colour, int tolerance)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
        && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// Pixels of the area (clipped to the picture) within `tolerance` of the colour in every channel.
inline int countColour(const QImage& picture, const QRect& area, const QColor& colour, int tolerance = 8)
{
    const QRect r = area.intersected(picture.rect());
    int count = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            count += near(picture.pixel(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

// Relative luminance of an sRGB colour, 0 (black) to 1 (white), as accessibility guidelines define it.
inline double relativeLuminance(QRgb pixel)
{
    const auto linear = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) + 0.0722 * linear(qBlue(pixel));
}

// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
inline double contrastRatio(QRgb a, QRgb b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a line of text in an area of the picture: the area's most frequent colour is the
// ground, the pixel farthest from it the ink. Stems of glyphs at text sizes cover whole pixels, so
// antialiasing does not hide the text's own colour.
inline double textContrast(const QImage& picture, const QRect& area)
{
    const QRect r = area.intersected(picture.rect());
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xFF000000u];
    if (counts.isEmpty())
        return 1.0;
    QRgb ground = counts.constBegin().key();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > counts.value(ground))
            ground = it.key();
    double best = 1.0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        best = std::max(best, contrastRatio(ground, it.key()));
    return best;
}

} // namespace shots
