// The real window built by the server's constructor (real managers, test workers, private home)
// and rendered: the welcome panel, the table with channels of every status, the drawer on the
// Logs tab, the menu bar and its open menus, the settings dialog, About, what's-new, folder set-up
// and the older-server notice.
// Also where a legacy preset group's message goes, the older-server watch with a real program, the
// pass of the channels through the pages after a version change, and a JPEG dropped on a running
// target channel's row.

#include "shell/ZUNMainWindow.h"

#include "HotFolderChannel.h"

#include "channels/ChannelConfiguration.h"
#include "channels/ChannelFile.h"
#include "channels/ChannelManager.h"
#include "channels/JobManifestParser.h"
#include "channels/MarkChannel.h"
#include "channels/PresetManagerLookup.h"
#include "channels/WatchChannel.h"
#include "channels/Worker.h"
#include "channels/WorkerManager.h"
#include "environment/Environment.h"
#include "messages/NewCliMarkPathMessage.h"
#include "messages/NewManifestMessage.h"
#include "presets/Preset.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "settings/ChannelAutoSetupDialog.h"
#include "settings/DrawerWidget.h"
#include "shell/AboutDialog.h"
#include "shell/FrSettingsDialog.h"
#include "shell/ZunTcpServer.h"
#include "support/Shots.h"
#include "testsupport/TestPhotos.h"
#include "ui/ChannelModel.h"
#include "ui/ChannelSettingsWidget.h"
#include "ui/ChannelsWidget.h"
#include "ui/EmptyChannelListWidget.h"
#include "ui/EmptyChannelListWidgetItem.h"
#include "ui/LogTabWidget.h"
#include "ui/V4RunningDialog.h"
#include "ui/WhatsNewDialog.h"
#include "watch/ProcessMonitor.h"
#include "widgets/MessageBoxDialog.h"

#include <QAbstractAnimation>
#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QMap>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSettings>
#include <QTableView>
#include <QTcpServer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {

// The program the window starts as its worker, in the tests folder beside the build's bin folder.
QString testWorker() { return QStringLiteral(LUMIVO_BIN_DIR "/../tests/fr_test_worker"); }

// The accent colour of the theme, which the tests look for in the pictures with some tolerance,
// since text and outlines are smoothed at their edges.
const QColor kAccent(0x03, 0xC7, 0xA7);

// A port the listener may take (the dialog refuses ports below 1025): below the range the system
// hands out to outgoing connections, so no test running beside this one holds it by chance, and
// free at the time of asking. 0 when none is.
quint16 freeListeningPort()
{
    // Stays in force if the system's range cannot be read.
    int ephemeralFirst = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    // The file holds two numbers parted by a tab, such as "32768 60999" after simplified(), and
    // the first is taken. An unreadable number gives 0, which is raised to 2048, so the span below
    // is at least 1023 and the division by it is valid.
    if (range.open(QIODevice::ReadOnly))
        ephemeralFirst = std::max(2048, range.readAll().simplified().split(' ').value(0).toInt());
    const int span = ephemeralFirst - 1025;
    // Test processes running side by side have different process ids and so begin at different
    // ports. With a span of 31743, process 40000 starts at offset 8257, which is port 9282.
    const int start = int(::getpid() % span);
    // Steps of 97 spread the tries over the range, and the remainder wraps them round to its
    // beginning. With a span of 31743 there are 328 tries before the function gives up.
    for (int i = 0; i < span; i += 97) {
        const auto port = quint16(1025 + (start + i) % span);
        QTcpServer probe;
        // The probe closes when the function returns, which frees the port for the caller. Nothing
        // reserves it after that, so it should be used soon.
        if (probe.listen(QHostAddress::AnyIPv4, port))
            return port;
    }
    return 0;
}

// Runs `inspect` on the first visible modal dialog of type T once it shows, then closes it.
template <typename T>
void whenShown(const std::function<void(T*)>& inspect)
{
    // A modal dialog blocks its caller in an event loop of its own, and a timer still fires there.
    // So whenShown must be called before the dialog is opened.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, inspect] {
        // The cast gives null while no dialog is open or one of another type is; the timer then
        // goes on looking.
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before inspect runs, because inspect may process events and the timer would
        // enter this lambda again. It is deleted later since this code is its own slot.
        timer->stop();
        timer->deleteLater();
        inspect(dialog);
        dialog->reject();
    });
    timer->start();
}

// One worker, a private folder and a window that each test opens itself. As long as open() has not
// run, a test can still change what the window reads at its start.
class WindowViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Environment::setLogFileName(QStringLiteral("Fleetrun"));
        Environment::ensurePathsExist();
        Worker::setDefaultExecutablePath(testWorker());
        QSettings settings;
        settings.setValue(QStringLiteral("limitWorkers"), true);
        settings.setValue(QStringLiteral("workerCount"), 1);
        settings.setValue(QStringLiteral("RemoteEnabled"), false);
        settings.setValue(QStringLiteral("healthCheckEnabled"), false);
        // The stored version equals the running one, so the window does not treat its start as the
        // first after an update. The version-change test puts an older one here.
        settings.setValue(QStringLiteral("lastLaunchVersion"), QCoreApplication::applicationVersion());
    }
    void TearDown() override { window.reset(); }

    // The events are processed once after show(), so that the layout is done before a test
    // measures or renders something.
    void open()
    {
        window = std::make_unique<ZUNMainWindow>();
        window->resize(1500, 1000);
        window->show();
        QApplication::processEvents();
    }

    // Adds a target channel with folders under its own name. With valid set to false its output
    // folder is one that was never made, which gives an invalid channel; the rejected folder is
    // there in both cases.
    MarkChannel* addTarget(const QString& name, bool valid = true)
    {
        auto* channel = new MarkChannel;
        channel->setName(name);
        channel->setPresetManager(window->presetLookup());
        channel->setOutputMode(MarkChannel::OutputMode::NewFile);
        const QString out = dir.filePath(name + QStringLiteral("/out"));
        QDir().mkpath(out);
        QDir().mkpath(dir.filePath(name + QStringLiteral("/rejected")));
        channel->setOutputDirectory(valid ? out : dir.filePath(QStringLiteral("missing")));
        channel->setRejectedDirectory(dir.filePath(name + QStringLiteral("/rejected")));
        window->channelManager()->appendChannels({channel});
        return channel;
    }

    // Finds the widget the table shows in a channel's row. The row is looked up on each call,
    // since it can change when channels are added. Column 1 holds the status text and the log
    // warning.
    QWidget* cellWidget(Channel* channel, int column) const
    {
        ChannelsWidget* table = window->channelsWidget();
        return table->channelView()->indexWidget(table->model()->index(table->findRow(channel), column));
    }

    QTemporaryDir dir;
    std::unique_ptr<ZUNMainWindow> window;
};

