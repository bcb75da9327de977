/*
 * Builds the settings drawer and carries settings between its tab pages and the selected channel.
 * setCurrentChannel rebuilds the pages for the channel's type and reads the channel into them.
 * Edits come back through pageEdited, which shows the save bar while wasEdited finds a difference;
 * saving validates the pages and fills them into the channel, discarding reads the channel again.
 * Tab values, button ids and stack indices are the same numbers, and tab switching and error
 * display rely on that. The logger, page factory and m_context are read while pages are built, so
 * they must be set before a channel is selected.
 */
#include "ui/ChannelSettingsWidget.h"

#include "channels/ChannelConfiguration.h"
#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"
#include "logging/Logger.h"
#include "settings/AiUpscaleWidget.h"
#include "settings/ChannelSettingsComponentWidget.h"
#include "settings/GlassesGlareEditors.h"
#include "settings/OutputEditors.h"
#include "settings/SettingsTabPages.h"
#include "settings/ToolsCloudWidget.h"
#include "ui/LogTabWidget.h"
#include "widgets/MessageBoxDialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

#include <memory>

namespace {

// A function-local static is created at its first use, so a factory can be set before any drawer
// exists. All drawers share it, and while it is empty updateStackedWidget falls back to
// editorPage.
ChannelSettingsWidget::PageFactory& pageFactory()
{
    static ChannelSettingsWidget::PageFactory factory;
    return factory;
}

// The channel settings editor's page of a tab, with the managers it checks against.
ChannelSettingsComponentWidget* editorPage(Channel::Type type, ChannelSettingsWidget::Tab tab,
                                           const ChannelSettingsWidget::PageContext& context)
{
    // Every type but Watch gets the Mark pages; wasEdited and updateChannels split the types the
    // same way, so a further type has to be handled in all three.
    const bool hot = type == Channel::Type::Watch;
    switch (tab) {
    case ChannelSettingsWidget::General: {
        // Pages are created without a parent. The scroll area that updateStackedWidget wraps
        // around each one takes ownership.
        auto* page = new GeneralTabWidget;
        page->setChannelManager(context.channelManager);
        return page;
    }
    case ChannelSettingsWidget::FolderPaths:
        if (hot) {
            auto* page = new WatchChannelFolderPathsTabWidget;
            page->setChannelManager(context.channelManager);
            return page;
        } else {
            auto* page = new MarkChannelFolderPathsTabWidget;
            page->setChannelManager(context.channelManager);
            return page;
        }
    case ChannelSettingsWidget::LocalTools: {
        auto* page = new LocalToolsTabWidget;
        page->setPresetManager(context.presetManager);
        page->setCropPresetManager(context.cropPresetManager);
        return page;
    }
    case ChannelSettingsWidget::CloudTools:
        return new CloudToolsTabWidget;
    case ChannelSettingsWidget::InputSettings:
        if (hot)
            return new WatchChannelInputSettingsTabWidget;
        return new MarkChannelInputSettingsTabWidget;
    case ChannelSettingsWidget::OutputSettings:
        return new OutputSettingsTabWidget;
    // Logs yields null here because updateStackedWidget builds that page itself, whichever factory
    // is in use, to hand it the logger.
    case ChannelSettingsWidget::Logs:
        break;
    }
    return nullptr;
}

QFrame* separator(QWidget* parent, bool vertical)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setProperty("frameType", QStringLiteral("separator"));
    if (vertical) {
        line->setFixedWidth(1);
        line->setMinimumHeight(15);
    } else {
        line->setObjectName(QStringLiteral("horizontalSeparatorLineFrame"));
        line->setFixedHeight(1);
    }
    return line;
}

QPushButton* secondaryButton(const QString& name, const QString& text, const QString& icon, QWidget* parent)
{
    auto* button = new QPushButton(icon.isEmpty() ? QIcon() : QIcon(icon), text, parent);
    button->setObjectName(name);
    button->setProperty("buttonType", QStringLiteral("secondary"));
    button->setFixedHeight(32);
    return button;
}

