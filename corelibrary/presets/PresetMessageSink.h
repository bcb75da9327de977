#pragma once
// Where the preset manager's two messages about migrated presets go. A load must never wait for a
// user, and the worker has no widgets at all, so the manager only hands the title and the rich
// text to a sink: the default one writes them to the log; a process with widgets installs one
// that shows them in a message box.

#include <QString>

class PresetMessageSink {
public:
    virtual ~PresetMessageSink();
    // `html` is rich text and may hold links to files.
    virtual void showMessage(const QString& title, const QString& html) = 0;
};

// Logs each message as one info line: the title, then the text with its tags taken out and each
// link's target written after its text.
class LoggingPresetMessageSink : public PresetMessageSink {
public:
    void showMessage(const QString& title, const QString& html) override;

    static QString plainText(const QString& html);
};
