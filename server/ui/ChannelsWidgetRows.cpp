// The channel table's rows: ten items that hold the channel and the cell widgets that follow the
// channel's own signals (start/pause, status with its log warning, type, tools, counters).

#include "ui/ChannelsWidget.h"

#include "channels/WatchChannel.h"
#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"
#include "settings/LinkButton.h"
#include "ui/ChannelModel.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QStandardItem>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// White marks a name or a preset in use, grey a preset that is off.
const QColor kWhite(QStringLiteral("#FFFFFF"));
const QColor kGrey(QStringLiteral("#808080"));

// Makes the style work out the widget's look again after its state or style sheet has changed.
void restyle(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// As rich text a long tooltip is wrapped over several lines; plain text would stay on one.
QString html(const QString& text) { return QStringLiteral("<html>%1</html>").arg(text); }

} // namespace

// The name colour of the result goes into the status label's style sheet. A status missing from
// the map gives an invalid colour, so a new status needs an entry here.
QColor ChannelsWidget::statusColor(Channel::Status status)
{
    static const QMap<Channel::Status, QColor> statusColors{
        {Channel::Status::Paused, QColor(QStringLiteral("#BFBFBF"))},
        {Channel::Status::Running, QColor(QStringLiteral("#03C7A7"))},
        {Channel::Status::Waiting, QColor(QStringLiteral("#FFFFFF"))},
        {Channel::Status::Invalid, QColor(QStringLiteral("#FF5F5F"))},
    };
    return statusColors.value(status);
}