// The overload is picked by the channel class, so differs compiles for both kinds. A mark channel
// has no folder beyond the three that differs copies itself.
void copyOwnFolders(const MarkChannel&, MarkChannel&) {}
void copyOwnFolders(const WatchChannel& from, WatchChannel& to) { to.setWatchedDirectory(from.watchedDirectory()); }

template <typename Configuration, typename Kind>
bool differs(const Channel* channel, const ChannelSettingsWidget* drawer)
{
    const auto* current = qobject_cast<const Kind*>(channel);
    if (!current)
        return false;
    // The pages are filled into a throwaway duplicate and the two configurations compared, so the
    // live channel stays untouched. Because values are compared and not edit events, typing a
    // change and then undoing it counts as no edit. The duplicate belongs to this function and
    // goes when it returns.
    std::unique_ptr<Channel> copy(channel->duplicate());
    auto* filled = qobject_cast<Kind*>(copy.get());
    if (!filled)
        return false;
    // A duplicate comes without folders; the folder page writes them, and a page set without
    // one must not read as an edit of every folder.
    filled->setOutputDirectory(current->outputDirectory());
    filled->setRejectedDirectory(current->rejectedDirectory());
    filled->setOriginalFilesDirectory(current->originalFilesDirectory());
    copyOwnFolders(*current, *filled);
    drawer->fillChannel(filled);
    return Configuration(*filled) != Configuration(*current);
}

} // namespace

void ChannelSettingsWidget::setPageFactory(PageFactory factory) { pageFactory() = std::move(factory); }

ChannelSettingsWidget::ChannelSettingsWidget(QWidget* parent) : QFrame(parent)
{
    buildForm();
    // The button id is used directly as the page index. idClicked fires for clicks, including
    // click() from code, but not for setChecked, which is why validateAllPages also switches the
    // stack itself.
    connect(m_buttonGroup, &QButtonGroup::idClicked, m_stackedWidget, &QStackedWidget::setCurrentIndex);
    connect(m_arrowButton, &QToolButton::toggled, this, [this](bool open) {
        if (open) {
            emit expand();
            return;
        }
        // The error bar is hidden and the height refitted before collapse is announced, so
        // listeners see the drawer at its closed size. onExpanded validates again and brings a
        // message that still applies back.
        m_errorBar->hide();
        refit();
        emit collapse();
    });
    // toggled fires on opening and on leaving the Logs tab, so the signal goes out both times and
    // the channel counts as read up to the moment the tab is left.
    connect(m_logsButton, &QPushButton::toggled, this, [this] {
        if (m_channel)
            emit channelLogOpened(m_channel);
    });
    connect(m_startButton, &QPushButton::clicked, this, [this] {
        if (!m_channel)
            return;
        // The click only asks for the change. The button's look follows later through
        // statusChanged, so it shows the state the channel really reached. An invalid channel can
        // be neither started nor paused, so nothing is sent.
        switch (m_channel->status()) {
        case Channel::Status::Paused:
            emit enableSelectedChannel(true);
            break;
        case Channel::Status::Running:
        case Channel::Status::Waiting:
            emit enableSelectedChannel(false);
            break;
        case Channel::Status::Invalid:
            break;
        }
    });
    connect(m_duplicateButton, &QPushButton::clicked, this, &ChannelSettingsWidget::duplicateSelectedChannel);
    connect(m_deleteButton, &QPushButton::clicked, this, &ChannelSettingsWidget::deleteSelectedChannel);
    // Until a channel is selected the button is drawn as for an invalid one.
    updateStartChannelButton(Channel::Status::Invalid);
    m_errorBar->hide();
    updateArrowButtonIcon(true);
}

ChannelSettingsWidget::~ChannelSettingsWidget() = default;

