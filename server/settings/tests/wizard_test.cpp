// The create-channel wizard and the duplicate-channel dialog as a user drives them: steps, errors
// in the red top bar, both kinds end to end against a local cloud service into a real channels
// file, and the copy's folders.

#include "channels/ChannelFile.h"
#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"
#include "presets/CropPresetManager.h"
#include "presets/PresetManager.h"
#include "settings/AiUpscaleWidget.h"
#include "settings/ChannelAutoSetupDialog.h"
#include "settings/CloudApiKeyWidget.h"
#include "settings/CreateChannelWizardDialog.h"
#include "settings/DuplicateChannelDialog.h"
#include "settings/FolderPathEditors.h"
#include "settings/OutputEditors.h"
#include "settings/ToolsCloudWidget.h"
#include "settings/WizardPages.h"
#include "support/ChannelRoundTrip.h"
#include "support/LocalCloudService.h"
#include "support/SettingsTestSupport.h"
#include "widgets/FileChooser.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace settingstest;
using Answer = HttpsTestServer::Answer;

namespace {

// The colour redBar() searches for. It has to match what the dialog paints on its top bar while an
// error stands, so a restyled bar needs a new value here.
const QColor kRedBar(0xA8, 0x4B, 0x46);

// Shows a wizard of the given type over managers of its own and finds its widgets by object name.
// The helpers use what findChild returns at once, without a null check, so an object name changed
// in the dialog has to change here too.
struct Wizard {
    explicit Wizard(Channel::Type type) : dialog(type, &channels, &presets, &crops) { dialog.show(); }
    QLabel* title() { return dialog.findChild<QLabel*>(QStringLiteral("titleLabel")); }
    QLabel* subtitle() { return dialog.findChild<QLabel*>(QStringLiteral("subtitleLabel")); }
    QStackedWidget* stack() { return dialog.findChild<QStackedWidget*>(QStringLiteral("stackedWidget")); }
    QPushButton* button(const char* name) { return dialog.findChild<QPushButton*>(QLatin1String(name)); }
    // A real mouse click rather than a direct call, so the button's wiring is tested as well.
    // Where it leads depends on the page: the stack moves on when the page passes, or stays put
    // and the title becomes the error text.
    void next() { QTest::mouseClick(button("createChannelNextButton"), Qt::LeftButton); }
    void back() { QTest::mouseClick(button("createChannelBackButton"), Qt::LeftButton); }
    void skip() { QTest::mouseClick(button("createChannelSkipButton"), Qt::LeftButton); }
    // Pages go by their place in the stack, counted from 0, whether shown or not: page(3) is the
    // one titled "Step 4/6". Tests rely on this to change a page they have not opened.
    QWidget* page(int i) { return stack()->widget(i); }
    // The keys are sent to the field on the first page, whichever page is current, and add to the
    // text already there. A test that wants a different name has to clear the field first.
    void typeName(const QString& name)
    {
        QTest::keyClicks(page(0)->findChild<QLineEdit*>(QStringLiteral("channelNameLineEdit")), name);
    }
    // The folder pickers give their inner line edits the same object name, so the search goes
    // through the picker first; asking the page directly would return just one of them.
    QLineEdit* folder(const char* picker)
    {
        return page(1)->findChild<QWidget*>(QLatin1String(picker))->findChild<QLineEdit*>(
            QStringLiteral("folderPathLineEdit"));
    }
    // Renders the whole dialog but searches only the top bar's rectangle, so red elsewhere does
    // not count. The bar's corner is mapped into dialog coordinates because the image starts at
    // the dialog's corner.
    bool redBar()
    {
        QFrame* bar = dialog.findChild<QFrame*>(QStringLiteral("createChannelWizardDialogTopBarFrame"));
        const QImage image = grab(&dialog);
        return containsColor(image, QRect(bar->mapTo(&dialog, QPoint(0, 0)), bar->size()), kRedBar, 2);
    }

