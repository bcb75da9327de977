/*
 * Implements a slider with four handles that mark a ramp on a hue circle laid out flat, so the
 * ramp may run off one end and go on at the other. Positions are kept in m_values as slider units
 * from 0 to 360. A change moves one or more handles, brings them back into range and lets
 * adjustHandles push the others out of the way, then repaints and emits changed. The argument is
 * true for a mouse drag and false for changes made through the setters, add and subtract.
 */
#include "toolwidgets/FourHandleSlider.h"

#include "toolwidgets/SvgIconCache.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// Both ends stand for the same point of the circle, hue 180.
constexpr int kMin = 0;
constexpr int kMax = 360;
const char kOuterHandle[] = ":/Style/Images/slider_handle_outer.svg";
const char kInnerHandle[] = ":/Style/Images/slider_handle_inner.svg";

} // namespace

FourHandleSlider::FourHandleSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    setRange(kMin, kMax);
}

int FourHandleSlider::handleValueToHue(int value) { return (value + 180) % 360; }

// The half turn puts hue 0 in the middle of the widget: hue 0 becomes 180 and hue 300 becomes 120.
// Applying it twice gives the hue back.
int FourHandleSlider::hueToHandleValue(int hue) { return (hue + 180) % 360; }

// Corrects by one turn at most: -10 becomes 350 and 370 becomes 10. 360 is left as it is.
void FourHandleSlider::clampHandleValue(int& value)
{
    if (value > kMax)
        value -= 360;
    if (value < kMin)
        value += 360;
}

int FourHandleSlider::getHandleWidth(int handle) { return outerHandle(handle) ? 9 : 5; }

// At position 100 the left edge of handle 0 is at 92 and that of handle 3 at 100, so the two point
// away from the ramp between them.
int FourHandleSlider::getHandleOffset(int handle)
{
    switch (handle) {
    case 0:
        return -8; // lies left of its position
    case 3:
        return 0; // lies right of its position
    default:
        return -2; // centred
    }
}

int FourHandleSlider::getHandleAlignment(int handle)
{
    switch (handle) {
    case 0:
        return 2;
    case 3:
        return 0;
    default:
        return 1;
    }
}

int FourHandleSlider::handlePosition(int handle) const
{
    return QStyle::sliderPositionFromValue(kMin, kMax, m_values[handle], width(), false);
}

// Positions beyond the ends give 0 or 360, so a drag that leaves the widget stops there.
int FourHandleSlider::valueAt(double x) const
{
    return QStyle::sliderValueFromPosition(kMin, kMax, static_cast<int>(std::lround(x)), width(), false);
}

QRectF FourHandleSlider::getHandleRect(int handle) const
{
    return QRectF(handlePosition(handle) + getHandleOffset(handle), 0, getHandleWidth(handle), height());
}

// Gives the copy of a handle that sticks out at one end, shown at the other: a left edge of -5 in
// a width of 200 is repeated at 195. An empty rectangle means that there is no copy.
QRectF FourHandleSlider::getWrappedHandleRect(int handle) const
{
    const QRectF rect = getHandleRect(handle);
    const int w = width();
    if (rect.left() < 0)
        return rect.translated(w, 0);
    if (rect.left() + rect.width() > w)
        return rect.translated(-w, 0);
    return QRectF(0, 0, 0, 0);
}

bool FourHandleSlider::rectsCollide(const QRectF& a, const QRectF& b)
{
    const QRectF overlap = a.intersected(b);
    // An overlap of one pixel is allowed, so handles can stand side by side. Empty rectangles
    // never collide.
    return overlap.width() > 1 && overlap.height() > 0;
}

bool FourHandleSlider::handlesCollide(int i, int j) const
{
    const QRectF ri = getHandleRect(i), rj = getHandleRect(j);
    const QRectF wi = getWrappedHandleRect(i), wj = getWrappedHandleRect(j);
    return rectsCollide(ri, rj) || rectsCollide(ri, wj) || rectsCollide(wi, rj) || rectsCollide(wi, wj);
}

