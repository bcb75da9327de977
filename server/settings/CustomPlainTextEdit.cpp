/*
 * Links the edit to the shared input helpers: each text change sets the colour again for empty or
 * filled, and only a reported change of error state is signalled.
 */
#include "settings/CustomPlainTextEdit.h"

#include "settings/ErrorStateInput.h"

CustomPlainTextEdit::CustomPlainTextEdit(QWidget* parent)
    : QPlainTextEdit(parent)
{
    updateTextColor();
    connect(this, &QPlainTextEdit::textChanged, this, &CustomPlainTextEdit::updateTextColor);
}

void CustomPlainTextEdit::setHasError(bool hasError)
{
    if (settings::changeErrorState(this, m_hasError, hasError))
        emit hasErrorChanged(hasError);
}

void CustomPlainTextEdit::updateTextColor()
{
    setStyleSheet(settings::textColorStyleSheet(toPlainText().isEmpty()));
}
