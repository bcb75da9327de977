/*
 * Paints a slider whose groove is a colour ramp and whose handle shows the colour at the current
 * value. Both take their colours from getColor, the groove by running t from 0 to 1 over its
 * columns and the handle from the value's place in the range, so they agree. The setters store one
 * setting and request a repaint. A model of HSV or HSL must be set before a ramp can appear.
 */
#include "toolwidgets/ColorSlider.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

ColorSlider::ColorSlider(QWidget* parent)
    : SliderWrapper(parent)
{
}

void ColorSlider::setColorSpec(QColor::Spec model)
{
    m_colorModel = model;
    update();
}

void ColorSlider::setColorRange(const QColor& start, const QColor& end)
{
    m_start = start;
    m_end = end;
    update();
}

void ColorSlider::setVariableComponent(VariableComponent component)
{
    m_component = component;
    update();
}

// Only the chosen component changes along the ramp. The other two come from the start colour, so
// the end colour counts for that one component alone.
QColor ColorSlider::getColor(double t) const
{
    if (m_colorModel != QColor::Hsv && m_colorModel != QColor::Hsl)
        return QColor();
    t = std::clamp(t, 0.0, 1.0);
    const bool hsl = m_colorModel == QColor::Hsl;
    // Saturation and the third component differ between the two models, while the hue is the same
    // in both, so hslHueF serves either.
    auto saturation = [hsl](const QColor& c) { return hsl ? c.hslSaturationF() : c.hsvSaturationF(); };
    auto third = [hsl](const QColor& c) { return hsl ? c.lightnessF() : c.valueF(); };
    double hue = 0.0, sat = 0.0, level = 0.0;
    switch (m_component) {
    case Hue: {
        const double h0 = m_start.hslHueF();
        double h1 = m_end.hslHueF();
        // Start 0.9 and end 0.1 make the end 1.1; t = 0.75 then gives 1.05, which wraps to 0.05.
        if (h0 >= h1)
            h1 += 1.0;
        hue = h0 + t * (h1 - h0);
        if (hue > 1.0)
            hue -= 1.0;
        sat = saturation(m_start);
        level = third(m_start);
        break;
    }
    case Saturation:
        hue = m_start.hslHueF();
        level = third(m_start);
        sat = interpolate(saturation(m_start), saturation(m_end), t);
        break;
    case Lightness:
        hue = m_start.hslHueF();
        sat = saturation(m_start);
        level = interpolate(third(m_start), third(m_end), t);
        break;
    }
    return hsl ? QColor::fromHslF(hue, sat, level, 1.0) : QColor::fromHsvF(hue, sat, level, 1.0);
}

void ColorSlider::paintEvent(QPaintEvent*)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const double r = handle.width() / 2.0;
    // The ramp is shortened by half a handle at each end.
    const int inset = static_cast<int>(r);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;

    const int x0 = groove.left() + inset;
    const int logicalWidth = groove.width() - 2 * inset;
    // The ramp is built in device pixels: at ratio 2, a width of 100 gets 200 columns.
    const int deviceWidth = static_cast<int>(std::lround(logicalWidth * ratio));
    const int deviceHeight = static_cast<int>(std::lround(groove.height() * ratio));

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (deviceWidth > 0 && deviceHeight > 0) {
        QPixmap gradient(deviceWidth, deviceHeight);
        gradient.fill(Qt::transparent);
        {
            // The enclosing block ends this painter before the pixmap is drawn from.
            QPainter p(&gradient);
            for (int i = 0; i < deviceWidth; ++i) {
                // A one-column gradient shows its start colour.
                const double t = deviceWidth > 1 ? static_cast<double>(i) / (deviceWidth - 1) : 0.0;
                p.setPen(getColor(t));
                p.drawLine(i, 0, i, deviceHeight - 1);
            }
        }
        QPixmap capsule(deviceWidth, deviceHeight);
        capsule.fill(Qt::transparent);
        {
            QPainter p(&capsule);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(0, 0, deviceWidth, deviceHeight), deviceHeight / 2.0, deviceHeight / 2.0);
            p.setClipPath(clip);
            p.drawPixmap(0, 0, gradient);
        }
        // Set only after painting, because the drawing above counts in device pixels.
        capsule.setDevicePixelRatio(ratio);
        painter.drawPixmap(QPointF(x0, groove.top()), capsule);
    }

    if (isEnabled()) {
        const int span = maximum() - minimum();
        // An empty range would divide by zero, so it shows the start colour.
        const double t = span != 0 ? static_cast<double>(value() - minimum()) / span : 0.0;
        painter.setBrush(getColor(t));
        // Drawn before the handle and one pixel smaller, so the style's handle lies over its edge.
        painter.drawEllipse(QRectF(handle).center(), r - 1.0, r - 1.0);
        option.subControls = QStyle::SC_SliderHandle;
        style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
    }
}
