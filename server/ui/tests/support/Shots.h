#pragma once
// Pictures of widgets for the window tests: a widget grabbed into a PNG file kept in the build
// tree's test artefacts, and questions about that picture (where a child lies in it, how many of
// its pixels carry a colour).

#include <QColor>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QWidget>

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

} // namespace shots
