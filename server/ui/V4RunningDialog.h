#pragma once
// The notice shown while the older server generation runs: it cannot be closed or escaped while
// that server runs, and its only button quits this server. The older-server watch closes it
// (setV4StillRunning(false)) when the older server ends.

#include <QDialog>

class QLabel;
class QPushButton;

class V4RunningDialog : public QDialog
{
    Q_OBJECT
public:
    explicit V4RunningDialog(QWidget* parent = nullptr);

    // False accepts the dialog, which closes it and emits finished().
    void setV4StillRunning(bool running);
    bool isV4StillRunning() const { return m_stillRunning; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_stillRunning = true;
};
