/*
 * Builds the pages of the channel wizard, with setting editors in a left column and explanations
 * in a right one. Columns come from wizardColumns() and are closed by finish() once filled.
 * Editors registered through addEditor() are on the page's list, from which filling and validation
 * work; the glare subfolder editors of the hot folder page stay off it and are handled by that
 * page's own overrides. Editors that depend on one another are connected within their page, such
 * as auto-setup with the folder fields and the cloud key with the cloud tools. Managers and the
 * channel name arrive later through setters.
 */
#include "settings/WizardPages.h"

#include "settings/AiUpscaleWidget.h"
#include "settings/CloudApiKeyWidget.h"
#include "settings/EditorParts.h"
#include "settings/FolderPathEditors.h"
#include "settings/GeneralEditors.h"
#include "settings/HelpLinks.h"
#include "settings/InputEditors.h"
#include "settings/LocalToolsEditors.h"
#include "settings/OutputEditors.h"
#include "settings/TargetFolderStack.h"
#include "settings/ToolsCloudWidget.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace settings;

namespace {

// Space above and below a separator between two editors.
constexpr int SeparatorGap = 15;
// Width of the explanation column.
constexpr int ExplanationWidth = 306;

// Borrowed pointers to the two column layouts, which belong to the page's layout. The pair is
// passed around while a page constructor runs and is not kept afterwards.
struct Columns {
    QVBoxLayout* left;
    QVBoxLayout* right;
};

// The editor column, a stretch, and the explanation column; each column's stretch is added by
// finish().
Columns wizardColumns(QWidget* page)
{
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QVBoxLayout* left = pageColumn(row, "leftVerticalLayout");
    // Takes up the spare width, so that a wider page moves the two columns apart and does not
    // spread their contents.
    row->addStretch();
    QVBoxLayout* right = pageColumn(row, "rightVerticalLayout");
    return {left, right};
}

// Call this after the last widget has been added: the stretch collects the spare height beneath
// the contents, and a widget added later would end up below it, at the bottom of the page.
void finish(const Columns& columns)
{
    columns.left->addStretch();
    columns.right->addStretch();
}

// Returns the line so that a caller can hide it, as the glare sections do. The gaps are layout
// items of their own, so the 15 above and 15 below remain while the line is hidden. The parent has
// to be the widget that carries the column's layout, which on the cloud page is the scrolled
// contents and not the page.
QFrame* addSeparator(QWidget* parent, QVBoxLayout* column, const char* name)
{
    column->addSpacing(SeparatorGap);
    QFrame* line = pageSeparator(parent, name, false);
    column->addWidget(line);
    column->addSpacing(SeparatorGap);
    return line;
}

// Creates the label without placing it: the caller adds it to the right column directly or through
// addScrolledExplanation(). The minimum width keeps the column from shrinking with a short text.
QLabel* explanation(QWidget* page, const char* name, const QString& text)
{
    QLabel* label = explanationLabel(page, name, text, "highlightedInfo");
    label->setMinimumWidth(ExplanationWidth);
    return label;
}

// The explanation alone in a scroll area of the column's width.
void addScrolledExplanation(QWidget* page, QVBoxLayout* column, QLabel* label)
{
    // The height of a long text is absorbed by scrolling here, so it does not force the page to
    // grow.
    column->addWidget(labelScrollArea(page, "scrollArea", label, ExplanationWidth));
}

// For the free functions of this file, which have no class to take a translation context from.
// Inside a page's methods the class's own one-argument tr() hides this one. The context has to
// match the one the translation is stored under; otherwise the source text comes back unchanged.
QString tr(const char* context, const char* text) { return QCoreApplication::translate(context, text); }

}  // namespace

WizardPage::WizardPage(QWidget* parent) : EditorPage(parent) {}

// Empty, so a page that does not override it keeps the starting values of its editors when it is
// asked to read a channel. Where a wizard page does need a channel's values, they are handed
// straight to the editor, as showGlassesGlareSubfolderWidget() does.
void WizardPage::readChannel(const Channel*) {}

// ---- General --------------------------------------------------------------------------------------