void ChannelSettingsWidget::buildForm()
{
    setObjectName(QStringLiteral("channelSettingsWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    // This bar sits directly in the main layout, so showing or hiding it changes the drawer's
    // height and has to be followed by refit().
    m_errorBar = new QFrame(this);
    m_errorBar->setObjectName(QStringLiteral("channelSettingsWidgetErrorBarFrame"));
    m_errorBar->setFixedHeight(64);
    auto* errorLayout = new QHBoxLayout(m_errorBar);
    errorLayout->setContentsMargins(30, 0, 30, 0);
    m_errorLabel = new QLabel(QString(), m_errorBar);
    m_errorLabel->setObjectName(QStringLiteral("channelSettingsErrorLabel"));
    m_errorLabel->setProperty("labelStyle", QStringLiteral("barTitle"));
    errorLayout->addWidget(m_errorLabel);
    layout->addWidget(m_errorBar);

    auto* topBar = new QFrame(this);
    topBar->setObjectName(QStringLiteral("channelSettingsTopBarFrame"));
    topBar->setFixedHeight(64);
    auto* top = new QHBoxLayout(topBar);
    top->setContentsMargins(30, 0, 30, 0);
    auto* title = new QLabel(tr("Channel settings"), topBar);
    title->setObjectName(QStringLiteral("channelSettingsLabel"));
    title->setProperty("labelStyle", QStringLiteral("barTitle"));
    top->addWidget(title);
    top->addStretch();
    m_arrowButton = new QToolButton(topBar);
    m_arrowButton->setObjectName(QStringLiteral("arrowButton"));
    m_arrowButton->setCheckable(true);
    m_arrowButton->setIconSize(QSize(24, 24));
    top->addWidget(m_arrowButton);
    top->addStretch();
    auto* actions = new QWidget(topBar);
    actions->setObjectName(QStringLiteral("channelActionButtonsWidget"));
    auto* actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setSpacing(26);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    m_startButton = secondaryButton(QStringLiteral("startChannelButton"), tr("Start"), QStringLiteral(":/Style/Images/play.svg"), actions);
    m_duplicateButton = secondaryButton(QStringLiteral("duplicateChannelButton"), tr("Duplicate"),
                                        QStringLiteral(":/Style/Images/duplicate.svg"), actions);
    m_duplicateButton->setToolTip(QStringLiteral("<html>%1</html>")
                                      .arg(tr("Create a duplicate channel with the same settings as the currently selected channel.")));
    m_deleteButton = secondaryButton(QStringLiteral("deleteChannelButton"), tr("Delete"), QStringLiteral(":/Style/Images/delete.svg"), actions);
    m_deleteButton->setToolTip(tr("Delete channel"));
    for (QPushButton* button : {m_startButton, m_duplicateButton, m_deleteButton})
        actionsLayout->addWidget(button);
    top->addWidget(actions);
    layout->addWidget(topBar);
    layout->addWidget(separator(this, false));

    auto* tabBar = new QFrame(this);
    tabBar->setObjectName(QStringLiteral("channelSettingsTabButtonBarFrame"));
    tabBar->setFixedHeight(30);
    auto* tabs = new QHBoxLayout(tabBar);
    tabs->setSpacing(18);
    tabs->setContentsMargins(30, 0, 30, 0);
    m_buttonGroup = new QButtonGroup(this);
    m_buttonGroup->setObjectName(QStringLiteral("buttonGroup"));
    m_buttonGroup->setExclusive(true);
    // The position in this list becomes the button id, so the order must match the Tab values: a
    // swapped pair would open the wrong page and mark the wrong tab on an error.
    const QList<QPair<const char*, QString>> names{
        {"generalButton", tr("General")},       {"folderPathsButton", tr("Folder paths")},
        {"localToolsButton", tr("Local")},      {"cloudToolsButton", tr("Cloud")},
        {"inputSettingsButton", tr("Input settings")}, {"outputSettingsButton", tr("Output settings")},
        {"logsButton", tr("Logs")}};
    for (int id = 0; id < names.size(); ++id) {
        auto* button = new QPushButton(names[id].second, tabBar);
        button->setObjectName(QLatin1String(names[id].first));
        button->setCheckable(true);
        button->setProperty("buttonType", QStringLiteral("channelSettingsTabButton"));
        m_buttonGroup->addButton(button, id);
        tabs->addWidget(button);
        tabs->addWidget(separator(tabBar, true));
    }
    tabs->addStretch();
    m_buttonGroup->button(General)->setChecked(true);
    // The cast holds because the loop above creates every button of the group as a QPushButton.
    m_logsButton = static_cast<QPushButton*>(m_buttonGroup->button(Logs));
    layout->addWidget(tabBar);
    layout->addSpacing(25);

    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    m_stackedWidget->setFixedHeight(225);
    m_stackedWidget->setContentsMargins(30, 0, 30, 0);
    layout->addWidget(m_stackedWidget);

    // The wrapper keeps its 60 pixels while the save bar inside is hidden, so the bar can come and
    // go with each edit without changing the drawer's height.
    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("channelSettingsWidgetBottomBarWidget"));
    bottom->setFixedHeight(60);
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    m_bottomBar = new QFrame(bottom);
    m_bottomBar->setObjectName(QStringLiteral("channelSettingsWidgetBottomBarFrame"));
    m_bottomBar->setFixedHeight(60);
    auto* bar = new QHBoxLayout(m_bottomBar);
    bar->setSpacing(26);
    bar->setContentsMargins(30, 0, 30, 0);
    auto* saveLabel = new QLabel(tr("Save changes to settings and restart the channel?"), m_bottomBar);
    saveLabel->setObjectName(QStringLiteral("saveLabel"));
    saveLabel->setProperty("labelStyle", QStringLiteral("barTitle"));
    bar->addWidget(saveLabel);
    bar->addStretch();
    auto* discard = secondaryButton(QStringLiteral("discardChannelSettingsButton"), tr("Discard changes"), QString(), m_bottomBar);
    discard->setFixedSize(145, 32);
    auto* save = new QPushButton(tr("Save settings"), m_bottomBar);
    save->setObjectName(QStringLiteral("saveChannelSettingsButton"));
    save->setProperty("buttonType", QStringLiteral("primary"));
    save->setFixedSize(145, 32);
    bar->addWidget(discard);
    bar->addWidget(save);
    bottomLayout->addWidget(m_bottomBar);
    m_bottomBar->hide();
    layout->addWidget(bottom);
    connect(discard, &QPushButton::clicked, this, &ChannelSettingsWidget::discardChannelSettings);
    connect(save, &QPushButton::clicked, this, &ChannelSettingsWidget::saveChannelSettings);
}

void ChannelSettingsWidget::setLogger(Logger* logger)
{
    // Kept for the log pages built later: updateStackedWidget hands it to each new one, so a page
    // that already exists does not get a logger set afterwards.
    m_logger = logger;
    if (!logger)
        return;
    connect(logger, &Logger::newMessage, this,
            [this](const QString& channelName, const QString&, Logger::Level level, bool) {
                if (!m_channel || m_channel->name() != channelName || level != Logger::Level::Error
                    || !m_logsButton->isChecked())
                    return;
                // The operator is looking at this log: the row's fresh error warning is cleared
                // again once the line has reached the row.
                QTimer::singleShot(1000, this, [this] {
                    // The selection may have been cleared during the second of waiting, so the
                    // channel is checked again.
                    if (m_channel)
                        emit channelLogOpened(m_channel);
                });
            });
}

QList<ChannelSettingsComponentWidget*> ChannelSettingsWidget::pages() const
{
    // Tabs whose scroll area holds no page are left out, so a position in this list is not a tab
    // index; use getTabWidget where the index matters.
    QList<ChannelSettingsComponentWidget*> list;
    for (int i = 0; i < m_stackedWidget->count(); ++i)
        if (ChannelSettingsComponentWidget* page = getTabWidget(i))
            list << page;
    return list;
}

ChannelSettingsComponentWidget* ChannelSettingsWidget::getTabWidget(int index) const
{
    // The stack holds scroll areas, and the page is the widget inside. An index out of range or an
    // area without a page gives null.
    auto* area = qobject_cast<QScrollArea*>(m_stackedWidget->widget(index));
    return area ? qobject_cast<ChannelSettingsComponentWidget*>(area->widget()) : nullptr;
}

void ChannelSettingsWidget::readChannel(const Channel* channel) const
{
    for (ChannelSettingsComponentWidget* page : pages())
        page->readChannel(channel);
}

void ChannelSettingsWidget::fillChannel(Channel* channel) const
{
    // Writes every page, not just the shown one, into the channel. differs passes a duplicate
    // here, while saving and updateChannels pass the real channel.
    for (ChannelSettingsComponentWidget* page : pages())
        page->fillChannel(channel);
}

bool ChannelSettingsWidget::wasEdited() const
{
    // While a channel is being deleted its edits count as none, which keeps setCurrentChannel from
    // asking to save them when the selection moves on.
    if (!m_channel || m_deleting)
        return false;
    if (m_channel->type() == Channel::Type::Watch)
        return differs<WatchChannelConfiguration, WatchChannel>(m_channel, this);
    return differs<MarkChannelConfiguration, MarkChannel>(m_channel, this);
}

bool ChannelSettingsWidget::validateCurrentPage()
{
    auto* area = qobject_cast<QScrollArea*>(m_stackedWidget->currentWidget());
    auto* page = area ? qobject_cast<ChannelSettingsComponentWidget*>(area->widget()) : nullptr;
    if (!page)
        return true;
    // An empty message means the page is valid, and passing it on also hides the bar left by an
    // earlier error.
    const QString message = page->validate();
    updateErrorBar(message);
    return message.isEmpty();
}

bool ChannelSettingsWidget::validateAllPages()
{
    // Every page is filled into the channel, so every page is checked, not only the one in view.
    for (int index = 0; index < m_stackedWidget->count(); ++index) {
        ChannelSettingsComponentWidget* page = getTabWidget(index);
        const QString message = page ? page->validate() : QString();
        if (message.isEmpty())
            continue;
        // The first failing tab is brought into view, and later ones come up one at a time with
        // further attempts. With errors on tabs 1 and 4, the first save shows tab 1, and tab 4
        // appears once tab 1 is corrected.
        if (QAbstractButton* button = m_buttonGroup->button(index))
            button->setChecked(true);
        m_stackedWidget->setCurrentIndex(index);
        updateErrorBar(message);
        return false;
    }
    updateErrorBar(QString());
    return true;
}

void ChannelSettingsWidget::readQuietly(const Channel* channel)
{
    // Setting values into a page can make it report a change. The flag makes pageEdited ignore
    // that, so loading a channel neither shows the save bar nor validates pages that are only half
    // read.
    m_reading = true;
    readChannel(channel);
    m_reading = false;
}

void ChannelSettingsWidget::setCurrentChannel(Channel* channel)
{
    // Null lets go of the channel without asking about edits. The status connection is cut too, so
    // the former channel no longer drives the start button.
    if (!channel) {
        m_channel = nullptr;
        disconnect(m_statusConnection);
        updateErrorBar(QString());
        m_bottomBar->hide();
        return;
    }
    // Selecting again the channel being edited (the table going back to it) keeps the edits.
    if (channel == m_channel && wasEdited())
        return;
    if (wasEdited()) {
        // The question is closed and gone before the drawer goes on.
        bool save = false;
        {
            MessageBoxDialog question(tr("Save changes to the channel settings?"),
                                      tr("You must save or discard changes to the channel settings before continuing."),
                                      {{MessageBoxDialog::Discard, tr("Discard")}, {MessageBoxDialog::Ok, tr("Save changes")}},
                                      this);
            question.exec();
            // Any answer other than Save changes drops the edits: the pages are rebuilt below and
            // read from the new channel. Saving has to happen here, while m_channel and the pages
            // still belong to the old one.
            save = question.clickedButtonType() == MessageBoxDialog::Ok;
        }
        if (save && !saveChannelSettings()) {
            // The edits were refused: the drawer stays on them, showing the page and its message.
            emit channelKept(m_channel);
            // The focus goes to that page once the table is done with the click: left on a button
            // of the clicked row, it would select that row when the window is active again.
            QTimer::singleShot(0, this, [this] {
                if (QWidget* page = m_stackedWidget->currentWidget())
                    page->setFocus(Qt::OtherFocusReason);
            });
            return;
        }
    }
    m_channel = channel;
    // Without this the previous channel would keep changing the start button, and selecting a
    // channel again would connect it twice.
    disconnect(m_statusConnection);
    updateErrorBar(QString());
    m_bottomBar->hide();
    // The pages must exist before they are read, and they are rebuilt even for a channel of the
    // same type, so nothing typed for the previous channel remains in them.
    updateStackedWidget(channel->type());
    readQuietly(channel);
    updateStartChannelButton(channel->status());
    m_statusConnection = connect(channel, &Channel::statusChanged, this, &ChannelSettingsWidget::updateStartChannelButton);
    // A background uploaded again gives the channel a new key: the page takes it over, so it does
    // not read as an edit. The connection ends with the page.
    if (auto* cloud = findChild<ToolsCloudWidget*>())
        connect(channel, &Channel::shouldBeSaved, cloud, [cloud, channel] { cloud->syncBgDataFromChannel(channel); });
    // The rebuild keeps the open tab, so the Logs button does not toggle when the channel changes
    // and the signal has to be sent from here.
    if (m_logsButton->isChecked())
        emit channelLogOpened(channel);
}

bool ChannelSettingsWidget::saveChannelSettings()
{
    // Nothing to save counts as success. False means just one thing, that a page refused its
    // values, and in that case the channel has not been touched.
    if (!m_channel || !wasEdited())
        return true;
    if (!validateAllPages())
        return false;
    if (m_channel->isEnabled()) {
        // Only a restart to take the new settings, not a pause the user asked for: a target
        // channel keeps the files it was sent, which then go on with the new settings.
        if (auto* target = qobject_cast<MarkChannel*>(m_channel))
            target->pauseKeepingBatches();
        else
            m_channel->setEnabled(false);
        fillChannel(m_channel);
        // The channel is enabled again only after all pages are filled, so it never starts on a
        // mix of old and new settings. A paused channel takes the other branch and stays paused.
        m_channel->setEnabled(true);
    } else {
        fillChannel(m_channel);
    }
    emit channelSaved();
    hideBottomBar();
    // hideBottomBar may just have given the focus to the shown page; it is dropped here so that no
    // field stays in editing after a save.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    return true;
}

void ChannelSettingsWidget::discardChannelSettings()
{
    // The read is muted, so pageEdited does not hide the save bar and it is done by hand.
    // Validating afterwards replaces a message about the discarded values with one for the
    // restored ones, or removes it.
    if (m_channel)
        readQuietly(m_channel);
    hideBottomBar();
    validateCurrentPage();
}

void ChannelSettingsWidget::hideBottomBar()
{
    // A focused button of the bar would pass the focus on to the next widget of the window, a
    // button of the table's first row, and that selects the row: the shown page takes it instead.
    if (m_bottomBar->isAncestorOf(window()->focusWidget()))
        m_stackedWidget->currentWidget()->setFocus(Qt::OtherFocusReason);
    m_bottomBar->hide();
}

void ChannelSettingsWidget::pageEdited(bool validateNow)
{
    if (m_reading)
        return;
    // Edits are compared with the channel each time, so the bar also disappears when the user puts
    // the old value back.
    m_bottomBar->setVisible(wasEdited());
    // A new error is not raised in the middle of typing unless the page asks for it. Once a
    // message is shown, each edit checks again, so it goes away as soon as the value is right.
    if (m_errorBar->isVisible() || validateNow)
        validateCurrentPage();
}

void ChannelSettingsWidget::updateStartChannelButton(Channel::Status status)
{
    // Waiting counts as started, so the button offers Pause for it. Paused and Invalid both read
    // Start.
    const bool pause = status == Channel::Status::Running || status == Channel::Status::Waiting;
    m_startButton->setText(pause ? tr("Pause") : tr("Start"));
    m_startButton->setIcon(QIcon(pause ? QStringLiteral(":/Style/Images/pause.svg") : QStringLiteral(":/Style/Images/play.svg")));
    m_startButton->setToolTip(pause ? tr("Pause channel") : tr("Start channel"));
    ChannelSettingsComponentWidget::updateChildWidgetsOpacity(status != Channel::Status::Invalid, {m_startButton}, 0.5);
    m_startButton->setProperty("pause", pause);
    // Qt does not apply style sheet rules again when a dynamic property changes, so the style is
    // removed and set anew for the new pause value to show.
    m_startButton->style()->unpolish(m_startButton);
    m_startButton->style()->polish(m_startButton);
}

void ChannelSettingsWidget::updateErrorBar(const QString& text)
{
    m_errorLabel->setText(text);
    m_errorBar->setVisible(!text.isEmpty());
    refit();
}

void ChannelSettingsWidget::setHasError(bool hasError)
{
    m_errorBar->setVisible(hasError);
    refit();
}

// isVisible() is also false while the drawer itself is not shown, so this tells whether an error
// is on screen, not whether the settings are valid.
bool ChannelSettingsWidget::hasError() const { return m_errorBar->isVisible(); }

void ChannelSettingsWidget::refit()
{
    // The rows other than the error bar add up to 405 pixels (64 + 1 + 30 + 25 + 225 + 60), so
    // showing that 64 pixel bar takes the drawer to 469. adjustSize() changes the width to the
    // size hint as well, so the former width is put back.
    const int width = this->width();
    adjustSize();
    resize(width, height());
}

void ChannelSettingsWidget::updateArrowButtonIcon(bool closed)
{
    m_arrowButton->setIcon(QIcon(closed ? QStringLiteral(":/Style/Images/drawer-widget-expand-button.svg")
                                        : QStringLiteral(":/Style/Images/drawer-widget-collapse-button.svg")));
    m_arrowButton->setIconSize(QSize(24, 24));
}

void ChannelSettingsWidget::onExpanded()
{
    // The arrow button's toggle only announces the wish to expand or collapse; the icon changes
    // here and in onCollapsed, when the owner reports the outcome.
    updateArrowButtonIcon(false);
    validateCurrentPage();
}

void ChannelSettingsWidget::onCollapsed() { updateArrowButtonIcon(true); }

void ChannelSettingsWidget::openTab(Tab tab)
{
    // toggle() sends expand as a user's click would, and is skipped when the drawer is already
    // open because it would close it. The tab button is clicked, not just checked, since the stack
    // follows idClicked.
    if (!m_arrowButton->isChecked())
        m_arrowButton->toggle();
    if (QAbstractButton* button = m_buttonGroup->button(tab))
        button->click();
}

void ChannelSettingsWidget::setDeletingChannel()
{
    // Call this right before the deletion, in the same turn of the event loop: the flag is cleared
    // by the next turn, after which edits count again.
    m_deleting = true;
    QTimer::singleShot(0, this, [this] { m_deleting = false; });
}

void ChannelSettingsWidget::updateStackedWidget(Channel::Type type)
{
    // Remembered so that the user stays on the same tab across channels. It is -1 before the first
    // build, when the stack shows the first page added.
    const int shown = m_stackedWidget->currentIndex();
    while (m_stackedWidget->count() > 0) {
        QWidget* page = m_stackedWidget->widget(0);
        m_stackedWidget->removeWidget(page);
        // Deleted at once and not with deleteLater(), so the findChild calls that follow find only
        // the new pages. The old pages' signal connections end with them.
        delete page;
    }
    for (int index = 0; index < TabCount; ++index) {
        ChannelSettingsComponentWidget* page = nullptr;
        if (index == Logs) {
            auto* logs = new LogTabWidget;
            logs->setLogger(m_logger);
            m_logTab = logs;
            page = logs;
        } else {
            page = pageFactory() ? pageFactory()(type, Tab(index), m_context) : editorPage(type, Tab(index), m_context);
        }
        auto* area = new QScrollArea;
        area->setFixedHeight(225);
        area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setWidgetResizable(true);
        area->setFocusPolicy(Qt::ClickFocus);
        area->setFrameShape(QFrame::NoFrame);
        // The drawer's own ground shows through the area and the page.
        area->viewport()->setAutoFillBackground(false);
        area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        // A factory may return null for a tab. The empty area is still added, because leaving it
        // out would shift the later pages away from their button ids.
        if (page) {
            page->setAutoFillBackground(false);
            area->setWidget(page);
            connect(page, &ChannelSettingsComponentWidget::channelSettingsChanged, this, &ChannelSettingsWidget::pageEdited);
        }
        m_stackedWidget->addWidget(area);
    }
    // The pages must already be in the stack, which makes them descendants of the drawer;
    // findChild would not see them before.
    crossWirePages();
    if (shown >= 0)
        m_stackedWidget->setCurrentIndex(shown);
}

void ChannelSettingsWidget::crossWirePages()
{
    auto* upscale = findChild<AiUpscaleWidget*>();
    auto* resize = findChild<OutputSettingsResizeWidget*>();
    auto* detector = findChild<ToolsGlassesGlareDetectorWidget*>();
    auto* cloud = findChild<ToolsCloudWidget*>();
    auto* format = findChild<OutputSettingsFormatWidget*>();
    // Each lookup may give null, depending on which pages were built, so a link is made only when
    // its ends exist. A request to turn off a setting only opens the tab that holds it and changes
    // nothing itself. The active states travel directly between pages, also during a quiet read,
    // since m_reading mutes pageEdited alone.
    if (upscale)
        connect(upscale, &AiUpscaleWidget::turnOffDownsizeRequested, this, [this] { openTab(OutputSettings); });
    if (resize)
        connect(resize, &OutputSettingsResizeWidget::turnOffAiUpscaleRequested, this, [this] { openTab(CloudTools); });
    if (upscale && resize) {
        connect(upscale, &AiUpscaleWidget::upscaleActiveChanged, resize, &OutputSettingsResizeWidget::setAiUpscaleActive);
        connect(resize, &OutputSettingsResizeWidget::downsizeActiveChanged, upscale, &AiUpscaleWidget::setDownsizeActive);
    }
    if (detector)
        connect(detector, &ToolsGlassesGlareDetectorWidget::turnOffGlassesGlareRemovalRequested, this,
                [this] { openTab(CloudTools); });
    if (cloud)
        connect(cloud, &ToolsCloudWidget::turnOffGlassesGlareDetectorRequested, this, [this] { openTab(LocalTools); });
    if (cloud && format)
        connect(cloud, &ToolsCloudWidget::transparentOutputActiveChanged, format,
                &OutputSettingsFormatWidget::setTransparentOutputActive);
    if (cloud && detector) {
        connect(detector, &ToolsGlassesGlareDetectorWidget::glassesGlareDetectorActiveChanged, cloud,
                &ToolsCloudWidget::setGlassesGlareDetectorActive);
        connect(cloud, &ToolsCloudWidget::glassesGlareRemovalActiveChanged, detector,
                &ToolsGlassesGlareDetectorWidget::setGlassesGlareRemovalActive);
    }
}

void ChannelSettingsWidget::updateChannels(const QList<Channel*>& channels)
{
    // Sorting by type first means the pages are built at most twice, however many channels there
    // are and in whatever order they come.
    QList<Channel*> hotFolders;
    QList<Channel*> others;
    for (Channel* channel : channels) {
        if (!channel->isPersistent())
            continue;
        (channel->type() == Channel::Type::Watch ? hotFolders : others) << channel;
    }
    const auto pass = [this](Channel::Type type, const QList<Channel*>& list) {
        if (list.isEmpty())
            return;
        updateStackedWidget(type);
        for (Channel* channel : list) {
            // Each channel is read into the pages and written straight back, so it ends up with
            // its settings as the current pages express them. No save bar or question appears, as
            // the read is quiet and fillChannel writes directly.
            readQuietly(channel);
            fillChannel(channel);
        }
    };
    pass(Channel::Type::Watch, hotFolders);
    pass(Channel::Type::Mark, others);
}
