#pragma once
// A spin box that editors mark red when their validation fails; its text includes prefix and suffix.

#include <QSpinBox>

class CustomSpinBox : public QSpinBox
{
    Q_OBJECT
    Q_PROPERTY(bool hasError READ hasError WRITE setHasError NOTIFY hasErrorChanged)
public:
    explicit CustomSpinBox(QWidget* parent = nullptr);

    bool hasError() const { return m_hasError; }
    void setHasError(bool hasError);

signals:
    void hasErrorChanged(bool hasError);

private:
    void updateTextColor();

    bool m_hasError = false;
};