// Sorted by value, the handle numbers must follow each other round the circle. Values 300, 350, 20
// and 60 sort to handles 2, 3, 0, 1, which is valid; swapping the first two values is not.
bool FourHandleSlider::correctOrderOfHandles() const
{
    std::array<std::pair<int, int>, 4> order;
    for (int i = 0; i < 4; ++i)
        order[i] = {m_values[i], i};
    // Equal values keep ascending index order.
    std::stable_sort(order.begin(), order.end(),
        [](const std::pair<int, int>& x, const std::pair<int, int>& y) { return x.first < y.first; });
    for (int k = 1; k < 4; ++k) {
        if (order[k].second != (order[k - 1].second + 1) % 4)
            return false;
    }
    return true;
}

// Keeps the given handle in place and pushes the others away from it in one direction, like a
// chain. Each one that is too close is set on its predecessor and stepped on one unit at a time
// until the two no longer collide; then it becomes the reference for the next. The work stops at
// the first pair that is clear, provided the order is right.
void FourHandleSlider::adjustHandles(int handle, Direction direction)
{
    const bool forward = direction == Forward;
    int reference = handle & 3;
    int referenceValue = m_values[reference];
    // One pixel's worth of slider units; a widget of no width counts as one pixel wide.
    const int onePixel = static_cast<int>(std::ceil(360.0 / std::max(1, width())));
    for (int step = 1; step <= 3; ++step) {
        // Adding 8 keeps the operand positive: handle 0 at step 3 gives 5, which is handle 1.
        const int next = forward ? (handle + step) % 4 : (handle - step + 8) % 4;
        if (correctOrderOfHandles() && !handlesCollide(reference, next))
            return;
        int offset = 0;
        // At equal values handles 3 and 0 overlap too little to collide, as they point away from
        // each other. Starting one pixel further on keeps their order clear; at a width of 200
        // that is 2 units.
        if (forward && reference == 3 && next == 0)
            offset = onePixel;
        else if (!forward && reference == 0 && next == 3)
            offset = -onePixel;
        m_values[next] = referenceValue + offset;
        clampHandleValue(m_values[next]);
        for (int attempt = 0; attempt < 360; ++attempt) {
            // The ends are the same point, so the step crosses from one to the other: backward
            // goes from 0 to 359, forward from 360 to 1.
            if (!forward && m_values[next] == kMin)
                m_values[next] = kMax;
            if (forward && m_values[next] == kMax)
                m_values[next] = kMin;
            m_values[next] += forward ? 1 : -1;
            if (!handlesCollide(reference, next)) {
                reference = next;
                referenceValue = m_values[next];
                break;
            }
        }
    }
}

void FourHandleSlider::moveHandle(int handle, int delta)
{
    m_values[handle] += delta;
    clampHandleValue(m_values[handle]);
}

void FourHandleSlider::setRamp(int r, int a, int m, int p)
{
    // One invalid hue rejects the whole ramp and leaves the old one, without a signal.
    if (!hueValid(r) || !hueValid(a) || !hueValid(m) || !hueValid(p))
        return;
    const int hues[4] = {r, a, m, p};
    for (int i = 0; i < 4; ++i) {
        m_values[i] = hueToHandleValue(hues[i]);
        clampHandleValue(m_values[i]);
    }
    adjustHandles(0, Forward);
    update();
    emit changed(false);
}

int FourHandleSlider::getCenter(int startHue, int endHue)
{
    // A ramp across hue 0 has its end below its start: 350 and 30 give 10, while 340 and 10 give
    // -5, corrected to 355.
    int centre = endHue < startHue ? ((startHue + endHue - 360) / 2) % 360 : (startHue + endHue) / 2;
    if (centre < 0)
        centre += 360;
    if (centre > 360)
        centre -= 360;
    return centre;
}