TEST_F(WindowViews, WelcomePanelWithTheHoveredCardOutlined)
{
    open();
    EmptyChannelListWidget* panel = window->channelsWidget()->emptyChannelListWidget();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_FALSE(window->drawerFrame()->isVisible());
    EmptyChannelListWidgetItem* card = panel->hotFolderItem();
    // The enter event is sent to the card directly, so the hover state does not depend on where
    // the pointer of the machine is.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(card, &enter);
    const QImage picture = shots::save(window.get(), QStringLiteral("window-welcome"));
    EXPECT_TRUE(shots::shownInside(window.get(), card, picture));
    EXPECT_TRUE(shots::shownInside(window.get(), panel->targetChannelItem(), picture));
    const QRect area = shots::rectIn(window.get(), card);
    // A strip two pixels wide along the card's left edge, without the top and bottom 30 pixels, so
    // that just the straight part of the outline is counted.
    EXPECT_GT(shots::countColour(picture, QRect(area.left(), area.top() + 30, 2, area.height() - 60), kAccent, 40), 100);
    EXPECT_EQ(window->windowTitle(), "Lumivo Fleetrun");
    EXPECT_EQ(window->minimumHeight(), 650);
}

// On a laptop screen: the window opens within the screen's available area, and the welcome
// panel's picture, texts and cards never overlap, down to the window's minimum size.
TEST_F(WindowViews, TheWindowFitsTheScreenAndTheWelcomePanelNeverOverlaps)
{
    window = std::make_unique<ZUNMainWindow>();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The default size is cut down to the screen and then raised to the minimum again, in this
    // order: on a very small screen the minimum wins.
    EXPECT_EQ(window->size(), ZUNMainWindow::defaultSize().boundedTo(available.size()).expandedTo(window->minimumSize()));
    EXPECT_EQ(window->minimumSize(), QSize(qMin(880, available.width()), 650));
    // On a screen lower than 650 the minimum height goes past the available area, so the check
    // would not apply.
    if (available.height() >= 650) {
        EXPECT_LE(window->height(), available.height());
    }

    window->show();
    EmptyChannelListWidget* panel = window->channelsWidget()->emptyChannelListWidget();
    // The heights go down from the roomy case to the window's minimum, at one width; the panel has
    // to give up space step by step without overlaps.
    for (const QSize size : {QSize(880, 1024), QSize(880, 760), QSize(880, 700), QSize(880, 650)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        window->resize(size);
        QApplication::processEvents();
        ASSERT_TRUE(panel->isVisible());
        // Just the direct children are collected. Widgets inside a card lie within the card, so
        // they would count as overlapping it.
        QList<QWidget*> shown;
        for (QWidget* child : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                shown << child;
        // These four must stay visible at each size; otherwise a panel that hid its texts or cards
        // would pass the overlap check.
        auto* title = panel->findChild<QLabel*>(QStringLiteral("emptyChannelListWidgetTitleLabel"));
        auto* subtitle = panel->findChild<QLabel*>(QStringLiteral("emptyChannelListWidgetSubtitleLabel"));
        for (QWidget* needed : {static_cast<QWidget*>(title), static_cast<QWidget*>(subtitle),
                                static_cast<QWidget*>(panel->hotFolderItem()),
                                static_cast<QWidget*>(panel->targetChannelItem())})
            EXPECT_TRUE(shown.contains(needed)) << needed->objectName().toStdString();
        for (QWidget* child : shown) {
            EXPECT_TRUE(panel->rect().contains(child->geometry()))
                << child->objectName().toStdString() << " leaves the panel";
            // A label is as tall as its text needs at its width.
            if (auto* label = qobject_cast<QLabel*>(child); label && label->pixmap(Qt::ReturnByValue).isNull()) {
                EXPECT_GE(label->height(), label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                                      : label->sizeHint().height())
                    << label->objectName().toStdString();
            }
        }
        // Starting j at i + 1 compares each pair once and no widget with itself.
        for (int i = 0; i < shown.size(); ++i)
            for (int j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                    << shown[i]->objectName().toStdString() << " overlaps " << shown[j]->objectName().toStdString();
    }
    // At the full height the picture is shown whole.
    window->resize(880, 1024);
    QApplication::processEvents();
    auto* image = panel->findChild<QLabel*>(QStringLiteral("emptyChannelListImageLabel"));
    // The window's height includes the menu bar and what else stands around the panel, so the
    // panel's own height decides if the picture has its full size.
    if (panel->height() >= 760) {
        EXPECT_EQ(image->size(), QSize(318, 318));
    }
}

TEST_F(WindowViews, TableOfEveryStatusAndTheDrawerOnTheLogsTab)
{
    open();
    MarkChannel* running = addTarget(QStringLiteral("Running"));
    MarkChannel* waiting = addTarget(QStringLiteral("Waiting"));
    addTarget(QStringLiteral("Paused"));
    MarkChannel* invalid = addTarget(QStringLiteral("Invalid"), false);
    // Enabled but without files, so this channel waits while the next one runs.
    waiting->setEnabled(true);
    // Queued work with no worker free to take it keeps the channel running.
    window->workerManager()->setDesiredLocalWorkerCount(1);
    for (Worker* worker : window->workerManager()->workers())
        worker->stop();
    running->setEnabled(true);
    const QString input = dir.filePath(QStringLiteral("held.jpg"));
    QFile::copy(QString::fromStdString(lumivo::testsupport::photoPath("coffee.jpg")), input);
    running->addPaths({input});
    // Checked before the picture is taken: with the worker stopped the file cannot be finished,
    // and the status stays as it is while the window is rendered.
    ASSERT_EQ(running->status(), Channel::Status::Running);
    QApplication::processEvents();
    const QImage table = shots::save(window.get(), QStringLiteral("window-table"));
    // Both pairs are cast to Channel, as the list needs elements of one type. The colour is
    // searched within the status label alone, so the accent elsewhere in the window does not
    // count.
    for (auto [channel, colour] : {std::make_pair(static_cast<Channel*>(running), kAccent),
                                   std::make_pair(static_cast<Channel*>(invalid), QColor(0xFF, 0x5F, 0x5F))}) {
        auto* label = cellWidget(channel, 1)->findChild<QLabel*>(QStringLiteral("statusLabel"));
        EXPECT_TRUE(shots::shownInside(window.get(), label, table));
        EXPECT_GT(shots::countColour(table, shots::rectIn(window.get(), label), colour, 40), 15) << channel->name().toStdString();
    }

    // Selecting a row opens the drawer with that channel; the Logs tab shows its log.
    window->channelsWidget()->channelView()->selectRow(window->channelsWidget()->findRow(waiting));
    ASSERT_TRUE(window->drawerFrame()->isVisible());
    // The drawer follows the table's selection, and the pause action applies to the channel
    // selected there.
    EXPECT_EQ(window->channelSettingsWidget()->currentChannel(), waiting);
    EXPECT_TRUE(window->pauseChannelAction()->isEnabled());
    EXPECT_EQ(window->pauseChannelAction()->text(), "Pause Channel");
    window->channelSettingsWidget()->openTab(ChannelSettingsWidget::Logs);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->drawerFrame()->minimumHeight() > 300; }, 60000));
    // The slide ends when its animation stops, however long the machine takes.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        // The drawer slides open, so a picture taken as soon as it is tall enough could still show
        // it moving. The wait ends when no animation below the frame is running.
        const auto animations = window->drawerFrame()->findChildren<QAbstractAnimation*>();
        return std::none_of(animations.begin(), animations.end(),
                            [](QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Running; });
    }, 10000));
    const QImage drawer = shots::save(window.get(), QStringLiteral("window-drawer-logs"));
    QListView* logView = window->channelSettingsWidget()->logTabWidget()->logView();
    EXPECT_TRUE(shots::shownInside(window.get(), logView, drawer));
    // The dark ground of the log view covers a large area, hence the narrow tolerance and the high
    // count.
    EXPECT_GT(shots::countColour(drawer, shots::rectIn(window.get(), logView), QColor(0x0C, 0x16, 0x1D), 3), 1000);
    // The action's text follows the selected channel's state: switched off from the code, it
    // offers to resume without a new selection.
    waiting->setEnabled(false);
    EXPECT_EQ(window->pauseChannelAction()->text(), "Resume Channel");

    window->channelsWidget()->channelView()->clearSelection();
    // The current row is cleared as well as the selection; a table keeps the two apart, and the
    // drawer closes when no channel is chosen in either way.
    window->channelsWidget()->channelView()->setCurrentIndex(QModelIndex());
    EXPECT_FALSE(window->drawerFrame()->isVisible());
}