GeneralWizardPageWidget::GeneralWizardPageWidget(QWidget* parent) : WizardPage(parent)
{
    setObjectName(QStringLiteral("GeneralWizardPageWidget"));
    const Columns columns = wizardColumns(this);
    // addEditor() returns the editor it was given, so creating, listing and placing can share a
    // line. This one is kept in a member because setChannelManager() and the signal below need it;
    // the description and auto-start editors are reached through the list.
    m_name = addEditor(new GeneralChannelNameWidget(this), "generalChannelNameWidget");
    columns.left->addWidget(m_name);
    addSeparator(this, columns.left, "firstHorizontalSeparatorLineFrame");
    columns.left->addWidget(addEditor(new GeneralChannelDescriptionWidget(this), "generalChannelDescriptionWidget"));
    addSeparator(this, columns.left, "secondHorizontalSeparatorLineFrame");
    columns.left->addWidget(addEditor(new GeneralAutoStartWidget(this), "generalAutoStartWidget"));
    columns.right->addWidget(explanation(this, "infoLabel",
        tr("<b>Channel Name.</b> Enter a unique name for your channel. This will help you identify it easily. "
           "<p><br><b>Channel Description.</b> Provide a brief description of this channel\u2019s purpose or "
           "functionality. This field is optional. <p><br><b>Auto-Start.</b> Enable this option to automatically "
           "start the channel every time the application launches.")));
    finish(columns);
    // Passes the editor's signal on as the page's own, so that a listener can follow the name
    // without knowing the editor inside.
    connect(m_name, &GeneralChannelNameWidget::channelNameChanged, this, &GeneralWizardPageWidget::channelNameChanged);
}

void GeneralWizardPageWidget::setChannelManager(ChannelManager* manager) { m_name->setChannelManager(manager); }

// ---- Folder paths, target channel ----------------------------------------------------------------

MarkChannelFolderPathsWizardPageWidget::MarkChannelFolderPathsWizardPageWidget(QWidget* parent) : WizardPage(parent)
{
    setObjectName(QStringLiteral("MarkChannelFolderPathsWizardPageWidget"));
    const Columns columns = wizardColumns(this);
    m_mode = addEditor(new FolderPathsOutputModeWidget(this), "folderPathsOutputModeWidget");
    columns.left->addWidget(m_mode);
    addSeparator(this, columns.left, "firstHorizontalSeparatorLineFrame");
    m_stack = new TargetFolderStack(this);
    // The stack creates and holds these two editors, but they still have to be registered with the
    // page to be on its list like the mode editor.
    addEditor(m_stack->originals(), "folderPathsOriginalsWidget");
    addEditor(m_stack->folders(), "folderPathsInputOutputRejectedWidget");
    // Takes the spare height of the in-place layout, so that its contents stay at the top when the
    // stack is taller than they are.
    m_stack->inPlaceLayout()->addStretch();
    columns.left->addWidget(m_stack);

    // The help link is appended outside tr(), so the translated text does not contain the link and
    // a changed target leaves the translations valid. Changing the wording inside tr(), even a
    // space, detaches the existing translations from it.
    addScrolledExplanation(this, columns.right, explanation(this, "infoLabel",
        tr("<b>Correct originals in place.</b> In this mode, the original image file is replaced with the corrected "
           "version. This allows simple integration to most existing workflow solutions. There is an option to backup "
           "the original file while processing, and you can enter a relative path or absolute path for the folder to "
           "place these images in. <p><b>Create new corrected file. </b> This option will create a new file for the "
           "corrected image, leaving the original file untouched.  You can also specify a folder for rejected files "
           "\u2013 any image file that cannot be processed will be put in here.  These are usually corrupt images, "
           "empty files with .jpg extension or other types of files that cannot be processed. <p>NOTE: if you use an "
           "absolute path for the output or rejected paths, for example \u201cC:\\Photos\\Corrected_images\u201d then "
           "this can cause a case where two input files with the same filename, but in separate folders, will "
           "over-write one another as they are corrected. This is a very rare use-case, so please use caution when "
           "using absolute paths. <p>")
            + helpLink(HelpTopic::TargetChannelSettings, tr("Read more about Target channel settings"))));
    finish(columns);

    // From here on the stack goes by the mode editor, which is why outputMode() and validate() ask
    // the stack and not m_mode. Both objects and the editors inside the stack have to exist by
    // now.
    m_stack->follow(m_mode);
    m_stack->proposeFolderNames();
}