int FourHandleSlider::center() const { return getCenter(a(), m()); }

void FourHandleSlider::setCenter(int hue)
{
    if (!hueValid(hue))
        return;
    const int delta = hue - center();
    if (delta == 0)
        return;
    // The gaps stay the same in slider units, but rounding to pixels can still make two handles
    // touch, so they are adjusted afterwards.
    for (int i = 0; i < 4; ++i)
        moveHandle(i, delta);
    if (delta >= 0)
        adjustHandles(3, Forward);
    else
        adjustHandles(0, Backward);
    update();
    emit changed(false);
}

// Widens the stretch between handles 1 and 2 until it takes in the hue. The nearer of the two
// moves there and its outer neighbour follows by the same amount, so the slope keeps its width.
// With handles at 100, 120, 160 and 180 and a position of 110, the first two go to 90 and 110. A
// tie moves handles 2 and 3.
void FourHandleSlider::add(int hue)
{
    if (!hueValid(hue))
        return;
    const int v = hueToHandleValue(hue);
    const int b = m_values[1], c = m_values[2];
    // When handle 2 has the smaller value the stretch crosses the ends, and the position may lie
    // on either side.
    if ((b < c && b <= v && v <= c) || (c < b && (v >= b || v <= c)))
        return; // already at full strength
    if (std::abs(v - b) < std::abs(v - c)) {
        const int delta = v - b;
        m_values[1] = v;
        clampHandleValue(m_values[1]);
        moveHandle(0, delta);
        adjustHandles(0, Backward);
    } else {
        const int delta = v - c;
        m_values[2] = v;
        clampHandleValue(m_values[2]);
        moveHandle(3, delta);
        adjustHandles(3, Forward);
    }
    update();
    emit changed(false);
}

// Narrows the ramp by shifting the nearer slope, both handles together, so that its middle lands
// on the hue. With the middles at 110 and 170, a position of 125 moves handles 0 and 1 by 15.
void FourHandleSlider::subtract(int hue)
{
    if (!hueValid(hue))
        return;
    const int v = hueToHandleValue(hue);
    const int h0 = m_values[0], h1 = m_values[1], h2 = m_values[2], h3 = m_values[3];
    if ((h0 < h3 && (v <= h0 || v >= h3)) || (h3 < h0 && h3 <= v && v <= h0))
        return; // not inside the ramp
    const int rising = middle(h0, h1);
    const int falling = middle(h3, h2);
    if (std::abs(v - rising) < std::abs(v - falling)) {
        const int delta = v - rising;
        moveHandle(0, delta);
        moveHandle(1, delta);
        // The inner handle leads, so it pushes the opposite slope along if it runs into it.
        adjustHandles(1, Forward);
    } else {
        const int delta = v - falling;
        moveHandle(2, delta);
        moveHandle(3, delta);
        adjustHandles(2, Backward);
    }
    update();
    emit changed(false);
}

void FourHandleSlider::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->localPos();
    const int value = valueAt(pos.x());
    const QPointF point(std::lround(pos.x()), std::lround(pos.y()));
    const int w = width();
    auto inside = [&point](const QRectF& rect) {
        return point.x() >= rect.left() && point.x() <= rect.left() + rect.width() && point.y() >= rect.top()
            && point.y() <= rect.top() + rect.height();
    };
    // Handles are tested before segments, so a handle wins over the stretch beneath it, and the
    // lowest number wins where handles overlap.
    for (int i = 0; i < 4; ++i) {
        const QRectF rect = getHandleRect(i);
        // A handle partly beyond one end can also be grabbed at the other end.
        if (inside(rect.translated(-w, 0)) || inside(rect) || inside(rect.translated(w, 0))) {
            m_pressedHandle = i;
            m_lastDragValue = value;
            return;
        }
    }
    for (int segment = 1; segment <= 3; ++segment) {
        const int lo = m_values[segment - 1], hi = m_values[segment];
        // A segment from 350 to 20 contains 355 and 10. The gap from handle 3 round to handle 0 is
        // not tested, so a press there starts no drag.
        const bool contains = hi >= lo ? (lo <= value && value <= hi) : (value >= lo || value <= hi);
        if (contains) {
            m_pressedSegment = segment;
            m_lastDragValue = value;
            return;
        }
    }
}