// At the width the window opens with, and on a wide screen, the table shows every column's title
// and a channel's name and presets whole, and a row's log warning sits beside its status text.
// Where the window is too narrow for that, the table scrolls sideways to its last column.
TEST_F(WindowViews, TheTableShowsItsColumnsWholeAndScrollsWhereTheWindowIsNarrow)
{
    open();
    MarkChannel* alpha = addTarget(QStringLiteral("Hot folder 12"));
    // The preset gives the channel a long text in the presets column, which the width check below
    // needs.
    alpha->setUsePreset(true);
    alpha->setPreset(QStringLiteral("Lumivo Primora"), QStringLiteral("Natural"));
    MarkChannel* waiting = addTarget(QStringLiteral("Waiting"));
    waiting->setEnabled(true);
    MarkChannel* invalid = addTarget(QStringLiteral("Invalid"), false);
    ChannelsWidget* table = window->channelsWidget();
    // The warning button is shown in each row, so that the status cell has to hold its widest
    // contents.
    for (MarkChannel* channel : {alpha, waiting, invalid})
        table->updateShowLogWarning(channel, true);
    QHeaderView* header = table->channelView()->horizontalHeader();
    QScrollBar* sideways = table->channelView()->horizontalScrollBar();

    const struct {
        // At the default width the columns do not fit and the table scrolls; at 1600 they do.
        int width;
        bool scrolls;
    } widths[] = {{ZUNMainWindow::defaultSize().width(), true}, {1600, false}};
    for (const auto& w : widths) {
        SCOPED_TRACE(w.width);
        window->resize(w.width, 1000);
        QApplication::processEvents();
        // A scroll bar whose maximum is 0 has nowhere to go, which means the columns fit the view.
        EXPECT_EQ(sideways->maximum() > 0, w.scrolls) << sideways->maximum();

        const QFontMetrics titles(header->font());
        for (int column = 1; column < table->model()->columnCount(); ++column) {
            const QString title = table->model()->headerData(column, Qt::Horizontal).toString();
            // The 24 pixels on top of the text's width are the room for the cell's margins;
            // without them a title could be cut although its letters just fit.
            EXPECT_GE(header->sectionSize(column), titles.horizontalAdvance(title) + 24) << title.toStdString();
        }
        const QFontMetrics cells(table->channelView()->font());
        // Columns 3 and 5 are the channel's name and its presets, the two texts that must be
        // readable whole.
        for (int column : {3, 5}) {
            const QString text = table->model()->index(table->findRow(alpha), column).data().toString();
            EXPECT_GE(header->sectionSize(column), cells.horizontalAdvance(text) + 24) << text.toStdString();
        }
        for (MarkChannel* channel : {alpha, waiting, invalid}) {
            QWidget* cell = cellWidget(channel, 1);
            auto* label = cell->findChild<QLabel*>(QStringLiteral("statusLabel"));
            auto* warning = cell->findChild<QToolButton*>(QStringLiteral("warningButton"));
            ASSERT_TRUE(warning->isVisible());
            // A label narrower than its size hint would cut the status text. The next two checks
            // keep the warning from covering it or leaving the cell.
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
            EXPECT_FALSE(label->geometry().intersects(warning->geometry()));
            EXPECT_TRUE(cell->rect().contains(warning->geometry()));
        }
        // Scrolled to its end, the last column lies whole within the view; unscrolled, the view
        // is filled to its right edge.
        sideways->setValue(sideways->maximum());
        QApplication::processEvents();
        const int last = table->model()->columnCount() - 1;
        // The right edge of the last column meets the right edge of the view in both cases:
        // scrolled to the end at the narrow width, and stretched to fill it at the wide one.
        EXPECT_EQ(header->sectionViewportPosition(last) + header->sectionSize(last),
                  table->channelView()->viewport()->width());
        // Put back so that the next width starts unscrolled.
        sideways->setValue(0);
    }
}

