#include "toolwidgets/SliderWrapper.h"

#include <QEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace {

// Halves round up, as the pixel under the pointer is meant.
float roundedX(const QMouseEvent* event) { return static_cast<float>(std::floor(event->localPos().x() + 0.5)); }

} // namespace

SliderWrapper::SliderWrapper(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    setFocusPolicy(Qt::WheelFocus);
    QSizePolicy policy(sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    setSizePolicy(policy);
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderMove)
            m_dragging = true;
    });
    connect(this, qOverload<int>(&QAbstractSlider::valueChanged), this,
        [this](int value) { emit valueChanged(value, m_dragging); });
    installEventFilter(this);
}

void SliderWrapper::setDefault(QVariant value) { m_default = std::move(value); }

void SliderWrapper::setValue(int value)
{
    const QSignalBlocker blocker(this);
    QSlider::setValue(value);
}

int SliderWrapper::valueAtPosition(float position) const
{
    const int w = width();
    if (w <= 0)
        return minimum();
    const float span = static_cast<float>(maximum() - minimum());
    return minimum() + static_cast<int>(position / static_cast<float>(w) * span);
}

void SliderWrapper::jumpTo(int value)
{
    setValue(value);
    m_dragging = false;
    m_pendingPress = false;
    emit QAbstractSlider::valueChanged(this->value());
}

void SliderWrapper::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::OtherFocusReason);
    m_pressPosition = roundedX(event);
    jumpTo(valueAtPosition(m_pressPosition));
    // The handle now sits at the pressed spot, so the base class grabs it and the drag goes on.
    // The value follows the whole widget width while the handle travels a shorter span, so near
    // the ends the pointer can fall just beside the handle; the base class would then page-step
    // the value away from the jump. The press is handed on at the nearest point of the handle.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    QPointF pos = event->localPos();
    if (!handle.isEmpty() && !handle.contains(pos.toPoint())) {
        pos.setX(std::clamp(pos.x(), qreal(handle.left()), qreal(handle.right())));
        pos.setY(std::clamp(pos.y(), qreal(handle.top()), qreal(handle.bottom())));
        QMouseEvent onHandle(event->type(), pos, event->windowPos(), event->screenPos(), event->button(),
            event->buttons(), event->modifiers(), event->source());
        QSlider::mousePressEvent(&onHandle);
        event->setAccepted(onHandle.isAccepted());
        return;
    }
    QSlider::mousePressEvent(event);
}

void SliderWrapper::mouseDoubleClickEvent(QMouseEvent*)
{
    // The base class would take the double-click as a second press.
    if (m_default.isValid()) {
        const int value = m_default.toInt();
        if (value != this->value()) {
            setValue(value);
            m_dragging = false;
            emit QAbstractSlider::valueChanged(this->value());
        }
    }
    emit sliderDoubleClicked();
}

void SliderWrapper::focusInEvent(QFocusEvent* event)
{
    QSlider::focusInEvent(event);
    emit becameActive();
}

void SliderWrapper::focusOutEvent(QFocusEvent* event)
{
    QSlider::focusOutEvent(event);
    emit becameInactive();
}

bool SliderWrapper::eventFilter(QObject* object, QEvent* event)
{
    if (object != this)
        return QSlider::eventFilter(object, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // A disabled widget gets no press handler, but its event filters still see the press.
        if (!isEnabled()) {
            m_pendingPress = true;
            m_pressPosition = roundedX(static_cast<QMouseEvent*>(event));
        }
        m_dragging = false;
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging = false;
            emit slidingStopped();
        }
        break;
    case QEvent::Wheel:
        emit slidingStopped();
        break;
    case QEvent::EnabledChange:
        if (isEnabled() && m_pendingPress)
            jumpTo(valueAtPosition(m_pressPosition));
        break;
    default:
        break;
    }
    return false;
}
