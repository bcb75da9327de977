#pragma once
// A slider with four handles over a hue strip, defining a hue ramp: handle 0 where the ramp
// starts to rise, 1 where full strength begins, 2 where it ends and 3 where the ramp has fallen
// to nothing. Handles and the segments between them can be dragged; the ramp can be set, widened
// to include a hue, narrowed to exclude one and moved as a whole by its centre.
//
// Handle values are slider units 0..360 over the widget width; value v stands for the hue
// (v + 180) mod 360, so the left edge is cyan, the middle red and the right edge cyan again.
// Values wrap: after every change a value above 360 loses 360 once and one below 0 gains 360
// once. The handles lie in cyclic order around the circle, so a ramp may wrap across the ends,
// and handles may touch or overlap by one pixel but no more: neighbours are pushed ahead.

#include <QRectF>
#include <QSlider>

class FourHandleSlider : public QSlider {
    Q_OBJECT
public:
    enum Direction { Backward = 0, Forward = 1 };

    explicit FourHandleSlider(QWidget* parent = nullptr);

    // Hues of handles 0 to 3.
    int r() const { return handleValueToHue(m_values[0]); }
    int a() const { return handleValueToHue(m_values[1]); }
    int m() const { return handleValueToHue(m_values[2]); }
    int p() const { return handleValueToHue(m_values[3]); }
    // Handle values in slider units, for the widget's own geometry.
    int handleValue(int handle) const { return m_values[handle & 3]; }

    // Each of these returns at once, without a signal, for a hue outside 0..360.
    void setRamp(int r, int a, int m, int p);
    void add(int hue);
    void subtract(int hue);
    void setCenter(int hue);
    int center() const;
    static int getCenter(int startHue, int endHue);

    static int handleValueToHue(int value);
    static int hueToHandleValue(int hue);
    static bool hueValid(int hue) { return hue >= 0 && hue <= 360; }
    static void clampHandleValue(int& value);
    static int middle(int a, int b) { return (a + b) / 2; }
    static int getHandleWidth(int handle);
    static int getHandleOffset(int handle);
    static int getHandleAlignment(int handle);
    static bool outerHandle(int handle) { return handle == 0 || handle == 3; }
    QRectF getHandleRect(int handle) const;
    QRectF getWrappedHandleRect(int handle) const;
    bool correctOrderOfHandles() const;
    bool handlesCollide(int i, int j) const;
    static bool rectsCollide(const QRectF& a, const QRectF& b);
    void adjustHandles(int handle, Direction direction);

    QSize sizeHint() const override { return QSize(0, 10); }

signals:
    void changed(bool moved = false);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int handlePosition(int handle) const;
    int valueAt(double x) const;
    void moveHandle(int handle, int delta);
    void drawHandle(QPainter& painter, int handle, const QRectF& rect) const;

    int m_values[4] = {90, 150, 210, 270};
    int m_pressedHandle = -1;
    int m_lastDragValue = -1;
    int m_pressedSegment = 0;
};
