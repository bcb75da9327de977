#pragma once
// The folders of a target channel, on the tab page and the wizard page alike: a stack with the
// originals editor for correcting in place and the output and rejected folders for new files. It
// follows the output-mode editor, proposes folder names that the user types rather than picks,
// and validates only the editors of the mode on show, so that values on the hidden page never
// block saving.

#include "channels/MarkChannel.h"

#include <QStackedWidget>

class FolderPathsInputOutputRejectedWidget;
class FolderPathsOriginalsWidget;
class FolderPathsOutputModeWidget;
class QVBoxLayout;

class TargetFolderStack : public QStackedWidget
{
    Q_OBJECT
public:
    explicit TargetFolderStack(QWidget* parent = nullptr);

    FolderPathsOriginalsWidget* originals() const { return m_originals; }
    FolderPathsInputOutputRejectedWidget* folders() const { return m_folders; }
    // The layout of the in-place page, below the originals editor.
    QVBoxLayout* inPlaceLayout() const { return m_inPlaceLayout; }
    MarkChannel::OutputMode outputMode() const { return m_outputMode; }

    // Shows the page of every mode the editor selects from now on.
    void follow(FolderPathsOutputModeWidget* mode);
    // The proposed folder names, shown until a channel is read.
    void proposeFolderNames();
    // The mode editor's problem, then that of the editor of the mode on show; clears the marks of
    // the hidden one.
    QString validate();

private:
    FolderPathsOutputModeWidget* m_mode = nullptr;
    FolderPathsOriginalsWidget* m_originals;
    FolderPathsInputOutputRejectedWidget* m_folders;
    QVBoxLayout* m_inPlaceLayout;
    MarkChannel::OutputMode m_outputMode = MarkChannel::OutputMode::InPlace;
};