    // The order of these fields matters. The dialog is given pointers to the three managers, so it
    // is declared last: it is built after them and destroyed before them.
    ChannelManager channels;
    PresetManager presets;
    CropPresetManager crops;
    CreateChannelWizardDialog dialog;
};

// Both channel types must open alike: no Back or Skip on the first step, and no error before the
// user has tried to go on.
TEST(WizardTest, OpensOnTheFirstStepOfSix)
{
    for (Channel::Type type : {Channel::Type::Watch, Channel::Type::Mark}) {
        Wizard w(type);
        EXPECT_EQ(w.dialog.windowTitle(), "Creating new channel");
        EXPECT_EQ(w.title()->text(), "Creating new channel");
        EXPECT_EQ(w.subtitle()->text(), "Step 1/6: General settings");
        EXPECT_FALSE(w.button("createChannelBackButton")->isVisible());
        EXPECT_FALSE(w.button("createChannelSkipButton")->isVisible());
        EXPECT_EQ(w.button("createChannelNextButton")->text(), "Next");
        EXPECT_FALSE(w.dialog.hasError());
        EXPECT_EQ(w.dialog.size(), QSize(726, 710));
        // Steps are counted from 0, so the six of them are 0 to 5, and 6 and -1 lie just outside
        // and give an empty text. Step 3 gives the bare name, without the "Step 4/6: " that the
        // label puts before it.
        EXPECT_EQ(w.dialog.getSubtitle(6), "");
        EXPECT_EQ(w.dialog.getSubtitle(-1), "");
        EXPECT_EQ(w.dialog.getSubtitle(3), "Tools (Cloud)");
    }
}

// Follows one error through its life: Next raises it and holds the page, an edit that makes the
// page valid removes it without another click, and Back drops it even though the page would still
// fail.
TEST(WizardTest, AnErrorTurnsTheBarRedUntilThePagePasses)
{
    Wizard w(Channel::Type::Mark);
    // The name is still empty here, so this click must be refused.
    w.next();
    EXPECT_EQ(w.stack()->currentIndex(), 0);
    EXPECT_EQ(w.title()->text(), "Please give the channel a name.");
    EXPECT_TRUE(w.dialog.hasError());
    EXPECT_TRUE(w.redBar());
    w.typeName("   ");   // blanks alone are no name
    w.next();
    EXPECT_EQ(w.stack()->currentIndex(), 0);
    EXPECT_EQ(w.title()->text(), "Please give the channel a name.");
    // Typing adds to the field, so without this the name would begin with the three blanks from
    // above.
    w.page(0)->findChild<QLineEdit*>(QStringLiteral("channelNameLineEdit"))->clear();
    w.typeName("Target one");
    EXPECT_EQ(w.title()->text(), "Creating new channel");
    EXPECT_FALSE(w.dialog.hasError());
    EXPECT_FALSE(w.redBar());

    w.next();
    EXPECT_EQ(w.stack()->currentIndex(), 1);
    EXPECT_EQ(w.subtitle()->text(), "Step 2/6: Folder paths");
    EXPECT_TRUE(w.button("createChannelSkipButton")->isVisible());
    // An empty originals folder together with originals switched on is what makes this page fail;
    // the next Next has to raise the error.
    w.folder("originalsFolderPathWidget")->clear();
    w.page(1)->findChild<FolderPathsOriginalsWidget*>()->setOriginalsEnabled(true);
    w.next();
    EXPECT_TRUE(w.dialog.hasError());
    w.back();   // Back clears the error without validating
    EXPECT_FALSE(w.dialog.hasError());
    EXPECT_EQ(w.stack()->currentIndex(), 0);
}

// The cloud step's editors scroll over the wizard's own dark ground, as the drawer's do: a light
// area behind their light text would leave it unreadable.
TEST(WizardTest, TheCloudStepScrollsOverTheWizardsDarkGround)
{
    Wizard w(Channel::Type::Watch);
    // Going straight to the page through the stack skips the checks that Next would run on the
    // pages before it. The subtitle follows the stack's index, which the assertion below confirms
    // before anything is measured.
    w.stack()->setCurrentIndex(3);
    ASSERT_EQ(w.subtitle()->text(), "Step 4/6: Tools (Cloud)");
    auto* area = w.page(3)->findChild<QScrollArea*>(QStringLiteral("leftScrollArea"));
    ASSERT_NE(area, nullptr);
    const QImage image = grab(&w.dialog);
    // The viewport is the area inside the scroll bars and frame. Its rectangle is moved into
    // dialog coordinates to index the grabbed image.
    const QRect viewport(area->viewport()->mapTo(&w.dialog, QPoint(0, 0)), area->viewport()->size());
    // Counts pixels whose lightness, on a scale of 0 to 255, is above 180. The limit is a tenth of
    // the area: a viewport of 400 by 300 has 120000 pixels, so 12000 light ones already fail.
    int light = 0;
    for (int y = viewport.top(); y <= viewport.bottom(); ++y)
        for (int x = viewport.left(); x <= viewport.right(); ++x)
            light += image.pixelColor(x, y).lightness() > 180 ? 1 : 0;
    // Text, switches and fields take some light pixels; a light ground would take most.
    EXPECT_LT(light, viewport.width() * viewport.height() / 10) << light << " light pixels";
}

// Creating the channel checks the pages again, not just the one on show, so a page made invalid
// after it was passed sends the user back to it.
TEST(WizardTest, TheLastStepCreatesAndSkipChecksEveryPage)
{
    Wizard w(Channel::Type::Mark);
    w.typeName("Target two");
    // Five clicks lead from index 0 to index 5. With nothing but a name given, a target channel's
    // pages pass as they are built.
    for (int i = 0; i < 5; ++i)
        w.next();
    EXPECT_EQ(w.stack()->currentIndex(), 5);
    EXPECT_EQ(w.subtitle()->text(), "Step 6/6: Output settings");
    EXPECT_EQ(w.button("createChannelNextButton")->text(), "Create channel");
    EXPECT_FALSE(w.button("createChannelSkipButton")->isVisible());

    // A cross-link jump to the cloud page leaves it unvalidated: turn a cloud tool on there.
    QWidget* cloudPage = w.page(3);
    // The wizard stays on the last page while this changes page 3. Background removal without an
    // API key is what makes that page invalid.
    cloudPage->findChild<ToolsCloudWidget*>()->setEnabled(true);
    cloudPage->findChild<QRadioButton*>(QStringLiteral("backgroundRemovalButton"))->setChecked(true);
    w.next();
    // A dialog that was never finished also reports Rejected, so the visibility check below is
    // what shows that it is still open.
    EXPECT_EQ(w.dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(w.dialog.isVisible());
    EXPECT_EQ(w.stack()->currentIndex(), 3);
    EXPECT_EQ(w.title()->text(), "Please add an API key.");

    cloudPage->findChild<QRadioButton*>(QStringLiteral("backgroundRemovalButton"))->setChecked(false);
    EXPECT_FALSE(w.dialog.hasError());   // re-validated on the change
    // One Skip from step 4 finishes the wizard without showing steps 5 and 6, now that no page has
    // an error.
    w.skip();
    EXPECT_EQ(w.dialog.result(), QDialog::Accepted);
    // getChannel() builds a new channel at each call and the caller owns it, hence the
    // unique_ptrs. The two must be different objects with the same settings.
    std::unique_ptr<Channel> a(w.dialog.getChannel());
    std::unique_ptr<Channel> b(w.dialog.getChannel());
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(flatten(*a), flatten(*b));
    EXPECT_EQ(a->type(), Channel::Type::Mark);
}

// Covers two ties between pages: a request on the cloud page opens the output page, and background
// removal there locks the output format here.
TEST(WizardTest, CrossLinksShowTheOtherPageAndTransparentOutputFixesTheFormat)
{
    Wizard w(Channel::Type::Watch);
    auto* upscale = w.page(3)->findChild<AiUpscaleWidget*>();
    // Emitting the widget's signal stands in for the user following its link, so this tests the
    // wizard's answer to the signal and not the link itself.
    emit upscale->turnOffDownsizeRequested();
    EXPECT_EQ(w.stack()->currentIndex(), 5);
    EXPECT_EQ(w.subtitle()->text(), "Step 6/6: Output settings");
    auto* format = w.page(5)->findChild<QComboBox*>(QStringLiteral("outputFormatComboBox"));
    auto* cloud = w.page(3)->findChild<ToolsCloudWidget*>();
    // Neither page is current while the tools change, so the format box must follow the setting
    // itself and not a visit to the page. It must also be freed again once the removal is off.
    cloud->setEnabled(true);
    cloud->findChild<QRadioButton*>(QStringLiteral("backgroundRemovalButton"))->setChecked(true);
    EXPECT_FALSE(format->isEnabled());
    cloud->findChild<QRadioButton*>(QStringLiteral("backgroundRemovalButton"))->setChecked(false);
    EXPECT_TRUE(format->isEnabled());
}

TEST(WizardTest, TheNameReachesTheHotFolderAutoSetupOnly)
{
    QTemporaryDir base;
    // The auto set-up reads its starting folder from the application-wide settings. The value is
    // removed at the end of the test so that later tests do not start from a temporary folder that
    // is gone.
    QSettings().setValue(QLatin1String(ChannelAutoSetupDialog::DefaultPathKey), base.path());
    for (Channel::Type type : {Channel::Type::Watch, Channel::Type::Mark}) {
        Wizard w(type);
        w.typeName("Named");
        if (type == Channel::Type::Mark) {
            // A target wizard's folder page has no auto set-up, so there is nothing for the name
            // to reach.
            EXPECT_EQ(w.page(1)->findChild<FolderPathsAutoSetupWidget*>(), nullptr);
            continue;
        }
        w.next();
        QString proposed;
        // The answer has to be armed before the click, because the click opens a modal dialog and
        // does not return until that is closed. The lambda stores the proposed folder and rejects
        // the dialog, so nothing is set up.
        auto answered = answerModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<ChannelAutoSetupDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            proposed = dialog->selectedDirectory();
            dialog->reject();
        });
        QTest::mouseClick(w.page(1)->findChild<QPushButton*>(QStringLiteral("autoSetupButton")), Qt::LeftButton);
        // Without this check, a dialog that never opened would show up merely as an empty
        // proposal.
        EXPECT_TRUE(*answered);
        EXPECT_TRUE(proposed.endsWith("Named")) << proposed.toStdString();
    }
    QSettings().remove(QLatin1String(ChannelAutoSetupDialog::DefaultPathKey));
}

