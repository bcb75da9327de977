#pragma once
// Every file and folder dialog of the programs goes through here. By default the calls open the
// platform's dialogs; a test (or a program without a display) installs an answerer instead, which
// sees what would have been asked and returns the chosen path, or an empty text for a cancel.

#include <QString>

#include <functional>

class QWidget;

class FileChooser
{
public:
    enum class Kind { OpenFile, SaveFile, ExistingDirectory };

    // What a dialog would have been opened with.
    struct Request {
        Kind kind = Kind::OpenFile;
        QWidget* parent = nullptr;
        QString caption;
        QString directory;   // the proposed file or start folder
        QString filter;      // empty for folders
    };
    using Answerer = std::function<QString(const Request&)>;

    FileChooser() = delete;

    static QString getOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                                   const QString& filter);
    static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                                   const QString& filter);
    // Folders only.
    static QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& directory);

    // Replaces the platform's dialogs for every later call; an empty answerer restores them.
    // Main thread only, like the dialogs themselves.
    static void setAnswerer(Answerer answerer);
};