// Builds a row in two steps: ten items that carry the channel and the plain texts, then widgets
// laid over the cells that need icons or buttons. Each cell is filled once by hand and afterwards
// by the channel's signals, since a signal reports changes and not the state at the start. An
// invisible channel gets no row, so findRow returns -1 for it.
void ChannelsWidget::addChannel(Channel* channel)
{
    if (!channel || !channel->isVisible())
        return;
    QList<QStandardItem*> items;
    for (int column = 0; column < 10; ++column) {
        auto* item = new QStandardItem;
        // All ten items carry the channel, so an index from any column leads back to it.
        item->setData(QVariant::fromValue(channel), Qt::UserRole);
        if (column > 0)
            item->setEditable(false);
        items << item;
    }
    QStandardItem* name = items[3];
    name->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    name->setForeground(kWhite);
    // These connections use the widget as receiver and capture a bare item pointer. They must be
    // cut before the row's items are deleted, which removeChannel does.
    connect(channel, &Channel::nameChanged, this, [this, channel, name] { updateNameItem(channel, name); });
    connect(channel, &Channel::descriptionChanged, this, [this, channel, name] { updateNameItem(channel, name); });
    updateNameItem(channel, name);
    QStandardItem* preset = items[5];
    preset->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The cell depends on the chosen preset and on whether the tool is switched on, so both
    // signals refresh it. The crop cell below works in the same way.
    connect(channel, &Channel::presetChanged, this, [this, channel, preset] { updatePresetItem(channel, preset); });
    connect(channel, &Channel::toolsChanged, this, [this, channel, preset] { updatePresetItem(channel, preset); });
    updatePresetItem(channel, preset);
    QStandardItem* crop = items[6];
    crop->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(channel, &Channel::cropPresetChanged, this, [this, channel, crop] { updateCropPresetItem(channel, crop); });
    connect(channel, &Channel::toolsChanged, this, [this, channel, crop] { updateCropPresetItem(channel, crop); });
    updateCropPresetItem(channel, crop);
    for (int column = 7; column < 10; ++column)
        items[column]->setTextAlignment(Qt::AlignCenter);
    // The row has to be in the model before the widgets are set: an item outside a model has no
    // valid index for setIndexWidget. Appending also emits rowsInserted, which replaces the
    // welcome panel with the table.
    m_model->appendRow(items);

    // Start/pause.
    auto* enable = new QToolButton;
    enable->setObjectName(QStringLiteral("enableButton"));
    enable->setAutoFillBackground(true);
    enable->setStyleSheet(QStringLiteral("QToolButton {     margin: 0px;     padding: 0px;     border: none;     background-color: transparent; }"));
    enable->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // With the channel as context the connection ends when the channel is destroyed, so a late
    // click cannot reach it.
    connect(enable, &QToolButton::clicked, channel, [channel] { channel->toggleEnabled(); });
    // Here the button is the context, so the connection ends with the cell. The other cell widgets
    // follow the same pattern.
    connect(channel, &Channel::statusChanged, enable, [this, channel, enable] { updateEnableButton(channel, enable); });
    updateEnableButton(channel, enable);
    m_channelView->setIndexWidget(items[0]->index(), enable);

    // Status text and log warning.
    auto* status = new QWidget;
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->addSpacing(15);
    statusLayout->setSpacing(1);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setAlignment(Qt::AlignLeft);
    auto* statusLabel = new QLabel(status);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLayout->addWidget(statusLabel);
    auto* warningColumn = new QVBoxLayout;
    warningColumn->setSpacing(0);
    warningColumn->setContentsMargins(0, 0, 0, 0);
    warningColumn->setAlignment(Qt::AlignCenter);
    warningColumn->addSpacing(10);
    auto* warning = new QToolButton(status);
    warning->setObjectName(QStringLiteral("warningButton"));
    warning->setIcon(QIcon(QStringLiteral(":/Style/Images/warning_fr.svg")));
    warning->setToolTip(html(tr("There are some errors in the logs")));
    warning->setStyleSheet(QStringLiteral("QToolButton{ margin: 0px; padding: 0px; background-color: transparent; }"));
    // The warning starts hidden, and updateShowLogWarning shows it when an error is logged for
    // this channel.
    warning->hide();
    warningColumn->addWidget(warning);
    warningColumn->addStretch();
    statusLayout->addLayout(warningColumn);
    connect(warning, &QToolButton::clicked, this, [this, channel] {
        // Emitted by hand because selectChannel causes no currentChanged when the row is already
        // current. The selection is settled before showLogs goes out.
        emit selectedChannelChanged(channel);
        selectChannel(channel);
        emit showLogs(channel);
    });
    connect(channel, &Channel::statusChanged, status, [this, channel, status, statusLabel] {
        updateStatusToolTip(channel, status);
        updateStatusLabel(channel, statusLabel);
    });
    updateStatusToolTip(channel, status);
    updateStatusLabel(channel, statusLabel);
    m_channelView->setIndexWidget(items[1]->index(), status);

    // Type.
    auto* type = new QWidget;
    auto* typeLayout = new QHBoxLayout(type);
    typeLayout->setSpacing(0);
    typeLayout->setContentsMargins(0, 0, 0, 0);
    typeLayout->setAlignment(Qt::AlignCenter);
    auto* typeLabel = new QLabel(type);
    typeLabel->setObjectName(QStringLiteral("typeLabel"));
    typeLayout->addWidget(typeLabel);
    // The type itself does not follow the status, but the label is greyed out while the channel is
    // invalid, so it is refreshed along with the status.
    connect(channel, &Channel::statusChanged, typeLabel, [this, channel, typeLabel] { updateTypeLabel(channel, typeLabel); });
    updateTypeLabel(channel, typeLabel);
    m_channelView->setIndexWidget(items[2]->index(), type);

    // Tools.
    auto* tools = new QWidget;
    auto* toolsLayout = new QHBoxLayout(tools);
    toolsLayout->setSpacing(10);
    toolsLayout->setContentsMargins(0, 0, 0, 0);
    toolsLayout->setSizeConstraint(QLayout::SetMinimumSize);
    toolsLayout->setAlignment(Qt::AlignCenter);
    // Six labels for the six tools, filled by updateToolIcons in the order they are created here.
    for (int i = 0; i < 6; ++i) {
        auto* label = new QLabel(tools);
        if (i == 0)
            label->setObjectName(QStringLiteral("enhancementLabel"));
        toolsLayout->addWidget(label);
    }
    connect(channel, &Channel::toolsChanged, tools, [this, channel, tools] { updateToolIcons(channel, tools); });
    updateToolIcons(channel, tools);
    m_channelView->setIndexWidget(items[4]->index(), tools);

    // Counters.
    std::function<QString()> inputFolder;
    // For a channel that is not a WatchChannel the function stays empty, and a click on its
    // pending counter then opens nothing.
    if (auto* watch = qobject_cast<WatchChannel*>(channel))
        inputFolder = [watch] { return watch->watchedDirectory(); };
    addCounterCell(channel, items[7], &Channel::pendingJobCountChanged, inputFolder,
                   [channel] { return channel->pendingJobCount(); }, tr("Show input folder"), QStringLiteral("input"));
    // The folder is passed as a function, so a click opens the directory set at that time and not
    // the one from when the row was built.
    addCounterCell(channel, items[8], &Channel::succeededJobCountChanged, [channel] { return channel->outputDirectory(); },
                   [channel] { return channel->succeededJobCount(); }, tr("Show output folder"), QStringLiteral("output"));
    addCounterCell(channel, items[9], &Channel::rejectedJobCountChanged, [channel] { return channel->rejectedDirectory(); },
                   [channel] { return channel->rejectedJobCount(); }, tr("Show rejected folder"), QStringLiteral("rejected"));
}

