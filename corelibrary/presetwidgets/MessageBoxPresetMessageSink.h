#pragma once
// The preset manager's messages for a process with widgets: each one in the application's
// message box, with an OK button; a link in the message (to the kept copy of a migrated preset
// file) opens with the desktop's handler.

#include "presets/PresetMessageSink.h"

#include <QUrl>

#include <functional>

class MessageBoxPresetMessageSink : public PresetMessageSink {
public:
    // `openUrl` opens an activated link; the desktop's handler when none is given.
    explicit MessageBoxPresetMessageSink(std::function<void(const QUrl&)> openUrl = {});
    // Modal: returns when the user has closed the box.
    void showMessage(const QString& title, const QString& html) override;

private:
    std::function<void(const QUrl&)> m_openUrl;
};