// A 1366 x 768 laptop screen whose window manager puts a title bar above the window: the window
// opens with its frame on the screen, and in it, down to the window's minimum height, the settings
// drawer keeps its tabs, its buttons and its save bar in view, with an error bar shown as well.
TEST_F(WindowViews, OnALaptopScreenTheDrawerAndItsSaveBarStayInView)
{
    const QRect laptop(0, 0, 1366, 768);
    // The room the window manager's frame takes: one pixel at the left, right and bottom, and 29
    // at the top for the title bar.
    const QMargins frame(1, 29, 1, 1);
    const QSize minimum(880, 650);
    const QRect opened(QPoint((1366 - 880) / 2, 0), ZUNMainWindow::defaultSize().boundedTo(laptop.size()));
    const QRect fitted = ZUNMainWindow::fittedGeometry(laptop, frame, opened, minimum);
    // The window opens centred at x = (1366 - 880) / 2 = 243. It moves down by the title bar to y
    // = 29, and its height becomes 768 - 29 - 1 = 738. The width already fits and stays.
    EXPECT_EQ(fitted, QRect(243, 29, 880, 738));
    EXPECT_TRUE(laptop.contains(fitted.marginsAdded(frame)));
    // A window that cannot fit keeps its minimum and shows its top-left corner.
    EXPECT_EQ(ZUNMainWindow::fittedGeometry(QRect(0, 0, 800, 600), frame, QRect(100, 100, 1000, 1000), minimum),
              QRect(1, 29, 880, 650));

    open();
    MarkChannel* channel = addTarget(QStringLiteral("Laptop"));
    ChannelsWidget* table = window->channelsWidget();
    ChannelSettingsWidget* drawer = window->channelSettingsWidget();
    // Selecting the row opens the drawer with this channel; openTab then needs a current channel
    // to show.
    table->channelView()->selectRow(table->findRow(channel));
    ASSERT_EQ(drawer->currentChannel(), channel);
    drawer->openTab(ChannelSettingsWidget::General);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        const auto animations = window->drawerFrame()->findChildren<QAbstractAnimation*>();
        return window->drawerFrame()->minimumHeight() > 300
               && std::none_of(animations.begin(), animations.end(),
                               [](QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Running; });
    }, 60000));
    // An edit shows the save bar; a name that cannot be saved adds the error bar above the tabs.
    auto* name = drawer->findChild<QLineEdit*>(QStringLiteral("channelNameLineEdit"));
    ASSERT_TRUE(name);

    QList<QWidget*> controls;
    for (const char* control : {"saveChannelSettingsButton", "discardChannelSettingsButton", "saveLabel",
                                "startChannelButton", "duplicateChannelButton", "deleteChannelButton", "arrowButton",
                                "generalButton", "logsButton"})
        controls << drawer->findChild<QWidget*>(QLatin1String(control));
    // A name that is not found gives a null pointer, which is caught here before the loops use it.
    ASSERT_FALSE(controls.contains(nullptr));
    // The order matters: the first round has a name that can be saved and shows just the save bar,
    // the second empties the name and adds the error bar on top of it.
    for (const bool withError : {false, true}) {
        name->setText(withError ? QString() : QStringLiteral("Laptop 2"));
        // The error shows when the pages are checked, not while typing, so the check is run here.
        // It must fail on the empty name.
        if (withError)
            ASSERT_FALSE(drawer->validateAllPages());
        QApplication::processEvents();
        ASSERT_EQ(drawer->hasError(), withError);
        // The heights are the one that fits the laptop, one between, and the minimum: 738, 700 and
        // 650.
        for (const int height : {fitted.height(), 700, minimum.height()}) {
            SCOPED_TRACE(QStringLiteral("%1 high%2").arg(height).arg(withError ? " with the error bar" : "").toStdString());
            window->resize(minimum.width(), height);
            QApplication::processEvents();
            // If the contents needed more room, the window would refuse to shrink and the checks
            // below would run at the wrong height.
            ASSERT_EQ(window->height(), height);
            for (QWidget* control : controls) {
                ASSERT_TRUE(control->isVisible()) << control->objectName().toStdString();
                // Whole, not cut by the drawer or the window.
                EXPECT_EQ(control->visibleRegion().boundingRect(), control->rect()) << control->objectName().toStdString();
                EXPECT_TRUE(window->rect().contains(shots::rectIn(window.get(), control))) << control->objectName().toStdString();
            }
            // The page between the tabs and the bar keeps room for a few of its rows; it scrolls.
            EXPECT_GE(drawer->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->visibleRegion().boundingRect().height(), 100);
        }
    }
    // Taken after the last round, so the picture shows the hardest case: the minimum height with
    // the error bar.
    shots::save(window.get(), QStringLiteral("window-laptop-drawer"));
}

// A name taken by the other channel cannot be saved on leaving the row: the table goes back to the
// edited channel, and Discard there leaves the table on it too.
TEST_F(WindowViews, ARefusedOrDiscardedEditKeepsTheTableOnItsChannel)
{
    open();
    MarkChannel* first = addTarget(QStringLiteral("First"));
    MarkChannel* second = addTarget(QStringLiteral("Second"));
    ChannelsWidget* table = window->channelsWidget();
    ChannelSettingsWidget* drawer = window->channelSettingsWidget();
    table->channelView()->selectRow(table->findRow(second));
    ASSERT_EQ(drawer->currentChannel(), second);
    auto* name = drawer->findChild<QLineEdit*>(QStringLiteral("channelNameLineEdit"));
    // The name belongs to the other channel, so this edit can be typed but not saved.
    name->setText(QStringLiteral("First"));

    int asked = 0;
    // The question that appears on leaving the row blocks selectRow, so its answer has to be
    // scheduled before. The counter shows that it was asked once and not again for the way back.
    QTimer::singleShot(50, [&asked] {
        if (auto* box = qobject_cast<MessageBoxDialog*>(QApplication::activeModalWidget())) {
            ++asked;
            box->buttonTypeToButton(MessageBoxDialog::Ok)->click();
        }
    });
    table->channelView()->selectRow(table->findRow(first));
    // The table goes back to the edited channel once the save has been refused, so the row is
    // waited for instead of read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->channelView()->currentIndex().row() == table->findRow(second); }, 10000));
    QApplication::processEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(drawer->currentChannel(), second);
    // The refused text stays in the field for the user to correct, while the channel itself keeps
    // its old name.
    EXPECT_EQ(name->text(), "First");
    EXPECT_EQ(second->name(), "Second");

    auto* discard = drawer->findChild<QPushButton*>(QStringLiteral("discardChannelSettingsButton"));
    ASSERT_TRUE(discard->isVisible());
    // The button holds the focus as after a real click. It disappears once the edit is discarded,
    // so the focus has to go somewhere else, and that must not change the table's row.
    discard->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(discard, Qt::LeftButton);
    QApplication::processEvents();
    // The window takes the focus back (as when the question has closed): it must not land in the table.
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
    EXPECT_EQ(table->channelView()->currentIndex().row(), table->findRow(second));
    EXPECT_EQ(drawer->currentChannel(), second);
    EXPECT_EQ(name->text(), "Second");
    // Discarding drops the edit, so there was nothing left to save and no second question.
    EXPECT_EQ(asked, 1);
}

// Text must stand out from its ground at least this much (the usual accessibility minimum for
// body text); a disabled entry stays readable at the minimum for large text.
constexpr double kReadableContrast = 4.5;
constexpr double kDimmedContrast = 3.0;

