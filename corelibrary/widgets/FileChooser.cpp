/*
 * Turns each static call into a Request and hands it to ask(), which passes it to the installed
 * answerer or, without one, opens the matching QFileDialog. The answerer is shared by the whole
 * process and stays until it is replaced.
 */
#include "widgets/FileChooser.h"

#include <QFileDialog>

namespace {

FileChooser::Answerer& answerer()
{
    // Built on first use, so it is ready even for a call made during static initialization.
    static FileChooser::Answerer installed;
    return installed;
}

QString ask(const FileChooser::Request& request)
{
    if (answerer())
        return answerer()(request);
    switch (request.kind) {
    case FileChooser::Kind::OpenFile:
        return QFileDialog::getOpenFileName(request.parent, request.caption, request.directory, request.filter);
    case FileChooser::Kind::SaveFile:
        return QFileDialog::getSaveFileName(request.parent, request.caption, request.directory, request.filter);
    case FileChooser::Kind::ExistingDirectory:
        return QFileDialog::getExistingDirectory(request.parent, request.caption, request.directory,
                                                 QFileDialog::ShowDirsOnly);
    }
    // Reached only by a kind outside the enumerators.
    return QString();
}

} // namespace

QString FileChooser::getOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                                     const QString& filter)
{
    return ask({Kind::OpenFile, parent, caption, directory, filter});
}

QString FileChooser::getSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                                     const QString& filter)
{
    return ask({Kind::SaveFile, parent, caption, directory, filter});
}

QString FileChooser::getExistingDirectory(QWidget* parent, const QString& caption, const QString& directory)
{
    return ask({Kind::ExistingDirectory, parent, caption, directory, QString()});
}

// The leading :: picks the function, which the parameter of the same name hides.
void FileChooser::setAnswerer(Answerer answerer)
{
    ::answerer() = std::move(answerer);
}