void MarkChannelFolderPathsWizardPageWidget::setChannelManager(ChannelManager* manager)
{
    m_stack->folders()->setChannelManager(manager);
}

MarkChannel::OutputMode MarkChannelFolderPathsWizardPageWidget::outputMode() const { return m_stack->outputMode(); }

// Leaves the verdict to the stack, which knows the output mode, and does not walk the page's
// editor list as the hot folder page does.
QString MarkChannelFolderPathsWizardPageWidget::validate() { return m_stack->validate(); }

// ---- Folder paths, hot folder ---------------------------------------------------------------------

WatchChannelFolderPathsWizardPageWidget::WatchChannelFolderPathsWizardPageWidget(QWidget* parent) : WizardPage(parent)
{
    setObjectName(QStringLiteral("WatchChannelFolderPathsWizardPageWidget"));
    const Columns columns = wizardColumns(this);
    m_autoSetup = addEditor(new FolderPathsAutoSetupWidget(this), "folderPathsAutoSetupWidget");
    columns.left->addWidget(m_autoSetup);
    m_folders = addEditor(new FolderPathsInputOutputRejectedWidget(this), "folderPathsInputOutputRejectedWidget");
    columns.left->addWidget(m_folders);
    addSeparator(this, columns.left, "firstHorizontalSeparatorLineFrame");
    m_originals = addEditor(new FolderPathsOriginalsWidget(this), "folderPathsOriginalsWidget");
    columns.left->addWidget(m_originals);
    // Three parallel arrays, where index i names the parts of m_glare[i]. The two sections sit on
    // the same page and need different object names to be told apart by findChild() or a style
    // sheet. The arrays, the loop bound and m_glare must keep the same length.
    const char* const separatorNames[] = {"secondHorizontalSeparatorLineFrame", "glareRemovalSeparatorLineFrame"};
    const char* const headingNames[] = {"glassesGlareSectionLabel", "glassesGlareRemovalSectionLabel"};
    const char* const editorNames[] = {"glassesGlareSubfolderWidget", "glassesGlareRemovalSubfolderWidget"};
    for (int i = 0; i < 2; ++i) {
        GlareSection& section = m_glare[i];
        section.separator = addSeparator(this, columns.left, separatorNames[i]);
        // Separator, heading and editor stay hidden until showGlassesGlareSubfolderWidget() picks
        // this section. The heading is created without text because the mode that decides its
        // wording is not known before that call.
        section.separator->hide();
        section.heading = styledLabel(this, headingNames[i], QString(), "heading");
        section.heading->hide();
        columns.left->addWidget(section.heading);
        // Not listed: it fills and validates only once its section is shown.
        section.editor = new GlassesGlareSubfolderWidget(this);
        section.editor->setObjectName(QLatin1String(editorNames[i]));
        section.editor->hide();
        columns.left->addWidget(section.editor);
        // An editor that is off the list needs its change signal passed on by hand, so that an
        // edit in a glare section is announced by the page as well.
        connect(section.editor, &ChannelSettingsComponentWidget::channelSettingsChanged, this,
                &ChannelSettingsComponentWidget::channelSettingsChanged);
    }

    addScrolledExplanation(this, columns.right, explanation(this, "infoLabel",
        tr("<b>\u2018Auto-Setup all folders\u2019</b> button. You can click there to choose one top-level folder for "
           "this channel, and it will create four sub-folders there automatically. <p><b>Input.</b> This is the "
           "folder that is monitored. Images added to this folder will be processed.Input folders for all channels "
           "must be unique. No two channels can watch the same input channel. The input folder cannot be under any of "
           "the output folders. <p><b>Output.</b> Images will be placed here once the correction has been applied. "
           "This will include \u2018skipped\u2019 files that are not images (like .txt files). The output folders "
           "cannot be under the input folder. <p><b>Rejected.</b> Any image file that cannot be processed will be "
           "put in here. These are usually corrupt images, empty files with .jpg extension or other types of files "
           "that cannot be processed. <p><b>Originals.</b> If you have chosen to preserve originals, then those will "
           "be copied here. One channel can set its input folder to the \u2018Originals\u2019 folder for another "
           "channel. Doing this would allow you to process the same images with more than one preset. <p>")
            + helpLink(HelpTopic::HotFolderPaths, tr("Read more about folder paths settings"))));
    finish(columns);

    // Auto-setup does not store the folders itself: the paths it announces go into the editors
    // below, with the originals path going to a different editor than the other three. validate()
    // then reads them from those editors, so a path typed by hand and one from auto-setup are
    // checked alike.
    connect(m_autoSetup, &FolderPathsAutoSetupWidget::inputFolderPathChanged, m_folders,
            &FolderPathsInputOutputRejectedWidget::setInputFolderPath);
    connect(m_autoSetup, &FolderPathsAutoSetupWidget::outputFolderPathChanged, m_folders,
            &FolderPathsInputOutputRejectedWidget::setOutputFolderPath);
    connect(m_autoSetup, &FolderPathsAutoSetupWidget::rejectedFolderPathChanged, m_folders,
            &FolderPathsInputOutputRejectedWidget::setRejectedFolderPath);
    connect(m_autoSetup, &FolderPathsAutoSetupWidget::originalsFolderPathChanged, m_originals,
            &FolderPathsOriginalsWidget::setOriginalsFolderPath);
    // This page serves hot folder channels, so the type is fixed here and not taken from a
    // channel.
    m_autoSetup->setChannelType(Channel::Type::Watch);
    m_folders->setEnableShowFolder(false);
    m_folders->setEnableSelectFolder(true);
    m_originals->setEnableShowFolder(false);
    m_originals->setEnableSelectFolder(true);
    // A new hot folder watches something: an empty input folder is refused here.
    m_folders->setInputRequired(true);
}

