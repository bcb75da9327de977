/*
 * Drives the small settings widgets through their setters, named child widgets and signals, and
 * checks the state that results. Two recorders take the place of the file browser and the folder
 * dialog: each registers a process-wide hook when built and removes it when destroyed, so it has
 * to live across the clicks it should catch. The drawer tests run the event loop, since expanding
 * and collapsing end with a signal that arrives later. The spinner tests step the counter by hand
 * and so don't depend on timing.
 */
#include "settings/CustomLineEdit.h"
#include "settings/DrawerWidget.h"
#include "widgets/FileChooser.h"
#include "settings/FolderPathWidget.h"
#include "settings/LinkButton.h"
#include "settings/WaitingSpinnerWidget.h"
#include "support/SettingsTestSupport.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace settingstest;

namespace {

// Catches what the widgets ask the desktop services to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Qt finds the handler by its name, so open must stay a slot that takes a QUrl. While it is
    // registered, file URLs come here and no program is started.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// Notes each request and returns the answer set at that moment, so a test can change it between
// clicks. The hook captures this object's address, so a recorder must not be copied or moved.
struct ChooserRecorder {
    QList<FileChooser::Request> requests;
    QString answer;
    ChooserRecorder()
    {
        FileChooser::setAnswerer([this](const FileChooser::Request& r) {
            requests.append(r);
            return answer;
        });
    }
    ~ChooserRecorder() { FileChooser::setAnswerer({}); }
};

TEST(FolderPathWidgetTest, StartsEmptyWithHiddenCaptionAndDisabledShowButton)
{
    FolderPathWidget w;
    // A child of a hidden window is never visible, so without this the caption check would pass
    // whatever the widget did.
    w.show();
    auto* caption = child<QLabel>(&w, "captionLabel");
    auto* edit = child<CustomLineEdit>(&w, "folderPathLineEdit");
    auto* select = child<QToolButton>(&w, "selectFolderButton");
    auto* show = child<QToolButton>(&w, "showFolderButton");
    EXPECT_FALSE(caption->isVisible());
    EXPECT_EQ(caption->property("labelStyle").toString(), "caption");
    EXPECT_EQ(edit->placeholderText(), "Add folder...");
    EXPECT_EQ(edit->height(), 30);
    EXPECT_EQ(select->size(), QSize(30, 30));
    EXPECT_EQ(select->toolTip(), "Change folder");
    EXPECT_EQ(show->toolTip(), "Show folder");
    EXPECT_FALSE(show->isEnabled());
    EXPECT_TRUE(edit->completer() != nullptr);
}

// Clearing the path disables the button but leaves the tool tip of the last non-empty path.
TEST(FolderPathWidgetTest, PathChangesDriveShowButtonAndToolTip)
{
    FolderPathWidget w;
    QSignalSpy spy(&w, &FolderPathWidget::folderPathChanged);
    auto* show = child<QToolButton>(&w, "showFolderButton");
    w.setFolderPath("/data/in");
    EXPECT_EQ(w.folderPath(), "/data/in");
    EXPECT_TRUE(show->isEnabled());
    EXPECT_EQ(w.toolTip(), "<html>/data/in</html>");
    w.setFolderPath(QString());
    EXPECT_FALSE(show->isEnabled());
    EXPECT_EQ(w.toolTip(), "<html>/data/in</html>");
    // One signal for each of the two changes, the second carrying the empty path.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toString(), "");
}

TEST(FolderPathWidgetTest, CaptionShownOnlyWhenSetAndAnnouncedOnce)
{
    FolderPathWidget w;
    w.show();
    QSignalSpy spy(&w, &FolderPathWidget::captionChanged);
    auto* caption = child<QLabel>(&w, "captionLabel");
    // The first call goes through the Qt property, the second repeats the same text through the
    // setter. Only a real change is announced, so the count is 1.
    w.setProperty("caption", "Input folder");
    w.setCaption("Input folder");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(caption->isVisible());
    EXPECT_EQ(caption->text(), "Input folder");
    w.setCaption(QString());
    EXPECT_FALSE(caption->isVisible());
}

TEST(FolderPathWidgetTest, ChooserStartsInFieldThenDefaultAndSetsNativePath)
{
    // The answer starts empty, which counts as a cancel. The first two clicks therefore leave the
    // field empty, and the second can still fall back to the default directory.
    ChooserRecorder chooser;
    FolderPathWidget w;
    w.setCaption("Output folder");
    auto* select = child<QToolButton>(&w, "selectFolderButton");

    select->click();   // neither a path nor a default: the dialog's own start
    w.setDefaultDirectory("/data/base");
    select->click();   // the default
    chooser.answer = "/data/chosen";
    w.setFolderPath("/data/typed");
    select->click();   // the field
    // Asserted rather than expected, because the lines below index into the list.
    ASSERT_EQ(chooser.requests.size(), 3);
    EXPECT_EQ(chooser.requests[0].directory, "");
    EXPECT_EQ(chooser.requests[1].directory, "/data/base");
    EXPECT_EQ(chooser.requests[2].directory, "/data/typed");
    EXPECT_EQ(chooser.requests[2].caption, "Output folder");
    EXPECT_EQ(chooser.requests[2].parent, &w);
    EXPECT_EQ(chooser.requests[2].kind, FileChooser::Kind::ExistingDirectory);
    EXPECT_EQ(w.folderPath(), QDir::toNativeSeparators("/data/chosen"));

    chooser.answer.clear();   // cancelled
    // The field keeps the folder chosen before, as a cancel must not overwrite it.
    select->click();
    EXPECT_EQ(w.folderPath(), "/data/chosen");
}

TEST(FolderPathWidgetTest, ShowFolderOpensTheFolderInTheFileBrowser)
{
    UrlCatcher catcher;
    FolderPathWidget w;
    // The space in the path checks that the folder is passed on as a proper local file URL.
    w.setFolderPath("/data/some folder");
    child<QToolButton>(&w, "showFolderButton")->click();
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile("/data/some folder"));
}

