#pragma once
// A flat text button that reads as a hyperlink: white, underlined while the pointer is over it,
// or always when asked.

#include <QPushButton>

class LinkButton : public QPushButton
{
public:
    explicit LinkButton(QWidget* parent = nullptr);

    bool linkAlwaysVisible() const { return m_linkAlwaysVisible; }
    void setLinkAlwaysVisible(bool visible);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void restyle();

    bool m_linkAlwaysVisible = false;
    bool m_pointerInside = false;
};
