#include "parameters/BezierCurve.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

void drawBezierCurve(uint8_t* table, float x0, float y0, float x1, float y1, float cx1, float cy1,
    float cx2, float cy2)
{
    if (!table)
        return;
    constexpr int kSide = 256;
    QImage surface(kSide, kSide, QImage::Format_Grayscale8);
    {
        QPainter painter(&surface);
        // Rows are stored top row first; the curve is drawn with the origin bottom-left, y up.
        painter.setTransform(QTransform(1.0, 0.0, 0.0, -1.0, 0.0, kSide));
        painter.fillRect(QRectF(0, 0, kSide, kSide), QColor(0, 0, 0));
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path;
        path.moveTo(0, 0);
        path.lineTo(kSide * double(x0), kSide * double(y0));
        path.cubicTo(kSide * double(cx1), kSide * double(cy1), kSide * double(cx2), kSide * double(cy2),
            kSide * double(x1), kSide * double(y1));
        // Just beyond the top-right corner, so the last columns follow the line to the corner.
        path.lineTo(kSide, kSide + 1);
        QPen pen(QColor(255, 255, 255));
        pen.setWidthF(1.0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    for (int row = 0; row < kSide; ++row) {
        const uchar* line = surface.constScanLine(row);
        for (int col = 0; col < kSide; ++col) {
            if (line[col] < 128)
                continue;
            table[col] = static_cast<uint8_t>(255 - row);
            if (row == 0) {
                // The curve reached the top: everything to the right is full output.
                for (int c = col + 1; c < kSide; ++c)
                    table[c] = 255;
                break;
            }
        }
    }
}
