/*
 * Drives the preset bar with a real ToolPresetManager and preset files on disk, while the dialogs,
 * the tool panel and the image document are replaced by test doubles. Bar ties these together; a
 * test writes its user files and programs the dialog answers first, then runs an action on the
 * widget. Results are read back from the combo box entries, the panel's values, the name recorded
 * in the image and the files in the folders.
 */
#include "PresetManagerTestUtil.h"
#include "TestToolPanel.h"

#include "presets/Preset.h"
#include "presetwidgets/ToolPresetDialogs.h"
#include "presetwidgets/ToolPresetWidget.h"

#include <QComboBox>
#include <QListView>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace presettest;

namespace {

// Stands in for the dialogs: answers as programmed and records what it was asked.
struct FakeDialogs : ToolPresetDialogs {
    // The answers have to be set before a flow starts. An empty savePath or openPath plays a
    // cancelled file dialog.
    QString nameToType;
    bool acceptName = true;
    QString savePath;
    QString openPath;
    // Holds one entry per dialog opened, in call order; informed holds the messages as "title:
    // text".
    QStringList asked;
    QStringList informed;
    QString lastSuggestion, lastStart, lastFilter, lastTitle;
    QList<QStringList> lastBuiltIn;
    QStringList lastUser;

    bool askPresetName(const QList<QStringList>& builtIn, const QStringList& user, QWidget*, QString* name) override
    {
        asked.append("name");
        lastBuiltIn = builtIn;
        lastUser = user;
        *name = nameToType;
        // The name has been filled in by now even for a refusal, so the caller must go by the
        // return value.
        return acceptName;
    }
    QString getSaveFileName(QWidget*, const QString& title, const QString& suggestion, const QString& filter) override
    {
        asked.append("save file");
        lastTitle = title;
        lastSuggestion = suggestion;
        lastFilter = filter;
        return savePath;
    }
    QString getOpenFileName(QWidget*, const QString& title, const QString& start, const QString& filter) override
    {
        asked.append("open file");
        lastTitle = title;
        lastStart = start;
        lastFilter = filter;
        return openPath;
    }
    void information(QWidget*, const QString& title, const QString& text) override { informed.append(title + ": " + text); }
};

// What LmvImage offers the bar.
struct FakeImage : ToolPresetImage {
    QMap<QString, QString> names;
    // The image's own values. Tests edit this stack to make it agree with a named preset or drift
    // away from it.
    QSharedPointer<Preset> current = namedPreset("Image preset");
    // A tool without a record yields an empty string, so empty means that no preset is remembered.
    QString getToolPresetName(const QString& tool) const override { return names.value(tool); }
    void setToolPresetName(const QString& tool, const QString& name) override { names.insert(tool, name); }
    void deleteToolPresetName(const QString& tool) override { names.remove(tool); }
    QSharedPointer<Preset> preset() const override { return current; }
};

// The selective-colour panel's set-up: its manager handed to the bar, its hand edits wired to
// deactivateCurrentPreset.
struct Bar {
    // The declaration order matters. The manager takes the panel in its constructor, so the panel
    // comes first, and destruction in reverse order removes the widget before the manager it
    // points to.
    TestToolPanel panel;
    ToolPresetManager manager{SelectiveColorToolWidget, "SelectiveColor", "selectivecolor", panel};
    ToolPresetWidget widget;
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    Bar()
    {
        QDir().mkpath(manager.userDefinedPresetDirectoryPath());
        widget.setDialogs(dialogs);
        // A change notice sent while a preset is being applied arrives here too, so the tests also
        // cover that the bar does not clear its own choice.
        QObject::connect(&panel, &TestToolPanel::valuesChanged, &widget, &ToolPresetWidget::deactivateCurrentPreset);
    }
    // Kept apart from the constructor so that a test can write user files, or fill the list by
    // hand, before the manager is attached.
    void start() { widget.setManager(&manager); }
    QComboBox* combo() const { return widget.comboBox(); }
    QStringList entries() const
    {
        QStringList out;
        for (int i = 0; i < combo()->count(); ++i) {
            // Entries carry their file name in the role after Qt::UserRole. Separators have none
            // there and are shown as "--".
            const QString file = combo()->itemData(i, Qt::UserRole + 1).toString();
            out.append(file.isEmpty() ? QStringLiteral("--") : file);
        }
        return out;
    }
    QList<QAction*> menuActions()
    {
        // Plays the opening of the menu. The actions are refilled on this signal, so reading them
        // without it could show the state of an earlier selection.
        emit widget.menu()->aboutToShow();
        return widget.menu()->actions();
    }
    // Gives -1 when the file name is not listed.
    int indexOf(const QString& fileName) const { return combo()->findData(fileName, Qt::UserRole + 1); }
    void pick(const QString& fileName)
    {
        const int i = indexOf(fileName);
        combo()->setCurrentIndex(i);
        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex,
        // so the signal is sent by hand. Without it the entry would be selected but its preset not
        // applied.
        emit combo()->activated(i);
    }
    void addUserFile(const QString& name, int warm)
    {
        // writePreset stores the panel's current values, so the value goes into the panel first.
        // It stays there afterwards, and a test that wants to see the file being read back must
        // change it again.
        panel.values->params[0].iSplitColorWarm = warm;
        // A failed ASSERT_TRUE leaves only this helper; the calling test runs on.
        ASSERT_TRUE(manager.writePreset(manager.userDefinedPresetPath(name)));
    }
};

TEST(ToolPresetWidget, FormAndAutoSizingPopup)
{
    Bar b;
    b.start();
    EXPECT_EQ(b.widget.objectName(), "ToolPresetWidget");
    EXPECT_EQ(b.widget.menuButton()->size(), QSize(24, 24));
    EXPECT_EQ(b.widget.menuButton()->accessibleName(), "presetWidget/presetMenuButton");
    EXPECT_EQ(b.widget.menuButton()->popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(b.widget.menuButton()->menu(), b.widget.menu());
    auto* view = qobject_cast<QListView*>(b.combo()->view());
    ASSERT_TRUE(view);
    const int before = view->minimumWidth();
    // Sixty wide letters make this entry wider than the others, so the minimum width has to follow
    // an entry added after the set-up.
    b.widget.addComboBoxItem("long", QString(60, QLatin1Char('W')), UserDefinedToolPreset);
    EXPECT_GT(view->minimumWidth(), before);
    EXPECT_EQ(view->minimumWidth(), QFontMetrics(view->font()).horizontalAdvance(QString(60, QLatin1Char('W'))) + 40);
}

TEST(ToolPresetWidget, ListsGroupsWithSeparatorsBetweenThem)
{
    struct Case {
        const char* name;
        QList<QStringList> builtIn;
        QStringList user;
        QStringList entries;
    };
    // A separator stands only between groups that have entries. In the first case the empty second
    // group adds none, so A, B and u need one separator, not two.
    const Case cases[] = {
        {"two groups and a user preset", {{"A", "B"}, {}}, {"u"}, {"A", "B", "--", "u"}},
        {"no user presets", {{"A", "B"}, {}}, {}, {"A", "B"}},
        {"groups of their own", {{"A"}, {"B"}}, {"u", "v"}, {"A", "--", "B", "--", "u", "v"}},
        {"user presets only", {}, {"u"}, {"u"}},
    };
    for (const Case& c : cases) {
        Bar b;
        b.widget.setPresetFileNames(c.builtIn, c.user);
        EXPECT_EQ(b.entries(), c.entries) << c.name;
        // QComboBox selects the first entry added to an empty list by itself; the bar has to undo
        // this, as no preset has been applied.
        EXPECT_EQ(b.combo()->currentIndex(), -1) << c.name;
    }
}

TEST(ToolPresetWidget, NotificationsAddRemoveAndReapply)
{
    Bar b;
    b.widget.setPresetFileNames({{"A"}}, {});
    b.widget.onPresetAdded("x");
    b.widget.onPresetAdded("y");
    b.widget.onPresetAdded("x"); // already listed
    // The first user preset brings the separator with it, the second does not. That puts x at
    // index 2, after A and the separator.
    EXPECT_EQ(b.entries(), QStringList({"A", "--", "x", "y"}));
    EXPECT_EQ(b.widget.getToolPresetType(2), UserDefinedToolPreset);

    b.start(); // a manager from here on
    b.addUserFile("x", 17);
    // Selects x without applying it, since activated is not sent.
    b.combo()->setCurrentIndex(b.indexOf("x"));
    // The file holds 17. Setting the panel to 0 makes a later reading of the file visible.
    b.panel.values->params[0].iSplitColorWarm = 0;
    b.widget.onPresetUpdated("y"); // not the selected one: nothing
    EXPECT_EQ(b.panel.changedCalls, 0);
    b.widget.onPresetUpdated("x");
    EXPECT_EQ(b.panel.changedCalls, 1);
    EXPECT_EQ(b.panel.values->params[0].iSplitColorWarm, 17);
    EXPECT_EQ(b.combo()->currentIndex(), b.indexOf("x")); // the panel's change notice is ignored while applying

    b.widget.onPresetRemoved("x");
    // Removing the selected entry must leave nothing selected, or the bar would show a neighbour
    // that was never applied.
    EXPECT_EQ(b.combo()->currentIndex(), -1);
    EXPECT_EQ(b.indexOf("x"), -1);
    // A name that is not in the list is accepted and needs no check by the caller.
    b.widget.onPresetRemoved("not listed");
}

TEST(ToolPresetWidget, MenuActionsFollowTheSelection)
{
    Bar b;
    b.addUserFile("Mine", 3);
    b.start();
    auto enabled = [&]() {
        QStringList out;
        for (QAction* a : b.menuActions())
            out.append(QStringLiteral("%1=%2").arg(a->text()).arg(a->isEnabled() ? 1 : 0));
        return out;
    };
    // With nothing selected there is nothing to delete, but the values can be saved. Once a preset
    // is selected, saving is off, and deleting is on only for a user preset.
    EXPECT_EQ(enabled(), QStringList({"Save preset...=1", "Delete preset=0", "Export preset...=1", "Import preset...=1"}));
    b.pick("Deep Blues");
    EXPECT_EQ(enabled(), QStringList({"Save preset...=0", "Delete preset=0", "Export preset...=1", "Import preset...=1"}));
    b.pick("Mine");
    EXPECT_EQ(enabled(), QStringList({"Save preset...=0", "Delete preset=1", "Export preset...=1", "Import preset...=1"}));
    EXPECT_EQ(b.menuActions().size(), 4); // refilled, not added to
}

TEST(ToolPresetWidget, PickingAppliesAndRecordsThePreset)
{
    Bar b;
    b.start();
    auto image = QSharedPointer<FakeImage>::create();
    b.widget.setCurrentImage(image);
    b.pick("Deep Blues");
    EXPECT_EQ(b.panel.values->params[0].selectiveColor[5].S, 35);
    // One pick must cause exactly one change notice, however many values the preset sets.
    EXPECT_EQ(b.panel.changedCalls, 1);
    // The image files the choice under the tool's name, the second argument of the manager's
    // constructor.
    EXPECT_EQ(image->names.value("SelectiveColor"), "Deep Blues");
    EXPECT_EQ(b.combo()->currentText(), "Deep Blues");

    // A hand edit clears the choice, in the bar and in the image.
    b.panel.changed(true);
    EXPECT_EQ(b.combo()->currentIndex(), -1);
    EXPECT_FALSE(image->names.contains("SelectiveColor"));
}

TEST(ToolPresetWidget, ShowsTheImagesPresetWhileItsValuesStillMatch)
{
    Bar b;
    b.start();
    auto image = QSharedPointer<FakeImage>::create();
    image->names.insert("SelectiveColor", "Deep Blues");
    // The preset is read into the panel and copied from there into the image, so the remembered
    // name and the image's values agree before the image is attached.
    b.panel.readParams(b.manager.getPreset(b.manager.getPresetPath("Deep Blues"))->paramsStack());
    ToolPreset::copyStack(image->current->paramsStack(), b.panel.values.get());
    b.widget.setCurrentImage(image);
    EXPECT_EQ(b.combo()->currentText(), "Deep Blues");

    // One differing value is enough to leave the name unselected, although the image still
    // remembers it.
    image->current->paramsStack()->params[0].selectiveColor[5].S = 0; // edited since
    b.widget.setCurrentImage(image);
    EXPECT_EQ(b.combo()->currentIndex(), -1);
    // A null image is a valid argument and also leaves nothing selected.
    b.widget.setCurrentImage(QSharedPointer<ToolPresetImage>());
    EXPECT_EQ(b.combo()->currentIndex(), -1);
}

TEST(ToolPresetWidget, SaveFlowWritesTheSanitisedNameAndSelectsIt)
{
    Bar b;
    b.addUserFile("Kept", 1);
    b.start();
    auto image = QSharedPointer<FakeImage>::create();
    b.widget.setCurrentImage(image);
    // The colon and the question mark are dropped and the space is kept, which gives "My preset"
    // for the file, the entry and the image's record.
    b.dialogs->nameToType = "My: preset?";
    b.panel.values->params[0].iSplitColorWarm = 44;
    b.widget.savePreset();
    // The dialog receives the names that exist before the save, so the new one is not among them.
    EXPECT_EQ(b.dialogs->lastUser, QStringList({"Kept"}));
    EXPECT_EQ(b.dialogs->lastBuiltIn.first().size(), 5);
    EXPECT_TRUE(QFile::exists(b.manager.userDefinedPresetPath("My preset")));
    EXPECT_EQ(b.combo()->currentText(), "My preset");
    EXPECT_EQ(b.widget.getToolPresetType(b.combo()->currentIndex()), UserDefinedToolPreset);
    EXPECT_EQ(image->names.value("SelectiveColor"), "My preset");
    // The watcher's announcement of the new file adds no second entry.
    spin(300);
    EXPECT_EQ(b.entries().count("My preset"), 1);

    // nameToType is still set, so this shows that a refused dialog adds nothing even when a name
    // comes back with it.
    b.dialogs->acceptName = false;
    const QStringList before = b.entries();
    b.widget.savePreset();
    EXPECT_EQ(b.entries(), before);
}

TEST(ToolPresetWidget, DeleteFlowRemovesTheEntryAndTheFile)
{
    Bar b;
    b.addUserFile("Gone", 1);
    b.start();
    b.widget.deletePreset(); // nothing selected: nothing happens
    // An assertion rather than an expectation, because the rest of the test needs this file.
    ASSERT_TRUE(QFile::exists(b.manager.userDefinedPresetPath("Gone")));
    b.pick("Gone");
    b.widget.deletePreset();
    EXPECT_EQ(b.indexOf("Gone"), -1);
    EXPECT_EQ(b.combo()->currentIndex(), -1);
    EXPECT_FALSE(QFile::exists(b.manager.userDefinedPresetPath("Gone")));
}

TEST(ToolPresetWidget, ExportFlowAddsTheExtensionAndRemembersTheFolder)
{
    Bar b;
    b.start();
    QTemporaryDir out;
    b.dialogs->savePath = out.filePath("out");
    b.widget.exportPreset();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // With no path remembered the dialog starts on the desktop, and with nothing selected it
    // offers "Preset" as the name. The check relies on the setting being absent when the test
    // starts.
    EXPECT_EQ(b.dialogs->lastSuggestion, desktop + "/Preset");
    EXPECT_EQ(b.dialogs->lastFilter, "*.selectivecolor");
    EXPECT_EQ(b.dialogs->lastTitle, QString::fromUtf8("Export to file\u2026"));
    EXPECT_TRUE(QFile::exists(out.filePath("out.selectivecolor")));
    // The setting holds the path of the exported file itself, not of its folder. canonicalFilePath
    // resolves links and is empty for a missing file, so it can be taken only after the export.
    EXPECT_EQ(QSettings().value("SelectiveColorPresetSavePath").toString(),
        QFileInfo(out.filePath("out.selectivecolor")).canonicalFilePath());

    b.pick("Teal & Orange");
    b.dialogs->savePath = out.filePath("second.selectivecolor");
    b.widget.exportPreset();
    // The folder now comes from the remembered file and the name from the selected preset.
    EXPECT_EQ(b.dialogs->lastSuggestion, QFileInfo(out.path()).canonicalFilePath() + "/Teal & Orange");
    EXPECT_TRUE(QFile::exists(out.filePath("second.selectivecolor")));
    EXPECT_FALSE(QFile::exists(out.filePath("second.selectivecolor.selectivecolor")));

    b.dialogs->savePath = QString(); // cancelled
    b.widget.exportPreset();
    // The cancelled export leaves the two files written before.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 2);
}

TEST(ToolPresetWidget, ImportFlowSavesUnderAFreeName)
{
    Bar b;
    b.addUserFile("My Look", 1);
    b.start();
    QTemporaryDir in;
    b.panel.values->params[0].iSplitColorCold = 61;
    ASSERT_TRUE(b.manager.writePreset(in.filePath("My Look.alt.selectivecolor")));
    // The exported file holds 61, so finding 61 again after the import shows that the preset was
    // applied.
    b.panel.values->params[0].iSplitColorCold = 0;

    // Only the part before the first dot counts as the preset's name. That is "My Look", which the
    // user file already has, so the import goes to "My Look_2".
    b.dialogs->openPath = in.filePath("My Look.alt.selectivecolor");
    b.widget.importPreset();
    EXPECT_EQ(b.dialogs->lastFilter, "*.selectivecolor *.xml");
    EXPECT_EQ(b.dialogs->lastTitle, "Import preset");
    EXPECT_EQ(b.panel.values->params[0].iSplitColorCold, 61); // applied
    ASSERT_EQ(b.dialogs->informed.size(), 1);
    EXPECT_EQ(b.dialogs->informed.first(),
        "Info: A built-in preset with the name 'My Look' already exists. It will be saved as My Look_2.");
    EXPECT_TRUE(QFile::exists(b.manager.userDefinedPresetPath("My Look_2")));
    // The imported preset is appended to the user group, which ends the list, and becomes the
    // selected entry.
    EXPECT_EQ(b.combo()->currentIndex(), b.combo()->count() - 1);
    EXPECT_EQ(b.combo()->itemData(b.combo()->currentIndex(), Qt::UserRole + 1).toString(), "My Look_2");

    // Importing the same file again finds "My Look_2" taken as well and moves on to "My Look_3".
    b.widget.importPreset();
    EXPECT_EQ(b.dialogs->informed.size(), 2);
    EXPECT_TRUE(b.dialogs->informed.last().endsWith("It will be saved as My Look_3."));
    // The dialog starts from the file chosen by the previous import.
    EXPECT_EQ(b.dialogs->lastStart, QFileInfo(in.filePath("My Look.alt.selectivecolor")).canonicalFilePath());

    // Entry and file carry the same, sanitised name.
    writeFile(in.filePath("Odd: name.selectivecolor"), "<SelectiveColorPreset/>");
    b.dialogs->openPath = in.filePath("Odd: name.selectivecolor");
    b.widget.importPreset();
    EXPECT_TRUE(QFile::exists(b.manager.userDefinedPresetPath("Odd name")));
    EXPECT_EQ(b.combo()->itemData(b.combo()->currentIndex(), Qt::UserRole + 1).toString(), "Odd name");

    b.dialogs->openPath = QString();
    const int count = b.combo()->count();
    b.widget.importPreset();
    EXPECT_EQ(b.combo()->count(), count);
}

TEST(ToolPresetWidget, GeneratesFreeNames)
{
    QString name = "A";
    ToolPresetWidget::generateNewPresetName({"A", "A_2", "A_3"}, name);
    // A_2 and A_3 are taken, so A_4 is the first free name.
    EXPECT_EQ(name, "A_4");
    name = "B";
    ToolPresetWidget::generateNewPresetName({}, name);
    // The bare name is not tried, so B becomes B_2 even with no names taken. Callers should ask
    // only when the name is already in use.
    EXPECT_EQ(name, "B_2");
}

// How far the text in the combo box's label area reaches: from the first to the last column
// holding a pixel well darker than the background; 0 when there is none.
int inkExtent(const QImage& image, const QRect& area)
{
    // The background is sampled near the right edge at mid height, so the text must end before
    // that point. The area is used directly as image pixels, which fits a grab at a device pixel
    // ratio of 1.
    const QRgb background = image.pixel(area.right() - 2, area.center().y());
    int first = -1, last = -1;
    for (int x = area.left(); x < area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            // The threshold of 80 grey levels skips faint smoothing at the edges of letters. One
            // dark pixel is enough to count the column.
            if (qAbs(qGray(image.pixel(x, y)) - qGray(background)) > 80) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    // Both ends count: first 10 and last 12 make 3 columns.
    return first < 0 ? 0 : last - first + 1;
}

TEST(ToolPresetWidget, RendersTheSelectedPresetsName)
{
    Bar b;
    b.start();
    b.widget.resize(320, 30);
    b.widget.show();
    // Cuts off the frame on all sides and 30 pixels on the right for the arrow, which would
    // otherwise count as text.
    const QRect label = b.combo()->geometry().adjusted(4, 4, -30, -4);
    const QImage none = b.widget.grab().toImage();
    b.pick("Deep Blues");
    const QImage shortName = b.widget.grab().toImage();
    b.pick("Clear White Background");
    const QImage longName = b.widget.grab().toImage();

    EXPECT_EQ(inkExtent(none, label), 0);
    // The drawn text is as wide as the font says the selected name is.
    const QFontMetrics metrics(b.combo()->font());
    for (const auto& drawn : {qMakePair(shortName, QStringLiteral("Deep Blues")),
             qMakePair(longName, QStringLiteral("Clear White Background"))}) {
        const int width = metrics.horizontalAdvance(drawn.second);
        // The 4 pixels allow for the blank space beside the outer letters, which the font's
        // advance width includes.
        EXPECT_NEAR(inkExtent(drawn.first, label), width, 4) << drawn.second.toStdString();
    }
}

} // namespace
