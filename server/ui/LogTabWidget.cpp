/*
 * Shows log lines newest first beside the logging settings. Lines come from the logger in three
 * ways: the stored lines loaded by setCurrentChannel(), live lines of the current channel, and
 * server-wide lines. They all end in the newMessage() overload that inserts at the top and trims
 * the list. setLogger() has to run before readChannel(), because without a logger no channel is
 * remembered and no history is loaded.
 */
#include "ui/LogTabWidget.h"

#include "channels/Channel.h"
#include "logging/Logger.h"
#include "ui/LogEnablerWidget.h"
#include "ui/LogLevelWidget.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QIcon>
#include <QListView>
#include <QPushButton>
#include <QVariant>
#include <QStringListModel>
#include <QVBoxLayout>

LogTabWidget::LogTabWidget(QWidget* parent) : ChannelSettingsComponentWidget(parent)
{
    setObjectName(QStringLiteral("LogTabWidget"));
    resize(647, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(14);
    row->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addSpacing(11);

    m_logEnablerWidget = new LogEnablerWidget(this);
    m_logEnablerWidget->setObjectName(QStringLiteral("logEnablerWidget"));
    m_logLevelWidget = new LogLevelWidget(this);
    m_logLevelWidget->setObjectName(QStringLiteral("logLevelWidget"));
    row->addWidget(m_logEnablerWidget);
    row->addWidget(m_logLevelWidget);
    row->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_showButton = new QPushButton(QIcon(QStringLiteral(":/Style/Images/logs.svg")), tr("Show channel logs in folder"), this);
    m_showButton->setObjectName(QStringLiteral("showChannelLogsPushButton"));
    m_showButton->setProperty("buttonType", QStringLiteral("secondary"));
    m_showButton->setFixedHeight(32);
    row->addWidget(m_showButton);
    m_clearButton = new QPushButton(tr("Clear Logs"), this);
    m_clearButton->setObjectName(QStringLiteral("clearLogsPushButton"));
    m_clearButton->setProperty("buttonType", QStringLiteral("secondary"));
    m_clearButton->setFixedHeight(32);
    m_clearButton->setToolTip(QStringLiteral("<html>%1</html>").arg(tr("Clear the log viewer display")));
    row->addWidget(m_clearButton);

    m_logView = new QListView(this);
    m_logView->setObjectName(QStringLiteral("logView"));
    // Items of a string list model are editable by default; this keeps the log read-only.
    m_logView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The selector matches the object name set above, so the two must be changed together.
    m_logView->setStyleSheet(QStringLiteral("QListView#logView { background-color: #0C161D; }"));
    layout->addWidget(m_logView);

    // These children have their change signal passed on as this tab's own, with its argument
    // unchanged, so a listener needs to connect to the tab alone.
    m_children = {m_logLevelWidget, m_logEnablerWidget};
    for (ChannelSettingsComponentWidget* child : qAsConst(m_children))
        connect(child, &ChannelSettingsComponentWidget::channelSettingsChanged, this,
                &ChannelSettingsComponentWidget::channelSettingsChanged);
    // Follows toggles caused by readChannel() too, so the view's opacity adapts when another
    // channel with a different flag is loaded.
    connect(m_logEnablerWidget, &LogEnablerWidget::changed, this, [this](bool enabled) {
        updateChildWidgetsOpacity(enabled, {m_logView}, DimmedOpacity);
    });
    connect(m_clearButton, &QPushButton::clicked, this, [this] {
        // The model does not exist until setLogger() has run. Only the displayed rows are emptied;
        // the logger is not told, so its stored lines are left alone.
        if (m_model && m_logView->model() == m_model)
            m_model->setStringList({});
    });
    connect(m_showButton, &QPushButton::clicked, this, [this] {
        if (m_channel && m_logger)
            m_logger->showLogFile(m_channel->name());
    });
    // Hidden, yet still read and filled with the rest. fillChannel() therefore writes back the
    // flag last read, and filling without a prior read would write the switch's initial off state.
    m_logEnablerWidget->hide();
}

void LogTabWidget::setLogger(Logger* logger)
{
    m_logger = logger;
    // Deleting the old model drops the lines it showed; the view gets the new one right after.
    // With a null logger it is left with this empty model.
    delete m_model;
    m_model = new QStringListModel(this);
    m_logView->setModel(m_model);
    if (!logger)
        return;
    // The logger lives on its own thread: these connections queue its lines to this one. Every
    // server-wide line shows, whatever the channel; one that also reaches the channel's file
    // arrives by both roads and shows twice.
    connect(logger, &Logger::newFrMessage, this, [this](const QString& message) { newMessage(message, false); });
    // The level and the flag are ignored here, so lines are filtered by channel name alone.
    connect(logger, &Logger::newMessage, this,
            [this](const QString& channelName, const QString& message, Logger::Level, bool) {
                newMessage(channelName, message);
            });
}

void LogTabWidget::readChannel(const Channel* channel)
{
    setCurrentChannel(channel);
    m_logLevelWidget->readChannel(channel);
    m_logEnablerWidget->readChannel(channel);
}

void LogTabWidget::fillChannel(Channel* channel)
{
    m_logLevelWidget->fillChannel(channel);
    m_logEnablerWidget->fillChannel(channel);
}

void LogTabWidget::setCurrentChannel(const Channel* channel)
{
    // With nothing to follow, channel lines are dropped from now on, while rows already in the
    // list stay and server-wide lines are still added.
    if (!channel || !m_logger) {
        m_channel = nullptr;
        return;
    }
    // The cast only fits the member's type; this code calls nothing but name() through it.
    m_channel = const_cast<Channel*>(channel);
    // A logger implies a model, since setLogger() sets both, so no null check is needed here.
    m_model->removeRows(0, m_model->rowCount());
    const QStringList lines = m_logger->logLinesForChannel(channel->name());
    // Each line goes in at row 0, so the list ends up reversed: a, b, c is shown as c, b, a. When
    // there are more than MaxRows lines, the first ones fall off the end.
    for (const QString& line : lines)
        newMessage(line, true);
}

void LogTabWidget::newMessage(const QString& message, bool fromFile)
{
    if (!m_model)
        return;
    m_model->insertRows(0, 1);
    // Stored lines are shown as they are. Live ones get the time at which this thread handles
    // them, which can be slightly later than when they were logged.
    m_model->setData(m_model->index(0),
                     fromFile ? message
                              : QStringLiteral("%1 %2").arg(QDateTime::currentDateTime().toString(Qt::ISODate), message));
    // After one insertion into a full list there are MaxRows + 1 rows, so a single row is removed
    // at index MaxRows, the oldest.
    if (m_model->rowCount() > MaxRows)
        m_model->removeRows(MaxRows, m_model->rowCount() - MaxRows);
}

void LogTabWidget::newMessage(const QString& channelName, const QString& message)
{
    // The name is compared when the line arrives, so a line still queued for the previous channel
    // is discarded after a switch.
    if (m_channel && channelName == m_channel->name())
        newMessage(message, false);
}
