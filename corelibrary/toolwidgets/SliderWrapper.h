#pragma once
// The horizontal value slider of the tool panels. It jumps to the clicked spot (so one click sets
// a value and the drag can go on from there), resets to a default on double-click, says with
// every change whether the handle is being dragged, reports the end of a drag or wheel gesture
// and focus changes, and can be set from code without a change signal. A click on the slider
// while it is disabled is remembered and applied when it is enabled again: together with the
// panels' enabler groups, one click switches a tool on and moves the slider.

#include <QSlider>
#include <QVariant>

class SliderWrapper : public QSlider {
    Q_OBJECT
public:
    explicit SliderWrapper(QWidget* parent = nullptr);

    void setDefault(QVariant value);
    QVariant defaultValue() const { return m_default; }
    bool isDragging() const { return m_dragging; }
    bool hasPendingPress() const { return m_pendingPress; }

    bool eventFilter(QObject* object, QEvent* event) override;

public slots:
    // Sets the value with the object's signals blocked: no change signal of either kind.
    void setValue(int value);

signals:
    void valueChanged(int value, bool dragging);
    void sliderDoubleClicked();
    void slidingStopped();
    void becameActive();
    void becameInactive();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Value under a press position, in single precision over the whole widget width (not the
    // groove), truncated toward zero.
    int valueAtPosition(float position) const;
    // Sets the value quietly, then announces it once through the base signal, so that listeners
    // see one change even when the value stayed the same.
    void jumpTo(int value);

    QVariant m_default;
    bool m_dragging = false;
    bool m_pendingPress = false;
    float m_pressPosition = -1.0f;
};
