/*
 * Paints the hue strip one pixel column at a time, with a static function giving each column's
 * hue.
 */
#include "toolwidgets/ColorScale.h"

#include <QPainter>

ColorScale::ColorScale(QWidget* parent)
    : QWidget(parent)
{
}

double ColorScale::hueAtColumn(int column, int width, double offset)
{
    // The last column shows the full turn; a one-pixel strip shows the offset alone.
    const double t = (width > 1 ? static_cast<double>(column) / (width - 1) : 0.0) + offset;
    // One subtraction is enough for offsets from 0 to 1: offset 0.25 gives 1.25 at the last
    // column, which becomes 0.25.
    return t > 1.0 ? t - 1.0 : t;
}

void ColorScale::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    for (int i = 0; i < w; ++i) {
        const QColor colour = QColor::fromHslF(hueAtColumn(i, w, m_hueOffset), 1.0, 0.5, 1.0);
        painter.setPen(colour);
        painter.setBrush(colour);
        painter.drawRect(QRectF(i, 0, 1, h));
    }
}
