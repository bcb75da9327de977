#pragma once
// The application's own modal message box: a title, a rich-text message that may hold links, and
// up to four typed buttons with captions chosen by the caller. It carries the application's style
// sheet and tells the caller which button closed it.

#include <QDialog>
#include <QMap>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class MessageBoxDialog : public QDialog {
    Q_OBJECT
public:
    enum ButtonType { Cancel = 1, Discard = 2, Delete = 3, Ok = 4 };   // 0 stands for no button
    Q_ENUM(ButtonType)

    MessageBoxDialog(const QString& title, const QString& message, const QMap<ButtonType, QString>& buttons,
                     QWidget* parent = nullptr);

    // The type of the button that closed the dialog; 0 when it was closed otherwise.
    ButtonType clickedButtonType() const;
    // The push button of a type, shown or hidden; null for a value that is no button type.
    QPushButton* buttonTypeToButton(ButtonType type) const;
    // The type of one of the four buttons; 0 for any other.
    ButtonType buttonToButtonType(QPushButton* button) const;

signals:
    void linkActivated(const QString& link);

private:
    void setupForm();

    QVBoxLayout* m_verticalLayout = nullptr;
    QLabel* m_titleLabel = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QLabel* m_messageLabel = nullptr;
    QHBoxLayout* m_buttonLayout = nullptr;
    QMap<ButtonType, QPushButton*> m_buttons;   // all four, shown or hidden, by ascending type
    ButtonType m_clicked = ButtonType(0);
};
