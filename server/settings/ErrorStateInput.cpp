/*
 * Switches the error look of an input through a dynamic property, which needs a fresh polish to
 * reach style sheet rules, and builds the text colour rule for empty and filled fields.
 */
#include "settings/ErrorStateInput.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace settings {

bool changeErrorState(QWidget* widget, bool& current, bool value)
{
    if (value == current)
        return false;
    current = value;
    widget->setProperty("hasError", value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
    return true;
}

QString textColorStyleSheet(bool empty)
{
    return QStringLiteral("color: %1;").arg(empty ? QStringLiteral("#9F9F9F") : QStringLiteral("#DFDFDF"));
}

}  // namespace settings