// ---- End to end ---------------------------------------------------------------------------------

class WizardEndToEnd : public LocalCloudService
{
protected:
    void SetUp() override
    {
        // The base class goes first: the lines below need the server it prepares.
        LocalCloudService::SetUp();
        server->script("/v2/presets", {Answer::json("[]")});
        // An upload takes two requests. This answer names the file key and the address for the
        // bytes, which points back at the same local server; the next script then accepts the
        // bytes there.
        server->script("/v2/upload", {Answer::json(QStringLiteral(R"({"upload_url":"%1","fileKey":"bg-key"})")
                                                       .arg(server->url("/storage/put"))
                                                       .toUtf8())});
        server->script("/storage/put", {Answer::bytes("")});
        // The picture is saved under a name other than its source's, so the stored
        // "background.jpg" can only come from the path the user chose.
        background = dir.filePath("background.jpg");
        QFile file(background);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(cloudtest::photoBytes("coffee.jpg"));
        // Answers the file chooser in place of a user. The lambda holds this fixture's pointer, so
        // TearDown must take it out again before the fixture is gone.
        FileChooser::setAnswerer([this](const FileChooser::Request&) { return background; });
        QSettings().setValue(QLatin1String(ChannelAutoSetupDialog::DefaultPathKey), dir.filePath("base"));
        QDir().mkpath(dir.filePath("base"));
    }
    void TearDown() override
    {
        FileChooser::setAnswerer({});
        LocalCloudService::TearDown();
        QSettings().remove(QLatin1String(ChannelAutoSetupDialog::DefaultPathKey));
    }