TEST_F(WindowViews, TheMenuBarAndEachOpenMenuReadClearlyOnTheDarkTheme)
{
    open();
    QMenuBar* bar = window->menuBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage picture = shots::save(window.get(), QStringLiteral("window-menu-bar"));
    EXPECT_TRUE(shots::shownInside(window.get(), bar, picture));
    QStringList titles;
    for (QAction* top : bar->actions()) {
        titles << top->text();
        // A menu title's position is given relative to the bar, while the picture is of the whole
        // window, so it is moved by the bar's place in the window.
        const QRect area = bar->actionGeometry(top).translated(bar->mapTo(window.get(), QPoint(0, 0)));
        EXPECT_GE(shots::textContrast(picture, area), kReadableContrast) << top->text().toStdString();
    }
    EXPECT_EQ(titles, QStringList({"Fleetrun", "Channel", "Help"}));

    // No channel is selected, so "Pause Channel" shows disabled.
    for (QAction* top : bar->actions()) {
        QMenu* menu = top->menu();
        ASSERT_NE(menu, nullptr);
        // Making a title of the bar active opens its menu as a click would, without blocking the
        // test.
        bar->setActiveAction(top);
        ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 60000)) << top->text().toStdString();
        // The first entry under the pointer, as a user sees it while choosing.
        menu->setActiveAction(menu->actions().first());
        QApplication::processEvents();
        const QImage shot = shots::save(menu, QStringLiteral("menu-") + top->text().toLower());
        // 21 is the highest contrast two colours can have, black on white, so the first enabled
        // entry replaces it.
        double weakestEnabled = 21.0;
        int disabled = 0;
        for (QAction* item : menu->actions()) {
            if (item->isSeparator())
                continue;
            const double contrast = shots::textContrast(shot, menu->actionGeometry(item));
            if (item->isEnabled()) {
                EXPECT_GE(contrast, kReadableContrast) << item->text().toStdString();
                weakestEnabled = std::min(weakestEnabled, contrast);
            } else {
                ++disabled;
                EXPECT_GE(contrast, kDimmedContrast) << item->text().toStdString();
            }
        }
        // A second pass, because the weakest enabled entry is known just after the first. A
        // disabled entry must stand out less than that one, or the user could not tell them apart.
        for (QAction* item : menu->actions())
            if (!item->isEnabled())
                EXPECT_LT(shots::textContrast(shot, menu->actionGeometry(item)), weakestEnabled) << item->text().toStdString();
        // The pause action is the one entry that needs a channel, so the Channel menu has one
        // disabled entry and the other menus have none.
        EXPECT_EQ(disabled, top->text() == QLatin1String("Channel") ? 1 : 0);
        if (top->text() == QLatin1String("Channel")) {
            // The window with this menu open, as one picture.
            QImage composed = shots::save(window.get(), QStringLiteral("window-menu-open"));
            // An open menu is a window of its own and is not part of the main window's picture. It
            // is painted in at the place it has on the screen, converted to the window's
            // coordinates.
            QPainter painter(&composed);
            painter.drawImage(window->mapFromGlobal(menu->mapToGlobal(QPoint(0, 0))), shot);
            painter.end();
            composed.save(shots::folder() + QStringLiteral("/window-menu-open.png"));
        }
        // Closed before the next title is opened, so that a following wait cannot be met by this
        // menu.
        menu->hide();
        QApplication::processEvents();
    }
}

TEST_F(WindowViews, SettingsDialogRefusesAPortBelow1025AndSavesPortBeforeSwitchingOn)
{
    open();
    bool inspected = false;
    // Set up before showSettingsDialog, which returns when the dialog has closed.
    whenShown<FrSettingsDialog>([&](FrSettingsDialog* dialog) {
        auto* port = dialog->findChild<QLineEdit*>(QStringLiteral("remotePortLineEdit"));
        auto* save = dialog->findChild<QPushButton*>(QStringLiteral("savePushButton"));
        // Port 80 is below the lowest one allowed, 1025. Save is switched off and the field turns
        // red, which the picture must show; 8080 then switches Save on again.
        port->setText(QStringLiteral("80"));
        EXPECT_FALSE(save->isEnabled());
        QApplication::processEvents();
        const QImage picture = shots::save(dialog, QStringLiteral("settings-dialog"));
        EXPECT_TRUE(shots::shownInside(dialog, port, picture));
        EXPECT_GT(shots::countColour(picture, shots::rectIn(dialog, port), QColor(255, 0, 0), 10), 500);
        for (const char* name : {"remoteRadioButton", "cpuCountRadioButton", "healthCheckRadioButton",
                                 "cloudWorkersBoostPercentageSpinBox", "viewLogsButton", "savePushButton"})
            EXPECT_TRUE(shots::shownInside(dialog, dialog->findChild<QWidget*>(QLatin1String(name)), picture)) << name;
        port->setText(QStringLiteral("8080"));
        EXPECT_TRUE(save->isEnabled());
        inspected = true;
    });
    window->showSettingsDialog();
    // Without this flag the test would pass even if the dialog had not appeared and none of the
    // checks inside had run.
    EXPECT_TRUE(inspected);
    EXPECT_FALSE(QSettings().value(QStringLiteral("RemoteListeningPort")).toString() == "8080");   // cancelled

    // Saved with the CPU limit off: one worker per core, as at start; the port set before the
    // switch, so the listener comes up on it.
    const quint16 port = freeListeningPort();
    ASSERT_NE(port, 0);
    // This round needs the dialog saved, and whenShown ends by rejecting it, so it has a timer of
    // its own.
    auto* timer = new QTimer(window.get());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, port] {
        auto* dialog = qobject_cast<FrSettingsDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        auto* listener = dialog->findChild<QAbstractButton*>(QStringLiteral("remoteRadioButton"));
        listener->setChecked(true);
        dialog->findChild<QAbstractButton*>(QStringLiteral("cpuCountRadioButton"))->setChecked(false);
        // The field goes through a refused port first, so Save has to come on again with the valid
        // one before it can be clicked.
        dialog->findChild<QLineEdit*>(QStringLiteral("remotePortLineEdit"))->setText(QStringLiteral("0"));
        dialog->findChild<QLineEdit*>(QStringLiteral("remotePortLineEdit"))->setText(QString::number(port));
        dialog->findChild<QPushButton*>(QStringLiteral("savePushButton"))->click();
    });
    timer->start();
    window->showSettingsDialog();
    QSettings settings;
    EXPECT_FALSE(settings.value(QStringLiteral("limitWorkers")).toBool());
    // With the limit off, the count stored is the number of cores, but no more than the manager
    // allows.
    EXPECT_EQ(settings.value(QStringLiteral("workerCount")).toInt(), std::min(QThread::idealThreadCount(), window->workerManager()->maxWorkerCount()));
    EXPECT_EQ(window->tcpServer()->port(), port);
    EXPECT_TRUE(window->tcpServer()->isEnabled());
    // Closes the listener so that the port is free again for other tests.
    window->tcpServer()->setEnabled(false);
}

// A group saved by an earlier version: a dark-skin variant (uid 1000 + base) beside its base
// preset. The load folds the variant in and reports it with "We've updated some presets".
void writeLegacyPresetGroup()
{
    // Makes a preset with an English name, the given uid and the dark-skin flag. The objects are
    // released through deleteLater, the usual way for a QObject that may still have events
    // waiting.
    const auto preset = [](const QString& name, int uid, bool darkSkin) {
        QSharedPointer<Preset> p(new Preset, &QObject::deleteLater);
        p->initializeParams();
        p->names.insert(QStringLiteral("en"), name);
        p->uid = uid;
        p->LVVersion = 5;
        p->params(0)->bDarkSkin = darkSkin;
        // A preset file refuses presets left at the default parameters.
        p->params(0)->iTCC = 10 + uid;
        p->params(0)->bGroupTone = true;
        return p;
    };
    auto* group = new PresetGroup(QString());
    group->setName(QStringLiteral("Studio"), QStringLiteral("user"));
    group->appendPreset(preset(QStringLiteral("Base"), 7, false));
    // The uid 1007 is 1000 + 7, which makes this preset the dark variant of the one with uid 7 and
    // lets the load fold it in.
    group->appendPreset(preset(QStringLiteral("Base dark"), 1007, true));
    PresetFile file;
    file.setGroups({group});
    QDir().mkpath(Environment::presetsLocation());
    // The result is kept and checked at the end, since a failed ASSERT leaves the function at once
    // and the groups would not be deleted.
    const bool saved = file.save(Environment::presetsLocation() + QStringLiteral("Studio.preset"), true);
    qDeleteAll(file.groups());
    ASSERT_TRUE(saved);
}