void WatchChannelFolderPathsWizardPageWidget::setChannelManager(ChannelManager* manager)
{
    m_folders->setChannelManager(manager);
}

// The channel name is entered on another page, so it has to be handed in from outside; here it
// goes to the auto-setup editor.
void WatchChannelFolderPathsWizardPageWidget::setChannelName(const QString& name) { m_autoSetup->setChannelName(name); }

void WatchChannelFolderPathsWizardPageWidget::setOriginalsEnabled(bool enabled) { m_originals->setOriginalsEnabled(enabled); }

// Reveals a glare section and loads it from the given channel. A first call with Detection takes
// section 0; a second one with Detection finds the same mode there and loads section 0 again; a
// call with Detection's counterpart then takes section 1. The mode of section 0 counts only once
// that section is shown, because before that it is merely the editor's starting value.
void WatchChannelFolderPathsWizardPageWidget::showGlassesGlareSubfolderWidget(GlassesGlareSubfolderWidget::Mode mode,
                                                                              const Channel* channel)
{
    // The first call takes the first section; a call for the other kind of glare images takes the
    // second, so that a copy writes neither kind into the source's folder.
    GlareSection& section = (!m_glare[0].shown || m_glare[0].editor->mode() == mode) ? m_glare[0] : m_glare[1];
    section.heading->setText(mode == GlassesGlareSubfolderWidget::Mode::Detection ? tr("Glasses Glare Detector")
                                                                                  : tr("Glasses Glare Removal"));
    section.heading->show();
    section.separator->show();
    // The mode is set before the channel is read, so that the values are loaded for the kind of
    // glare images this section now stands for.
    section.editor->setMode(mode);
    section.editor->readChannel(channel);
    section.editor->show();
    // Brings the section into fillChannel() and validate(). A separate flag is needed because
    // isVisible() is false for widgets on a page that is not on screen, even after show().
    section.shown = true;
}

