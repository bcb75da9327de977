/*
 * Forwards the tool preset bar's questions and notices to the real modal dialogs, so each call
 * returns after the user has answered.
 */
#include "presetwidgets/ToolPresetDialogs.h"

#include "toolwidgets/SaveToolPresetDialog.h"

#include <QFileDialog>
#include <QMessageBox>

// `name` is written on acceptance only, so a cancelled dialog leaves the caller's string
// untouched. It may be null when just the answer matters.
bool StandardToolPresetDialogs::askPresetName(const QList<QStringList>& builtInNames, const QStringList& userNames,
    QWidget* parent, QString* name)
{
    SaveToolPresetDialog dialog(builtInNames, userNames, parent);
    if (!dialog.exec())
        return false;
    if (name)
        *name = dialog.presetName();
    return true;
}

QString StandardToolPresetDialogs::getSaveFileName(QWidget* parent, const QString& title, const QString& suggestion,
    const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, title, suggestion, filter);
}

QString StandardToolPresetDialogs::getOpenFileName(QWidget* parent, const QString& title, const QString& start,
    const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, start, filter);
}

void StandardToolPresetDialogs::information(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text, QMessageBox::Ok);
}
