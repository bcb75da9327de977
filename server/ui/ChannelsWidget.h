#pragma once
// The upper half of the main window: a top bar (product, version, start all, pause all, create)
// over the channel table, or the welcome panel while no channel has a row. It carries out the
// operations on the selected channel that the menus and the settings drawer ask for. The rows
// and their cells are built in ChannelsWidgetRows.cpp.


#include "channels/Channel.h"

#include <QItemSelection>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

class ChannelManager;
class ChannelModel;
class CropPresetManager;
class EmptyChannelListWidget;
class LinkButton;
class Logger;
class PresetLookup;
class PresetManager;
class QPushButton;
class QStackedWidget;
class QStandardItem;
class QTableView;
class QToolButton;

class ChannelsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ChannelsWidget(QWidget* parent = nullptr);
    ~ChannelsWidget() override;

    void setPresetManager(PresetManager* manager) { m_presetManager = manager; }
    void setCropPresetManager(CropPresetManager* manager) { m_cropPresetManager = manager; }
    // What new and duplicated channels resolve their presets with.
    void setPresetLookup(PresetLookup* lookup) { m_presetLookup = lookup; }
    void setChannelManager(ChannelManager* manager);
    void setLogger(Logger* logger);

    Channel* getSelectedChannel() const;
    int findRow(Channel* channel) const;
    void addHeaders();

    QTableView* channelView() const { return m_channelView; }
    ChannelModel* model() const { return m_model; }
    EmptyChannelListWidget* emptyChannelListWidget() const { return m_emptyList; }

    // Column colours of the status text.
    static QColor statusColor(Channel::Status status);

public slots:
    void enableSelectedChannel(bool enable);
    void duplicateSelectedChannel();
    void deleteSelectedChannel();
    void toggleEnabledSelectedChannel();
    void exportSelectedChannel();
    void showLogsForSelectedChannel();
    void createChannel(Channel::Type type);
    void updateShowLogWarning(Channel* channel, bool show);
    void saveSelection();
    void addChannel(Channel* channel);
    void removeChannel(Channel* channel);
    void selectChannel(Channel* channel);

signals:
    void selectedChannelChanged(Channel* channel);
    void showLogs(Channel* channel);
    void appEventGenerated(std::string category, std::string action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    // The name and preset columns share the width the others leave, down to a width they can be
    // read at; below it the table scrolls sideways.
    void fitStretchedColumns();
    void updateChildWidgets();
    void updateSelectedChannel(const QModelIndex& index);
    void updateChannelCountLimit(int count);
    void saveChannels();

    void updateEnableButton(Channel* channel, QToolButton* button);
    void updateStatusToolTip(Channel* channel, QWidget* cell);
    void updateStatusLabel(Channel* channel, QWidget* label);
    void updateTypeLabel(Channel* channel, QWidget* label);
    void updateNameItem(Channel* channel, QStandardItem* item);
    void updateToolIcons(Channel* channel, QWidget* cell);
    void updatePresetItem(Channel* channel, QStandardItem* item);
    void updateCropPresetItem(Channel* channel, QStandardItem* item);
    void addCounterCell(Channel* channel, QStandardItem* item, void (Channel::*changed)(int),
                        std::function<QString()> folder, std::function<int()> count, const QString& tip,
                        const QString& linkName);

    ChannelManager* m_channelManager = nullptr;
    PresetManager* m_presetManager = nullptr;
    CropPresetManager* m_cropPresetManager = nullptr;
    PresetLookup* m_presetLookup = nullptr;
    QPointer<Logger> m_logger;
    ChannelModel* m_model = nullptr;

    QPushButton* m_logoButton = nullptr;
    QPushButton* m_appVersionButton = nullptr;
    QPushButton* m_startAllButton = nullptr;
    QPushButton* m_pauseAllButton = nullptr;
    QPushButton* m_addChannelButton = nullptr;
    QStackedWidget* m_stackedWidget = nullptr;
    QTableView* m_channelView = nullptr;
    EmptyChannelListWidget* m_emptyList = nullptr;
};
