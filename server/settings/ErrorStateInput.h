#pragma once
// What the three error-state inputs (CustomLineEdit, CustomPlainTextEdit, CustomSpinBox) share:
// publishing the "hasError" property so that the style sheet's rules for it apply at once, and the
// grey of an empty field against the light text of a filled one.

#include <QString>

class QWidget;

namespace settings {

// When `value` differs from `current`: stores it, sets the dynamic property "hasError", has the
// style unpolish and polish the widget and repaints; returns whether it changed.
bool changeErrorState(QWidget* widget, bool& current, bool value);
// "color: #DFDFDF;" for a field with text, "color: #9F9F9F;" for an empty one.
QString textColorStyleSheet(bool empty);

}  // namespace settings
