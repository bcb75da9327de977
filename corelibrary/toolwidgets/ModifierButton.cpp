#include "toolwidgets/ModifierButton.h"

#include <QApplication>
#include <QMouseEvent>

ModifierButton::ModifierButton(QWidget* parent)
    : QPushButton(parent)
{
}

void ModifierButton::setTextFormat(QString format) { m_textFormat = std::move(format); }

void ModifierButton::setValue(QVariant value)
{
    m_value = std::move(value);
    // A plain replacement: no field width, and no warning for a format without a placeholder.
    setText(QString(m_textFormat).replace(QLatin1String("%1"), m_value.toString()));
}

void ModifierButton::mousePressEvent(QMouseEvent* event)
{
    emit clicked(event->button(), QApplication::keyboardModifiers());
}
