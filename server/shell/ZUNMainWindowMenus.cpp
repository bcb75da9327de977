// The main window's menu bar, the Pause/Resume entry that follows the selected channel, and the
// dialogs opened from the menus.

#include "shell/ZUNMainWindow.h"

#include "channels/Channel.h"
#include "environment/Environment.h"
#include "shell/AboutDialog.h"
#include "shell/FrSettingsDialog.h"
#include "ui/ChannelsWidget.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTimer>
#include <QUrl>

namespace {

// Running and Waiting both count as active, so the entry offers the pause; any other status offers
// the resume. The first text on selection and the later updates both come from here, so they
// cannot disagree.
QString pauseText(Channel::Status status)
{
    return status == Channel::Status::Running || status == Channel::Status::Waiting
               ? ZUNMainWindow::tr("Pause Channel")
               : ZUNMainWindow::tr("Resume Channel");
}

} // namespace

// Needs m_channelsWidget to exist already, since most channel entries connect straight to it. It
// also has to run before setSelectedChannel, which uses m_channelAction without a null check.
void ZUNMainWindow::createMenuBar()
{
    QMenuBar* bar = menuBar();
    QMenu* app = bar->addMenu(QStringLiteral("Fleetrun"));
    const auto appEntry = [this, app](const QString& text, void (ZUNMainWindow::*slot)()) {
        QAction* action = app->addAction(text);
        // On macOS this role moves the entry into the application menu; on other platforms it
        // stays in the menu built here.
        action->setMenuRole(QAction::ApplicationSpecificRole);
        connect(action, &QAction::triggered, this, slot);
    };
    appEntry(tr("Import All Channels..."), &ZUNMainWindow::importSettings);
    appEntry(tr("Export All Channels..."), &ZUNMainWindow::exportSettings);
    appEntry(tr("Fleetrun Settings..."), &ZUNMainWindow::showSettingsDialog);

    QMenu* channel = bar->addMenu(tr("Channel"));
    // With the widget as context object, the connection ends when the widget is destroyed, so the
    // lambda cannot run on a dead one.
    connect(channel->addAction(tr("Create Hot Folder Channel...")), &QAction::triggered, m_channelsWidget,
            [this] { m_channelsWidget->createChannel(Channel::Type::Watch); });
    connect(channel->addAction(tr("Create Target Channel...")), &QAction::triggered, m_channelsWidget,
            [this] { m_channelsWidget->createChannel(Channel::Type::Mark); });
    // Kept in a member because setSelectedChannel rewrites its text and enabled state. It starts
    // disabled, as nothing has been reported as selected yet.
    m_channelAction = channel->addAction(tr("Pause Channel"));
    m_channelAction->setEnabled(false);
    connect(m_channelAction, &QAction::triggered, m_channelsWidget, &ChannelsWidget::toggleEnabledSelectedChannel);
    connect(channel->addAction(tr("Duplicate Channel")), &QAction::triggered, m_channelsWidget,
            &ChannelsWidget::duplicateSelectedChannel);
    connect(channel->addAction(tr("Import Channel...")), &QAction::triggered, this, &ZUNMainWindow::importChannel);
    connect(channel->addAction(tr("Export Channel...")), &QAction::triggered, m_channelsWidget,
            &ChannelsWidget::exportSelectedChannel);
    connect(channel->addAction(tr("Channel Logs")), &QAction::triggered, m_channelsWidget,
            &ChannelsWidget::showLogsForSelectedChannel);
    connect(channel->addAction(tr("Delete Channel...")), &QAction::triggered, m_channelsWidget,
            &ChannelsWidget::deleteSelectedChannel);
    // Connected after m_channelAction is created, because the slot writes to that action at once.
    connect(m_channelsWidget, &ChannelsWidget::selectedChannelChanged, this, &ZUNMainWindow::setSelectedChannel);

    QMenu* help = bar->addMenu(tr("Help"));
    connect(help->addAction(tr("User Guide")), &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(Environment::userManualUrl())); });
    connect(help->addAction(tr("Contact Us")), &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(Environment::supportUrl())); });
    connect(help->addAction(tr("Export Debug Archive")), &QAction::triggered, this, [] { Environment::createDebuggingData(); });
    connect(help->addAction(tr("About")), &QAction::triggered, this, &ZUNMainWindow::showAboutDialog);
}

// Ties the Pause/Resume entry to one channel at a time; null means no selection and leaves the
// entry disabled with its default text.
void ZUNMainWindow::setSelectedChannel(Channel* channel)
{
    // Without this the channel selected before would go on rewriting the text whenever its own
    // status changed. On the first call there is no connection yet, and disconnecting then does
    // nothing.
    disconnect(m_channelActionConnection);
    if (!channel) {
        m_channelAction->setText(tr("Pause Channel"));
        m_channelAction->setEnabled(false);
        return;
    }
    m_channelAction->setEnabled(true);
    m_channelAction->setText(pauseText(channel->status()));
    // The signal brings later changes only, which is why the text was set from the current status
    // first. The channel is the context, so the connection also ends when the channel is deleted.
    m_channelActionConnection = connect(channel, &Channel::statusChanged, channel,
                                        [this](Channel::Status status) { m_channelAction->setText(pauseText(status)); });
}

void ZUNMainWindow::showSettingsDialog()
{
    FrSettingsDialog dialog(this);
    dialog.setLogger(m_logger);
    dialog.setWorkerManager(m_workerManager);
    dialog.setZunTcpServer(m_tcpServer);
    // A cancelled dialog leaves the health check timer exactly as it was.
    if (dialog.exec() != QDialog::Accepted)
        return;
    QSettings settings;
    // The values are read back from QSettings, not from the dialog. The setting is in minutes and
    // the timer wants milliseconds: the default of 10 gives 600000.
    m_healthCheckTimer->setInterval(settings.value(QStringLiteral("healthCheckIntervalMinutes"), 10).toInt() * 60000);
    if (settings.value(QStringLiteral("healthCheckEnabled"), true).toBool())
        m_healthCheckTimer->start();
    else
        m_healthCheckTimer->stop();
}

void ZUNMainWindow::showAboutDialog()
{
    // exec() returns only after the dialog is closed, so it can live on the stack.
    AboutDialog dialog(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(), this);
    dialog.exec();
}
