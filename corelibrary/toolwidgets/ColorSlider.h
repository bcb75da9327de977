#pragma once
// A value slider whose groove shows a gradient between two colours along one component (hue,
// saturation, or lightness/value) and whose handle is filled with the colour under it. Mouse
// behaviour, signals and the quiet setter are those of SliderWrapper.

#include "toolwidgets/SliderWrapper.h"

#include <QColor>

class ColorSlider : public SliderWrapper {
    Q_OBJECT
public:
    enum VariableComponent { Hue = 0, Saturation = 1, Lightness = 2 };
    Q_ENUM(VariableComponent)

    explicit ColorSlider(QWidget* parent = nullptr);

    // The colour model of the ramp, in Qt's own enumeration of them (HSV or HSL draw a ramp).
    void setColorSpec(QColor::Spec model);
    void setColorRange(const QColor& start, const QColor& end);
    void setVariableComponent(VariableComponent component);
    QColor::Spec colorSpec() const { return m_colorModel; }
    QColor startColor() const { return m_start; }
    QColor endColor() const { return m_end; }
    VariableComponent variableComponent() const { return m_component; }

    // The colour at fraction t (clamped to 0..1) of the ramp; invalid unless the model is HSV or
    // HSL. A hue ramp always runs forward around the circle: a full turn when both ends are equal.
    QColor getColor(double t) const;
    double interpolate(double a, double b, double t) const { return a + (b - a) * t; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor::Spec m_colorModel = QColor::Invalid;
    QColor m_start;
    QColor m_end;
    VariableComponent m_component = Hue;
};
