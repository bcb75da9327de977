#pragma once
// A thin strip that paints the whole hue circle from left to right, starting at a chosen hue.

#include <QWidget>

class ColorScale : public QWidget {
    Q_OBJECT
public:
    explicit ColorScale(QWidget* parent = nullptr);

    // In turns (1.0 = 360 degrees); no repaint is requested.
    void setHueOffset(double offset) { m_hueOffset = offset; }
    double hueOffset() const { return m_hueOffset; }
    // The hue, in turns, painted in pixel column `column` of a strip `width` pixels wide.
    static double hueAtColumn(int column, int width, double offset);

    QSize sizeHint() const override { return QSize(0, 7); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_hueOffset = 0.0;
};