// The row goes in two steps, and the order matters: first the connections that hold item pointers
// are cut, then the items are deleted. The connections of the cell widgets end with those widgets.
void ChannelsWidget::removeChannel(Channel* channel)
{
    const int row = findRow(channel);
    if (row < 0)
        return;
    // The channel lives until the next turn of the event loop; nothing of it reaches the row's
    // items after this.
    disconnect(channel, nullptr, this, nullptr);
    // The model's rowsRemoved brings back the welcome panel when this was the last row.
    m_model->removeRow(row);
}

void ChannelsWidget::updateEnableButton(Channel* channel, QToolButton* button)
{
    const Channel::Status status = channel->status();
    // Waiting counts as running: the button then offers to stop the channel. Paused and Invalid
    // both show the start icon.
    const bool running = status != Channel::Status::Paused && status != Channel::Status::Invalid;
    button->setIcon(QIcon(running ? QStringLiteral(":/Style/Images/channel-button-stop.svg")
                                  : QStringLiteral(":/Style/Images/channel-button-start.svg")));
    button->setIconSize(QSize(30, 30));
    button->setToolTip(html(running ? tr("Channel is running / waiting. Stop channel") : tr("Channel is paused / invalid. Run channel")));
    restyle(button);
    // Validity is asked for separately from the status, so an invalid channel shows its button but
    // cannot be started from it.
    button->setEnabled(channel->isValid(nullptr));
}

// An invalid channel explains itself in the tooltip with the messages isValid collected. A valid
// one has its tooltip cleared, so that old messages do not linger.
void ChannelsWidget::updateStatusToolTip(Channel* channel, QWidget* cell)
{
    QStringList messages;
    if (channel->isValid(&messages)) {
        cell->setToolTip(QString());
        return;
    }
    const QString text = messages.join(QLatin1Char('\n'));
    // An empty text is not wrapped, because the wrapped string would no longer be empty and would
    // count as a tooltip.
    cell->setToolTip(text.isEmpty() ? QString() : html(text));
}

void ChannelsWidget::updateStatusLabel(Channel* channel, QWidget* label)
{
    static_cast<QLabel*>(label)->setText(channel->statusString());
    // The colour is written into the style sheet as a hex name; a Running channel gets '#03c7a7'.
    label->setStyleSheet(QStringLiteral("QLabel{ color: %1; font-style: normal; font-weight: 500; font-size: 14px; }")
                             .arg(statusColor(channel->status()).name()));
    restyle(label);
    label->setEnabled(channel->isValid(nullptr));
}

void ChannelsWidget::updateTypeLabel(Channel* channel, QWidget* label)
{
    const bool hot = channel->type() == Channel::Type::Watch;
    static_cast<QLabel*>(label)->setPixmap(QIcon(hot ? QStringLiteral(":/Style/Images/channel-type-hot-folder.svg")
                                                     : QStringLiteral(":/Style/Images/channel-type-target-channel.svg"))
                                               .pixmap(18, 18));
    label->setToolTip(hot ? tr("Hot folder") : tr("Target channel"));
    restyle(label);
    label->setEnabled(channel->isValid(nullptr));
}

// Handles a new name and a new description alike, because the tooltip joins both. Without a
// description the tooltip repeats the name, which helps where the column cuts it off.
void ChannelsWidget::updateNameItem(Channel* channel, QStandardItem* item)
{
    item->setText(channel->name());
    item->setToolTip(channel->description().isEmpty() ? channel->name()
                                                      : channel->name() + QStringLiteral("<p>") + channel->description());
}