// A Qt message handler is a plain function and cannot capture a test's variables, so the list is
// reached through this pointer. Null means that nothing is collected.
QStringList* g_loggedLines = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void keepLoggedLine(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // The line is stored and then passed on to the earlier handler, so the test's output still
    // shows it.
    if (g_loggedLines)
        g_loggedLines->append(text);
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

TEST_F(WindowViews, ALegacyPresetGroupsMessageShowsInABoxOnADisplayAndOnlyInTheLogOffscreen)
{
    struct Case {
        const char* platform;
        bool inBox;
    };
    for (const Case& c : {Case{"xcb", true}, Case{"offscreen", false}}) {
        // The load in the first round folds the variant in. The folder is emptied and the old
        // group written again, so that the second round has something to report too.
        QDir(Environment::presetsLocation()).removeRecursively();
        writeLegacyPresetGroup();
        // Sets the platform the window goes by for these messages, so both cases can be tested on
        // whichever platform the test itself runs.
        ZUNMainWindow::setPresetMessagePlatform(QLatin1String(c.platform));
        QStringList boxes;
        QStringList logged;
        g_loggedLines = &logged;
        // Installed before the window opens, as the report can come while the presets are loaded.
        g_previousHandler = qInstallMessageHandler(keepLoggedLine);
        // Unlike whenShown, this timer goes on after the first box. If a second box came up it
        // would be closed and counted, and the comparison below would fail.
        auto* closer = new QTimer;
        closer->setInterval(20);
        QObject::connect(closer, &QTimer::timeout, closer, [&boxes] {
            auto* box = qobject_cast<MessageBoxDialog*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            boxes << box->findChild<QLabel*>(QStringLiteral("messageBoxDialogTitleLabel"))->text();
            box->buttonTypeToButton(MessageBoxDialog::Ok)->click();
        });
        closer->start();
        open();
        // Waits for the message in either place, so a message that went the wrong way ends the
        // wait as well and is then found by the checks.
        const auto reported = [&] {
            return !boxes.isEmpty()
                || std::any_of(logged.cbegin(), logged.cend(),
                               [](const QString& line) { return line.startsWith(QLatin1String("We've updated some presets")); });
        };
        EXPECT_TRUE(QTest::qWaitFor(reported, 10000)) << c.platform;
        // The earlier handler comes back and the pointer is cleared before the round ends, because
        // the list it points to is a local variable of this round.
        qInstallMessageHandler(g_previousHandler);
        g_loggedLines = nullptr;
        delete closer;
        EXPECT_EQ(boxes, c.inBox ? QStringList({"We've updated some presets"}) : QStringList()) << c.platform;
        EXPECT_EQ(ZUNMainWindow::presetMessagesInBoxes(QLatin1String(c.platform)), c.inBox);
        window.reset();
    }
    ZUNMainWindow::setPresetMessagePlatform(QString());
    // An empty override means the real platform again, which leaves later tests as they would be
    // without this one.
    EXPECT_EQ(ZUNMainWindow::presetMessagePlatform(), QGuiApplication::platformName());
}

TEST_F(WindowViews, AboutWhatsNewAndFolderSetUpDialogs)
{
    open();
    bool about = false;
    whenShown<AboutDialog>([&](AboutDialog* dialog) {
        const QImage picture = shots::save(dialog, QStringLiteral("about-dialog"));
        auto* name = dialog->findChild<QLabel*>(QStringLiteral("labelAppName"));
        auto* version = dialog->findChild<QLabel*>(QStringLiteral("labelVersion"));
        EXPECT_EQ(dialog->windowTitle(), "Manage App");
        EXPECT_EQ(name->text(), "Lumivo Fleetrun v6");
        // The test program's own application version has to be the one named here.
        EXPECT_TRUE(version->text().startsWith(QStringLiteral("Current version: v6.2.0.3399")));
        for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(version),
                           dialog->findChild<QWidget*>(QStringLiteral("labelAppIcon")),
                           dialog->findChild<QWidget*>(QStringLiteral("copyVersionButton")),
                           dialog->findChild<QWidget*>(QStringLiteral("openLogsButton"))})
            EXPECT_TRUE(shots::shownInside(dialog, w, picture)) << w->objectName().toStdString();
        about = true;
    });
    window->showAboutDialog();
    EXPECT_TRUE(about);

    // Shown with show(), which returns at once, so this dialog and the next can be examined
    // directly and need no timer.
    WhatsNewDialog notes(window.get(), true);
    notes.show();
    QApplication::processEvents();
    const QImage notesPicture = shots::save(&notes, QStringLiteral("whats-new-dialog"));
    auto* text = notes.findChild<QLabel*>(QStringLiteral("textLabel"));
    EXPECT_TRUE(shots::shownInside(&notes, text, notesPicture));
    EXPECT_TRUE(text->text().contains(QStringLiteral("What's new in Fleetrun")));
    for (const char* name : {"contentLabel", "closePushButton", "learnMorePushButton"})
        EXPECT_TRUE(shots::shownInside(&notes, notes.findChild<QWidget*>(QLatin1String(name)), notesPicture)) << name;

    ChannelAutoSetupDialog setup(Channel::Type::Watch, window.get(), QStringLiteral("Studio"));
    setup.show();
    QApplication::processEvents();
    const QImage setupPicture = shots::save(&setup, QStringLiteral("folder-setup-dialog"));
    auto* field = setup.findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(shots::shownInside(&setup, field, setupPicture));
}

