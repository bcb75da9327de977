/*
 * Passes each request for a path to an installed function, or to QFileDialog when there is none.
 * The two functions are held separately, so replacing the folder chooser leaves the file chooser
 * as it was.
 */
#include "settings/FileChooser.h"

namespace {

FileChooser::Answerer& directoryAnswerer()
{
    // Created on first use and kept for the whole process; the returned reference lets the setter
    // replace it.
    static FileChooser::Answerer answerer;
    return answerer;
}

FileChooser::Answerer& openFileAnswerer()
{
    static FileChooser::Answerer answerer;
    return answerer;
}

}  // namespace

QString FileChooser::getExistingDirectory(QWidget* parent, const QString& caption, const QString& startFolder,
                                          QFileDialog::Options options)
{
    // An empty std::function tests as false.
    if (directoryAnswerer())
        return directoryAnswerer()({parent, caption, startFolder, QString(), options});
    return QFileDialog::getExistingDirectory(parent, caption, startFolder, options);
}

QString FileChooser::getOpenFileName(QWidget* parent, const QString& caption, const QString& startFolder,
                                     const QString& filter)
{
    if (openFileAnswerer())
        return openFileAnswerer()({parent, caption, startFolder, filter, {}});
    return QFileDialog::getOpenFileName(parent, caption, startFolder, filter);
}

void FileChooser::setDirectoryAnswerer(Answerer answerer)
{
    directoryAnswerer() = std::move(answerer);
}

void FileChooser::setOpenFileAnswerer(Answerer answerer)
{
    openFileAnswerer() = std::move(answerer);
}
