#pragma once
// The Logs page of the channel settings drawer: the channel's last logged lines when it is opened,
// then every line the logger writes for it or for the server as a whole, newest at the top and
// at most 1000 rows; the channel's log level; a button that reveals its log file and one that
// empties the view (the files stay).

#include "settings/ChannelSettingsComponentWidget.h"

#include <QList>
#include <QPointer>

class Channel;
class LogEnablerWidget;
class LogLevelWidget;
class Logger;
class QListView;
class QPushButton;
class QStringListModel;

class LogTabWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    static constexpr int MaxRows = 1000;

    explicit LogTabWidget(QWidget* parent = nullptr);

    // Called once, right after construction.
    void setLogger(Logger* logger);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

    // Shows the channel's last lines from its files in place of what the view held.
    void setCurrentChannel(const Channel* channel);

    QListView* logView() const { return m_logView; }
    QStringListModel* model() const { return m_model; }

private slots:
    void newMessage(const QString& message, bool fromFile = false);
    void newMessage(const QString& channelName, const QString& message);

private:
    QPointer<Logger> m_logger;
    // A channel removed while its page shows is forgotten, not read.
    QPointer<Channel> m_channel;
    QList<ChannelSettingsComponentWidget*> m_children;
    LogEnablerWidget* m_logEnablerWidget = nullptr;
    LogLevelWidget* m_logLevelWidget = nullptr;
    QPushButton* m_showButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QListView* m_logView = nullptr;
    QStringListModel* m_model = nullptr;
};
