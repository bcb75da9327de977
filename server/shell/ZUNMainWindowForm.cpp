// The main window's visible side: the channel table over the collapsible settings drawer, and
// the wiring between the two, the channel manager and the window.

#include "shell/ZUNMainWindow.h"

#include "channels/Channel.h"
#include "channels/ChannelManager.h"
#include "channels/PresetManagerLookup.h"
#include "environment/Environment.h"
#include "settings/DrawerWidget.h"
#include "ui/ChannelSettingsWidget.h"
#include "ui/ChannelsWidget.h"
#include "ui/LogTabWidget.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>
#include <QWindow>

void ZUNMainWindow::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ZUNMainWindow"));
    resize(defaultSize());
    setMinimumSize(880, 650);
    setStyleSheet(QString());
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("fleetrunCentralwidget"));
    central->setMinimumSize(800, 500);
    auto* layout = new QVBoxLayout(central);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_channelsWidget = new ChannelsWidget(central);
    m_channelsWidget->setObjectName(QStringLiteral("channelsWidget"));
    layout->addWidget(m_channelsWidget, 0);
    m_drawerFrame = new DrawerWidget(central);
    m_drawerFrame->setObjectName(QStringLiteral("channelSettingsDrawerWidget"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(m_drawerFrame->sizePolicy().hasHeightForWidth());
    m_drawerFrame->setSizePolicy(policy);
    m_drawerFrame->setMinimumSize(0, 64);
    layout->addWidget(m_drawerFrame, 0);
    m_channelSettingsWidget = new ChannelSettingsWidget(m_drawerFrame);
    m_channelSettingsWidget->setObjectName(QStringLiteral("channelSettingsWidget"));
    setCentralWidget(central);
    setWindowTitle(tr("Lumivo Fleetrun"));
    QMetaObject::connectSlotsByName(this);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The window opens within the screen's available area: on a laptop screen the default
        // size would run past the bottom edge. The minimum size still holds. The frame is not
        // known before the window shows; keepFrameOnScreen takes it into account then.
        const QRect available = screen->availableGeometry();
        setMinimumWidth(qMin(minimumWidth(), available.width()));
        resize(size().boundedTo(available.size()).expandedTo(minimumSize()));
        move(available.left() + qMax(0, (available.width() - width()) / 2),
             available.top() + qMax(0, (available.height() - height()) / 2));
    }
    QSettings settings;
    const QByteArray geometry = settings.value(QStringLiteral("WindowGemetry")).toByteArray();
    const QByteArray state = settings.value(QStringLiteral("WindowState")).toByteArray();
    if (!geometry.isEmpty() && !state.isEmpty()) {
        restoreGeometry(geometry);
        restoreState(state, 0);
    }
    setWindowIcon(QIcon(QStringLiteral(":/images/fleetrun-icon.png")));
}

QRect ZUNMainWindow::fittedGeometry(const QRect& available, const QMargins& frame, const QRect& geometry,
                                    const QSize& minimum)
{
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    const QSize size = geometry.size().boundedTo(room).expandedTo(minimum);
    // Pulled back from the right and bottom edges first, so that a window larger than the room
    // still shows its top-left corner, where its title and menus are.
    const int x = qMax(available.left() + frame.left(),
                       qMin(geometry.x(), available.left() + available.width() - frame.right() - size.width()));
    const int y = qMax(available.top() + frame.top(),
                       qMin(geometry.y(), available.top() + available.height() - frame.bottom() - size.height()));
    return QRect(QPoint(x, y), size);
}

void ZUNMainWindow::keepFrameOnScreen()
{
    m_fitFrameWhenKnown = true;
    if (!isVisible() || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    QWindow* handle = windowHandle();
    // Until the window manager has put its frame around the window there is nothing to fit.
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    if (frame.isNull() || !handle->screen())
        return;
    m_fitFrameWhenKnown = false;
    const QRect fitted = fittedGeometry(handle->screen()->availableGeometry(), frame, geometry(), minimumSize());
    if (fitted != geometry())
        setGeometry(fitted);
}

bool ZUNMainWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    // Framing a window moves it (its area goes below the title bar): that move, or the show or a
    // resize, is when the frame becomes known.
    if (m_fitFrameWhenKnown
        && (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize))
        keepFrameOnScreen();
    return handled;
}

