/*
 * Turns each change the base class reports into the two-argument signal, while the quiet setter
 * silences the whole object for its duration.
 */
#include "toolwidgets/SpinBoxWrapper.h"

#include <QEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>

SpinBoxWrapper::SpinBoxWrapper(QWidget* parent)
    : QSpinBox(parent)
{
    connect(this, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) { emit valueChanged(value, true); });
}

void SpinBoxWrapper::setValue(int value)
{
    const QSignalBlocker blocker(this);
    QSpinBox::setValue(value);
}

bool SpinBoxWrapper::eventFilter(QObject* object, QEvent* event)
{
    if (isEnabled() && event->type() == QEvent::MouseButtonPress) {
        // After the click has placed the cursor, so the selection wins.
        QTimer::singleShot(0, this, &QAbstractSpinBox::selectAll);
    }
    if (event->type() == QEvent::Wheel) {
        // Qt offers a wheel event that comes back unaccepted to the parent widget, although the
        // filter consumes it here.
        event->ignore();
        return true;
    }
    return QSpinBox::eventFilter(object, event);
}
