/*
 * Turns a name's initials or an SVG picture into a two-state icon, painting the same content once
 * in its normal and once in its highlight colour. Both generators build on the first `icon()` call
 * and cache the result, so name, size, picture and highlight colour must be set before that call
 * to have an effect. A pixmap that cannot be created is left out of the icon.
 */
#include "presets/PresetIconGenerator.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QSvgRenderer>

namespace {

// Fully transparent; the colour channels are what a view blends against at the edges.
const QColor kTransparent(42, 42, 42, 0);

// One negative side is enough for the default: 20 by -1 becomes a square of `side`. A zero size is
// kept.
QSize orDefault(const QSize& size, int side)
{
    return (size.width() < 0 || size.height() < 0) ? QSize(side, side) : size;
}

QPixmap paintInitials(const QSize& size, const QString& text, const QColor& pen)
{
    QPixmap pixmap(size);
    // A size with a zero side gives a null pixmap, which a QPainter cannot paint on.
    if (pixmap.isNull())
        return pixmap;
    pixmap.fill(kTransparent);
    QPainter painter(&pixmap);
    QFont font = painter.font();
    font.setWeight(75);
    // Fixed in pixels, so the letters do not grow with the pixmap.
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(pen);
    // A QRect built from two points includes both corners, hence the -1: for 32 by 32 the corners
    // are 0 and 31.
    painter.drawText(QRect(QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1)), Qt::AlignCenter, text);
    return pixmap;
}

QPixmap renderSvg(const QSize& size, const QByteArray& svg)
{
    QPixmap pixmap(size);
    if (pixmap.isNull())
        return pixmap;
    pixmap.fill(kTransparent);
    QSvgRenderer renderer(svg);
    // A picture that does not parse leaves a transparent pixmap, not a null one, so it still
    // enters the icon.
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
    }
    return pixmap;
}

} // namespace

PresetIconGenerator::PresetIconGenerator(const QString& name, const QSize& size)
    : m_name(name)
    , m_size(orDefault(size, 32))
{
}

void PresetIconGenerator::setHighlightColor(const QString& color)
{
    QColor c;
    c.setNamedColor(color);
    m_highlightColor = c; // invalid when the text does not parse
}

QString PresetIconGenerator::initials(const QString& name)
{
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString out;
    // "deep blue forest night" gives "DBF". Empty parts were dropped by the split, so `at(0)` has
    // a character to read.
    for (int i = 0; i < words.size() && i < 3; ++i)
        out += words[i].at(0).toUpper();
    return out;
}

QIcon PresetIconGenerator::icon() const
{
    // If neither pixmap could be made, the icon stays null and the next call tries again.
    if (m_icon.isNull()) {
        const QString text = initials(m_name);
        const QPixmap normal = paintInitials(m_size, text, QColor(Qt::white));
        if (!normal.isNull())
            m_icon.addPixmap(normal, QIcon::Normal, QIcon::Off);
        const QPixmap highlighted = paintInitials(m_size, text, m_highlightColor);
        if (!highlighted.isNull())
            m_icon.addPixmap(highlighted, QIcon::Normal, QIcon::On);
    }
    return m_icon;
}

PresetSvgIconGenerator::PresetSvgIconGenerator(const QString& path, const QSize& size)
    : m_size(orDefault(size, 64))
{
    QFile file(path);
    // A file that cannot be opened leaves the picture empty, and `icon()` then returns a null
    // icon.
    if (file.open(QIODevice::ReadOnly))
        m_picture = file.readAll();
}

PresetSvgIconGenerator::PresetSvgIconGenerator(const QByteArray& svg, const QSize& size)
    : m_size(orDefault(size, 64))
    , m_picture(svg)
{
}

QIcon PresetSvgIconGenerator::icon() const
{
    if (m_picture.isEmpty())
        return QIcon();
    if (m_icon.isNull()) {
        const QPixmap normal = renderSvg(m_size, m_picture);
        if (!normal.isNull())
            m_icon.addPixmap(normal, QIcon::Normal, QIcon::Off);
        QByteArray highlighted = m_picture;
        // Works on a copy, so `file()` keeps returning the original picture. The match is
        // case-sensitive: "#ffffff" stays as it is.
        highlighted.replace(QByteArray("#FFFFFF"), m_highlightColor.toUtf8());
        const QPixmap hi = renderSvg(m_size, highlighted);
        if (!hi.isNull())
            m_icon.addPixmap(hi, QIcon::Normal, QIcon::On);
    }
    return m_icon;
}
