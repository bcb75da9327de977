/*
 * Builds the two pages of a target channel's folders and switches between them by output mode. The
 * mode reaches the stack only through the signal connected in follow(), which sets both the
 * visible page and the mode that validate() goes by. Until that signal fires, the stack stays on
 * the in-place page.
 */
#include "settings/TargetFolderStack.h"

#include "settings/FolderPathEditors.h"

#include <QVBoxLayout>

TargetFolderStack::TargetFolderStack(QWidget* parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("stackedWidget"));
    auto* inPlacePage = new QWidget(this);
    inPlacePage->setObjectName(QStringLiteral("page"));
    m_inPlaceLayout = new QVBoxLayout(inPlacePage);
    m_inPlaceLayout->setContentsMargins(0, 0, 0, 0);
    m_inPlaceLayout->setSpacing(0);
    m_originals = new FolderPathsOriginalsWidget(inPlacePage);
    m_inPlaceLayout->addWidget(m_originals);
    auto* newFilePage = new QWidget(this);
    newFilePage->setObjectName(QStringLiteral("page_2"));
    auto* newFileLayout = new QVBoxLayout(newFilePage);
    newFileLayout->setContentsMargins(0, 0, 0, 0);
    m_folders = new FolderPathsInputOutputRejectedWidget(newFilePage);
    newFileLayout->addWidget(m_folders);
    newFileLayout->addStretch();
    // The order of these two calls fixes the page indexes, 0 for in place and 1 for new files.
    // follow() casts the output mode straight to an index, so the enum's values have to keep the
    // same order.
    addWidget(inPlacePage);
    addWidget(newFilePage);
    setCurrentIndex(0);
}

void TargetFolderStack::follow(FolderPathsOutputModeWidget* mode)
{
    m_mode = mode;
    connect(mode, &FolderPathsOutputModeWidget::outputModeChanged, this, [this](MarkChannel::OutputMode outputMode) {
        setCurrentIndex(int(outputMode));
        m_outputMode = outputMode;
    });
}

void TargetFolderStack::proposeFolderNames()
{
    // These calls overwrite whatever the editors hold, so they have to run before a channel is
    // read.
    m_folders->setInputFolderVisible(false);
    m_folders->setEnableShowFolder(false);
    m_folders->setEnableSelectFolder(false);
    m_folders->setOutputFolderPath(tr("output"));
    m_folders->setRejectedFolderPath(tr("rejected"));
    m_originals->setEnableShowFolder(false);
    m_originals->setEnableSelectFolder(false);
    m_originals->setOriginalsFolderPath(tr("originals"));
}

QString TargetFolderStack::validate()
{
    ChannelSettingsComponentWidget* shown = m_originals;
    if (m_outputMode == MarkChannel::OutputMode::NewFile) {
        m_originals->setOriginalsFolderHasError(false);
        shown = m_folders;
    } else {
        m_folders->setInputFolderHasError(false);
        m_folders->setOutputFolderHasError(false);
        m_folders->setRejectedFolderHasError(false);
    }
    // The cast gives both list entries one type, which the braced list needs. The mode editor is
    // null until follow() has run and is then skipped. The first problem ends the loop, so the
    // folder editor isn't checked while the mode editor reports one.
    for (ChannelSettingsComponentWidget* editor : {static_cast<ChannelSettingsComponentWidget*>(m_mode), shown}) {
        const QString problem = editor ? editor->validate() : QString();
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}
