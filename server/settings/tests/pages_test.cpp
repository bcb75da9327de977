// The tab pages of the settings drawer and the wizard pages: every stored setting survives a read
// into the pages and a fill of a copy; the cross-checks over two editors; and each page drawn at a
// fixed size, with the widgets it names visible and the style's colours where they belong.

#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"
#include "presets/CropPresetManager.h"
#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"
#include "settings/AiUpscaleWidget.h"
#include "settings/CloudApiKeyWidget.h"
#include "settings/CustomLineEdit.h"
#include "settings/FolderPathEditors.h"
#include "settings/FolderPathWidget.h"
#include "settings/GlassesGlareEditors.h"
#include "settings/SettingsTabPages.h"
#include "settings/ToolsCloudWidget.h"
#include "settings/WizardPages.h"
#include "support/ChannelRoundTrip.h"
#include "support/SettingsTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <cmath>
#include <functional>
#include <memory>

using namespace settingstest;

namespace {

// ---- Round trips -------------------------------------------------------------------------------

struct Managers {
    // Fills the lists with the names that fixture() stores in a channel: preset Portrait in group
    // Studio, and crop preset Headshot. Keep the names here and there in step, or the cases with
    // missingPreset false no longer use presets that exist.
    Managers()
    {
        auto* studio = new PresetGroup(QStringLiteral("Studio"));
        for (const char* name : {"Soft", "Portrait"}) {
            QSharedPointer<Preset> p = makePreset();
            p->setName(QLatin1String(name));
            studio->appendPreset(p);
        }
        presets.setPresetGroups({studio});
        // With deleteLater as the deleter, dropping the last reference leaves the deletion to the
        // event loop instead of doing it on the spot.
        QSharedPointer<CropPreset> head(new CropPreset, &QObject::deleteLater);
        head->names.insert(QStringLiteral("user"), QStringLiteral("Headshot"));
        crops.setPresets({head});
    }
    PresetManager presets;
    CropPresetManager crops;
    ChannelManager channels;
};

// The six tab pages of a channel's kind, in tab order.
std::vector<std::unique_ptr<EditorPage>> tabPages(Channel::Type type, Managers& m)
{
    // The second and fifth page depend on the channel type; the other four are the same classes
    // for both. The managers are attached here, so a caller can read a channel into the returned
    // pages at once.
    std::vector<std::unique_ptr<EditorPage>> pages;
    auto general = std::make_unique<GeneralTabWidget>();
    general->setChannelManager(&m.channels);
    pages.push_back(std::move(general));
    if (type == Channel::Type::Watch) {
        auto folders = std::make_unique<WatchChannelFolderPathsTabWidget>();
        folders->setChannelManager(&m.channels);
        pages.push_back(std::move(folders));
    } else {
        auto folders = std::make_unique<MarkChannelFolderPathsTabWidget>();
        folders->setChannelManager(&m.channels);
        pages.push_back(std::move(folders));
    }
    auto local = std::make_unique<LocalToolsTabWidget>();
    local->setPresetManager(&m.presets);
    local->setCropPresetManager(&m.crops);
    pages.push_back(std::move(local));
    pages.push_back(std::make_unique<CloudToolsTabWidget>());
    if (type == Channel::Type::Watch)
        pages.push_back(std::make_unique<WatchChannelInputSettingsTabWidget>());
    else
        pages.push_back(std::make_unique<MarkChannelInputSettingsTabWidget>());
    pages.push_back(std::make_unique<OutputSettingsTabWidget>());
    return pages;
}

// Each value picks one branch of the switch in fixture(), so a fixture has glare removal or one
// kind of background, not both.
enum class Cloud { None, Glare, Transparent, SolidColor, Image };

// Gives the fields recognisable values, so a page that loses or swaps one leaves a difference
// behind. The caller owns the returned channel.
Channel* fixture(Channel::Type type, Cloud cloud, bool missingPreset)
{
    // The cast gives both arms of the conditional a common type; pointers to two sibling classes
    // have none.
    Channel* c = type == Channel::Type::Watch ? static_cast<Channel*>(new WatchChannel) : new MarkChannel;
    c->setName(QStringLiteral("Fixture"));
    c->setDescription(QStringLiteral("All fields set"));
    c->setOutputDirectory(QStringLiteral("/srv/out"));
    c->setRejectedDirectory(QStringLiteral("/srv/rejected"));
    c->setOriginalFilesDirectory(QStringLiteral("/srv/originals"));
    c->setPreserveOriginal(true);
    c->setUsePreset(true);
    // These names match nothing in Managers, so the pages must hand back a preset that they can't
    // find in their lists.
    if (missingPreset)
        c->setPreset(QStringLiteral("Deleted group"), QStringLiteral("Deleted preset"));
    else
        c->setPreset(QStringLiteral("Studio"), QStringLiteral("Portrait"));
    c->setUseCropPreset(true);
    c->setCropPresetName(QStringLiteral("Headshot"));
    c->setJpegQuality(77);
    c->setAiUpscaleValue(150);
    c->setCloudApiKey(QStringLiteral("abc123"));
    // The cast gives null for a MarkChannel, which sends it to the else branch. The cast there is
    // used without a null check, which holds because only these two classes are made above.
    if (auto* watch = qobject_cast<WatchChannel*>(c)) {
        watch->setWatchedDirectory(QStringLiteral("/srv/in"));
        watch->setMonitoringMode(WatchChannel::MonitoringMode::TriggerFile);
        watch->setStartTriggerFileName(QStringLiteral("GO"));
    } else {
        auto* mark = qobject_cast<MarkChannel*>(c);
        mark->setOutputMode(MarkChannel::OutputMode::NewFile);
        mark->setCompletionFileName(QStringLiteral("done.txt"));
    }
    switch (cloud) {
    case Cloud::None:
        break;
    case Cloud::Glare:
        c->setRemoveGlassesGlare(true);
        c->setSaveRemovedGlassesGlare(true);
        c->setRemovedGlassesGlareDirectory(QStringLiteral("/srv/glare"));
        break;
    // Background removal on its own stands for a transparent result. The next two cases switch on
    // the same flag and add either a colour or the fields of an uploaded file.
    case Cloud::Transparent:
        c->setRemoveBackground(true);
        break;
    case Cloud::SolidColor:
        c->setRemoveBackground(true);
        c->setBgColor(QStringLiteral("#A0B1C2"));
        break;
    case Cloud::Image:
        c->setRemoveBackground(true);
        c->setBgFileKey(QStringLiteral("file-key"));
        c->setBgFileName(QStringLiteral("bg.png"));
        c->setBgFileBase64(QStringLiteral("aW1hZ2U="));
        // Given in UTC, so the value doesn't depend on the time zone of the machine that runs the
        // test.
        c->setBgFileUploadTimestamp(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        break;
    }
    return c;
}

// One round-trip case. The last three fields go to fixture(), and type also picks the page classes
// in tabPages().
struct Fixture {
    const char* name;
    Channel::Type type;
    Cloud cloud;
    bool missingPreset;
};
// GoogleTest finds this function by the argument's namespace and shows the name instead of the
// struct's bytes.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

class PageRoundTrip : public ::testing::TestWithParam<Fixture>
{
};

// Reads a channel into the pages, fills a duplicate from them and compares the two as flattened
// settings. A page that writes back something other than what it read shows up as a changed entry,
// so the expected difference is an empty Settings.
TEST_P(PageRoundTrip, ReadingEveryPageAndFillingACopyKeepsEverySetting)
{
    const Fixture& f = GetParam();
    Managers m;
    std::unique_ptr<Channel> channel(fixture(f.type, f.cloud, f.missingPreset));
    // Declared after m and so destroyed before it, which matters because the pages were handed
    // pointers to the managers in m.
    auto pages = tabPages(f.type, m);
    // All reads finish before the first fill, and all pages fill the same copy in tab order. A
    // page that overwrote another page's setting with a different value would therefore show in
    // the comparison too.
    for (auto& page : pages)
        page->readChannel(channel.get());
    std::unique_ptr<Channel> copy(channel->duplicate());
    // Renames the copy before the fill, so that its name isn't already the one the general page
    // has read.
    copy->setName(QStringLiteral("Other"));
    for (auto& page : pages)
        page->fillChannel(copy.get());
    EXPECT_EQ(changed(flatten(*channel), flatten(*copy)), Settings());
}

// Covers each Cloud value at least once. The missing preset is tried on both channel types, once
// without a cloud tool and once together with an uploaded image.
INSTANTIATE_TEST_SUITE_P(Fixtures, PageRoundTrip, ::testing::Values(
    Fixture{"hot folder", Channel::Type::Watch, Cloud::None, false},
    Fixture{"target", Channel::Type::Mark, Cloud::None, false},
    Fixture{"glare removal", Channel::Type::Watch, Cloud::Glare, false},
    Fixture{"transparent", Channel::Type::Mark, Cloud::Transparent, false},
    Fixture{"solid colour", Channel::Type::Watch, Cloud::SolidColor, false},
    Fixture{"uploaded image", Channel::Type::Mark, Cloud::Image, false},
    Fixture{"missing preset", Channel::Type::Watch, Cloud::None, true},
    Fixture{"missing preset target", Channel::Type::Mark, Cloud::Image, true}));

// ---- Folder containment -------------------------------------------------------------------------

QLineEdit* folderEdit(QWidget* page, const char* picker)
{
    // Searches in two steps because the line edit has the same object name inside each picker; a
    // direct search of the page could return the edit of another folder. The picker must exist on
    // the page, since the first result is used without a null check.
    return page->findChild<QWidget*>(QLatin1String(picker))->findChild<QLineEdit*>(QStringLiteral("folderPathLineEdit"));
}

// Reads the error flag as a Qt property, so no cast to the concrete input class is needed. It
// tells what the last validate() left on that folder.
bool marked(QWidget* page, const char* picker) { return folderEdit(page, picker)->property("hasError").toBool(); }

// Gives each test a fresh temporary tree in which in, in/sub and out really exist. Other paths are
// missing unless a test makes them, so the checks meet both existing and not yet created folders.
// QTemporaryDir removes the tree with the fixture.
class Containment : public ::testing::Test
{
protected:
    void SetUp() override
    {
        input = dir.filePath("in");
        QDir().mkpath(input);
        QDir().mkpath(dir.filePath("out"));
        QDir().mkpath(input + "/sub");
    }
    // Puts one complete set of folders into a page. It writes all four paths and the originals
    // switch on each call, so nothing typed for an earlier case is left over. The originals path
    // is set even when keep is false, which lets a case show that it is then ignored.
    void set(QWidget* page, const QString& in, const QString& out, const QString& rejected, bool keep,
             const QString& originals)
    {
        folderEdit(page, "inputFolderPathWidget")->setText(in);
        folderEdit(page, "outputFolderPathWidget")->setText(out);
        folderEdit(page, "rejectedFolderPathWidget")->setText(rejected);
        page->findChild<FolderPathsOriginalsWidget*>()->setOriginalsEnabled(keep);
        folderEdit(page, "originalsFolderPathWidget")->setText(originals);
    }
    QTemporaryDir dir;
    QString input;
};

// Runs one table against both the tab page and the wizard page. A page object goes through all the
// rows in turn, so validate() must also clear the marks that an earlier row left behind, not just
// set new ones.
TEST_F(Containment, FoldersInsideTheInputAreRefusedOnTheTabAndTheWizardPage)
{
    const QString out = dir.filePath("out");
    // The message is the whole expected text, empty for an accepted set. The three flags are the
    // error marks expected on the output, rejected and originals folders, in that order.
    struct Case {
        QString output, rejected;
        bool keep;
        QString originals;
        const char* message;
        bool outMark, rejMark, origMark;
    };
    // One folder inside the input is named by itself, while two at once, as with in/a and in/b,
    // give the combined sentence and two marks. An originals folder inside the input counts only
    // when originals are kept. The last row guards against a plain text comparison: the path
    // ending in input2 begins with the path ending in in, yet it lies beside that folder.
    const Case cases[] = {
        {input + "/sub", out + "/r", false, QString(), "The input folder shouldn't contain the output folder.", true,
         false, false},
        {input, out + "/r", false, QString(), "The input folder shouldn't contain the output folder.", true, false,
         false},
        // Not there yet: the server would create it inside the input and scan its own results.
        {input + "/results/new", out + "/r", false, QString(),
         "The input folder shouldn't contain the output folder.", true, false, false},
        {out, input + "/rej", false, QString(), "The input folder shouldn't contain the rejected folder.", false, true,
         false},
        {input + "/a", input + "/b", false, QString(),
         "The input folder shouldn't contain the output/rejected/originals folder.", true, true, false},
        {out, out + "/r", true, input + "/orig", "The input folder shouldn't contain the originals folder.", false,
         false, true},
        {out, out + "/r", false, input + "/orig", "", false, false, false},
        {dir.filePath("input2"), out + "/r", false, QString(), "", false, false, false},   // a sibling, not inside
    };
    // Stays empty for the whole test, so a refusal can come only from the folders typed into the
    // page itself.
    ChannelManager channels;
    for (int kind = 0; kind < 2; ++kind) {
        std::unique_ptr<EditorPage> page;
        if (kind == 0) {
            // The manager is set through the concrete type first; after the move only an
            // EditorPage pointer is left.
            auto tab = std::make_unique<WatchChannelFolderPathsTabWidget>();
            tab->setChannelManager(&channels);
            page = std::move(tab);
        } else {
            auto wizard = std::make_unique<WatchChannelFolderPathsWizardPageWidget>();
            wizard->setChannelManager(&channels);
            page = std::move(wizard);
        }
        for (const Case& c : cases) {
            set(page.get(), input, c.output, c.rejected, c.keep, c.originals);
            // The whole table runs inside one test, so the page kind and the output path are
            // printed to tell which row failed.
            EXPECT_EQ(page->validate(), c.message) << kind << " " << c.output.toStdString();
            EXPECT_EQ(marked(page.get(), "outputFolderPathWidget"), c.outMark);
            EXPECT_EQ(marked(page.get(), "rejectedFolderPathWidget"), c.rejMark);
            EXPECT_EQ(marked(page.get(), "originalsFolderPathWidget"), c.origMark);
        }
    }
}

// The output and rejected folders are filled in and lie apart, so the empty input is the only
// thing left to refuse.
TEST_F(Containment, TheWizardAndDuplicatePageRequireAnInputFolder)
{
    ChannelManager channels;
    WatchChannelFolderPathsWizardPageWidget page;
    page.setChannelManager(&channels);
    set(&page, QString(), dir.filePath("out"), dir.filePath("rej"), false, QString());
    EXPECT_EQ(page.validate(), "Please specify the input folder path.");
    EXPECT_TRUE(marked(&page, "inputFolderPathWidget"));
}

// A stored channel watches in/sub, and the page then tries the parent, the same folder and a child
// of it. All three must be refused, because in each case one input lies within the other or equals
// it.
TEST_F(Containment, InputsOfTwoHotFoldersMustNotOverlapEitherWay)
{
    ChannelManager channels;
    auto* stored = new WatchChannel;
    stored->setName(QStringLiteral("Stored"));
    stored->setWatchedDirectory(input + "/sub");
    // The folders for results all lie under out, those of the stored channel as well as those
    // typed below, and so away from each input. The only conflict that can arise is between the
    // inputs.
    stored->setOutputDirectory(dir.filePath("out/s"));
    stored->setRejectedDirectory(dir.filePath("out/sr"));
    channels.appendChannelQuietly(stored);
    WatchChannelFolderPathsWizardPageWidget page;
    page.setChannelManager(&channels);
    // A parent of the stored input, the same one, and a new folder below it.
    for (const QString& in : {input, input + "/sub", input + "/sub/new"}) {
        set(&page, in, dir.filePath("out/a"), dir.filePath("out/b"), false, QString());
        EXPECT_EQ(page.validate(), "A channel with this input folder already exists.") << in.toStdString();
    }
    set(&page, dir.filePath("elsewhere"), dir.filePath("out/a"), dir.filePath("out/b"), false, QString());
    // This folder lies beside in, so neither input contains the other and the same page must now
    // accept the set.
    EXPECT_EQ(page.validate(), "");
}

// The stored channel leads from b to a, and the page is then given a to b. Neither is a loop
// alone, but together they run a, b, a. The page must therefore check its unsaved folders together
// with the channels in the manager.
TEST_F(Containment, ALoopClosedOnlyByTheEditedFoldersIsFound)
{
    for (const char* folder : {"a", "b"})
        QDir().mkpath(dir.filePath(folder));
    ChannelManager channels;
    auto* stored = new WatchChannel;
    stored->setName(QStringLiteral("B to A"));
    stored->setWatchedDirectory(dir.filePath("b"));
    stored->setOutputDirectory(dir.filePath("a"));
    // The two rejected folders, rej1 here and rej2 below, are used by no other channel, so the
    // loop can run only through a and b.
    stored->setRejectedDirectory(dir.filePath("rej1"));
    channels.appendChannelQuietly(stored);
    WatchChannelFolderPathsWizardPageWidget page;
    page.setChannelManager(&channels);
    set(&page, dir.filePath("a"), dir.filePath("b"), dir.filePath("rej2"), false, QString());
    EXPECT_EQ(page.validate(), "The channel graph contains a cycle.");
}

// Mode 1 judges the output folder and ignores the originals; mode 0 does the reverse. The test
// empties first the originals and then the output while mode 1 is on show, and goes back to mode 0
// with both empty to see which one gets the mark.
TEST(TargetFolderPageTest, ValidatesOnlyTheFoldersOfTheModeOnShow)
{
    for (int kind = 0; kind < 2; ++kind) {
        std::unique_ptr<EditorPage> page;
        if (kind == 0)
            page = std::make_unique<MarkChannelFolderPathsTabWidget>();
        else
            page = std::make_unique<MarkChannelFolderPathsWizardPageWidget>();
        page->show();
        // Without a channel read, the folders already hold default names, so the test has to clear
        // a field before it can count as unset.
        EXPECT_EQ(folderEdit(page.get(), "outputFolderPathWidget")->text(), "output");
        EXPECT_EQ(folderEdit(page.get(), "rejectedFolderPathWidget")->text(), "rejected");
        EXPECT_EQ(folderEdit(page.get(), "originalsFolderPathWidget")->text(), "originals");
        auto* stack = page->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
        EXPECT_EQ(stack->currentIndex(), 0);

        page->findChild<QComboBox*>(QStringLiteral("outputModeComboBox"))->setCurrentIndex(1);
        EXPECT_EQ(stack->currentIndex(), 1);
        page->findChild<FolderPathsOriginalsWidget*>()->setOriginalsEnabled(true);
        folderEdit(page.get(), "originalsFolderPathWidget")->clear();
        // The originals are switched on and their path is empty, but mode 1 doesn't show them, so
        // this must still be accepted.
        EXPECT_EQ(page->validate(), "");
        EXPECT_FALSE(marked(page.get(), "originalsFolderPathWidget"));

        folderEdit(page.get(), "outputFolderPathWidget")->clear();
        EXPECT_EQ(page->validate(), "Please specify the output folder path.");
        page->findChild<QComboBox*>(QStringLiteral("outputModeComboBox"))->setCurrentIndex(0);
        EXPECT_EQ(stack->currentIndex(), 0);
        EXPECT_FALSE(page->validate().isEmpty());
        // The output path is still empty here. It must carry no mark all the same, even though
        // validate() has just refused it in the other mode.
        EXPECT_FALSE(marked(page.get(), "outputFolderPathWidget"));
        EXPECT_TRUE(marked(page.get(), "originalsFolderPathWidget"));
    }
}

// ---- Cloud tools pages ------------------------------------------------------------------------------

double opacityOf(QWidget* w)
{
    // A widget without an effect counts as fully opaque here, so the checks for 1.0 hold once the
    // effect has been removed.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// Covers two separate rules on the tab and the wizard page. Whether the editors are enabled
// follows the validation result of the key, while validate() only asks whether a key was typed at
// all. The key editor itself must stay enabled throughout, or no key could be entered.
TEST(CloudToolsPageTest, EditorsStayDimmedUntilTheKeyPassesAndAKeyIsAskedFor)
{
    for (int kind = 0; kind < 2; ++kind) {
        std::unique_ptr<EditorPage> page;
        if (kind == 0)
            page = std::make_unique<CloudToolsTabWidget>();
        else
            page = std::make_unique<CloudToolsWizardPageWidget>();
        auto* key = page->findChild<CloudApiKeyWidget*>();
        auto* cloud = page->findChild<ToolsCloudWidget*>();
        auto* upscale = page->findChild<AiUpscaleWidget*>();
        EXPECT_FALSE(cloud->isEnabled());
        EXPECT_FALSE(upscale->isEnabled());
        EXPECT_DOUBLE_EQ(opacityOf(cloud), 0.25);
        EXPECT_DOUBLE_EQ(opacityOf(upscale), 0.25);
        EXPECT_TRUE(key->isEnabled());
        // The result is set by hand while the key field is still empty, so the dimming is seen to
        // depend on the result and not on the text.
        key->setApiValidationResult(CloudApiKeyWidget::ApiValidationResult::Valid);
        EXPECT_TRUE(cloud->isEnabled());
        EXPECT_DOUBLE_EQ(opacityOf(cloud), 1.0);
        key->setApiValidationResult(CloudApiKeyWidget::ApiValidationResult::Invalid);
        EXPECT_FALSE(upscale->isEnabled());

        // No cloud tool is switched on yet, and without one a missing key is no error.
        EXPECT_EQ(page->validate(), "");
        for (const char* name : {"glassesGlareRemovalButton", "backgroundRemovalButton"}) {
            auto* button = cloud->findChild<QRadioButton*>(QLatin1String(name));
            button->setChecked(true);
            EXPECT_EQ(page->validate(), "Please add an API key.") << name;
            button->setChecked(false);
        }
        // The upscale editor is disabled since the Invalid result above, but setChecked() works on
        // a disabled button, so a tool can be on without a key.
        upscale->findChild<QRadioButton*>(QStringLiteral("enablerButton"))->setChecked(true);
        EXPECT_EQ(page->validate(), "Please add an API key.");
        // Any key passes this check, valid or not: the key editor judges it.
        key->findChild<QLineEdit*>()->setText(QStringLiteral("x"));
        // Calls the check directly instead of through validate(). The upscale switch is still on,
        // so the typed key is the only reason for the message to go away.
        EXPECT_EQ(settings::checkCloudKeyPresent(page.get(), key, cloud, upscale), "");
    }
}

// A translator that answers the pages' own sentences with the context they were asked in, so a
// test sees which catalogue a translation would come from.
class ContextEchoTranslator : public QTranslator
{
public:
    // Turns a matching sentence into the context, a bar and the sentence, for example
    // CloudToolsTabWidget|Please add an API key. The caller can then read off the class name under
    // which the text was looked up.
    QString translate(const char* context, const char* source, const char* = nullptr, int = -1) const override
    {
        const QString text = QString::fromUtf8(source);
        // A null string tells Qt that this translator has no answer, so all other texts on the
        // page fall back to their source.
        if (!text.startsWith(QLatin1String("The input folder")) && text != QLatin1String("Please add an API key."))
            return QString();
        return QString::fromLatin1(context) + QLatin1Char('|') + text;
    }
};

// The tab and the wizard page raise the same sentence, but each must look it up under its own
// class name. A check that used one fixed context for both would give the wrong prefix for one
// page of the pair.
TEST_F(Containment, EachPageTranslatesItsOwnMessagesUnderItsClassName)
{
    ContextEchoTranslator translator;
    // Installed before the pages are made, so texts translated in their constructors pass through
    // it as well.
    QCoreApplication::installTranslator(&translator);
    ChannelManager channels;
    const QString out = dir.filePath("out");
    struct Case {
        std::function<EditorPage*()> make;
        // Chooses how the error is provoked: true switches on background removal without a key,
        // false puts the output folder inside the input.
        bool cloud;
        const char* expected;
    };
    // The lambdas return pointers to different page classes, and std::function converts each to
    // EditorPage*. The first two capture the local manager by reference, which works because they
    // are called only within this test.
    const Case cases[] = {
        {[&] { auto* p = new WatchChannelFolderPathsTabWidget; p->setChannelManager(&channels); return p; }, false,
         "WatchChannelFolderPathsTabWidget|The input folder shouldn't contain the output folder."},
        {[&] { auto* p = new WatchChannelFolderPathsWizardPageWidget; p->setChannelManager(&channels); return p; },
         false, "WatchChannelFolderPathsWizardPageWidget|The input folder shouldn't contain the output folder."},
        {[] { return new CloudToolsTabWidget; }, true, "CloudToolsTabWidget|Please add an API key."},
        {[] { return new CloudToolsWizardPageWidget; }, true, "CloudToolsWizardPageWidget|Please add an API key."},
    };
    for (const Case& c : cases) {
        // Takes ownership of the new page, so each one is destroyed before the next row begins.
        std::unique_ptr<EditorPage> page(c.make());
        if (c.cloud)
            page->findChild<QRadioButton*>(QStringLiteral("backgroundRemovalButton"))->setChecked(true);
        else
            set(page.get(), input, input + "/sub", out + "/r", false, QString());
        EXPECT_EQ(page->validate(), c.expected);
    }
    // Puts later tests back on the plain texts. The loop uses EXPECT rather than ASSERT, so a
    // failed row can't leave the test before this line.
    QCoreApplication::removeTranslator(&translator);
}

// The buttons are switched deep inside the page, and the spies listen on the page itself, so a
// signal counted here must have been passed on by the tab.
TEST(CloudToolsPageTest, TheTabRepeatsItsEditorsSignals)
{
    CloudToolsTabWidget page;
    QSignalSpy glare(&page, &CloudToolsTabWidget::glassesGlareRemovalActiveChanged);
    QSignalSpy upscale(&page, &CloudToolsTabWidget::upscaleActiveChanged);
    page.findChild<QRadioButton*>(QStringLiteral("glassesGlareRemovalButton"))->setChecked(true);
    page.findChild<AiUpscaleWidget*>()->findChild<QRadioButton*>(QStringLiteral("enablerButton"))->setChecked(true);
    // Glare must be reported exactly once. Upscale may be reported more often, so only its last
    // value is judged. Both counts are asserted because reading an entry of an empty spy would be
    // out of range.
    ASSERT_EQ(glare.count(), 1);
    EXPECT_TRUE(glare.at(0).at(0).toBool());
    ASSERT_GE(upscale.count(), 1);
    EXPECT_TRUE(upscale.last().at(0).toBool());
}

// Follows the glare settings from a source channel through the page into new channels. The section
// starts hidden and appears only when the page is told which mode to show and which channel to
// take the values from.
TEST(WizardPageTest, TheGlareSectionsOfTheDuplicatePage)
{
    WatchChannel source;
    source.setRemoveGlassesGlare(true);
    source.setSaveRemovedGlassesGlare(true);
    source.setRemovedGlassesGlareDirectory(QStringLiteral("/srv/removed"));
    WatchChannelFolderPathsWizardPageWidget page;
    // The page has to be on show first: isVisible() is false for each child of a hidden window, so
    // the check for the hidden heading would otherwise prove nothing.
    page.show();
    auto* heading = page.findChild<QLabel*>(QStringLiteral("glassesGlareSectionLabel"));
    EXPECT_FALSE(heading->isVisible());
    page.showGlassesGlareSubfolderWidget(GlassesGlareSubfolderWidget::Mode::Removal, &source);
    EXPECT_TRUE(heading->isVisible());
    EXPECT_EQ(heading->text(), "Glasses Glare Removal");
    // A new channel that has never met source, so the folder found in it below must have come
    // through the page.
    WatchChannel filled;
    page.fillChannel(&filled);
    EXPECT_TRUE(filled.saveRemovedGlassesGlare());
    EXPECT_EQ(filled.removedGlassesGlareDirectory(), "/srv/removed");
    // Filling twice writes the same.
    WatchChannel again;
    page.fillChannel(&again);
    EXPECT_EQ(flatten(filled), flatten(again));
}

// Typing Abc must give one signal per key, with the text so far: A, then Ab, then Abc. The third
// one is checked for the whole name.
TEST(WizardPageTest, TheGeneralPageReportsTheNameAsItIsTyped)
{
    GeneralWizardPageWidget page;
    QSignalSpy names(&page, &GeneralWizardPageWidget::channelNameChanged);
    QTest::keyClicks(page.findChild<QLineEdit*>(QStringLiteral("channelNameLineEdit")), "Abc");
    ASSERT_EQ(names.count(), 3);
    EXPECT_EQ(names.at(2).at(0).toString(), "Abc");
}

// ---- Drawn pages ----------------------------------------------------------------------------------

const QColor kSeparator(0x21, 0x3E, 0x4F);
const QColor kErrorBorder(0xFF, 0x5F, 0x5F);

// The page drawn at a fixed size, written to PNG and read back.
QImage drawn(QWidget* page, const QSize& size, const QString& folder)
{
    // The fixed size keeps the layout from depending on the platform's choice of window size, so
    // the same widgets fall inside the picture each time.
    page->setFixedSize(size);
    page->show();
    pump(20);
    // The name comes from the page's object name, so drawing the same page twice into one folder
    // replaces the first file. The image returned earlier is already in memory and isn't affected.
    const QString file = folder + QLatin1Char('/') + page->objectName() + QStringLiteral(".png");
    EXPECT_TRUE(grab(page).save(file));
    // If the file can't be read, the image is null and stays null through the conversion, which a
    // caller can test with isNull(). The conversion gives the colour checks one known pixel
    // format.
    return QImage(file).convertToFormat(QImage::Format_ARGB32);
}

// Being visible isn't enough, since that also holds for a widget laid out beyond the edge of the
// page. Its rectangle, mapped to page coordinates, must also touch the image. On a page 225 high,
// a widget starting at y 230 fails, while one starting at 200 passes even if its lower part is cut
// off.
bool visibleInside(QWidget* page, QWidget* w, const QImage& image)
{
    if (!w->isVisible())
        return false;
    const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
    return image.rect().intersects(r);
}

// One page to draw. The strings are Qt object names that findChild() looks up, so renaming a child
// widget means changing them here too.
struct DrawnPage {
    const char* name;
    std::function<EditorPage*()> make;
    QSize size;
    std::vector<const char*> widgets;   // named widgets that must be visible
    // Names of QFrame lines, which must be visible and must also show the separator colour.
    std::vector<const char*> separators;
};
void PrintTo(const DrawnPage& p, std::ostream* os) { *os << p.name; }

class PageDrawing : public ::testing::TestWithParam<DrawnPage>
{
};

// Draws the page once and checks all the names against that one image. A name that isn't found
// ends the test, because the pointer is used next; a widget that is only hidden is reported and
// the remaining names are still checked.
TEST_P(PageDrawing, ShowsItsEditorsAndSeparators)
{
    const DrawnPage& p = GetParam();
    QTemporaryDir dir;
    std::unique_ptr<EditorPage> page(p.make());
    const QImage image = drawn(page.get(), p.size, dir.path());
    ASSERT_FALSE(image.isNull());
    for (const char* name : p.widgets) {
        QWidget* w = page->findChild<QWidget*>(QLatin1String(name));
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(visibleInside(page.get(), w, image)) << name;
    }
    for (const char* name : p.separators) {
        auto* line = page->findChild<QFrame*>(QLatin1String(name));
        ASSERT_NE(line, nullptr) << name;
        EXPECT_TRUE(visibleInside(page.get(), line, image)) << name;
        // Limits the search to the line's own rectangle, so the same colour elsewhere on the page
        // can't satisfy the check.
        const QRect r(line->mapTo(page.get(), QPoint(0, 0)), line->size());
        EXPECT_TRUE(containsColor(image, r, kSeparator, 2)) << name;
    }
}

// Gives a factory instead of a page, so the widget is built when its test runs and not when the
// parameter list is made. A QWidget can't be built before the QApplication exists.
template <typename T>
std::function<EditorPage*()> page()
{
    return [] { return new T; };
}

const QSize kTab(1400, 225);
// Some wizard pages below are drawn at the same width but 900 high; a widget laid out wholly below
// the bottom edge would fail visibleInside().
const QSize kWizard(666, 520);

// Holds the tab pages first and the wizard pages after them. The factories only construct a page
// and attach no manager, so each page must be able to draw itself without presets or channels.
INSTANTIATE_TEST_SUITE_P(Pages, PageDrawing, ::testing::Values(
    DrawnPage{"general tab", page<GeneralTabWidget>(), kTab,
              {"generalChannelNameWidget", "generalChannelDescriptionWidget", "generalAutoStartWidget"},
              {"verticalSeparatorLineFrame"}},
    DrawnPage{"hot folder paths tab", page<WatchChannelFolderPathsTabWidget>(), kTab,
              {"folderPathsInputOutputRejectedWidget", "folderPathsOriginalsWidget", "inputOutputRejectedInfoLabel",
               "originalsInfoLabel"},
              {"verticalSeparatorLineFrame"}},
    DrawnPage{"target folder paths tab", page<MarkChannelFolderPathsTabWidget>(), kTab,
              {"folderPathsOutputModeWidget", "folderPathsOriginalsWidget", "monitoringInfoLabel", "infoLabel"},
              {"verticalSeparatorLineFrame"}},
    DrawnPage{"local tools tab", page<LocalToolsTabWidget>(), kTab,
              {"toolsEnhancementWidget", "toolsAutoCropWidget", "toolsGlassesGlareDetectorWidget",
               "enhancementInfoLabel", "autoCropInfoLabel"},
              {"verticalSeparatorLineFrame", "verticalSeparatorLine2Frame"}},
    DrawnPage{"cloud tools tab", page<CloudToolsTabWidget>(), kTab,
              {"cloudApiKeyWidget", "toolsCloudWidget", "aiUpscaleWidget"},
              {"verticalSeparatorLineFrame1", "verticalSeparatorLineFrame2"}},
    DrawnPage{"hot folder input tab", page<WatchChannelInputSettingsTabWidget>(), kTab,
              {"inputSettingsFormatsWidget", "inputSettingsMonitoringWidget", "inputSettingsClipartDetectionWidget",
               "scrollArea", "scrollArea1"},
              {"verticalSeparatorLineFrame", "verticalSeparatorLineFrame1"}},
    DrawnPage{"target input tab", page<MarkChannelInputSettingsTabWidget>(), kTab,
              {"inputSettingsFormatsWidget", "inputSettingsCompletionFileWidget",
               "inputSettingsClipartDetectionWidget", "scrollArea", "scrollArea1"},
              {"verticalSeparatorLineFrame", "verticalSeparatorLineFrame1"}},
    DrawnPage{"output tab", page<OutputSettingsTabWidget>(), kTab,
              {"outputSettingsFormatWidget", "outputSettingsColorSpaceWidget", "outputSettingsQualityWidget",
               "outputSettingsResizeWidget", "infoLabel"},
              {"verticalSeparatorLineFrame"}},
    DrawnPage{"general wizard page", page<GeneralWizardPageWidget>(), kWizard,
              {"generalChannelNameWidget", "generalChannelDescriptionWidget", "generalAutoStartWidget", "infoLabel"},
              {"firstHorizontalSeparatorLineFrame", "secondHorizontalSeparatorLineFrame"}},
    DrawnPage{"hot folder wizard page", page<WatchChannelFolderPathsWizardPageWidget>(), kWizard,
              {"folderPathsAutoSetupWidget", "folderPathsInputOutputRejectedWidget", "folderPathsOriginalsWidget",
               "scrollArea"},
              {"firstHorizontalSeparatorLineFrame"}},
    DrawnPage{"target folder wizard page", page<MarkChannelFolderPathsWizardPageWidget>(), kWizard,
              {"folderPathsOutputModeWidget", "folderPathsOriginalsWidget", "scrollArea"},
              {"firstHorizontalSeparatorLineFrame"}},
    DrawnPage{"tools wizard page", page<ToolsWizardPageWidget>(), QSize(666, 900),
              {"toolsEnhancementWidget", "toolsAutoCropWidget", "toolsGlassesGlareDetectorWidget", "infoLabel"},
              {"firstHorizontalSeparatorLineFrame", "thirdHorizontalSeparatorLineFrame"}},
    DrawnPage{"cloud wizard page", page<CloudToolsWizardPageWidget>(), kWizard,
              {"leftScrollArea", "cloudApiKeyWidget", "toolsCloudWidget", "infoLabel"},
              {"firstHorizontalSeparatorLineFrame"}},
    DrawnPage{"hot folder input wizard page", page<WatchChannelInputSettingsWizardPageWidget>(), QSize(666, 900),
              {"inputSettingsFormatsWidget", "inputSettingsMonitoringWidget", "inputSettingsClipartDetectionWidget",
               "scrollArea"},
              {"firstHorizontalSeparatorLineFrame", "secondHorizontalSeparatorLineFrame"}},
    DrawnPage{"target input wizard page", page<MarkChannelInputSettingsWizardPageWidget>(), QSize(666, 900),
              {"inputSettingsFormatsWidget", "inputSettingsCompletionFileWidget",
               "inputSettingsClipartDetectionWidget", "scrollArea"},
              {"firstHorizontalSeparatorLineFrame", "secondHorizontalSeparatorLineFrame"}},
    DrawnPage{"output wizard page", page<OutputSettingsWizardPageWidget>(), QSize(666, 900),
              {"outputSettingsFormatWidget", "outputSettingsColorSpaceWidget", "outputSettingsQualityWidget",
               "outputSettingsResizeWidget", "infoLabel"},
              {"firstHorizontalSeparatorLineFrame", "secondHorizontalSeparatorLineFrame",
               "thirdHorizontalSeparatorLineFrame"}}));

// Checks that the error mark is not just a property but can be seen in the drawn page.
TEST(PageDrawingTest, AFolderInErrorIsFramedRed)
{
    QTemporaryDir dir;
    ChannelManager channels;
    WatchChannelFolderPathsWizardPageWidget page;
    page.setChannelManager(&channels);
    // Must come before the drawing, because this call sets the marks that the picture is to show.
    EXPECT_FALSE(page.validate().isEmpty());   // no folders yet
    const QImage image = drawn(&page, kWizard, dir.path());
    QLineEdit* edit = folderEdit(&page, "outputFolderPathWidget");
    const QRect r(edit->mapTo(&page, QPoint(0, 0)), edit->size());
    EXPECT_TRUE(containsColor(image, r, kErrorBorder, 8));
    // findChild() gives null for a name it can't find, and that is the expected answer: this page
    // has no input for the channel name.
    QLineEdit* fine = page.findChild<QLineEdit*>(QStringLiteral("channelNameLineEdit"));
    EXPECT_EQ(fine, nullptr);
}

// Compares two pictures of the same page, one before any validation result and one after a valid
// result. It measures the pixels, so it notices if the effect is set but doesn't reach the screen.
TEST(PageDrawingTest, CloudEditorsAreDrawnDimmedUntilTheKeyPasses)
{
    QTemporaryDir dir;
    CloudToolsTabWidget page;
    // Dimming flattens the contrast of the cloud tools editor: the spread of its lightness shrinks.
    auto contrast = [&](const QImage& image) {
        QWidget* editor = page.findChild<ToolsCloudWidget*>();
        // Clipped to the image because pixel() must not be asked for a point outside it. Some part
        // of the editor must remain, since the sums below are divided by the number of pixels.
        const QRect r = QRect(editor->mapTo(&page, QPoint(0, 0)), editor->size()).intersected(image.rect());
        // Gathers what the standard deviation needs in one pass: the root of the mean square less
        // the squared mean. Lightness values of 40 and 60 give sqrt(2600 - 2500) = 10. At a
        // quarter of their strength over black, 10 and 15 give sqrt(162.5 - 156.25) = 2.5.
        double sum = 0;
        double squares = 0;
        int n = 0;
        // bottom() and right() of a QRect are the last row and column inside it, so the loops
        // include them.
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const double l = QColor(image.pixel(x, y)).lightness();
                sum += l;
                squares += l * l;
                ++n;
            }
        }
        const double mean = sum / n;
        return std::sqrt(squares / n - mean * mean);
    };
    const double dimmed = contrast(drawn(&page, kTab, dir.path()));
    // Lifts the dimming between the two pictures; nothing else on the page is changed by the test.
    page.findChild<CloudApiKeyWidget*>()->setApiValidationResult(CloudApiKeyWidget::ApiValidationResult::Valid);
    const double lit = contrast(drawn(&page, kTab, dir.path()));
    // Blending at an opacity of 0.25 over a flat background cuts the spread to about a quarter, a
    // ratio near 4. Asking for 1.5 leaves room for an uneven background and still fails if both
    // pictures look alike.
    EXPECT_GT(lit, dimmed * 1.5) << lit << " " << dimmed;
}

}  // namespace