// The listed editors write first, then the glare sections in use. A section that was not shown
// writes nothing, so the channel keeps what it already holds for that kind of glare images.
void WatchChannelFolderPathsWizardPageWidget::fillChannel(Channel* channel)
{
    EditorPage::fillChannel(channel);
    for (const GlareSection& section : m_glare) {
        if (section.shown)
            section.editor->fillChannel(channel);
    }
}

// Returns the first problem found, or an empty string if there is none. The editors are checked
// one by one before the folders are compared with each other, so a missing input folder is
// reported as such and not as a clash between paths. The listed editors come before the glare
// sections in both rounds.
QString WatchChannelFolderPathsWizardPageWidget::validate()
{
    const QString problem = firstProblem(editors());
    if (!problem.isEmpty())
        return problem;
    for (const GlareSection& section : m_glare) {
        if (!section.shown)
            continue;
        const QString glare = section.editor->validate();
        if (!glare.isEmpty())
            return glare;
    }
    // Compares the input folder with the folders in the other fields, which takes two editors at
    // once and so cannot be left to the validation of either.
    const QString contained = checkInputContainment(this, m_folders, m_originals);
    if (!contained.isEmpty())
        return contained;
    for (const GlareSection& section : m_glare) {
        if (!section.shown)
            continue;
        // Uses the paths as they stand in the fields, not those of a channel, so the check works
        // before fillChannel() has run. The subfolder editor has no access to these fields and
        // needs them passed in.
        const QString glare = section.editor->validateFolderContainment(m_folders->inputFolderPath(),
            m_folders->rejectedFolderPath(), m_originals->originalsEnabled(), m_originals->originalsFolderPath());
        if (!glare.isEmpty())
            return glare;
    }
    return QString();
}

// ---- Local tools ----------------------------------------------------------------------------------

ToolsWizardPageWidget::ToolsWizardPageWidget(QWidget* parent) : WizardPage(parent)
{
    setObjectName(QStringLiteral("ToolsWizardPageWidget"));
    const Columns columns = wizardColumns(this);
    // This editor and the auto crop one are kept in members because their preset managers are
    // supplied after construction; the glare detector needs no manager and is reached through the
    // list.
    m_enhancement = addEditor(new ToolsEnhancementWidget(this), "toolsEnhancementWidget");
    columns.left->addWidget(m_enhancement);
    addSeparator(this, columns.left, "firstHorizontalSeparatorLineFrame");
    m_autoCrop = addEditor(new ToolsAutoCropWidget(this), "toolsAutoCropWidget");
    columns.left->addWidget(m_autoCrop);
    addSeparator(this, columns.left, "thirdHorizontalSeparatorLineFrame");
    columns.left->addWidget(addEditor(new ToolsGlassesGlareDetectorWidget(this), "toolsGlassesGlareDetectorWidget"));
    addSeparator(this, columns.left, "secondHorizontalSeparatorLineFrame");
    QLabel* info = explanation(this, "infoLabel",
        tr("<b>Al Models</b> automatically detect each image's scene and apply a targeted preset based on the scene. "
           "<br>(Recommended option) <br>")
            + helpLink(HelpTopic::EnhancementPresets, tr("Read more about Al models..."))
            + tr("<p><br><b>Auto crop</b> effortlessly handles the cropping process based on your specified "
                 "parameters, ensuring consistent head sizes, eyelines, and gap between the top of the head and top "
                 "of the photo.")
            + helpLink(HelpTopic::AutoCrop, tr("Read more about Auto crop..."))
            + tr("<p><br><b>Glasses glare detector</b> detects glare on photos but doesn't remove it.")
            + helpLink(HelpTopic::GlassesGlareDetector, tr("Read more about Glasses glare detector...")));
    // This label is placed in the column without a scroll area. Aligned to the top, its text
    // starts level with the first editor even if the label is given more height than it needs.
    info->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    columns.right->addWidget(info);
    finish(columns);
}