    // Runs the wizard from start to Create channel; returns the channel read back from the file.
    Settings run(Channel::Type type, QString* createdFolder)
    {
        // Captures from before the wizard exists until the channel is read back, so the check at
        // the end covers the key's whole way through typing, upload and saving.
        cloudtest::LogCapture log;
        Wizard w(type);
        // The type's number makes the name: a hot folder gives "Studio 0" and a target "Studio 1",
        // which the tests below expect.
        w.typeName("Studio " + QString::number(int(type)));
        w.next();
        // Only a hot-folder channel goes through the auto set-up. For a target the folder page is
        // left as built, and createdFolder is not written.
        if (type == Channel::Type::Watch) {
            auto answered = answerModal([](QWidget* modal) {
                QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("channelAutoSetupNextButton")),
                                  Qt::LeftButton);
            });
            QTest::mouseClick(w.page(1)->findChild<QPushButton*>(QStringLiteral("autoSetupButton")), Qt::LeftButton);
            EXPECT_TRUE(*answered);
            *createdFolder = w.folder("inputFolderPathWidget")->text();
        }
        w.next();
        w.next();   // local tools as built
        EXPECT_EQ(w.stack()->currentIndex(), 3);
        auto* key = w.page(3)->findChild<CloudApiKeyWidget*>();
        QTest::keyClicks(key->findChild<QLineEdit*>(), QStringLiteral("wizardkey7"));
        // The typed key is checked against the service in the background, so the test waits for
        // the verdict; going on at once would race with it.
        EXPECT_TRUE(waitUntil([&] {
            return key->apiValidationResult() == CloudApiKeyWidget::ApiValidationResult::Valid;
        }));
        auto* cloud = w.page(3)->findChild<ToolsCloudWidget*>();
        // Other tests enable the cloud tools by hand. Nothing here does, so they must be usable by
        // now through the wizard's own working.
        EXPECT_TRUE(cloud->isEnabled());
        QTest::mouseClick(cloud->findChild<QRadioButton*>(QStringLiteral("backgroundRemovalButton")), Qt::LeftButton);
        // The action is chosen by its position in the box, so reordering the entries changes what
        // this run covers.
        cloud->findChild<QComboBox*>(QStringLiteral("backgroundActionComboBox"))->setCurrentIndex(2);
        // The spy exists before the click, so the signal cannot be missed however soon the upload
        // ends.
        QSignalSpy uploaded(cloud, &ToolsCloudWidget::uploadFinished);
        QTest::mouseClick(cloud->findChild<QPushButton*>(QStringLiteral("uploadImageButton")), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return uploaded.count() == 1; }, 20000));
        // The first two clicks lead through steps 5 and 6.
        w.next();
        w.next();
        w.next();   // Create channel
        // On failure the title is printed, because that is where the wizard puts the reason.
        EXPECT_EQ(w.dialog.result(), QDialog::Accepted) << w.title()->text().toStdString();
        EXPECT_EQ(server->requestsTo("/v2/upload").value(0).header("x-api-key"), "wizardkey7");

        Channel* channel = w.dialog.getChannel();
        // The settings are taken before the channel is saved, so the comparison below sets what
        // the wizard made against what the file gives back.
        const Settings made = flatten(*channel);
        ChannelManager manager;
        manager.appendChannelQuietly(channel);
        const QString path = dir.filePath("channels.xml");
        EXPECT_TRUE(manager.saveAllChannelsToDisk(path));
        const ChannelFile file = ChannelFile::fromFile(path, nullptr);
        // A new manager already holds a helper channel, which CancelCreatesNothing counts. One
        // channel read back means that the helper was not saved.
        EXPECT_EQ(file.channels().size(), 1);
        // The settings are copied out first, since the next line deletes the channels that were
        // read. An empty file yields empty settings, and the comparison then fails without a
        // crash.
        const Settings stored = file.channels().isEmpty() ? Settings() : flatten(*file.channels().first());
        qDeleteAll(file.channels());
        // An empty result means that no setting was lost or altered on the way through the file.
        EXPECT_EQ(changed(made, stored), Settings());
        for (const QString& line : log.lines())
            EXPECT_FALSE(line.contains("wizardkey7")) << line.toStdString();
        return stored;
    }

    // Lives as long as the fixture, so the folders made during run() are still there for a test to
    // check afterwards.
    QTemporaryDir dir;
    QString background;
};

