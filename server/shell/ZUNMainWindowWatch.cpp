// The main window's reaction to the older-server watch: pause what runs (target channels keep
// their queued batches), show the notice, and start exactly the paused channels again when the
// older server ends.

#include "shell/ZUNMainWindow.h"

#include "channels/Channel.h"
#include "channels/ChannelManager.h"
#include "channels/MarkChannel.h"
#include "ui/V4RunningDialog.h"
#include "watch/ProcessMonitor.h"

namespace {

QString& watchedName()
{
    static QString name = QStringLiteral("Lumivo Fleetrun");
    return name;
}

} // namespace

QString ZUNMainWindow::olderServerProcessName() { return watchedName(); }

void ZUNMainWindow::setOlderServerProcessName(const QString& name) { watchedName() = name; }

void ZUNMainWindow::setupV4ProcessMonitor()
{
    m_processMonitor->setProcessName(watchedName());
    connect(m_processMonitor, &ProcessMonitor::processStarted, this, &ZUNMainWindow::onV4ProcessStarted);
    connect(m_processMonitor, &ProcessMonitor::processStopped, this, &ZUNMainWindow::onV4ProcessStopped);
    m_processMonitor->startMonitoring();
}

void ZUNMainWindow::onV4ProcessStarted()
{
    m_olderServerRunning = true;
    m_pausedByWatch.clear();
    for (Channel* channel : m_channelManager->channels()) {
        if (!channel->isEnabled())
            continue;
        m_pausedByWatch << channel;
        // Nobody asked for this pause: a target channel keeps what it was sent for the restart.
        if (auto* target = qobject_cast<MarkChannel*>(channel))
            target->pauseKeepingBatches();
        else
            channel->setEnabled(false);
    }
    if (!m_v4RunningDialog) {
        m_v4RunningDialog = new V4RunningDialog(this);
        V4RunningDialog* dialog = m_v4RunningDialog;
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            dialog->deleteLater();
            if (m_v4RunningDialog == dialog)
                m_v4RunningDialog = nullptr;
        });
    }
    m_v4RunningDialog->setV4StillRunning(true);
    m_v4RunningDialog->show();
    m_v4RunningDialog->raise();
    m_v4RunningDialog->activateWindow();
}

void ZUNMainWindow::onV4ProcessStopped()
{
    m_olderServerRunning = false;
    if (m_v4RunningDialog)
        m_v4RunningDialog->setV4StillRunning(false);
    const QList<Channel*> held = m_channelManager->channels();
    for (const QPointer<Channel>& channel : qAsConst(m_pausedByWatch)) {
        // A channel removed meanwhile is not touched.
        if (channel && held.contains(channel.data()))
            channel->setEnabled(true);
    }
    m_pausedByWatch.clear();
}

bool ZUNMainWindow::startChannelForSender(MarkChannel* channel)
{
    if (!m_olderServerRunning) {
        channel->setEnabled(true);
        return channel->isEnabled();
    }
    // Two servers must not process at once, whoever asks: the channel starts with the others
    // when the older server ends, and what was sent to it waits on it until then.
    if (!channel->isEnabled() && !m_pausedByWatch.contains(QPointer<Channel>(channel))) {
        m_pausedByWatch << QPointer<Channel>(channel);
        m_logger->log(Logger::Level::Finished, channel,
                      tr("Channel '%1' starts once the older server has ended - Msg1009").arg(channel->name()));
    }
    return channel->isEnabled();
}