void ToolsWizardPageWidget::setPresetManager(PresetManager* manager) { m_enhancement->setPresetManager(manager); }
void ToolsWizardPageWidget::setCropPresetManager(CropPresetManager* manager) { m_autoCrop->setCropPresetManager(manager); }

// ---- Cloud tools ----------------------------------------------------------------------------------

CloudToolsWizardPageWidget::CloudToolsWizardPageWidget(QWidget* parent) : WizardPage(parent)
{
    setObjectName(QStringLiteral("CloudToolsWizardPageWidget"));
    const Columns columns = wizardColumns(this);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it. The editors and separators take it as their parent, not the page, so that they
    // scroll together.
    auto* contents = new QWidget;
    contents->setObjectName(QStringLiteral("leftScrollAreaContents"));
    // Set explicitly although false is the default: QScrollArea::setWidget() turns this property
    // on for a widget that has not set it, and the filled ground would then cover the wizard's
    // own.
    contents->setAutoFillBackground(false);
    auto* contentsLayout = new QVBoxLayout(contents);
    contentsLayout->setContentsMargins(0, 0, 0, 0);
    contentsLayout->setSpacing(0);
    m_key = addEditor(new CloudApiKeyWidget(contents), "cloudApiKeyWidget");
    contentsLayout->addWidget(m_key);
    addSeparator(contents, contentsLayout, "firstHorizontalSeparatorLineFrame");
    m_cloud = addEditor(new ToolsCloudWidget(contents), "toolsCloudWidget");
    contentsLayout->addWidget(m_cloud);
    addSeparator(contents, contentsLayout, "secondHorizontalSeparatorLineFrame");
    m_upscale = addEditor(new AiUpscaleWidget(contents), "aiUpscaleWidget");
    contentsLayout->addWidget(m_upscale);
    contentsLayout->addStretch();
    auto* area = new QScrollArea(this);
    area->setObjectName(QStringLiteral("leftScrollArea"));
    area->setFrameShape(QFrame::NoFrame);
    // With this bar off and the contents resizable, the contents follow the width of the viewport
    // and scroll up and down only. The stretch at their end then has an effect when the area is
    // taller than the editors.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    area->setWidget(contents);
    // The wizard's own ground shows through, as in the drawer: the editors' text is light.
    area->viewport()->setAutoFillBackground(false);
    area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Since there is no horizontal bar, an area narrower than the editors would cut off their
    // right side with no way to reach it; the extra 20 leaves some room beyond the editor width.
    area->setMinimumWidth(EditorWidth + 20);
    columns.left->addWidget(area);
    QLabel* info = explanation(this, "infoLabel",
        tr("<b>Cloud tools</b> work with JPG and PNG file formats only. Other file formats will be processed with all "
           "other corrections but ignored by Cloud tools. <p><b>Glasses glare removal</b> intelligently and "
           "instantly removes glare from glasses to keep the focus on the person, where it belongs. <p><b>Background "
           "removal</b> flawlessly preserves the details while removing the background from your image.")
            + helpLink(HelpTopic::CloudTools, tr("Read more about 'Cloud tools'"))
            + tr("<p><b>AI Upscale</b> automatically increases image resolution while preserving visual quality and "
                 "fine details."));
    info->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    columns.right->addWidget(info);
    finish(columns);

    // The explanation column of this page already names the supported formats. The label is looked
    // up by its object name: if it is renamed in the key editor, nothing fails here, but the label
    // shows again.
    if (auto* note = m_key->findChild<QLabel*>(QStringLiteral("fileFormatInfoLabel")))
        note->hide();
    // No channel is read here, so uploads take the key typed on this page.
    CloudApiKeyWidget* key = m_key;
    // The field is read whenever the function is called, not now, while it is still empty of what
    // the user will type. The local pointer lets the lambda capture just the key editor and not
    // the page.
    m_cloud->setApiKeySource([key] { return key->apiKey(); });
    // The cloud editors start dimmed because no key has been validated on this page yet. Every
    // later result sets the state afresh, so a valid key lifts the dimming and a key that then
    // fails brings it back. A new cloud editor has to be added to both lists.
    updateChildWidgetsOpacity(false, {m_cloud, m_upscale}, DimmedOpacity);
    connect(m_key, &CloudApiKeyWidget::apiKeyValidated, this,
            [this](bool valid) { updateChildWidgetsOpacity(valid, {m_cloud, m_upscale}, DimmedOpacity); });
}