TEST_F(WizardEndToEnd, AHotFolderChannelIsCreatedWithItsFoldersKeyAndBackground)
{
    QString input;
    const Settings stored = run(Channel::Type::Watch, &input);
    EXPECT_EQ(stored.value("name"), "Studio 0");
    // The path shown on the folder page and the one stored must agree, and the folder must exist
    // by then.
    EXPECT_EQ(stored.value("inFolder"), input);
    EXPECT_TRUE(QFileInfo(input).isDir());
    EXPECT_TRUE(stored.value("outFolder").endsWith("/output"));
    EXPECT_EQ(stored.value("cloudApiKey"), "wizardkey7");
    EXPECT_EQ(stored.value("removeBackground"), "yes");
    EXPECT_EQ(stored.value("bgFileKey"), "bg-key");
    EXPECT_EQ(stored.value("bgFileName"), "background.jpg");
    // The channel carries the picture itself as base64, byte for byte as chosen, besides the key
    // the service gave for it.
    EXPECT_EQ(QByteArray::fromBase64(stored.value("bgFileBase64").toLatin1()), cloudtest::photoBytes("coffee.jpg"));
}

TEST_F(WizardEndToEnd, ATargetChannelIsCreatedWithTheProposedFolderNames)
{
    // run() fills this in for hot folders alone, so it stays empty here.
    QString unused;
    const Settings stored = run(Channel::Type::Mark, &unused);
    EXPECT_EQ(stored.value("name"), "Studio 1");
    EXPECT_EQ(stored.value("outputMode"), "inPlace");
    EXPECT_EQ(stored.value("originalFolder"), "originals");
    EXPECT_EQ(stored.value("bgFileKey"), "bg-key");
}

