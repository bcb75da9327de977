#include "settings/LinkButton.h"

LinkButton::LinkButton(QWidget* parent)
    : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    restyle();
}

void LinkButton::setLinkAlwaysVisible(bool visible)
{
    m_linkAlwaysVisible = visible;
    restyle();
}

void LinkButton::enterEvent(QEvent* event)
{
    m_pointerInside = true;
    restyle();
    QPushButton::enterEvent(event);
}

void LinkButton::leaveEvent(QEvent* event)
{
    m_pointerInside = false;
    restyle();
    QPushButton::leaveEvent(event);
}

void LinkButton::restyle()
{
    // The run of blanks is part of the rule as the style was first written; kept byte for byte.
    setStyleSheet(QStringLiteral("QPushButton { text-decoration: %1; color: white; background: none; border: none;"
                                 "                            font-style: normal; font-weight: 500; font-size: 14px; }")
                      .arg(m_linkAlwaysVisible || m_pointerInside ? QStringLiteral("underline")
                                                                  : QStringLiteral("none")));
}