// Whether a key is required depends on what is switched on in the other two editors, so no single
// editor can decide it and the check is made across all three.
QString CloudToolsWizardPageWidget::crossCheck() { return checkCloudKeyPresent(this, m_key, m_cloud, m_upscale); }

// ---- Input settings -------------------------------------------------------------------------------

namespace {

// Lays out the page shared by both channel types, which differ in the middle editor and the
// explanation. The editors must already be created and registered by the page, because this
// function places them but does not list them.
void buildInputWizardPage(WizardPage* page, InputSettingsFormatsWidget* formats, ChannelSettingsComponentWidget* middle,
                          ChannelSettingsComponentWidget* clipart, const QString& explanationText)
{
    // Gives the name of the concrete page because the call comes from the body of that page's
    // constructor, where the object already has its final type; from the WizardPage constructor it
    // would not. The note below is therefore translated in the context of the page it appears on.
    const char* context = page->metaObject()->className();
    const Columns columns = wizardColumns(page);
    columns.left->addWidget(formats);
    // This note stands in the left column, right under the formats it refers to. It takes the name
    // infoLabel, which is why the explanation on the right is called infoLabel1 here.
    QLabel* note = explanationLabel(page, "infoLabel",
        tr(context, "Cloud tools work with <b>JPG</b> and <b>PNG</b> file formats only. Other file formats will be "
                    "processed with all other corrections but ignored by Cloud tools."), "highlightedInfo");
    note->setMinimumWidth(ExplanationWidth);
    columns.left->addWidget(note);
    addSeparator(page, columns.left, "firstHorizontalSeparatorLineFrame");
    columns.left->addWidget(middle);
    addSeparator(page, columns.left, "secondHorizontalSeparatorLineFrame");
    columns.left->addWidget(clipart);
    addScrolledExplanation(page, columns.right, explanation(page, "infoLabel1", explanationText));
    finish(columns);
}

// The context has to be passed in because a free function has no class of its own. Callers give
// the name of their page as a literal, which must be changed together with the class name or the
// translations are no longer found.
QString imageSkippingText(const char* context)
{
    return tr(context, "<p><b>Image skipping</b> automatically detects \u201cclipart\u201d and other non-photographic "
                       "images and copies these un-edited into the output folders. <p>")
           + helpLink(HelpTopic::ImageSkipping, tr(context, "Read more about image skipping"));
}

}  // namespace

MarkChannelInputSettingsWizardPageWidget::MarkChannelInputSettingsWizardPageWidget(QWidget* parent) : WizardPage(parent)
{
    setObjectName(QStringLiteral("MarkChannelInputSettingsWizardPageWidget"));
    auto* formats = addEditor(new InputSettingsFormatsWidget(this), "inputSettingsFormatsWidget");
    auto* completion = addEditor(new InputSettingsCompletionFileWidget(this), "inputSettingsCompletionFileWidget");
    auto* clipart = addEditor(new InputSettingsClipartDetectionWidget(this), "inputSettingsClipartDetectionWidget");
    // The editors are passed in the order in which they appear from top to bottom, with the
    // completion file in the middle. The text for image skipping is shared with the hot folder
    // page and appended last.
    buildInputWizardPage(this, formats, completion, clipart,
        tr("<b>Completion File</b> <p>This is an empty text file that is created when the last targeted image is "
           "processed. You can use this to trigger downstream processing of these images in other workflow tools. <p>")
            + helpLink(HelpTopic::CompletionFile, tr("Read more about Completion file"))
            + imageSkippingText("MarkChannelInputSettingsWizardPageWidget"));
}