// ---- Duplicate dialog ----------------------------------------------------------------------------

class DuplicateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        source = new WatchChannel;
        source->setName(QStringLiteral("Source"));
        source->setWatchedDirectory(dir.filePath("in"));
        source->setOutputDirectory(dir.filePath("out"));
        source->setRejectedDirectory(dir.filePath("rej"));
        // The subfolder is there for the test that offers a folder inside the source's input as
        // the copy's input.
        QDir().mkpath(dir.filePath("in/sub"));
        // The source must be in the manager: the dialog finds out from the manager's channels that
        // an input folder is taken.
        channels.appendChannelQuietly(source);
    }
    QLineEdit* folder(QDialog& d, const char* picker)
    {
        return d.findChild<QWidget*>(QLatin1String(picker))->findChild<QLineEdit*>(QStringLiteral("folderPathLineEdit"));
    }
    void ok(QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("duplicateChannelOkButton")), Qt::LeftButton); }
    QString title(QDialog& d) { return d.findChild<QLabel*>(QStringLiteral("titleLabel"))->text(); }

    QTemporaryDir dir;
    ChannelManager channels;
    // Points at the channel added to the manager in SetUp; the tests go on using it and do not
    // delete it.
    WatchChannel* source;
};

TEST_F(DuplicateTest, AsksForNewFoldersAndRefusesTheSourcesInput)
{
    DuplicateChannelDialog d(source, QStringLiteral("Duplicate of Source"), &channels);
    d.show();
    EXPECT_EQ(title(d), "Duplicate channel");
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("subtitleLabel"))->text(),
              "The duplicate cannot use the same folders, please add new folders for the duplicate channel.");
    EXPECT_FALSE(d.hasError());
    for (const char* picker : {"inputFolderPathWidget", "outputFolderPathWidget", "rejectedFolderPathWidget"})
        EXPECT_EQ(folder(d, picker)->text(), "") << picker;

    ok(d);   // nothing given: the empty input folder is refused too
    EXPECT_EQ(title(d), "Please specify the paths of folders.");
    EXPECT_TRUE(d.hasError());
    // After the first failed OK, edits are checked as they are made, without another click. With
    // input and rejected given, the message narrows to the folder still missing.
    folder(d, "inputFolderPathWidget")->setText(dir.filePath("in2"));
    folder(d, "rejectedFolderPathWidget")->setText(dir.filePath("rej2"));
    EXPECT_EQ(title(d), "Please specify the output folder path.");
    folder(d, "outputFolderPathWidget")->setText(dir.filePath("out2"));
    EXPECT_EQ(title(d), "Duplicate channel");   // re-validated as soon as the page passes
    EXPECT_FALSE(d.hasError());

    // The source's own input is refused, and so is a folder inside it: with "in" watched, "in/sub"
    // is taken too.
    for (const QString& taken : {dir.filePath("in"), dir.filePath("in/sub")}) {
        folder(d, "inputFolderPathWidget")->setText(taken);
        ok(d);
        EXPECT_EQ(title(d), "A channel with this input folder already exists.");
    }
    // The test never makes this folder on disk; the path is accepted all the same.
    folder(d, "inputFolderPathWidget")->setText(dir.filePath("in2"));
    ok(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The dialog makes no channel itself. The caller duplicates the source, and fillChannel() then
    // writes the chosen folders over the copied ones, leaving the source as it was.
    std::unique_ptr<Channel> copy(source->duplicate());
    d.fillChannel(copy.get());
    auto* watch = qobject_cast<WatchChannel*>(copy.get());
    EXPECT_EQ(watch->watchedDirectory(), dir.filePath("in2"));
    EXPECT_EQ(watch->outputDirectory(), dir.filePath("out2"));
    EXPECT_EQ(source->watchedDirectory(), dir.filePath("in"));
}