TEST(FolderPathWidgetTest, ButtonsHideRatherThanDisable)
{
    FolderPathWidget w;
    w.show();
    w.setEnableShowFolder(false);
    w.setEnableSelectFolder(false);
    EXPECT_FALSE(child<QToolButton>(&w, "showFolderButton")->isVisible());
    EXPECT_FALSE(child<QToolButton>(&w, "selectFolderButton")->isVisible());
    // The error state set on the widget has to reach the line edit inside it.
    w.setHasError(true);
    EXPECT_TRUE(w.hasError());
    EXPECT_TRUE(child<CustomLineEdit>(&w, "folderPathLineEdit")->hasError());
}

// Looks for the exact text in the style sheet, spacing and semicolon included; "text-decoration:
// none;" does not match.
bool underlined(const LinkButton& b) { return b.styleSheet().contains("text-decoration: underline;"); }

TEST(LinkButtonTest, UnderlinedWhilePointedAtOrAlways)
{
    LinkButton b;
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
    // The two literals join into one string and are compared character by character, so the run of
    // spaces counts too.
    EXPECT_EQ(b.styleSheet(),
              "QPushButton { text-decoration: none; color: white; background: none; border: none;"
              "                            font-style: normal; font-weight: 500; font-size: 14px; }");
    // Sent directly, the events need no real pointer and take effect before sendEvent returns.
    QEvent enter(QEvent::Enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&b, &enter);
    EXPECT_TRUE(underlined(b));
    QCoreApplication::sendEvent(&b, &leave);
    EXPECT_FALSE(underlined(b));
    b.setLinkAlwaysVisible(true);
    // With the link always visible, a full enter and leave must not take the underline away.
    QCoreApplication::sendEvent(&b, &enter);
    QCoreApplication::sendEvent(&b, &leave);
    EXPECT_TRUE(underlined(b));
}

TEST(DrawerWidgetTest, FirstExpandRecordsHeightAndAnimatesOnlyWithContent)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* drawer = new DrawerWidget;
    // The layout belongs to the window, so adding the drawer makes the window its parent and
    // owner.
    layout->addWidget(drawer);
    drawer->setMinimumHeight(12);
    QSignalSpy expanded(drawer, &DrawerWidget::expanded);
    // This first expand has no content to open: it only records the minimum height of 12 as the
    // collapsed height.
    drawer->expand();
    EXPECT_EQ(drawer->collapsedHeight(), 12);
    // Leaves the event loop 400 ms in which a wrongly sent signal could arrive.
    pump(400);
    EXPECT_EQ(expanded.count(), 0);

    // Becoming a child of the drawer is enough to be its content; no setter is called.
    auto* content = new QWidget(drawer);
    EXPECT_EQ(drawer->contentWidget(), content);
    content->resize(200, 150);
    window.show();
    drawer->expand();
    ASSERT_TRUE(waitUntil([&] { return expanded.count() == 1; }, 60000));
    EXPECT_EQ(drawer->minimumHeight(), 150);

    // Open: the content grows and the drawer follows at once.
    content->resize(content->width(), 190);
    // No events are processed after the resize, so the drawer has to follow within the resize call
    // itself.
    EXPECT_EQ(drawer->minimumHeight(), 190);

    QSignalSpy collapsed(drawer, &DrawerWidget::collapsed);
    drawer->collapse();
    ASSERT_TRUE(waitUntil([&] { return collapsed.count() == 1; }, 60000));
    // Back to the height recorded by the first expand, not to the 150 or 190 of the open drawer.
    EXPECT_EQ(drawer->minimumHeight(), 12);
}

