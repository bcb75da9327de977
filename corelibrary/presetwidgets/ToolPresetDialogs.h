#pragma once
// The dialogs and message boxes the tool preset bar opens, behind one small interface so that
// tests (and hosts with dialogs of their own) can stand in for them.

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

class ToolPresetDialogs {
public:
    virtual ~ToolPresetDialogs() = default;
    // The save dialog: true, with the name as typed, when the user accepted it.
    virtual bool askPresetName(const QList<QStringList>& builtInNames, const QStringList& userNames, QWidget* parent,
        QString* name) = 0;
    // A null string when cancelled.
    virtual QString getSaveFileName(QWidget* parent, const QString& title, const QString& suggestion,
        const QString& filter) = 0;
    virtual QString getOpenFileName(QWidget* parent, const QString& title, const QString& start,
        const QString& filter) = 0;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The real ones: SaveToolPresetDialog, QFileDialog and QMessageBox.
class StandardToolPresetDialogs : public ToolPresetDialogs {
public:
    bool askPresetName(const QList<QStringList>& builtInNames, const QStringList& userNames, QWidget* parent,
        QString* name) override;
    QString getSaveFileName(QWidget* parent, const QString& title, const QString& suggestion,
        const QString& filter) override;
    QString getOpenFileName(QWidget* parent, const QString& title, const QString& start, const QString& filter) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
};
