#pragma once
// The small modal dialog in which the user names a tool preset before it is saved. It refuses
// the names of built-in presets and asks before a user preset of the same name is replaced;
// turning the name into a file name and writing the file are the caller's work.

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

class SaveToolPresetDialog : public QDialog {
    Q_OBJECT
public:
    SaveToolPresetDialog(const QList<QStringList>& builtInNames, const QStringList& userNames,
        QWidget* parent = nullptr);

    // The name as typed, not trimmed.
    QString presetName() const;

    QLineEdit* nameEdit() const { return m_nameEdit; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

public slots:
    void savePreset();

private:
    QList<QStringList> m_builtInNames;
    QStringList m_userNames;
    QLabel* m_label = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_saveButton = nullptr;
};