TEST(DrawerWidgetTest, WidthFollowsTheDrawerAndLaterChildReplacesContent)
{
    DrawerWidget drawer;
    auto* first = new QWidget(&drawer);
    first->resize(50, 40);
    auto* second = new QWidget(&drawer);
    second->resize(50, 70);
    EXPECT_EQ(drawer.contentWidget(), second);
    drawer.resize(300, 80);
    // Qt holds back the resize event of a hidden widget until it is shown, so the width is checked
    // only after this and the pump.
    drawer.show();
    pump();
    EXPECT_EQ(second->width(), drawer.width());
    EXPECT_EQ(second->height(), 70);
}

struct IntervalCase {
    int lines;
    double revolutions;
    int interval;
};

// The interval is 1000 ms divided by lines times revolutions, cut to whole milliseconds: 20 lines
// at about 1.571 give 1000 / 31.416 = 31.83, so 31, and 12 lines at 1.0 give 83.33, so 83.
TEST(WaitingSpinnerWidgetTest, TimerIntervalFromLinesAndSpeed)
{
    for (const IntervalCase& c : {IntervalCase{20, 1.5707963267948966, 31}, IntervalCase{12, 1.0, 83},
                                  IntervalCase{10, 2.0, 50}}) {
        WaitingSpinnerWidget s;
        s.setNumberOfLines(c.lines);
        s.setRevolutionsPerSecond(c.revolutions);
        EXPECT_EQ(s.timerInterval(), c.interval) << c.lines << " lines";
    }
    WaitingSpinnerWidget defaults;
    EXPECT_EQ(defaults.timerInterval(), 31);
    EXPECT_FALSE(defaults.isVisible());
    EXPECT_FALSE(defaults.isSpinning());
}

TEST(WaitingSpinnerWidgetTest, TrailFadesEvenlyThenHoldsTheMinimum)
{
    const QColor colour(70, 210, 242);
    // A percentage: 3.14 percent is the alpha of 0.0314 expected at the end of the trail.
    const double minimum = 3.141592653589793;
    EXPECT_EQ(WaitingSpinnerWidget::lineColor(0, 20, 80, minimum, colour), colour);
    double previous = 1.0;
    double step = -1;
    for (int d = 1; d <= 16; ++d) {
        const double a = WaitingSpinnerWidget::lineColor(d, 20, 80, minimum, colour).alphaF();
        EXPECT_LT(a, previous);
        // Each drop is compared with the one before. At distance 1 there is none yet and step is
        // still -1, so comparing starts at distance 2.
        if (step > 0) {
            EXPECT_NEAR(previous - a, step, 1e-3);
        }
        step = previous - a;
        previous = a;
    }
    // With 20 lines and a trail of 80 percent the fade covers distances up to 16; the remaining
    // three stay at the minimum.
    for (int d = 17; d <= 19; ++d)
        EXPECT_NEAR(WaitingSpinnerWidget::lineColor(d, 20, 80, minimum, colour).alphaF(), 0.0314, 1e-3);
}

TEST(WaitingSpinnerWidgetTest, SizeRoundnessAndCounter)
{
    QWidget parent;
    parent.resize(200, 100);
    auto* s = new WaitingSpinnerWidget(&parent, true, true);
    s->setInnerRadius(5);
    s->setLineLength(5);
    // The diameter is twice the inner radius plus line length: 2 * (5 + 5) = 20.
    EXPECT_EQ(s->size(), QSize(20, 20));
    // Values outside 0 to 100 are clamped to the nearer end, not rejected.
    s->setRoundness(150);
    EXPECT_EQ(s->roundness(), 100);
    s->setRoundness(-3);
    EXPECT_EQ(s->roundness(), 0);

    parent.show();
    s->start();
    EXPECT_TRUE(s->isSpinning());
    EXPECT_TRUE(s->isVisible());
    EXPECT_FALSE(parent.isEnabled());
    // Centred in the parent: (200 - 20) / 2 = 90 and (100 - 20) / 2 = 40.
    EXPECT_EQ(s->pos(), QPoint(90, 40));
    // No event loop runs here, so the spinner's own timer cannot add steps. With 20 lines the
    // counter goes up to 19, and the next step wraps it to 0.
    for (int i = 0; i < 19; ++i)
        s->rotate();
    EXPECT_EQ(s->currentCounter(), 19);
    s->rotate();
    EXPECT_EQ(s->currentCounter(), 0);
    s->rotate();
    s->start();   // already running: the counter stays
    EXPECT_EQ(s->currentCounter(), 1);
    s->stop();
    // Stopping resets the counter, hides the spinner and enables the parent again.
    EXPECT_EQ(s->currentCounter(), 0);
    EXPECT_FALSE(s->isVisible());
    EXPECT_TRUE(parent.isEnabled());

    s->setText("Uploading");
    // The text needs room beyond the 20 pixels of the circle.
    EXPECT_GT(s->height(), 20);
    s->setNumberOfLines(8);
    EXPECT_EQ(s->currentCounter(), 0);
}

}  // namespace

#include "small_widgets_test.moc"