void ZUNMainWindow::wireTableAndDrawer()
{
    connect(m_channelManager, &ChannelManager::channelAboutToBeRemoved, m_channelSettingsWidget,
            &ChannelSettingsWidget::setDeletingChannel);
    m_channelsWidget->setPresetManager(m_presetManager);
    m_channelsWidget->setCropPresetManager(m_cropPresetManager);
    m_channelsWidget->setPresetLookup(m_presetLookup);
    m_channelsWidget->setChannelManager(m_channelManager);
}

void ZUNMainWindow::wireDrawerServices()
{
    connect(m_channelsWidget, &ChannelsWidget::appEventGenerated, this, &ZUNMainWindow::appEventTriggered);
    m_channelSettingsWidget->setChannelManager(m_channelManager);
    m_channelSettingsWidget->setPresetManager(m_presetManager);
    m_channelSettingsWidget->setCropPresetManager(m_cropPresetManager);
    m_channelSettingsWidget->setLogger(m_logger);
}

void ZUNMainWindow::wireSelection()
{
    m_channelsWidget->setLogger(m_logger);
    connect(m_channelsWidget, &ChannelsWidget::selectedChannelChanged, this, &ZUNMainWindow::setCurrentChannel);
    connect(m_channelsWidget, &ChannelsWidget::showLogs, this,
            [this] { m_channelSettingsWidget->openTab(ChannelSettingsWidget::Logs); });
    m_drawerFrame->hide();
    m_channelSettingsWidget->setCurrentChannel(nullptr);
}

void ZUNMainWindow::wireDrawerActions()
{
    connect(m_channelSettingsWidget, &ChannelSettingsWidget::expand, m_drawerFrame, &DrawerWidget::expand);
    connect(m_channelSettingsWidget, &ChannelSettingsWidget::collapse, m_drawerFrame, &DrawerWidget::collapse);
    connect(m_drawerFrame, &DrawerWidget::expanded, m_channelSettingsWidget, &ChannelSettingsWidget::onExpanded);
    connect(m_drawerFrame, &DrawerWidget::collapsed, m_channelSettingsWidget, &ChannelSettingsWidget::onCollapsed);
    connect(m_channelSettingsWidget, &ChannelSettingsWidget::enableSelectedChannel, m_channelsWidget,
            &ChannelsWidget::enableSelectedChannel);
    connect(m_channelSettingsWidget, &ChannelSettingsWidget::duplicateSelectedChannel, m_channelsWidget,
            &ChannelsWidget::duplicateSelectedChannel);
    connect(m_channelSettingsWidget, &ChannelSettingsWidget::deleteSelectedChannel, m_channelsWidget,
            &ChannelsWidget::deleteSelectedChannel);
}

void ZUNMainWindow::wireSaving()
{
    connect(m_channelSettingsWidget, &ChannelSettingsWidget::channelSaved, m_channelManager,
            [this] { m_channelManager->saveAllChannelsToDisk(Environment::channelsLocation()); });
    connect(m_channelSettingsWidget, &ChannelSettingsWidget::channelSaved, m_channelsWidget, &ChannelsWidget::saveSelection);
    // Queued: the table is still handling the click that moved its selection away.
    connect(m_channelSettingsWidget, &ChannelSettingsWidget::channelKept, m_channelsWidget,
            &ChannelsWidget::selectChannel, Qt::QueuedConnection);
    connect(m_channelSettingsWidget, &ChannelSettingsWidget::channelLogOpened, this,
            [this](Channel* channel) { m_channelsWidget->updateShowLogWarning(channel, false); });
}

void ZUNMainWindow::setCurrentChannel(Channel* channel)
{
    m_drawerFrame->setVisible(channel != nullptr);
    m_channelSettingsWidget->setCurrentChannel(channel);
}
