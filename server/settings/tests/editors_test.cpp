// Every editor through its own widgets: a value set as the user sets it, filled into a real
// channel, saved by a channel manager and read back by a fresh one changes that setting and no
// other.

#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"
#include "presets/CropPresetManager.h"
#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"
#include "settings/AiUpscaleWidget.h"
#include "settings/CloudApiKeyWidget.h"
#include "settings/CustomLineEdit.h"
#include "settings/CustomPlainTextEdit.h"
#include "settings/FolderPathEditors.h"
#include "settings/GeneralEditors.h"
#include "settings/GlassesGlareEditors.h"
#include "settings/InputEditors.h"
#include "settings/LocalToolsEditors.h"
#include "settings/OutputEditors.h"
#include "settings/ToolsCloudWidget.h"
#include "support/ChannelRoundTrip.h"
#include "support/SettingsTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace settingstest;

namespace {

// The fixture channels the editors start from: one of each kind with stored values in every field
// that an editor shows.
Channel* makeChannel(Channel::Type type)
{
    // The cast gives both branches a common type, since neither channel class converts to the
    // other. The caller owns the result; the tests put it straight into a unique_ptr.
    Channel* channel = type == Channel::Type::Watch ? static_cast<Channel*>(new WatchChannel) : new MarkChannel;
    channel->setName(QStringLiteral("Studio"));
    channel->setDescription(QStringLiteral("Intake"));
    channel->setOutputDirectory(QStringLiteral("/data/out"));
    channel->setRejectedDirectory(QStringLiteral("/data/rejected"));
    channel->setOriginalFilesDirectory(QStringLiteral("/data/originals"));
    // Within the upscale editor's range, which a stored value outside it would be clamped into.
    channel->setAiUpscaleValue(150);
    // The cast yields null for a Mark channel, which therefore gets no watched directory.
    if (auto* watch = qobject_cast<WatchChannel*>(channel))
        watch->setWatchedDirectory(QStringLiteral("/data/in"));
    return channel;
}

// Searches all descendants, not just direct children. The name is added to the failure message
// because the null pointer alone would not tell which widget was absent.
template <typename T>
T* named(QWidget* editor, const char* name)
{
    T* found = editor->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Sends real key events, so validators and the textEdited signal take part, which setText would
// bypass. With replace set, the first key overwrites the selected old text; otherwise the keys go
// in at the cursor.
void typeInto(QWidget* editor, const char* name, const QString& text, bool replace = true)
{
    auto* edit = named<QLineEdit>(editor, name);
    if (replace)
        edit->selectAll();
    QTest::keyClicks(edit, text);
}

// The index is a position in the list, so reordering the entries changes what a case selects.
// Setting the index that is already current emits no change signal.
void choose(QWidget* editor, const char* name, int index)
{
    auto* box = named<QComboBox>(editor, name);
    box->setCurrentIndex(index);
}

// A checkable button flips, so the outcome depends on the state that readChannel gave it. A
// disabled button ignores the click.
void click(QWidget* editor, const char* name) { QTest::mouseClick(named<QAbstractButton>(editor, name), Qt::LeftButton); }

// Looks up the picker first because each picker holds a line edit of the same name; a search from
// an editor with three pickers could not tell them apart.
QLineEdit* folderEdit(QWidget* editor, const char* picker)
{
    return named<QWidget>(editor, picker)->findChild<QLineEdit*>(QStringLiteral("folderPathLineEdit"));
}

// Appends to a folder field as typing at its end would (its completer would take the keys).
void appendTo(QWidget* editor, const char* picker, const QString& text)
{
    QLineEdit* edit = folderEdit(editor, picker);
    // Building on the loaded text also proves that readChannel filled the field: "/data/in" plus
    // "2" gives "/data/in2", whereas an empty field would give just "2".
    edit->setText(edit->text() + text);
}

// One row of the table: make builds the editor, act plays the user, and expected lists exactly the
// saved settings that may differ afterwards, in their stored text form.
struct EditorCase {
    const char* name;
    Channel::Type type;
    std::function<ChannelSettingsComponentWidget*()> make;
    std::function<void(ChannelSettingsComponentWidget*)> act;
    Settings expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const EditorCase& c, std::ostream* os) { *os << c.name; }

class EditorTable : public ::testing::TestWithParam<EditorCase>
{
};

// Both comparisons use the same baseline, so the second shows the total effect of the edit.
// Comparing whole maps fails on an expected change that is missing as well as on an extra one.
TEST_P(EditorTable, ChangesItsSettingAndNothingElse)
{
    const EditorCase& c = GetParam();
    QTemporaryDir dir;
    std::unique_ptr<Channel> channel(makeChannel(c.type));
    // Declared after the channel, so the editor is destroyed first and never outlives the channel
    // it has read.
    std::unique_ptr<ChannelSettingsComponentWidget> editor(c.make());
    editor->show();
    editor->readChannel(channel.get());
    // The baseline also goes through a save and reload, so whatever storing does to a value
    // appears on both sides and cancels out.
    const Settings before = savedAndReloaded(channel.get(), dir.path());

    // Read and filled without an edit, nothing moves.
    editor->fillChannel(channel.get());
    EXPECT_EQ(changed(before, savedAndReloaded(channel.get(), dir.path())), Settings());

    c.act(editor.get());
    editor->fillChannel(channel.get());
    EXPECT_EQ(changed(before, savedAndReloaded(channel.get(), dir.path())), c.expected);
}

const Channel::Type W = Channel::Type::Watch;
const Channel::Type M = Channel::Type::Mark;

// Rows store a factory instead of a widget, so each editor is created while its own test runs and
// belongs to that test's unique_ptr.
template <typename T>
std::function<ChannelSettingsComponentWidget*()> make()
{
    return [] { return new T; };
}

// The generic lambdas receive the base editor pointer and reach the inner widgets by object name.
// Every row starts from the values set in makeChannel, with the remaining settings at their
// defaults. In the file formats row the click switches PDF off, so the expected list is what
// remains, including the trailing comma that belongs to the stored form.
INSTANTIATE_TEST_SUITE_P(Editors, EditorTable, ::testing::Values(
    EditorCase{"name", W, make<GeneralChannelNameWidget>(),
               [](auto* e) { typeInto(e, "channelNameLineEdit", "Portraits"); }, {{"name", "Portraits"}}},
    EditorCase{"description", M, make<GeneralChannelDescriptionWidget>(),
               [](auto* e) {
                   // A QPlainTextEdit is not a QLineEdit, so typeInto cannot find it and the row
                   // selects and types by itself.
                   auto* edit = named<QPlainTextEdit>(e, "descriptionPlainTextEdit");
                   edit->selectAll();
                   QTest::keyClicks(edit, "School photos");
               },
               {{"description", "School photos"}}},
    EditorCase{"auto start", W, make<GeneralAutoStartWidget>(), [](auto* e) { click(e, "enablerButton"); },
               {{"autoStart", "yes"}}},
    EditorCase{"output format", W, make<OutputSettingsFormatWidget>(),
               [](auto* e) { choose(e, "outputFormatComboBox", 1); }, {{"outputFormat", "jpeg"}}},
    EditorCase{"colour space", M, make<OutputSettingsColorSpaceWidget>(),
               [](auto* e) { choose(e, "colorSpaceComboBox", 1); }, {{"outputColorSpace", "srgb"}}},
    EditorCase{"quality", W, make<OutputSettingsQualityWidget>(),
               [](auto* e) {
                   auto* spin = named<QSpinBox>(e, "outputQualitySpinBox");
                   // Without the selection the digits would be inserted into the old number. Enter
                   // then commits the text, which matters for a spin box that does not track each
                   // key.
                   spin->selectAll();
                   QTest::keyClicks(spin, "71");
                   QTest::keyClick(spin, Qt::Key_Enter);
               },
               {{"jpegQuality", "71"}}},
    EditorCase{"image skipping", M, make<InputSettingsClipartDetectionWidget>(),
               [](auto* e) { choose(e, "clipartDetectionComboBox", 0); }, {{"contentRejection", "monolith"}}},
    EditorCase{"completion file", M, make<InputSettingsCompletionFileWidget>(),
               [](auto* e) { typeInto(e, "fileNameLineEdit", "done.txt"); }, {{"completionFileName", "done.txt"}}},
    EditorCase{"trigger files", W, make<InputSettingsMonitoringWidget>(),
               [](auto* e) {
                   // The switch and the name are separate settings, so two entries are expected.
                   // Switching on comes first because a disabled field would drop the keys.
                   click(e, "enablerButton");
                   typeInto(e, "startFileNameLineEdit", "GO");
               },
               {{"monitoringMode", "triggerFile"}, {"startFileName", "GO"}}},
    EditorCase{"file formats", W, make<InputSettingsFormatsWidget>(), [](auto* e) { click(e, "pdfButton"); },
               {{"acceptedFileTypes", "jpeg,tiff,png,raw,"}}},
    EditorCase{"input, output and rejected folders", W, make<FolderPathsInputOutputRejectedWidget>(),
               [](auto* e) {
                   // Three fields change in one pass, so a path written to the wrong setting shows
                   // up as a mismatch. The Mark row that follows changes the output folder alone.
                   appendTo(e, "inputFolderPathWidget", "2");
                   appendTo(e, "outputFolderPathWidget", "2");
                   appendTo(e, "rejectedFolderPathWidget", "2");
               },
               {{"inFolder", "/data/in2"}, {"outFolder", "/data/out2"}, {"rejectedFolder", "/data/rejected2"}}},
    EditorCase{"target output folders", M, make<FolderPathsInputOutputRejectedWidget>(),
               [](auto* e) { appendTo(e, "outputFolderPathWidget", "2"); },
               {{"outFolder", "/data/out2"}}},
    EditorCase{"originals", W, make<FolderPathsOriginalsWidget>(),
               [](auto* e) {
                   click(e, "enablerButton");
                   appendTo(e, "originalsFolderPathWidget", "2");
               },
               {{"preserveOriginals", "yes"}, {"originalFolder", "/data/originals2"}}},
    EditorCase{"output mode", M, make<FolderPathsOutputModeWidget>(),
               [](auto* e) { choose(e, "outputModeComboBox", 1); }, {{"outputMode", "newFile"}}},
    EditorCase{"glare detector", W, make<ToolsGlassesGlareDetectorWidget>(),
               [](auto* e) {
                   // Each of the three actions accounts for one expected entry: detection, saving
                   // of the detected images, and the folder they go to.
                   click(e, "enablerButton");
                   click(e, "saveIntoSubfolderButton");
                   typeInto(e, "folderPathLineEdit", "/data/glare");
               },
               {{"detectGlassesGlare", "yes"}, {"saveDetectedGlassesGlare", "yes"},
                {"detectedGlassesGlareDirectory", "/data/glare"}}},
    EditorCase{"cloud glare removal", W, make<ToolsCloudWidget>(),
               [](auto* e) {
                   click(e, "glassesGlareRemovalButton");
                   click(e, "saveIntoSubfolderButton");
                   typeInto(e, "folderPathLineEdit", "/data/removed");
               },
               {{"removeGlassesGlare", "yes"}, {"saveRemovedGlassesGlare", "yes"},
                {"removedGlassesGlareDirectory", "/data/removed"}}},
    EditorCase{"solid background", M, make<ToolsCloudWidget>(),
               [](auto* e) {
                   click(e, "backgroundRemovalButton");
                   // The chosen action has no entry of its own in the expected map; the two
                   // changes are the removal switch and the colour.
                   choose(e, "backgroundActionComboBox", 1);
                   // The colour is typed without the leading "#", and the stored value has it:
                   // "abc123" becomes "#abc123".
                   typeInto(e, "bgColorLineEdit", "abc123");
               },
               {{"removeBackground", "yes"}, {"bgColor", "#abc123"}}},
    EditorCase{"api key", W, make<CloudApiKeyWidget>(), [](auto* e) { typeInto(e, "apiKeyLineEdit", "k3y9"); },
               {{"cloudApiKey", "k3y9"}}},
    EditorCase{"upscale", M, make<AiUpscaleWidget>(),
               [](auto* e) {
                   // The upscale value is not among the expected changes, so the 150 from the
                   // fixture must survive switching the feature on and picking a model.
                   click(e, "enablerButton");
                   choose(e, "modelComboBox", 1);
               },
               {{"aiUpscaleEnabled", "yes"}, {"aiUpscaleModel", "general"}}}));

TEST(EditorTableTest, ResizeStoresItsModeAndValue)
{
    QTemporaryDir dir;
    std::unique_ptr<Channel> channel(makeChannel(W));
    OutputSettingsResizeWidget editor;
    editor.show();
    editor.readChannel(channel.get());
    const Settings before = savedAndReloaded(channel.get(), dir.path());
    auto* box = named<QComboBox>(&editor, "resizeOutputComboBox");
    // The entry is found by its data, so this test does not depend on list order. If no entry
    // matches, -1 remains and the assertion stops the test before setCurrentIndex(-1) could clear
    // the selection.
    int longSide = -1;
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemData(i).toInt() == int(ResizeMode::Long))
            longSide = i;
    }
    ASSERT_GE(longSide, 0);
    box->setCurrentIndex(longSide);
    auto* spin = named<QSpinBox>(&editor, "resizeValueSpinBox");
    spin->selectAll();
    // Unlike in the quality row, no Enter follows: the typed number must already count when
    // fillChannel reads it.
    QTest::keyClicks(spin, "1500");
    editor.fillChannel(channel.get());
    EXPECT_EQ(changed(before, savedAndReloaded(channel.get(), dir.path())),
              (Settings{{"resizeMode", "long"}, {"resizeValue", "1500"}}));
}

