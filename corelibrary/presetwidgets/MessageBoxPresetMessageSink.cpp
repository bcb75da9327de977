/*
 * Shows a preset message in a modal box and passes activated links to a replaceable opener.
 */
#include "presetwidgets/MessageBoxPresetMessageSink.h"

#include "widgets/MessageBoxDialog.h"

#include <QCoreApplication>
#include <QDesktopServices>

MessageBoxPresetMessageSink::MessageBoxPresetMessageSink(std::function<void(const QUrl&)> openUrl)
    : m_openUrl(openUrl ? std::move(openUrl) : [](const QUrl& url) { QDesktopServices::openUrl(url); })
{
}

void MessageBoxPresetMessageSink::showMessage(const QString& title, const QString& html)
{
    QMap<MessageBoxDialog::ButtonType, QString> buttons;
    buttons.insert(MessageBoxDialog::Ok, QCoreApplication::translate("PresetManager", "OK"));
    MessageBoxDialog dialog(title, html, buttons, nullptr);
    // The link handler keeps its own copy of the opener, so it does not reach back into this
    // object while exec() runs its event loop.
    const std::function<void(const QUrl&)> open = m_openUrl;
    QObject::connect(&dialog, &MessageBoxDialog::linkActivated, &dialog, [open](const QString& link) { open(QUrl(link)); });
    dialog.exec();
}