TEST_F(DuplicateTest, OffersASubfolderForEachKindOfGlareImagesTheSourceKeeps)
{
    // The first two flags are what the source does, the last two which subfolder editors the
    // dialog must then show.
    struct Case {
        bool detected, removed;
        bool detectionShown, removalShown;
    };
    for (const Case& c : {Case{false, false, false, false}, Case{true, false, true, false},
                          Case{false, true, false, true}, Case{true, true, true, true}}) {
        // One flag switches on both the tool and the saving of its images; the directory is set in
        // each case, so it alone must not bring up an editor.
        source->setDetectGlassesGlare(c.detected);
        source->setSaveDetectedGlassesGlare(c.detected);
        source->setDetectedGlassesGlareDirectory(QStringLiteral("/srv/detected"));
        source->setRemoveGlassesGlare(c.removed);
        source->setSaveRemovedGlassesGlare(c.removed);
        source->setRemovedGlassesGlareDirectory(QStringLiteral("/srv/removed"));
        // A new dialog for each case, built after the source has its settings and shown because
        // isVisible() is false for children of an unshown window.
        DuplicateChannelDialog d(source, QStringLiteral("Copy"), &channels);
        d.show();
        bool detectionShown = false;
        bool removalShown = false;
        // Hidden editors are found too, so visibility decides. The conditional in brackets picks
        // which of the two variables is set to true.
        for (auto* editor : d.findChildren<GlassesGlareSubfolderWidget*>()) {
            if (!editor->isVisible())
                continue;
            (editor->mode() == GlassesGlareSubfolderWidget::Mode::Detection ? detectionShown : removalShown) = true;
        }
        EXPECT_EQ(detectionShown, c.detectionShown) << c.detected << c.removed;
        EXPECT_EQ(removalShown, c.removalShown) << c.detected << c.removed;
        // Only the last case, with both kinds on, goes on to fill in folders.
        if (!(c.detected && c.removed))
            continue;
        // Both offered; the copy writes neither into the source's folders.
        for (auto* editor : d.findChildren<GlassesGlareSubfolderWidget*>()) {
            if (editor->isVisible())
                editor->setFolderPath(editor->mode() == GlassesGlareSubfolderWidget::Mode::Detection
                                          ? QStringLiteral("/srv/copy-detected")
                                          : QStringLiteral("/srv/copy-removed"));
        }
        std::unique_ptr<Channel> copy(source->duplicate());
        d.fillChannel(copy.get());
        EXPECT_EQ(copy->detectedGlassesGlareDirectory(), "/srv/copy-detected");
        EXPECT_EQ(copy->removedGlassesGlareDirectory(), "/srv/copy-removed");
    }
}

TEST_F(DuplicateTest, CancelCreatesNothing)
{
    DuplicateChannelDialog d(source, QStringLiteral("Copy"), &channels);
    // Armed before exec(), which blocks until the dialog is closed.
    auto answered = answerModal([](QWidget* modal) {
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("duplicateChannelCancelButton")), Qt::LeftButton);
    });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
    EXPECT_TRUE(*answered);
    EXPECT_EQ(channels.channels().size(), 2);   // the helper channel and the source
}

}  // namespace
