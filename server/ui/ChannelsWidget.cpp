/*
 * Shows the channels as table rows and carries out the operations on the selected one. The channel
 * manager holds the list, and its signals add and remove the rows, so an operation changes the
 * manager and leaves the table to follow. A change of the current row goes out as
 * selectedChannelChanged, while the operations look up the selected row again when they run.
 * Creating, duplicating and deleting write the whole channel list to disk before they return, and
 * do nothing until a manager is set.
 */
#include "ui/ChannelsWidget.h"

#include "channels/ChannelFile.h"
#include "channels/ChannelManager.h"
#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"
#include "environment/Environment.h"
#include "logging/Logger.h"
#include "presets/PresetFileNameSanitizer.h"
#include "settings/ChannelSettingsComponentWidget.h"
#include "ui/LogTabWidget.h"
#include "settings/CreateChannelPopup.h"
#include "settings/CreateChannelWizardDialog.h"
#include "settings/DuplicateChannelDialog.h"
#include "ui/ChannelModel.h"
#include "ui/EmptyChannelListWidget.h"
#include "widgets/FileChooser.h"
#include "widgets/MessageBoxDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>
#include <QtDebug>

#include <iterator>
#include <memory>

namespace {

// The height is 32 and the Fixed policy keeps the width at the size hint, so spare width in the
// bar goes to its stretch. Icon and text may be empty: the version button passes neither and gets
// its text in the constructor.
QPushButton* topBarButton(const QString& name, const QString& text, const QString& icon, const char* type, QWidget* parent)
{
    auto* button = new QPushButton(QIcon(icon), text, parent);
    button->setObjectName(name);
    button->setFixedHeight(32);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setProperty("buttonType", QLatin1String(type));
    return button;
}

} // namespace