TEST_F(WindowViews, AnOlderServerPausesTheRunningChannelsAndExactlyThoseRunAgain)
{
    open();
    EXPECT_EQ(window->processMonitor()->processName(), ZUNMainWindow::olderServerProcessName());
    MarkChannel* enabled = addTarget(QStringLiteral("Enabled"));
    MarkChannel* paused = addTarget(QStringLiteral("Paused"));
    // One channel runs and the other does not. That difference must survive the pause, so the
    // second is there to show that it is not started along with the first.
    enabled->setEnabled(true);
    ASSERT_TRUE(enabled->isEnabled());

    // A sleeping program that carries the watched name, from a folder of its own. The server
    // watches for "Lumivo Fleetrun"; this test process watches a name of its own (see the test
    // main), so that the copy pauses no other test's server on the machine.
    const QString sleeper = dir.filePath(ZUNMainWindow::olderServerProcessName());
    // The copied program's process name comes from its file name, so a copy of sleep under the
    // watched name looks like the older server without doing anything.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), sleeper));
    QFile::setPermissions(sleeper, QFile::permissions(sleeper) | QFileDevice::ExeOwner);
    QProcess older;
    // Sleeps for 60 seconds at most, so it goes away by itself if the test ends early.
    older.start(sleeper, {QStringLiteral("60")});
    ASSERT_TRUE(older.waitForStarted());

    // Here the monitor finds the program by its own regular look, without recheck(), so the whole
    // path from the process to the notice is tested.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->v4RunningDialog() && window->v4RunningDialog()->isVisible(); }, 60000));
    EXPECT_FALSE(enabled->isEnabled());
    EXPECT_FALSE(paused->isEnabled());
    V4RunningDialog* notice = window->v4RunningDialog();
    const QImage picture = shots::save(notice, QStringLiteral("older-server-notice"));
    int labelsShown = 0;
    for (QLabel* label : notice->findChildren<QLabel*>())
        labelsShown += shots::shownInside(notice, label, picture) && !label->text().isEmpty() ? 1 : 0;
    EXPECT_GT(labelsShown, 0);

    // The kill ends the program and the wait collects it. Until then its entry would stay in the
    // process list.
    older.kill();
    older.waitForFinished();
    ASSERT_TRUE(QTest::qWaitFor([&] { return enabled->isEnabled(); }, 60000));
    // The channel that was off before the pause is still off: what runs again is what the pause
    // stopped, not what exists.
    EXPECT_FALSE(paused->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->v4RunningDialog(); }, 60000));
}

// Two servers must not process at once, whoever asks: work a sender wants started while the older
// server runs waits on its channel, which starts with the others when the older server ends.
TEST_F(WindowViews, SendersWaitForTheOlderServerToEndAsThePausedChannelsDo)
{
    open();
    // No worker takes the files: they stay counted on the channel.
    window->workerManager()->setDesiredLocalWorkerCount(1);
    for (Worker* worker : window->workerManager()->workers())
        worker->stop();
    const QString sleeper = dir.filePath(ZUNMainWindow::olderServerProcessName());
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), sleeper));
    QFile::setPermissions(sleeper, QFile::permissions(sleeper) | QFileDevice::ExeOwner);

    // Writes a small file that is no real photograph. That is enough, since the stopped worker
    // does not open it.
    const auto photo = [this](const QString& name) {
        const QString file = dir.filePath(QStringLiteral("sent/") + name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("photograph");
        return file;
    };
    // Two ways for work to come from outside: a manifest sent over the network with its text in
    // the message, and a local path with the force flag. Each row builds its message once the
    // channel and the file exist.
    const struct {
        const char* name;
        std::function<std::unique_ptr<ZunMessage>(const QString& channel, const QString& file)> message;
    } senders[] = {
        {"remote manifest",
         [](const QString& channel, const QString& file) {
             auto message = std::make_unique<NewManifestMessage>();
             message->setFileContent(QStringLiteral("manifest_format_version:2\nchannel_name:%1\njob_images:\n%2\n:end_of_job\n")
                                         .arg(channel, file));
             message->setSourceAddress(QStringLiteral("127.0.0.1"));
             message->setSourcePath(QStringLiteral("/sender/job.txt"));
             return std::unique_ptr<ZunMessage>(std::move(message));
         }},
        {"forced path",
         [](const QString& channel, const QString& file) {
             auto message = std::make_unique<NewCliMarkPathMessage>();
             message->setChannel(channel);
             message->setPath(file);
             message->setPathType(NewCliMarkPathMessage::PathType::Path);
             message->setForceChannelStart(true);
             return std::unique_ptr<ZunMessage>(std::move(message));
         }},
    };
    for (const auto& s : senders) {
        SCOPED_TRACE(s.name);
        MarkChannel* target = addTarget(QString::fromLatin1(s.name));
        QProcess older;
        older.start(sleeper, {QStringLiteral("60")});
        ASSERT_TRUE(older.waitForStarted());
        // Until the new process has loaded its program, this link still points at the test's own.
        // Looking for the older server before that could miss it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(older.processId())) == sleeper; }, 60000));
        // Makes the monitor look now, so the notice is up when the call returns and the test does
        // not wait for its next turn.
        window->processMonitor()->recheck();
        ASSERT_NE(window->v4RunningDialog(), nullptr);

        const std::unique_ptr<ZunMessage> message = s.message(target->name(), photo(QString::fromLatin1(s.name) + QStringLiteral(".jpg")));
        window->processMessage(message.get());
        // Both messages would normally start the channel. While the older server runs the work is
        // taken and counted, but the channel stays off.
        EXPECT_FALSE(target->isEnabled());
        EXPECT_EQ(target->pendingJobCount(), 1);

        older.kill();
        older.waitForFinished();
        window->processMonitor()->recheck();
        // The channel was off when the older server appeared, yet it starts now, because a sender
        // asked for it in the meantime. The file is still there to be worked on.
        EXPECT_TRUE(target->isEnabled());
        EXPECT_EQ(target->pendingJobCount(), 1);
    }
}

// A program of the watched name that another user runs is no older server of ours: anyone can
// name a program so. One of our own user pauses the channels, and the files queued on a target
// channel wait for the restart instead of being dropped.
TEST_F(WindowViews, OnlyOurUsersOlderServerPausesAndQueuedFilesWaitForTheRestart)
{
    // Changing to another user id is allowed to root alone, so elsewhere the test is skipped and
    // not failed.
    if (::getuid() != 0)
        GTEST_SKIP() << "running a program as another user needs root";
    open();
    MarkChannel* target = addTarget(QStringLiteral("Queued"));
    // No worker takes the files: they stay queued on the channel.
    window->workerManager()->setDesiredLocalWorkerCount(1);
    for (Worker* worker : window->workerManager()->workers())
        worker->stop();
    target->setEnabled(true);
    JobConfiguration manifest;
    // Keeps the bytes of each queued file under its path, so the end of the test can show that
    // none was changed or removed.
    QMap<QString, QByteArray> sent;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        const QString file = dir.filePath(QStringLiteral("queued/") + QLatin1String(name));
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("photograph ") + name);
        sent.insert(file, QByteArray("photograph ") + name);
        manifest.files << file;
    }
    target->addManifest(manifest, QStringLiteral("queued"));
    // The count is fixed before the first program starts; each later check compares with the same
    // three files.
    ASSERT_EQ(target->pendingJobCount(), 3);

    // The copy lies where the other user may run it.
    QTemporaryDir shared(QStringLiteral("/tmp/lumivo-watch-XXXXXX"));
    ASSERT_TRUE(shared.isValid());
    // A QTemporaryDir is open to its owner alone. The other user needs the right to enter the
    // folder, and also to read and run the copy in it.
    QFile::setPermissions(shared.path(), QFile::permissions(shared.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
    const QString sleeper = shared.filePath(ZUNMainWindow::olderServerProcessName());
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), sleeper));
    QFile::setPermissions(sleeper, QFile::permissions(sleeper) | QFileDevice::ExeOwner | QFileDevice::ExeOther | QFileDevice::ReadOther);

    struct Case {
        const char* name;
        QStringList prefix;   // how the program is started
        bool pauses;
    };
    // The first case starts the copy through setpriv as user 65534, the second directly. setpriv
    // replaces itself with the copy, so the process id stays the same and the check of its link
    // works for both.
    const Case cases[] = {
        {"another user", {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), QStringLiteral("--")},
         false},
        {"our user", {}, true},
    };
    for (const Case& c : cases) {
        QStringList command = c.prefix;
        command << sleeper << QStringLiteral("60");
        QProcess older;
        // takeFirst removes the program from the list and start gets the list by reference, so the
        // arguments are right whichever of the two is evaluated first.
        older.start(command.takeFirst(), command);
        ASSERT_TRUE(older.waitForStarted()) << c.name;
        // The program has taken its own name once the exec is done.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(older.processId())) == sleeper; }, 60000))
            << c.name;
        window->processMonitor()->recheck();
        // The other user's program must change nothing: no notice and a running channel. Ours
        // gives the notice and a paused channel, and the three files stay queued in both cases.
        EXPECT_EQ(target->isEnabled(), !c.pauses) << c.name;
        EXPECT_EQ(window->v4RunningDialog() != nullptr, c.pauses) << c.name;
        EXPECT_EQ(target->pendingJobCount(), 3) << c.name;
        older.kill();
        older.waitForFinished();
        window->processMonitor()->recheck();
        // After our program's end the channel runs again; in the other case it had not been
        // stopped.
        EXPECT_TRUE(target->isEnabled()) << c.name;
        EXPECT_EQ(target->pendingJobCount(), 3) << c.name;
    }
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        QFile f(it.key());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << it.key().toStdString();
        EXPECT_EQ(f.readAll(), it.value());
    }
}