// ---- Enhancement: the preset the channel names ----------------------------------------------------

QSharedPointer<Preset> preset(const QString& name)
{
    QSharedPointer<Preset> p = makePreset();
    p->setName(name);
    return p;
}

// Presets are appended in the order of the names, so {"Soft", "Portrait"} puts "Portrait" second.
// The tests rely on this order when a name occurs in more than one group.
PresetGroup* group(const QString& name, const QStringList& presets)
{
    auto* g = new PresetGroup(name);
    for (const QString& p : presets)
        g->appendPreset(preset(p));
    return g;
}

// Because "Portrait" occurs twice, a preset is identified only by group and name together. The
// manager is a fixture member and so outlives the editors, which are local to the test bodies.
class EnhancementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two groups that both hold a preset named "Portrait".
        manager.setPresetGroups({group("Studio", {"Soft", "Portrait"}), group("School", {"Portrait", "Team"})});
    }
    PresetManager manager;
};

TEST_F(EnhancementTest, AMissingPresetIsKeptUntilTheUserChooses)
{
    QTemporaryDir dir;
    std::unique_ptr<Channel> channel(makeChannel(W));
    channel->setUsePreset(true);
    // Neither name exists in the manager, so the editor has no entry to select. Filling the
    // channel must still write both names back, or opening and saving the settings would lose the
    // user's reference.
    channel->setPreset(QStringLiteral("Gone group"), QStringLiteral("Gone preset"));
    ToolsEnhancementWidget editor;
    editor.setPresetManager(&manager);
    editor.show();
    editor.readChannel(channel.get());
    const Settings before = savedAndReloaded(channel.get(), dir.path());
    editor.fillChannel(channel.get());
    const Settings after = savedAndReloaded(channel.get(), dir.path());
    EXPECT_EQ(after.value("presetGroup"), "Gone group");
    EXPECT_EQ(after.value("preset"), "Gone preset");
    // An absent key yields a null string, so this says that the preset is not among the changes. A
    // preset changed to an empty name would compare equal too, but the check above excludes that.
    EXPECT_EQ(changed(before, after).value("preset"), QString());
}

