#pragma once
// A plain text edit with the editors' error state (the style sheet draws no error rule for it).

#include <QPlainTextEdit>

class CustomPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT
    Q_PROPERTY(bool hasError READ hasError WRITE setHasError NOTIFY hasErrorChanged)
public:
    explicit CustomPlainTextEdit(QWidget* parent = nullptr);

    bool hasError() const { return m_hasError; }
    void setHasError(bool hasError);

signals:
    void hasErrorChanged(bool hasError);

private:
    void updateTextColor();

    bool m_hasError = false;
};