TEST_F(WindowViews, AVersionChangePassesValidChannelsThroughThePagesUnchanged)
{
    // Channels written by an earlier version, read through the same presets the window uses.
    Environment::ensurePathsExist();
    {
        // A hot folder and a target channel, so that the pages for both types are passed through.
        WatchChannel* hot = hotFolderChannel(dir);
        hot->setDescription(QStringLiteral("portraits"));
        auto* target = new MarkChannel;
        target->setName(QStringLiteral("Target"));
        target->setOutputMode(MarkChannel::OutputMode::NewFile);
        target->setOutputDirectory(dir.filePath(QStringLiteral("out")));
        target->setRejectedDirectory(dir.filePath(QStringLiteral("rejected")));
        ChannelFile file;
        file.setChannels({hot, target});
        ASSERT_TRUE(file.save(Environment::channelsLocation()));
        delete hot;
        delete target;
    }
    // The window may write the channels file again while it starts, so the comparison needs a copy
    // of it as it was.
    const QString before = dir.filePath(QStringLiteral("before.xml"));
    ASSERT_TRUE(QFile::copy(Environment::channelsLocation(), before));
    // Replaces the version set by SetUp and must come before open(), where the window compares it
    // with its own.
    QSettings().setValue(QStringLiteral("lastLaunchVersion"), QStringLiteral("6.1.0.3000"));
    open();
    EXPECT_EQ(QSettings().value(QStringLiteral("lastLaunchVersion")).toString(), QCoreApplication::applicationVersion());

    // Read with the window's own presets, so that a difference found below comes from the pages
    // and not from presets that could not be resolved.
    const QList<Channel*> earlier = ChannelFile::fromFile(before, window->presetLookup()).channels();
    ASSERT_EQ(earlier.size(), 2);
    for (Channel* old : earlier) {
        Channel* now = window->channelManager()->channel(old->name());
        ASSERT_NE(now, nullptr);
        // The configurations are compared and not the channel objects. Each type has a
        // configuration of its own, so the type decides the casts; the channel of the same name in
        // the window must have the same type.
        if (old->type() == Channel::Type::Watch)
            EXPECT_FALSE(WatchChannelConfiguration(*static_cast<WatchChannel*>(now)) != WatchChannelConfiguration(*static_cast<WatchChannel*>(old)));
        else
            EXPECT_FALSE(MarkChannelConfiguration(*static_cast<MarkChannel*>(now)) != MarkChannelConfiguration(*static_cast<MarkChannel*>(old)));
    }
    qDeleteAll(earlier);
    // The pages did not leave an edit behind: the drawer shows a channel without a Save bar.
    window->channelsWidget()->channelView()->selectRow(0);
    // An edit left behind would make the window ask to save something the user had not touched.
    EXPECT_FALSE(window->channelSettingsWidget()->wasEdited());
}

TEST_F(WindowViews, AJpegDroppedOnARunningTargetRowComesOutCorrectedAndDeleteIsSavedAtOnce)
{
    open();
    // The worker must be ready first, so that the time the output may take does not include the
    // worker's start.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->workerManager()->idleWorkers().size() == 1; }, 20000));
    MarkChannel* channel = addTarget(QStringLiteral("Target"));
    channel->setEnabled(true);
    const QString input = dir.filePath(QStringLiteral("dropped.jpg"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(lumivo::testsupport::photoPath("chelsea.jpg")), input));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(input)});
    ChannelsWidget* table = window->channelsWidget();
    const QModelIndex row = table->model()->index(table->findRow(channel), 3);
    // Row and column -1 with a parent index is how Qt tells a model that something was dropped on
    // an item, here the channel's name cell, and not between two rows.
    ASSERT_TRUE(table->model()->canDropMimeData(&data, Qt::CopyAction, -1, -1, row));
    ASSERT_TRUE(table->model()->dropMimeData(&data, Qt::CopyAction, -1, -1, row));
    const QString output = dir.filePath(QStringLiteral("Target/out/dropped.jpg"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(output); }, 20000));
    // The file appears before the worker's report has been handled, so the count of finished jobs
    // gets a wait of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return channel->succeededJobCount() == 1; }, 60000));

    // Deleted through the drawer's button: the channels file no longer holds it, with no exit.
    table->channelView()->selectRow(table->findRow(channel));
    // The button's question blocks the click below, so the timer that answers it has to run
    // already. It picks the button by its text.
    auto* timer = new QTimer(window.get());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        if (auto* box = QApplication::activeModalWidget()) {
            timer->stop();
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->text() == QLatin1String("Delete channel"))
                    button->click();
        }
    });
    timer->start();
    window->channelSettingsWidget()->findChild<QPushButton*>(QStringLiteral("deleteChannelButton"))->click();
    // Read while the window is still open, so it is the deletion that wrote the file and not the
    // save at the shut-down.
    const QList<Channel*> saved = ChannelFile::fromFile(Environment::channelsLocation(), nullptr).channels();
    EXPECT_TRUE(std::none_of(saved.cbegin(), saved.cend(), [](Channel* c) { return c->name() == QLatin1String("Target"); }));
    qDeleteAll(saved);
    EXPECT_EQ(window->channelManager()->channel(QStringLiteral("Target")), nullptr);
}

} // namespace