TEST_F(EnhancementTest, ARebuildRestoresTheChoiceByGroupAndPreset)
{
    std::unique_ptr<Channel> channel(makeChannel(W));
    channel->setUsePreset(true);
    channel->setPreset(QStringLiteral("School"), QStringLiteral("Portrait"));
    ToolsEnhancementWidget editor;
    // The manager comes before readChannel, so the groups are known when the stored pair is looked
    // up.
    editor.setPresetManager(&manager);
    editor.readChannel(channel.get());
    // The groups change (a rebuild of the list); the same-named preset of "Studio" comes first.
    manager.setPresetGroups({group("Studio", {"Soft", "Portrait"}), group("School", {"Portrait", "Team"}),
                             group("Extra", {"Portrait"})});
    // A fresh channel is filled so that the names can come only from the editor. Restoring by
    // preset name alone would find the first "Portrait" and yield "Studio".
    std::unique_ptr<Channel> copy(makeChannel(W));
    editor.fillChannel(copy.get());
    EXPECT_EQ(copy->presetGroup(), "School");
    EXPECT_EQ(copy->presetName(), "Portrait");
}

TEST(AutoCropEditorTest, ChoosingACropPresetStoresItsName)
{
    QTemporaryDir dir;
    // Declared before the editor that receives its address, so it is destroyed after it.
    CropPresetManager crops;
    QSharedPointer<CropPreset> head(new CropPreset, &QObject::deleteLater);
    head->names.insert(QStringLiteral("user"), QStringLiteral("Headshot"));
    QSharedPointer<CropPreset> passport(new CropPreset, &QObject::deleteLater);
    passport->names.insert(QStringLiteral("user"), QStringLiteral("Passport"));
    crops.setPresets({head, passport});
    std::unique_ptr<Channel> channel(makeChannel(M));
    ToolsAutoCropWidget editor;
    editor.setCropPresetManager(&crops);
    editor.show();
    editor.readChannel(channel.get());
    const Settings before = savedAndReloaded(channel.get(), dir.path());
    click(&editor, "enablerButton");
    auto* box = named<QComboBox>(&editor, "autoCropPresetComboBox");
    // Index 1 is "Passport", following the order passed to setPresets. setCurrentIndex does not
    // emit activated, which Qt reserves for user interaction, so the test emits it by hand.
    box->setCurrentIndex(1);
    emit box->activated(1);   // as the user's choice in the list, which outlasts rebuilds of it
    editor.fillChannel(channel.get());
    EXPECT_EQ(changed(before, savedAndReloaded(channel.get(), dir.path())),
              (Settings{{"useCropPreset", "yes"}, {"cropPresetName", "Passport"}}));
}

}  // namespace