void ChannelsWidget::updateToolIcons(Channel* channel, QWidget* cell)
{
    struct Tool { bool on; QString onTip; QString offTip; const char* icon; };
    // The order here sets the order of the icons in the cell. The icon name and the state make up
    // the file name: 'crop' switched on gives channel-tool-crop-on.svg.
    const Tool tools[] = {
        {channel->usePreset(), tr("Enhancement: ON"), tr("Enhancement: OFF"), "enhancement"},
        {channel->useCropPreset(), tr("Auto crop: ON"), tr("Auto crop: OFF"), "crop"},
        {channel->detectGlassesGlare(), tr("Glasses glare detector: ON"), tr("Glasses glare detector: OFF"), "glasses-glare-detector"},
        {channel->removeGlassesGlare(), tr("Glasses glare removal: ON"), tr("Glasses glare removal: OFF"), "glasses-glare-removal"},
        {channel->removeBackground(), tr("Background removal: ON"), tr("Background removal: OFF"), "background-removal"},
        {channel->aiUpscaleEnabled(), tr("AI upscale: ON"), tr("AI upscale: OFF"), "ai-upscale"},
    };
    // Direct children come back in the order they were created, so label i belongs to tool i. A
    // further label placed directly in this cell would shift the pairs.
    const QList<QLabel*> labels = cell->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = 0; i < 6 && i < labels.size(); ++i) {
        const Tool& tool = tools[i];
        labels[i]->setPixmap(QIcon(QStringLiteral(":/Style/Images/channel-tool-%1-%2.svg")
                                       .arg(QLatin1String(tool.icon), tool.on ? QStringLiteral("on") : QStringLiteral("off")))
                                 .pixmap(26, 26));
        labels[i]->setToolTip(html(tool.on ? tool.onTip : tool.offTip));
    }
}

// The cell has three cases: 'Off' when the tool is not used, the plain preset name when there is
// no preset manager to ask, and otherwise a name that depends on the preset's group.
void ChannelsWidget::updatePresetItem(Channel* channel, QStandardItem* item)
{
    item->setForeground(channel->usePreset() ? kWhite : kGrey);
    if (!channel->usePreset()) {
        item->setText(tr("Off"));
        item->setToolTip(tr("Off"));
        return;
    }
    if (!m_presetManager) {
        item->setText(channel->presetName());
        item->setToolTip(QString());
        return;
    }
    const PresetGroup* group = m_presetManager->group(channel->presetGroup());
    // For a category group the cell shows the group's name, since the group as a whole is what was
    // chosen. An unknown group gives null and counts as a single preset, so the preset's own name
    // is shown.
    const bool category = group && group->isCategoryGroup();
    const QString text = category ? channel->presetGroup() : channel->presetName();
    item->setText(text);
    item->setToolTip(text + QStringLiteral("<p>")
                     + (category ? QStringLiteral("Scene detection preset") : QStringLiteral("Preset without scene detection")));
}

void ChannelsWidget::updateCropPresetItem(Channel* channel, QStandardItem* item)
{
    // Either condition is enough: an enabled crop without a preset name reads 'Off' just like one
    // that is switched off.
    const bool off = channel->cropPresetName().isEmpty() || !channel->useCropPreset();
    item->setText(off ? tr("Off") : channel->cropPresetName());
    item->setForeground(off ? kGrey : kWhite);
    item->setToolTip(item->text());
}

// The three counters share this code and differ in the signal they follow, the folder they open
// and the number they read. The object name is built from linkName: 'input' gives
// 'inputLinkButton'.
void ChannelsWidget::addCounterCell(Channel* channel, QStandardItem* item, void (Channel::*changed)(int),
                                    std::function<QString()> folder, std::function<int()> count, const QString& tip,
                                    const QString& linkName)
{
    auto* button = new LinkButton;
    button->setObjectName(linkName + QStringLiteral("LinkButton"));
    button->setToolTip(html(tip));
    button->setText(QString::number(count()));
    connect(button, &LinkButton::clicked, this, [folder] {
        if (folder)
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder()));
    });
    // The number carried by the signal is ignored and the count read anew, so the first text and
    // later updates come from the same source.
    connect(channel, changed, button, [button, count] { button->setText(QString::number(count())); });
    // Each button hears of every selection and compares the channel with its own, so the links of
    // the newly selected row stay visible while those of the previous row go back.
    connect(this, &ChannelsWidget::selectedChannelChanged, button,
            [button, channel](Channel* selected) { button->setLinkAlwaysVisible(selected == channel); });
    m_channelView->setIndexWidget(item->index(), button);
}

// Called with true by the logger connection when a channel's error arrives. A channel without a
// row is skipped.
void ChannelsWidget::updateShowLogWarning(Channel* channel, bool show)
{
    const int row = findRow(channel);
    if (row < 0)
        return;
    QWidget* cell = m_channelView->indexWidget(m_model->index(row, 1));
    if (!cell)
        return;
    // The search goes by type, which works because the warning is the only tool button in the
    // status cell. A second one there would need a lookup by object name.
    if (auto* warning = cell->findChild<QToolButton*>())
        warning->setVisible(show);
}
