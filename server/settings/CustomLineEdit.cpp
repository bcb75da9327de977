/*
 * Recolours the text whenever it changes, depending on whether the field is empty, and emits
 * hasErrorChanged() only if the shared helper reports a change.
 */
#include "settings/CustomLineEdit.h"

#include "settings/ErrorStateInput.h"

CustomLineEdit::CustomLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
    updateTextColor();
    connect(this, &QLineEdit::textChanged, this, &CustomLineEdit::updateTextColor);
}

void CustomLineEdit::setHasError(bool hasError)
{
    if (settings::changeErrorState(this, m_hasError, hasError))
        emit hasErrorChanged(hasError);
}

void CustomLineEdit::updateTextColor()
{
    setStyleSheet(settings::textColorStyleSheet(text().isEmpty()));
}