namespace {

// A glare folder that the server has yet to create counts as much as one that exists: inside the
// input it would be scanned again; inside rejected or kept originals it would mix with them.
TEST(GlareFolderContainmentTest, AFolderYetToBeCreatedInsideAnotherCounts)
{
    QTemporaryDir dir;
    const QString input = dir.filePath("in");
    // The input and rejected folders exist on disk, while the output folder and all the candidate
    // glare folders do not. The containment check therefore has to work for paths of which several
    // trailing parts are absent, as in "in/glare/new".
    QDir().mkpath(input);
    QDir().mkpath(dir.filePath("rejected"));
    FolderPathsInputOutputRejectedWidget folders;
    FolderPathsOriginalsWidget originals;
    folders.setInputFolderPath(input);
    folders.setOutputFolderPath(dir.filePath("out"));
    folders.setRejectedFolderPath(dir.filePath("rejected"));
    ToolsGlassesGlareDetectorWidget detector;
    // The detector compares its folder with the paths held by the two other editors, so both are
    // declared earlier and outlive it. The originals editor keeps its initial state here.
    detector.setFolderPathsWidgets(&folders, &originals);
    detector.show();
    // Detection and saving are both switched on, so the glare folder is really in use when it is
    // validated.
    click(&detector, "enablerButton");
    click(&detector, "saveIntoSubfolderButton");
    struct Case {
        QString folder;
        const char* message;
    };
    // An empty message means the folder is accepted. A glare folder inside the output folder is
    // allowed, unlike one inside the input or rejected folder.
    const Case cases[] = {
        {input + "/glare/new", "The input folder shouldn't contain the glasses glare detection folder."},
        {dir.filePath("rejected/glare"), "The rejected folder shouldn't contain the glasses glare detection folder."},
        {dir.filePath("in-other/glare"), ""},   // a sibling whose name begins alike
        {dir.filePath("out/glare"), ""},
    };
    // One detector serves all the cases, so accepting the last two also shows that an earlier
    // refusal does not stick.
    for (const Case& c : cases) {
        detector.setFolderPath(c.folder);
        EXPECT_EQ(detector.validate(), c.message) << c.folder.toStdString();
    }
}

// Blanks around a name do not make it one: a name of blanks alone, or too short without them, is
// refused, and the field is marked.
TEST(ChannelNameEditorTest, BlanksAroundTheNameDoNotCount)
{
    GeneralChannelNameWidget editor;
    editor.show();
    struct Case {
        const char* name;
        const char* message;
    };
    // Length is counted without the surrounding blanks: "  ab  " has six characters but counts as
    // two, below the minimum of 3, while "abc" just meets it. Blanks alone get the message for a
    // missing name, not the one about length.
    const Case cases[] = {
        {"", "Please give the channel a name."},
        {"   ", "Please give the channel a name."},
        {"\t \t", "Please give the channel a name."},
        {"  ab  ", "The channel name should be between 3 and 500 characters long."},
        {"abc", ""},
        {" Portraits ", ""},
    };
    for (const Case& c : cases) {
        named<QLineEdit>(&editor, "channelNameLineEdit")->setText(QString::fromUtf8(c.name));
        EXPECT_EQ(editor.validate(), c.message) << '"' << c.name << '"';
        // The property is read after validate, which has to update it in both directions: "abc"
        // follows a refused name in the same editor, so the mark must be cleared again. The
        // right-hand side is true when the expected message is not empty.
        EXPECT_EQ(named<QLineEdit>(&editor, "channelNameLineEdit")->property("hasError").toBool(), *c.message != '\0')
            << '"' << c.name << '"';
    }
}

}  // namespace
