#pragma once
// A line edit that editors mark red when their validation fails.

#include <QLineEdit>

class CustomLineEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(bool hasError READ hasError WRITE setHasError NOTIFY hasErrorChanged)
public:
    explicit CustomLineEdit(QWidget* parent = nullptr);

    bool hasError() const { return m_hasError; }
    void setHasError(bool hasError);

signals:
    void hasErrorChanged(bool hasError);

private:
    void updateTextColor();

    bool m_hasError = false;
};