void FourHandleSlider::mouseMoveEvent(QMouseEvent* event)
{
    const int value = valueAt(event->localPos().x());
    // -1 means that no drag is active.
    if (m_lastDragValue == -1 || value == m_lastDragValue)
        return;
    const int delta = value - m_lastDragValue;
    m_lastDragValue = value;
    const Direction direction = delta >= 0 ? Forward : Backward;
    if (m_pressedHandle >= 0) {
        moveHandle(m_pressedHandle, delta);
        adjustHandles(m_pressedHandle, direction);
    } else if (m_pressedSegment > 0) {
        // The first segment moves handles 0 and 1, the last 2 and 3, and the middle one the whole
        // ramp.
        const int first = m_pressedSegment == 3 ? 2 : 0;
        const int last = m_pressedSegment == 1 ? 1 : 3;
        for (int i = first; i <= last; ++i)
            moveHandle(i, delta);
        // The segment's own handles: 0-1, 1-2 (all four move) and 2-3.
        const int segmentFirst = m_pressedSegment - 1;
        const int segmentLast = m_pressedSegment;
        // The segment's handle that leads in the direction of travel does the pushing.
        adjustHandles(delta < 0 ? segmentFirst : segmentLast, direction);
    } else {
        return;
    }
    update();
    emit changed(true);
}

void FourHandleSlider::mouseReleaseEvent(QMouseEvent*)
{
    m_pressedHandle = -1;
    m_lastDragValue = -1;
    m_pressedSegment = 0;
}

void FourHandleSlider::drawHandle(QPainter& painter, int handle, const QRectF& rect) const
{
    const QString path = QString::fromLatin1(outerHandle(handle) ? kOuterHandle : kInnerHandle);
    if (handle != 3) {
        SvgIconCache::sharedInstance()->drawIcon(path, rect.toRect(), &painter);
        return;
    }
    // Handle 3 is the outer image mirrored left to right within its rectangle.
    painter.save();
    // With the origin at the right edge and x reversed, the image fills the same rectangle from
    // right to left.
    painter.translate(rect.left() + rect.width(), rect.top());
    painter.scale(-1.0, 1.0);
    SvgIconCache::sharedInstance()->drawIcon(path, QRect(0, 0, static_cast<int>(rect.width()), static_cast<int>(rect.height())), &painter);
    painter.restore();
}

void FourHandleSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int w = width();
    const int h = height();
    const QColor outer(126, 126, 126);
    const QColor inner(161, 161, 161);
    auto segment = [&](int from, int to, const QColor& colour) {
        const int x1 = handlePosition(from);
        const int x2 = handlePosition(to);
        // An end left of its start means that the stretch crosses the widget's ends and is filled
        // in two parts.
        if (x2 >= x1) {
            painter.fillRect(QRect(x1, 0, x2 - x1, h), colour);
        } else {
            painter.fillRect(QRect(x1, 0, w - x1, h), colour);
            painter.fillRect(QRect(0, 0, x2, h), colour);
        }
    };
    segment(0, 1, outer);
    segment(1, 2, inner);
    segment(2, 3, outer);
    for (int i = 0; i < 4; ++i) {
        drawHandle(painter, i, getHandleRect(i));
        const QRectF wrapped = getWrappedHandleRect(i);
        if (wrapped.width() > 0 && wrapped.height() > 0)
            drawHandle(painter, i, wrapped);
    }
}
