#pragma once
// A push button that reports which mouse button and which keyboard modifiers were held when it
// was pressed, and shows a value through a text format with one "%1". It reacts on the press
// alone: it never shows as pressed and never emits the inherited clicked, pressed or released.

#include <QPushButton>
#include <QVariant>

class ModifierButton : public QPushButton {
    Q_OBJECT
public:
    explicit ModifierButton(QWidget* parent = nullptr);

    // Takes effect at the next setValue.
    void setTextFormat(QString format);
    QString textFormat() const { return m_textFormat; }
    void setValue(QVariant value);
    QVariant value() const { return m_value; }

public slots:
    void mousePressEvent(QMouseEvent* event) override;

signals:
    void clicked(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

private:
    QString m_textFormat;
    QVariant m_value;
};