// buildForm comes first because everything after it uses its widgets. No rows exist yet; they
// arrive through setChannelManager.
ChannelsWidget::ChannelsWidget(QWidget* parent) : QWidget(parent)
{
    buildForm();
    m_model = new ChannelModel(this);
    m_channelView->setModel(m_model);
    // The table takes drops but starts no drags of its own; the model decides what a drop does.
    m_channelView->setAcceptDrops(true);
    m_channelView->setDragDropMode(QAbstractItemView::DropOnly);
    m_channelView->setDropIndicatorShown(true);
    m_channelView->setWordWrap(false);

    m_appVersionButton->setText(QStringLiteral("(%1 %2)").arg(tr("v"), QCoreApplication::applicationVersion()));
    m_appVersionButton->setToolTip(QStringLiteral("<html>%1</html>").arg(tr("About this server: version, logs and updates")));
    m_appVersionButton->setCursor(Qt::PointingHandCursor);
    connect(m_appVersionButton, &QPushButton::clicked, this, [this] {
        // The main window shows the About dialog; any other top-level window has no such slot.
        QWidget* top = window();
        if (top && top->metaObject()->indexOfSlot("showAboutDialog()") >= 0)
            QMetaObject::invokeMethod(top, "showAboutDialog");
    });

    // An empty table emits no rowsInserted, so the first choice between table and welcome panel
    // needs a call of its own. It waits for the event loop, so that channels added before the loop
    // runs are already counted.
    QTimer::singleShot(0, this, [this] { updateChildWidgets(); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { updateChildWidgets(); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] { updateChildWidgets(); });
    connect(m_emptyList, &EmptyChannelListWidget::createChannel, this, &ChannelsWidget::createChannel);
    connect(m_addChannelButton, &QPushButton::clicked, this, [this] {
        auto* popup = new CreateChannelPopup(this);
        connect(popup, &CreateChannelPopup::createChannel, this, &ChannelsWidget::createChannel);
        popup->showAt(m_addChannelButton->mapToGlobal(m_addChannelButton->rect().bottomRight()));
    });
    // This must follow setModel, which gives the view a new selection model; a connection made
    // earlier would stay with the old one.
    connect(m_channelView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { updateSelectedChannel(current); });
    // The channel is taken from the double-clicked index and not from the selection, so the toggle
    // acts on the row under the pointer.
    connect(m_channelView, &QTableView::doubleClicked, this, [](const QModelIndex& index) {
        if (Channel* channel = ChannelModel::channelOf(index))
            channel->toggleEnabled();
    });
    // The manager is read at the click, because it is set after this constructor has run. Until
    // then the button has no effect.
    connect(m_startAllButton, &QPushButton::clicked, this, [this] {
        if (m_channelManager)
            m_channelManager->enableAllChannels();
    });
    connect(m_pauseAllButton, &QPushButton::clicked, this, [this] {
        if (m_channelManager)
            m_channelManager->disableAllChannels();
    });
}

ChannelsWidget::~ChannelsWidget() = default;

// Creates the widgets and their layout only. The constructor adds the model and the connections,
// and addHeaders adds the columns once a manager is set.
void ChannelsWidget::buildForm()
{
    setObjectName(QStringLiteral("ChannelsWidget"));
    resize(715, 300);
    setWindowTitle(QStringLiteral("Form"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* topBar = new QFrame(this);
    topBar->setObjectName(QStringLiteral("channelsWidgetTopBarFrame"));
    topBar->setFrameShape(QFrame::NoFrame);
    topBar->setLineWidth(0);
    topBar->setFixedHeight(64);
    topBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    topBar->setProperty("isGroup", true);
    auto* bar = new QHBoxLayout(topBar);
    bar->setObjectName(QStringLiteral("horizontalLayout"));
    bar->setSpacing(0);
    bar->setContentsMargins(20, 0, 36, 0);
    m_logoButton = topBarButton(QStringLiteral("logoButton"), tr("Fleetrun"), QStringLiteral(":/Style/Images/logo.svg"), "secondary", topBar);
    m_logoButton->setIconSize(QSize(32, 32));
    m_appVersionButton = topBarButton(QStringLiteral("appVersionButton"), QString(), QString(), "secondary", topBar);
    m_startAllButton = topBarButton(QStringLiteral("startAllButton"), tr("Start all channels"), QStringLiteral(":/Style/Images/play.svg"), "secondary", topBar);
    m_pauseAllButton = topBarButton(QStringLiteral("pauseAllButton"), tr("Pause all channels"), QStringLiteral(":/Style/Images/pause.svg"), "secondary", topBar);
    m_addChannelButton = topBarButton(QStringLiteral("addChannelButton"), tr("Create new channel"), QStringLiteral(":/Style/Images/create.svg"), "primary", topBar);
    auto* separator = new QFrame(topBar);
    separator->setObjectName(QStringLiteral("verticalSeparatorLineFrame"));
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setLineWidth(1);
    separator->setFixedSize(1, 32);
    separator->setProperty("frameType", QStringLiteral("separator"));
    bar->addWidget(m_logoButton);
    bar->addSpacing(20);
    bar->addWidget(m_appVersionButton);
    // The stretch keeps logo and version at the left edge and pushes the channel buttons to the
    // right.
    bar->addStretch();
    bar->addWidget(m_startAllButton);
    bar->addSpacing(26);
    bar->addWidget(m_pauseAllButton);
    bar->addSpacing(21);
    bar->addWidget(separator);
    bar->addSpacing(21);
    bar->addWidget(m_addChannelButton);
    layout->addWidget(topBar);

    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    m_stackedWidget->setContentsMargins(0, 0, 0, 0);
    m_channelView = new QTableView(m_stackedWidget);
    m_channelView->setObjectName(QStringLiteral("channelView"));
    m_channelView->setFrameShape(QFrame::NoFrame);
    m_channelView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_channelView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_channelView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_channelView->setShowGrid(true);
    m_channelView->setGridStyle(Qt::SolidLine);
    m_channelView->setCornerButtonEnabled(false);
    m_channelView->horizontalHeader()->setVisible(true);
    // The row height comes from the vertical header's section size. It still applies after
    // addHeaders hides that header.
    m_channelView->verticalHeader()->setDefaultSectionSize(51);
    m_emptyList = new EmptyChannelListWidget(m_stackedWidget);
    m_emptyList->setObjectName(QStringLiteral("emptyChannelListWidget"));
    m_stackedWidget->addWidget(m_channelView);
    m_stackedWidget->addWidget(m_emptyList);
    m_stackedWidget->setCurrentIndex(0);
    layout->addWidget(m_stackedWidget);
}

// Decides by rows, not by channels: addChannel gives an invisible channel no row, so a manager
// holding nothing else still shows the welcome panel.
void ChannelsWidget::updateChildWidgets()
{
    const bool any = m_model->rowCount() > 0;
    m_stackedWidget->setCurrentWidget(any ? static_cast<QWidget*>(m_channelView) : m_emptyList);
    // A page not shown claims no height: the welcome panel's picture and cards would otherwise
    // hold the table's area open and push the settings drawer below the window's bottom edge. A
    // hidden widget does not pass its new policy on, so the stack is told itself.
    m_emptyList->setSizePolicy(QSizePolicy::Expanding, any ? QSizePolicy::Ignored : QSizePolicy::Expanding);
    m_stackedWidget->updateGeometry();
    ChannelSettingsComponentWidget::updateChildWidgetsOpacity(any, {m_startAllButton, m_pauseAllButton}, 0.25);
}

namespace {

// Columns of a fixed width: the select box, the status with its log warning beside it, the type,
// the tools' icons and the three counters.
const QList<QPair<int, int>> kFixedColumns{{0, 72}, {1, 120}, {2, 64}, {4, 246}, {7, 88}, {8, 88}, {9, 88}};
// The name and the two presets share what is left; none is narrower than this.
const int kStretchedColumns[] = {3, 5, 6};
constexpr int kStretchedMinimum = 160;

} // namespace

// Runs before the first row is added. The ten labels also give the empty model its ten columns,
// without which the header has no sections to size. The column numbers are repeated in
// kFixedColumns, kStretchedColumns and addChannel, so adding or moving a column means changing all
// of them together.
void ChannelsWidget::addHeaders()
{
    m_model->setHorizontalHeaderLabels({QString(), tr("Status"), tr("Type"), tr("Name"), tr("Tools"),
                                        tr("Enhancement preset"), tr("Crop preset"), tr("Pending"), tr("Corrected"),
                                        tr("Failed")});
    QHeaderView* header = m_channelView->horizontalHeader();
    header->setHighlightSections(false);
    // Without an index the mode applies to the whole header. It has to come before the modes of
    // single columns, or it would undo them.
    header->setSectionResizeMode(QHeaderView::Stretch);
    for (const auto& column : kFixedColumns) {
        header->setSectionResizeMode(column.first, QHeaderView::Fixed);
        header->resizeSection(column.first, column.second);
    }
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_channelView->verticalHeader()->hide();
    // The filter sits on the viewport because its width is what the columns share, with the scroll
    // bar already taken off.
    m_channelView->viewport()->installEventFilter(this);
    fitStretchedColumns();
}

void ChannelsWidget::fitStretchedColumns()
{
    QHeaderView* header = m_channelView->horizontalHeader();
    // Without columns there is no section whose mode or width could be set.
    if (header->count() == 0)
        return;
    // The fixed columns take 72 + 120 + 64 + 246 + 3 x 88 = 766 and the other three at least 3 x
    // 160 = 480, together 1246. A viewport 1245 wide therefore scrolls, and one 1246 wide
    // stretches.
    int needed = 0;
    for (const auto& column : kFixedColumns)
        needed += column.second;
    needed += kStretchedMinimum * int(std::size(kStretchedColumns));
    // Where the window is too narrow for the name and the presets to be read, they keep their
    // width and the table scrolls sideways instead of cutting them to a few letters.
    const bool scroll = m_channelView->viewport()->width() < needed;
    // The mode is set before the width, because the header itself sizes a section in Stretch mode
    // and a width given to it would not hold.
    for (int column : kStretchedColumns) {
        header->setSectionResizeMode(column, scroll ? QHeaderView::Fixed : QHeaderView::Stretch);
        if (scroll)
            header->resizeSection(column, kStretchedMinimum);
    }
}

bool ChannelsWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_channelView->viewport() && event->type() == QEvent::Resize)
        fitStretchedColumns();
    // The event is passed on, not consumed, so the viewport still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// Call it once, with a manager that is not null: each call connects the signals and adds a row for
// each visible channel in the list.
void ChannelsWidget::setChannelManager(ChannelManager* manager)
{
    m_channelManager = manager;
    connect(manager, &ChannelManager::channelAdded, this, &ChannelsWidget::addChannel);
    connect(manager, &ChannelManager::channelAboutToBeRemoved, this, &ChannelsWidget::removeChannel);
    addHeaders();
    // These channels joined the manager before the connection above was made, so no signal will
    // announce them here.
    for (Channel* channel : manager->channels())
        addChannel(channel);
    connect(manager, &ChannelManager::channelCountChanged, this, &ChannelsWidget::updateChannelCountLimit);
    // The signal reports later changes; the button's first state has to come from the list as it
    // stands.
    updateChannelCountLimit(manager->channels().size());
}

void ChannelsWidget::setLogger(Logger* logger)
{
    m_logger = logger;
    connect(logger, &Logger::newMessage, this,
            [this](const QString& channelName, const QString&, Logger::Level level, bool global) {
                // Only an error that belongs to a single channel raises the warning on its row.
                // The manager is read when the message arrives, so setLogger may be called before
                // setChannelManager.
                if (!m_channelManager || level != Logger::Level::Error || global)
                    return;
                if (Channel* channel = m_channelManager->channel(channelName))
                    updateShowLogWarning(channel, true);
            });
}

// The count is the manager's, not the table's, so channels without a row use up room too. With a
// maximum of 10, a count of 9 leaves the button enabled, while 10 disables it and the tooltip says
// why.
void ChannelsWidget::updateChannelCountLimit(int count)
{
    if (!m_channelManager)
        return;
    const bool room = count < m_channelManager->maxChannelCount();
    m_addChannelButton->setEnabled(room);
    m_addChannelButton->setToolTip(room ? QString() : QStringLiteral("<html>%1</html>").arg(tr("Max number of channels reached")));
}

// Reads the selection and not the current index, which remains when the selection is cleared. Rows
// are selected whole and one at a time, so the first selected index is in the right row. The
// result is null when nothing is selected, and callers must check for that.
Channel* ChannelsWidget::getSelectedChannel() const
{
    const QModelIndexList selected = m_channelView->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : ChannelModel::channelOf(selected.first());
}

// Compares pointers, so a renamed channel is still found. The result is -1 for a channel without a
// row, such as an invisible one, and callers then do nothing.
int ChannelsWidget::findRow(Channel* channel) const
{
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (ChannelModel::channelOf(m_model->index(row, 0)) == channel)
            return row;
    return -1;
}

void ChannelsWidget::updateSelectedChannel(const QModelIndex& index) { emit selectedChannelChanged(ChannelModel::channelOf(index)); }

// selectRow also moves the current index, and it is that move which sends selectedChannelChanged.
// If the channel has no row, the selection stays as it was.
void ChannelsWidget::selectChannel(Channel* channel)
{
    const int row = findRow(channel);
    if (row >= 0)
        m_channelView->selectRow(row);
}

// To be called before something that may disturb the selection in this turn of the event loop. The
// comparison and the repair run after that turn.
void ChannelsWidget::saveSelection()
{
    const QItemSelection saved = m_channelView->selectionModel()->selection();
    QTimer::singleShot(0, this, [this, saved] {
        const QItemSelection now = m_channelView->selectionModel()->selection();
        bool differ = now.size() != saved.size();
        // Ranges are compared by their corners. When nothing moved the timer ends here, and
        // listeners are not told of a selection they already have.
        for (int i = 0; !differ && i < now.size(); ++i)
            differ = now.at(i).topLeft() != saved.at(i).topLeft() || now.at(i).bottomRight() != saved.at(i).bottomRight();
        if (!differ)
            return;
        m_channelView->selectionModel()->clearSelection();
        m_channelView->selectionModel()->select(saved, QItemSelectionModel::Select);
        // select changes the selection but leaves the current index alone, so currentChanged is
        // not emitted and the channel has to be announced by hand.
        if (!saved.indexes().isEmpty())
            updateSelectedChannel(saved.indexes().first());
    });
}

void ChannelsWidget::saveChannels()
{
    if (m_channelManager)
        m_channelManager->saveAllChannelsToDisk(Environment::channelsLocation());
}

// Cancelling the wizard leaves the manager and the disk untouched.
void ChannelsWidget::createChannel(Channel::Type type)
{
    if (!m_channelManager)
        return;
    CreateChannelWizardDialog wizard(type, m_channelManager, m_presetManager, m_cropPresetManager, this);
    if (wizard.exec() != QDialog::Accepted)
        return;
    Channel* channel = wizard.getChannel();
    if (!channel)
        return;
    channel->setPresetManager(m_presetLookup);
    // As at every start: the folders the wizard named are made, so the channel can start at once.
    channel->createFolders();
    // Appending comes first: the manager's channelAdded builds the row that selectChannel looks
    // for, and saving any earlier would leave the new channel out.
    m_channelManager->appendChannel(channel);
    channel->setAutoUpdateStatus(true);
    selectChannel(channel);
    saveChannels();
    emit appEventGenerated("channel", "added");
}

// Only a Watch channel opens a dialog. Other types are copied at once under the proposed name.
void ChannelsWidget::duplicateSelectedChannel()
{
    Channel* source = getSelectedChannel();
    if (!source || !m_channelManager)
        return;
    const QString name = m_channelManager->newUnusedChannelName(tr("Duplicate of %1").arg(source->name()));
    std::unique_ptr<DuplicateChannelDialog> dialog;
    if (source->type() == Channel::Type::Watch) {
        dialog = std::make_unique<DuplicateChannelDialog>(source, name, m_channelManager, this);
        if (dialog->exec() != QDialog::Accepted)
            return;
    }
    std::unique_ptr<Channel> duplicate(source->duplicate());
    // The copy shares the widget's preset lookup, or the source's own where none was set here.
    duplicate->setPresetManager(m_presetLookup ? m_presetLookup : source->presetManager());
    duplicate->setCropManager(source->cropManager());
    duplicate->setAutoUpdateStatus(true);
    duplicate->setName(name);
    // The dialog writes last, so that what was entered there stands over the values copied from
    // the source and the proposed name.
    if (dialog)
        dialog->fillChannel(duplicate.get());
    // Until here the unique_ptr would delete the copy on an early exit. From the append on the
    // manager has it, so this function must not delete it.
    Channel* added = duplicate.release();
    m_channelManager->appendChannel(added);
    selectChannel(added);
    // Written at once, as a created channel is: a crash must not lose the duplicate.
    saveChannels();
    emit appEventGenerated("channel", "added");
}

// The log line is composed and written before the removal, because it needs the channel's name,
// folder and file count.
void ChannelsWidget::deleteSelectedChannel()
{
    Channel* channel = getSelectedChannel();
    if (!channel || !m_channelManager)
        return;
    MessageBoxDialog confirm(tr("Are you sure you want to delete the channel?"),
                             tr("All photos will remain in folders, but the channel and its settings will be deleted."),
                             {{MessageBoxDialog::Cancel, tr("Cancel")}, {MessageBoxDialog::Delete, tr("Delete channel")}}, this);
    // Cancel takes no focus and Delete is the default button, so the Enter key confirms the
    // deletion.
    if (QPushButton* cancel = confirm.buttonTypeToButton(MessageBoxDialog::Cancel))
        cancel->setFocusPolicy(Qt::NoFocus);
    if (QPushButton* remove = confirm.buttonTypeToButton(MessageBoxDialog::Delete))
        remove->setDefault(true);
    // Deleting needs both an accepted dialog and the Delete button; closing the box in another way
    // keeps the channel.
    if (confirm.exec() != QDialog::Accepted || confirm.clickedButtonType() != MessageBoxDialog::Delete)
        return;
    // Its jobs on workers still file their photographs and log them after this line; what it
    // leaves in its input folder, or what was sent to it and not yet taken up, stays where it is.
    QString line = tr("Channel '%1' deleted - Msg1005").arg(channel->name());
    if (auto* target = qobject_cast<MarkChannel*>(channel)) {
        const int left = target->nameFilesLeftAtDeletion();
        // Both values go into one arg call, which replaces the markers in a single pass. With two
        // calls in a row, a channel named 'A%2' would have the file count put into its name.
        line = tr("Channel '%1' deleted; %2 file(s) sent to it were not processed - Msg1005").arg(channel->name(), QString::number(left));
    } else if (auto* watch = qobject_cast<WatchChannel*>(channel)) {
        const int left = watch->inputFilesLeft();
        // The markers differ between the two texts: with 0 files left %2 is the folder, while with
        // 3 files left %2 is '3' and the folder is %3.
        line = left == 0 ? tr("Channel '%1' deleted; it left no files in its input folder '%2' - Msg1005")
                               .arg(channel->name(), watch->watchedDirectory())
                         : tr("Channel '%1' deleted; it left %2 file(s) in its input folder '%3' - Msg1005")
                               .arg(channel->name(), QString::number(left), watch->watchedDirectory());
    }
    if (m_logger) {
        m_logger->log(Logger::Level::Finished, channel, line);
        m_logger->frLog(Logger::Level::Finished, line);
    }
    // The manager announces the removal through channelAboutToBeRemoved, and removeChannel then
    // takes the row away.
    m_channelManager->removeChannel(channel);
    // Written at once: a crash must not bring the deleted channel back.
    saveChannels();
    emit appEventGenerated("channel", "removed");
}

void ChannelsWidget::toggleEnabledSelectedChannel()
{
    if (Channel* channel = getSelectedChannel())
        channel->toggleEnabled();
}

// Unlike the toggle this asks for a given state, so repeating the call does not flip the channel
// back.
void ChannelsWidget::enableSelectedChannel(bool enable)
{
    if (Channel* channel = getSelectedChannel())
        channel->setEnabled(enable);
}

void ChannelsWidget::exportSelectedChannel()
{
    Channel* channel = getSelectedChannel();
    if (!channel)
        return;
    // A channel name may hold characters that a file name cannot, such as a slash, so it is
    // sanitised before it becomes part of the proposed path.
    const QString proposed = QDir::homePath() + QLatin1Char('/') + PresetFileNameSanitizer::sanitizeFileName(channel->name())
        + QStringLiteral(".frc");
    const QString path = FileChooser::getSaveFileName(this, tr("Export Channel"), proposed, QStringLiteral("*.frc"));
    if (path.isEmpty())
        return;
    ChannelFile file;
    file.setChannels({channel});
    QString error;
    // Success ends silently. On failure the reason is both logged and shown.
    if (file.save(path, &error))
        return;
    if (m_logger)
        m_logger->frLog(Logger::Level::Error,
                        QStringLiteral("Channel '%1' export to '%2' failed: %3 - Err1023").arg(channel->name(), path, error));
    // The message is rich text because of its line break, so the error is escaped to keep
    // characters such as '<' from being read as markup.
    MessageBoxDialog failed(tr("Export Channel"), tr("The channel could not be exported.<br>%1").arg(error.toHtmlEscaped()),
                            {{MessageBoxDialog::Ok, tr("OK")}}, this);
    failed.exec();
}

void ChannelsWidget::showLogsForSelectedChannel()
{
    Channel* channel = getSelectedChannel();
    if (channel && m_logger)
        m_logger->showLogFile(channel->name());
}
