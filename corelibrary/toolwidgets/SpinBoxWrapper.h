#pragma once
// The integer spin box of the tool panels: the same quiet setter and two-argument change signal
// as SliderWrapper (the second argument is always true: every change is the user's typing), and,
// where a panel installs it as event filter, a click selects the whole text and the wheel is
// left to the parent so that scrolling a panel never changes a value by accident.

#include <QSpinBox>

class SpinBoxWrapper : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinBoxWrapper(QWidget* parent = nullptr);

    bool eventFilter(QObject* object, QEvent* event) override;

public slots:
    // Sets the value with signals blocked: no change signal.
    void setValue(int value);

signals:
    void valueChanged(int value, bool dragging);
};
