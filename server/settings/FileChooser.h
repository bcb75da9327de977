#pragma once
// The one road from the settings editor to the platform's file and folder choosers. The editor
// asks here instead of calling QFileDialog itself, so that a test (or another front end) can
// answer in its place; without an installed answerer the platform's dialogs run as usual.

#include <QFileDialog>
#include <QString>

#include <functional>

class QWidget;

class FileChooser
{
public:
    FileChooser() = delete;

    struct Request {
        QWidget* parent = nullptr;
        QString caption;
        QString startFolder;
        QString filter;   // file chooser only
        QFileDialog::Options options;
    };
    // Returns the chosen path, or an empty string for a cancelled choice.
    using Answerer = std::function<QString(const Request& request)>;

    static QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& startFolder,
                                        QFileDialog::Options options = QFileDialog::ShowDirsOnly);
    static QString getOpenFileName(QWidget* parent, const QString& caption, const QString& startFolder,
                                   const QString& filter);

    // Replaces the platform's dialogs; an empty function restores them.
    static void setDirectoryAnswerer(Answerer answerer);
    static void setOpenFileAnswerer(Answerer answerer);
};
