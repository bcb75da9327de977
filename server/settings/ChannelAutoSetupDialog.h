#pragma once
// Asks for the one base folder under which a new channel's folders are made. It proposes a folder
// named after the channel inside the folder used last time (created at once), lists the subfolders
// that will be made, and accepts only an existing, writable folder, whose parent it remembers.

#include "channels/Channel.h"

#include <QDialog>
#include <QString>

class FolderPathWidget;

class ChannelAutoSetupDialog : public QDialog
{
    Q_OBJECT
public:
    ChannelAutoSetupDialog(Channel::Type type, QWidget* parent, const QString& channelName);

    // The text of the folder field: meaningful once the dialog was accepted.
    QString selectedDirectory() const;

    // The setting that holds the parent of the last accepted folder, in native separators.
    static const char* const DefaultPathKey;
    // The setting's value, or the user's pictures folder while there is none.
    static QString defaultPath();

private:
    void next();

    FolderPathWidget* m_folderPathWidget;
};
