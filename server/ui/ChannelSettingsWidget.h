#pragma once
// The drawer under the channel table: the selected channel's settings on seven tabs, an error bar
// with the message of the page in view, start/pause, duplicate and delete, and a bottom bar with
// Save and Discard shown while the pages differ from the channel. Values move between the pages
// and the channel only through readChannel and fillChannel; an edit is found by filling a
// duplicate of the channel and comparing the two configurations.
//
// The pages of the first six tabs are the channel settings editor's; the Logs page is this
// window's own.

#include "channels/Channel.h"
#include "ui/LogTabWidget.h"

#include <QFrame>
#include <QList>
#include <QMetaObject>
#include <QPointer>

#include <functional>

class ChannelManager;
class ChannelSettingsComponentWidget;
class CropPresetManager;
class Logger;
class PresetManager;
class QAbstractButton;
class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

class ChannelSettingsWidget : public QFrame
{
    Q_OBJECT
public:
    enum Tab { General = 0, FolderPaths = 1, LocalTools = 2, CloudTools = 3, InputSettings = 4, OutputSettings = 5, Logs = 6 };
    Q_ENUM(Tab)
    static constexpr int TabCount = 7;

    // What a page may need of the server when it is built.
    struct PageContext {
        ChannelManager* channelManager = nullptr;
        PresetManager* presetManager = nullptr;
        CropPresetManager* cropPresetManager = nullptr;
    };
    // Replaces the editor's pages of the tabs General to OutputSettings (a null result leaves the
    // tab empty); an empty factory restores them.
    using PageFactory = std::function<ChannelSettingsComponentWidget*(Channel::Type, Tab, const PageContext&)>;
    static void setPageFactory(PageFactory factory);

    explicit ChannelSettingsWidget(QWidget* parent = nullptr);
    ~ChannelSettingsWidget() override;

    void setChannelManager(ChannelManager* manager) { m_context.channelManager = manager; }
    void setPresetManager(PresetManager* manager) { m_context.presetManager = manager; }
    void setCropPresetManager(CropPresetManager* manager) { m_context.cropPresetManager = manager; }
    void setLogger(Logger* logger);

    Channel* currentChannel() const { return m_channel; }
    bool wasEdited() const;
    void readChannel(const Channel* channel) const;
    void fillChannel(Channel* channel) const;
    bool validateCurrentPage();
    // Checks every page; the first page with a problem is shown with its message.
    bool validateAllPages();

    // The page at an index (null for an empty tab) and the Logs page of the current page set.
    ChannelSettingsComponentWidget* getTabWidget(int index) const;
    LogTabWidget* logTabWidget() const { return m_logTab; }
    void setHasError(bool hasError);
    bool hasError() const;

    // Every persistent channel of the list passes through the pages once (read, then fill), so that
    // values the pages normalise are written into the channels.
    void updateChannels(const QList<Channel*>& channels);

public slots:
    void setCurrentChannel(Channel* channel);
    // False when a page refused the edits; they stay in the drawer.
    bool saveChannelSettings();
    void discardChannelSettings();
    void updateStartChannelButton(Channel::Status status);
    void updateErrorBar(const QString& text);
    void updateArrowButtonIcon(bool closed);
    void updateStackedWidget(Channel::Type type);
    void setDeletingChannel();
    void onExpanded();
    void onCollapsed();
    void openTab(ChannelSettingsWidget::Tab tab);

signals:
    void expand();
    void collapse();
    void showButtonToggled(bool shown);
    void enableSelectedChannel(bool enable);
    void duplicateSelectedChannel();
    void deleteSelectedChannel();
    void channelSaved();
    void channelLogOpened(Channel* channel);
    // Another channel was selected, but the edits of this one could not be saved: the drawer
    // stays on it, and the selection should go back to it.
    void channelKept(Channel* channel);

private:
    void buildForm();
    void pageEdited(bool validateNow);
    void hideBottomBar();
    void readQuietly(const Channel* channel);
    void refit();
    QList<ChannelSettingsComponentWidget*> pages() const;
    void crossWirePages();

    PageContext m_context;
    QPointer<Channel> m_channel;
    bool m_reading = false;
    bool m_deleting = false;
    QPointer<Logger> m_logger;
    QPointer<LogTabWidget> m_logTab;
    QMetaObject::Connection m_statusConnection;

    QFrame* m_errorBar = nullptr;
    QLabel* m_errorLabel = nullptr;
    QToolButton* m_arrowButton = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_duplicateButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QButtonGroup* m_buttonGroup = nullptr;
    QPushButton* m_logsButton = nullptr;
    QStackedWidget* m_stackedWidget = nullptr;
    QFrame* m_bottomBar = nullptr;
};
