/*
 * Applies the shared colour and error handling to a spin box, with the colour set at construction
 * and again on each value change.
 */
#include "settings/CustomSpinBox.h"

#include "settings/ErrorStateInput.h"

CustomSpinBox::CustomSpinBox(QWidget* parent)
    : QSpinBox(parent)
{
    updateTextColor();
    connect(this, QOverload<int>::of(&QSpinBox::valueChanged), this, &CustomSpinBox::updateTextColor);
}

void CustomSpinBox::setHasError(bool hasError)
{
    if (settings::changeErrorState(this, m_hasError, hasError))
        emit hasErrorChanged(hasError);
}

void CustomSpinBox::updateTextColor()
{
    setStyleSheet(settings::textColorStyleSheet(text().isEmpty()));
}