WatchChannelInputSettingsWizardPageWidget::WatchChannelInputSettingsWizardPageWidget(QWidget* parent)
    : WizardPage(parent)
{
    setObjectName(QStringLiteral("WatchChannelInputSettingsWizardPageWidget"));
    auto* formats = addEditor(new InputSettingsFormatsWidget(this), "inputSettingsFormatsWidget");
    auto* monitoring = addEditor(new InputSettingsMonitoringWidget(this), "inputSettingsMonitoringWidget");
    auto* clipart = addEditor(new InputSettingsClipartDetectionWidget(this), "inputSettingsClipartDetectionWidget");
    // Here the monitoring editor takes the middle place, and the text explains its trigger files.
    // It states that a stop file outranks a start file: with both present in the input folder,
    // processing waits until the stop file is gone.
    buildInputWizardPage(this, formats, monitoring, clipart,
        tr("<b>Trigger files</b> <p><b>Start file.</b> Once this file is detected in the input folder, then processing "
           "will begin. This allows you to copy all image files into the input folder, then trigger the processing to "
           "begin once a specific file is created. It can be any file or filetype (usually an empty text file). Enter "
           "the complete filename and extension in this field, for example trigger.txt <p><b>Stop file.</b> Once this "
           "file is NOT found in the input folder, then processing will begin.  This allows you to create a file in "
           "the input folder, then add images.  To begin processing, delete the stop file.  If a stop file is defined, "
           "then this take priority over a start file.  This means that if BOTH a start and stop file are defined, and "
           "both exist in the input folder, then processing will NOT happen. <p>Typical workflows will use either a "
           "start file, or a stop file, but not both. <p>")
            + helpLink(HelpTopic::TriggerFiles, tr("Read more about Trigger files"))
            + imageSkippingText("WatchChannelInputSettingsWizardPageWidget"));
}

// ---- Output settings ------------------------------------------------------------------------------

OutputSettingsWizardPageWidget::OutputSettingsWizardPageWidget(QWidget* parent) : WizardPage(parent)
{
    setObjectName(QStringLiteral("OutputSettingsWizardPageWidget"));
    const Columns columns = wizardColumns(this);
    // No editor of this page is kept in a member: nothing has to be handed to them after
    // construction, and none depends on another here, so the page's list is enough to fill and
    // validate them.
    columns.left->addWidget(addEditor(new OutputSettingsFormatWidget(this), "outputSettingsFormatWidget"));
    addSeparator(this, columns.left, "firstHorizontalSeparatorLineFrame");
    columns.left->addWidget(addEditor(new OutputSettingsColorSpaceWidget(this), "outputSettingsColorSpaceWidget"));
    addSeparator(this, columns.left, "secondHorizontalSeparatorLineFrame");
    columns.left->addWidget(addEditor(new OutputSettingsQualityWidget(this), "outputSettingsQualityWidget"));
    addSeparator(this, columns.left, "thirdHorizontalSeparatorLineFrame");
    columns.left->addWidget(addEditor(new OutputSettingsResizeWidget(this), "outputSettingsResizeWidget"));
    // The limits quoted in this text, 1% to 100% and 32px to 10 000px, are plain words and not
    // taken from the resize editor, so a change of the limits there has to be repeated here and in
    // the translations.
    columns.right->addWidget(explanation(this, "infoLabel",
        tr("<b>Output format</b> <p><b>\u2018Auto\u2019</b> keeps original format, read-only formats (like RAW) are "
           "converted to JPEG. <p><br><b>Downsize output</b> <p><b>Original:</b> The image will not be reduced. "
           "<p><b>Scale:</b> You can enter a value from 1% to 100%. 100% is 100% of the size of the original (no "
           "change in size). 50% is half the size of the original (half the width and half the height). <p><b>Long "
           "(short) side.</b> Reduces the image so that its longest (shortest) side matches a specified dimension, "
           "with the other side adjusted proportionally. Available values from 32px to 10 000px. <p><b>Height "
           "(width).</b> Set the height (width) of the image to a specific value (up to original size of the image), "
           "with the width (height) adjusted proportionally to maintain the aspect ratio. Available values from 32px "
           "to 10 000px. <p>")
            + helpLink(HelpTopic::Downsizing, tr("Read more about downsizing"))));
    finish(columns);
}
