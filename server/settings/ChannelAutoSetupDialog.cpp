/*
 * Builds the folder dialog, proposes a folder for the channel and checks the choice when Next is
 * pressed. The constructor joins the remembered parent folder and the channel name, shows the
 * result and creates it, so that an unchanged proposal can pass the check. next() then either
 * stores the parent of the chosen folder and accepts, or shows a message and leaves the dialog
 * open. The stored parent is what defaultPath() returns for the next channel.
 */
#include "settings/ChannelAutoSetupDialog.h"

#include "settings/FolderPathWidget.h"
#include "widgets/MessageBoxDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QVariant>

const char* const ChannelAutoSetupDialog::DefaultPathKey = "channelDefaultPath";

namespace {

// The parent widget owns the label. The returned pointer lets the constructor hide single labels
// later, depending on the channel type.
QLabel* addLabel(QVBoxLayout* layout, QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    layout->addWidget(label);
    return label;
}

}  // namespace

QString ChannelAutoSetupDialog::defaultPath()
{
    return QSettings()
        .value(QLatin1String(DefaultPathKey), QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
        .toString();
}

ChannelAutoSetupDialog::ChannelAutoSetupDialog(Channel::Type type, QWidget* parent, const QString& channelName)
    : QDialog(parent),
      m_folderPathWidget(new FolderPathWidget(this))
{
    setWindowTitle(tr("Folder Setup"));
    resize(416, 244);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 40);

    addLabel(layout, this, "channelAutoSetupTitleLabel", tr("Folder setup"));
    auto* separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("horizontalSeparatorLineFrame"));
    separator->setFrameShape(QFrame::HLine);
    separator->setFixedHeight(1);
    separator->setProperty("frameType", QStringLiteral("separator"));
    layout->addWidget(separator);

    m_folderPathWidget->setObjectName(QStringLiteral("folderPathWidget"));
    m_folderPathWidget->setProperty("caption", tr("Select a folder for this channel:"));
    layout->addWidget(m_folderPathWidget);

    addLabel(layout, this, "channelAutoSetupInfoLabel", tr("This will create the following sub-folders:"));
    QLabel* input = addLabel(layout, this, "channelAutoSetupInputLabel", tr("  • input"));
    addLabel(layout, this, "channelAutoSetupOutputLabel", tr("  • output"));
    addLabel(layout, this, "channelAutoSetupRejectedLabel", tr("  • rejected"));
    QLabel* originals = addLabel(layout, this, "channelAutoSetupOriginalsLabel", tr("  • originals"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* back = new QPushButton(tr("Back"), this);
    back->setObjectName(QStringLiteral("channelAutoSetupBackButton"));
    back->setFixedSize(120, 32);
    back->setProperty("buttonType", QStringLiteral("dialogSecondary"));
    buttons->addWidget(back);
    buttons->addSpacing(22);
    auto* next = new QPushButton(tr("Next"), this);
    next->setObjectName(QStringLiteral("channelAutoSetupNextButton"));
    next->setFixedSize(120, 32);
    next->setProperty("buttonType", QStringLiteral("dialogPrimary"));
    // Makes Enter press Next.
    next->setDefault(true);
    buttons->addWidget(next);
    layout->addLayout(buttons);

    // With a default path of /home/user/Pictures and a channel named Wedding, this proposes
    // /home/user/Pictures/Wedding.
    const QString proposed = QDir::toNativeSeparators(defaultPath()) + QDir::separator() + channelName;
    m_folderPathWidget->setFolderPath(proposed);
    m_folderPathWidget->setEnableShowFolder(false);
    // A folder that cannot be made here is caught by the check on Next.
    QDir().mkpath(proposed);

    // A channel of this type is shown only the output and rejected folders. The labels are just
    // hidden, so the layout closes the gaps.
    if (type == Channel::Type::Mark) {
        input->hide();
        originals->hide();
    }
    connect(back, &QPushButton::clicked, this, &QDialog::reject);
    connect(next, &QPushButton::clicked, this, &ChannelAutoSetupDialog::next);
}

QString ChannelAutoSetupDialog::selectedDirectory() const
{
    return m_folderPathWidget->folderPath();
}

// Reads the field again instead of using the proposal, because the user may have changed it. The
// folder must exist at this moment, since nothing is created here.
void ChannelAutoSetupDialog::next()
{
    const QString path = m_folderPathWidget->folderPath();
    const QFileInfo info(path);
    if (!path.isEmpty() && info.isDir() && info.isWritable()) {
        // cleanPath removes a trailing separator, without which absolutePath would return the
        // folder itself: /photos/Wedding/ becomes /photos/Wedding, and /photos is stored. Storing
        // the chosen folder instead would nest each new proposal inside the last channel's folder.
        const QString parentFolder = QFileInfo(QDir::cleanPath(info.absoluteFilePath())).absolutePath();
        QSettings().setValue(QLatin1String(DefaultPathKey), QDir::toNativeSeparators(parentFolder));
        accept();
        return;
    }
    // The dialog is neither accepted nor closed, so the user can correct the path and try again.
    MessageBoxDialog box(tr("Incorrect folder"), tr("Please select an existing folder."),
                         {{MessageBoxDialog::Ok, tr("OK")}}, this);
    box.exec();
}
