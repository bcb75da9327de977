/*
 * Builds the pages of the channel settings, each as a row of top-aligned columns with separator
 * lines between them. A constructor opens the row with pageRow, passes its editors through
 * addEditor with a name, places them in columns and closes the row with endRow once the last
 * column exists. Pointers are kept only for editors that a page needs later, to hand on a manager
 * or to run a check across several of them. Pages do not know one another: where an editor on one
 * affects an editor on another, the page re-emits the editor's signals as its own for its
 * container to connect.
 */
#include "settings/SettingsTabPages.h"

#include "settings/AiUpscaleWidget.h"
#include "settings/CloudApiKeyWidget.h"
#include "settings/FolderPathEditors.h"
#include "settings/GeneralEditors.h"
#include "settings/GlassesGlareEditors.h"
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

// Columns 30 px apart, the last followed by a stretch that keeps them at the left.
QHBoxLayout* pageRow(QWidget* page)
{
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(30);
    return row;
}

// Must run after the last column is added, since it reaches only the columns present at that
// moment. The stretch below each column pushes its widgets to the top, and the one at the end of
// the row takes up the spare width.
void endRow(QHBoxLayout* row)
{
    for (int i = 0; i < row->count(); ++i) {
        if (auto* column = qobject_cast<QVBoxLayout*>(row->itemAt(i)->layout()))
            column->addStretch();
    }
    row->addStretch();
}

// The line gets a column of its own, so the row's spacing applies on both sides of it: two editor
// columns end up 30 + 30 = 60 px apart, plus the width of the line.
void addSeparatorColumn(QWidget* page, QHBoxLayout* row, const char* lineName, const char* columnName = nullptr)
{
    pageColumn(row, columnName)->addWidget(pageSeparator(page, lineName, true));
}

// The link is appended to the text inside one label, so both wrap and scroll together. An empty
// text is allowed and gives a label with nothing but the link.
QLabel* infoWithLink(QWidget* page, const char* name, const QString& text, HelpTopic topic, const QString& linkText)
{
    return explanationLabel(page, name, text + helpLink(topic, linkText), "info");
}

}  // namespace

// ---- General --------------------------------------------------------------------------------------

GeneralTabWidget::GeneralTabWidget(QWidget* parent) : EditorPage(parent)
{
    setObjectName(QStringLiteral("GeneralTabWidget"));
    QHBoxLayout* row = pageRow(this);
    QVBoxLayout* first = pageColumn(row);
    // The name editor is the only one kept in a member, because setChannelManager has to reach it
    // after construction.
    m_name = addEditor(new GeneralChannelNameWidget(this), "generalChannelNameWidget");
    first->addWidget(m_name);
    first->addSpacing(15);
    first->addWidget(addEditor(new GeneralChannelDescriptionWidget(this), "generalChannelDescriptionWidget"));
    addSeparatorColumn(this, row, "verticalSeparatorLineFrame");
    pageColumn(row)->addWidget(addEditor(new GeneralAutoStartWidget(this), "generalAutoStartWidget"));
    endRow(row);
}

void GeneralTabWidget::setChannelManager(ChannelManager* manager) { m_name->setChannelManager(manager); }

// ---- Folder paths, target channel ----------------------------------------------------------------

MarkChannelFolderPathsTabWidget::MarkChannelFolderPathsTabWidget(QWidget* parent) : EditorPage(parent)
{
    setObjectName(QStringLiteral("MarkChannelFolderPathsTabWidget"));
    QHBoxLayout* row = pageRow(this);
    QVBoxLayout* first = pageColumn(row);
    // Kept because the folder stack in the next column follows this editor's mode.
    m_mode = addEditor(new FolderPathsOutputModeWidget(this), "folderPathsOutputModeWidget");
    first->addWidget(m_mode);
    first->addSpacing(16);
    QLabel* processing = infoWithLink(this, "monitoringInfoLabel",
        tr("<b>Correct originals in place</b> \u2014 edited files overwrite originals. You can save originals by "
           "turning \u2018Save the original photos (backup)\u2019 on in the next column. <p><b>Create new corrected "
           "file</b> means keeping original files in place and saving edited files to output folder. <p>"),
        HelpTopic::TargetChannelSettings, tr("Read more about how to process files"));
    processing->setMinimumWidth(199);
    first->addWidget(processing);
    addSeparatorColumn(this, row, "verticalSeparatorLineFrame");

    m_stack = new TargetFolderStack(this);
    // The stack creates and lays out these two editors itself. They are still passed through
    // addEditor, so that the page treats them like the editors it builds directly, but they are
    // not added to a column here.
    addEditor(m_stack->originals(), "folderPathsOriginalsWidget");
    addEditor(m_stack->folders(), "folderPathsInputOutputRejectedWidget");
    // The note on overwriting originals goes into the stack's in-place layout, so it belongs to
    // that mode's view and not to the page's column.
    m_stack->inPlaceLayout()->addSpacing(15);
    QLabel* note = explanationLabel(m_stack, "infoLabel",
        tr("<b>NOTE:</b> Disabling the 'Save the original photos' feature will over-write the originals without "
           "creating a backup."), "info");
    note->setFixedWidth(320);
    m_stack->inPlaceLayout()->addWidget(note);
    // endRow stretches only the columns of the row and does not look inside the stack, so this
    // inner layout needs a stretch of its own to keep its widgets at the top.
    m_stack->inPlaceLayout()->addStretch();
    pageColumn(row)->addWidget(m_stack);
    endRow(row);
    // The mode editor and the stack meet only here. From then on the page asks the stack, not the
    // mode editor, for outputMode() and validate().
    m_stack->follow(m_mode);
    m_stack->proposeFolderNames();
}

void MarkChannelFolderPathsTabWidget::setChannelManager(ChannelManager* manager)
{
    // Of the stack's two editors only the one for the input, output and rejected folders is given
    // the manager.
    m_stack->folders()->setChannelManager(manager);
}

MarkChannel::OutputMode MarkChannelFolderPathsTabWidget::outputMode() const { return m_stack->outputMode(); }

QString MarkChannelFolderPathsTabWidget::validate() { return m_stack->validate(); }

// ---- Folder paths, hot folder ---------------------------------------------------------------------

WatchChannelFolderPathsTabWidget::WatchChannelFolderPathsTabWidget(QWidget* parent) : EditorPage(parent)
{
    setObjectName(QStringLiteral("WatchChannelFolderPathsTabWidget"));
    QHBoxLayout* row = pageRow(this);
    QVBoxLayout* first = pageColumn(row);
    // A hot folder has no output mode to choose, so both folder editors stand directly in columns,
    // without the stack used by the target channel page. Both are kept in members because
    // crossCheck compares them.
    m_folders = addEditor(new FolderPathsInputOutputRejectedWidget(this), "folderPathsInputOutputRejectedWidget");
    first->addWidget(m_folders);
    first->addSpacing(15);
    // The empty text leaves just the link, as this editor needs no explanation above it.
    QLabel* link = infoWithLink(this, "inputOutputRejectedInfoLabel", QString(), HelpTopic::HotFolderPaths,
                                tr("Read more about folder paths settings"));
    link->setMinimumWidth(199);
    first->addWidget(link);
    addSeparatorColumn(this, row, "verticalSeparatorLineFrame");
    QVBoxLayout* second = pageColumn(row);
    m_originals = addEditor(new FolderPathsOriginalsWidget(this), "folderPathsOriginalsWidget");
    second->addWidget(m_originals);
    second->addSpacing(15);
    second->addWidget(explanationLabel(this, "originalsInfoLabel",
        tr("<b>Originals Folder</b> stores unprocessed images before editing. It ensures you have a backup of the "
           "original files for comparison or safekeeping."), "info"));
    endRow(row);

    // Both editors get both folder actions, showing and selecting. Each has its own switches, so
    // enabling one editor does nothing for the other.
    m_folders->setEnableShowFolder(true);
    m_folders->setEnableSelectFolder(true);
    m_originals->setEnableShowFolder(true);
    m_originals->setEnableSelectFolder(true);
}

void WatchChannelFolderPathsTabWidget::setChannelManager(ChannelManager* manager) { m_folders->setChannelManager(manager); }

// The check needs the paths of both editors, which neither of them can see alone, so it is made at
// the level of the page.
QString WatchChannelFolderPathsTabWidget::crossCheck() { return checkInputContainment(this, m_folders, m_originals); }

// ---- Local tools ----------------------------------------------------------------------------------

LocalToolsTabWidget::LocalToolsTabWidget(QWidget* parent) : EditorPage(parent)
{
    setObjectName(QStringLiteral("LocalToolsTabWidget"));
    QHBoxLayout* row = pageRow(this);
    QVBoxLayout* enhancement = pageColumn(row, "enhancementColumn");
    // This editor and the auto crop editor are kept in members for the setters below, each of
    // which serves one of them with its own manager. The glasses glare editor needs neither and is
    // not kept.
    m_enhancement = addEditor(new ToolsEnhancementWidget(this), "toolsEnhancementWidget");
    enhancement->addWidget(m_enhancement);
    enhancement->addSpacing(15);
    enhancement->addWidget(infoWithLink(this, "enhancementInfoLabel", QString(), HelpTopic::EnhancementPresets,
                                        tr("Read more about enhancements")));
    // The columns of this page are named, the separators' included, so that each can be found by
    // its object name. The two lines need different names for the same reason.
    addSeparatorColumn(this, row, "verticalSeparatorLineFrame", "separatorColumn");
    QVBoxLayout* autoCrop = pageColumn(row, "autoCropColumn");
    m_autoCrop = addEditor(new ToolsAutoCropWidget(this), "toolsAutoCropWidget");
    autoCrop->addWidget(m_autoCrop);
    autoCrop->addSpacing(15);
    autoCrop->addWidget(infoWithLink(this, "autoCropInfoLabel",
        tr("Auto crop presets created in Deskvane and Atelion are automatically imported to Fleetrun. <p>"),
        HelpTopic::AutoCrop, tr("Read more about crop presets")));
    addSeparatorColumn(this, row, "verticalSeparatorLine2Frame", "separator2Column");
    pageColumn(row, "glassesGlareColumn")
        ->addWidget(addEditor(new ToolsGlassesGlareDetectorWidget(this), "toolsGlassesGlareDetectorWidget"));
    endRow(row);
}

void LocalToolsTabWidget::setPresetManager(PresetManager* manager) { m_enhancement->setPresetManager(manager); }
// The two preset managers are independent of each other: this one reaches only the auto crop
// editor, and setPresetManager only the enhancement editor.
void LocalToolsTabWidget::setCropPresetManager(CropPresetManager* manager) { m_autoCrop->setCropPresetManager(manager); }

// ---- Cloud tools ----------------------------------------------------------------------------------

CloudToolsTabWidget::CloudToolsTabWidget(QWidget* parent) : EditorPage(parent)
{
    setObjectName(QStringLiteral("CloudToolsTabWidget"));
    QHBoxLayout* row = pageRow(this);
    m_key = addEditor(new CloudApiKeyWidget(this), "cloudApiKeyWidget");
    pageColumn(row, "apiKeyColumn")->addWidget(m_key);
    addSeparatorColumn(this, row, "verticalSeparatorLineFrame1", "separator1Column");
    m_cloud = addEditor(new ToolsCloudWidget(this), "toolsCloudWidget");
    pageColumn(row, "cloudToolsColumn")->addWidget(m_cloud);
    addSeparatorColumn(this, row, "verticalSeparatorLineFrame2", "separator2Column");
    m_upscale = addEditor(new AiUpscaleWidget(this), "aiUpscaleWidget");
    pageColumn(row, "upscaleColumn")->addWidget(m_upscale);
    endRow(row);

    // The lambda captures the editor's pointer, not the key's text, so each call returns the key
    // as it stands at that moment, including one typed after the page was built. Both editors are
    // children of this page and go away with it.
    CloudApiKeyWidget* key = m_key;
    m_cloud->setApiKeySource([key] { return key->apiKey(); });
    // A validation result switches the two tool editors together: a valid key shows them at full
    // strength, an invalid one dims them. With this page as the context, the connection ends when
    // the page is destroyed.
    connect(m_key, &CloudApiKeyWidget::apiKeyValidated, this,
            [this](bool valid) { updateChildWidgetsOpacity(valid, {m_cloud, m_upscale}, DimmedOpacity); });
    // No validation result has arrived at this point, so the tools start dimmed, the same look as
    // after a rejected key.
    updateChildWidgetsOpacity(false, {m_cloud, m_upscale}, DimmedOpacity);
    // These four connections pass signals straight on. Two report that glare removal or upscaling
    // was switched, and two ask for the glasses glare detector or downsizing to be turned off. The
    // editors concerned sit on the local tools and output pages, out of reach from here, so the
    // request takes effect only through whoever connects to this page.
    connect(m_cloud, &ToolsCloudWidget::turnOffGlassesGlareDetectorRequested, this,
            &CloudToolsTabWidget::turnOffGlassesGlareDetectorRequested);
    connect(m_upscale, &AiUpscaleWidget::turnOffDownsizeRequested, this, &CloudToolsTabWidget::turnOffDownsizeRequested);
    connect(m_cloud, &ToolsCloudWidget::glassesGlareRemovalActiveChanged, this,
            &CloudToolsTabWidget::glassesGlareRemovalActiveChanged);
    connect(m_upscale, &AiUpscaleWidget::upscaleActiveChanged, this, &CloudToolsTabWidget::upscaleActiveChanged);
}

// Whether a key is needed depends on what is chosen in the two tool editors, so the check takes
// all three.
QString CloudToolsTabWidget::crossCheck() { return checkCloudKeyPresent(this, m_key, m_cloud, m_upscale); }

// ---- Input settings -------------------------------------------------------------------------------

namespace {

// Both input pages share this text. A free function has no tr() of its own, so the caller passes
// the translation context, and the same context is used for the text and for the link's wording.
QString clipartText(const char* context)
{
    return QCoreApplication::translate(context,
        "Skips corrections on certain images and sends them directly to the output folder. <p><b>\u2018Simple "
        "skipping\u2019</b>: skips corrections on images where a majority of the pixels have the same color. "
        "<p><b>\u2018AI-Clipart skipping\u2019</b>: uses a precise algorithm to identify clipart images and skip "
        "corrections. <p><b>\u2018None\u2019</b>: corrects all images. <p>")
        + helpLink(HelpTopic::ImageSkipping,
                   QCoreApplication::translate(context, "Read more about image skipping"));
}

// Formats / separator / the middle editor with its label / separator / image skipping with its label.
void buildInputPage(EditorPage* page, InputSettingsFormatsWidget* formats, ChannelSettingsComponentWidget* middle,
                    QLabel* middleLabel, ChannelSettingsComponentWidget* clipart)
{
    // Makes five columns: three for editors and two for separators. The editors and the middle
    // label must be created by the caller beforehand, and the two pages differ only in what they
    // pass as the middle pair.
    QHBoxLayout* row = pageRow(page);
    formats->setFixedWidth(110);
    pageColumn(row)->addWidget(formats);
    addSeparatorColumn(page, row, "verticalSeparatorLineFrame");
    QVBoxLayout* second = pageColumn(row);
    second->addWidget(middle);
    middleLabel->setMinimumWidth(220);
    // The explanations are long, so each sits in a scroll area and does not stretch the page. The
    // width of 220 is given twice, as the label's minimum and to the area, and the two should be
    // changed together.
    second->addWidget(labelScrollArea(page, "scrollArea", middleLabel, 220));
    addSeparatorColumn(page, row, "verticalSeparatorLineFrame1");
    QVBoxLayout* third = pageColumn(row);
    third->addWidget(clipart);
    third->addSpacing(15);
    // metaObject() is virtual, and this runs inside the page's constructor, so it names the class
    // being constructed, for example MarkChannelInputSettingsTabWidget. That is also the context
    // tr() uses in the page's own code.
    QLabel* clipartLabel = explanationLabel(page, "clipartDetectionInfoLabel", clipartText(page->metaObject()->className()), "info");
    third->addWidget(labelScrollArea(page, "scrollArea1", clipartLabel, 320));
    endRow(row);
    // Stacked buttons suit the column, which was fixed at 110 px above and has no room for a row
    // of them.
    formats->layOutButtonsVertically();
}

}  // namespace

MarkChannelInputSettingsTabWidget::MarkChannelInputSettingsTabWidget(QWidget* parent) : EditorPage(parent)
{
    setObjectName(QStringLiteral("MarkChannelInputSettingsTabWidget"));
    auto* formats = addEditor(new InputSettingsFormatsWidget(this), "inputSettingsFormatsWidget");
    auto* completion = addEditor(new InputSettingsCompletionFileWidget(this), "inputSettingsCompletionFileWidget");
    auto* clipart = addEditor(new InputSettingsClipartDetectionWidget(this), "inputSettingsClipartDetectionWidget");
    // The label is created with this page's tr() before the shared builder runs, which keeps its
    // wording and help topic out of buildInputPage.
    QLabel* label = infoWithLink(this, "completionFileInfoLabel",
        tr("This is an empty text file that is created when the last targeted image is processed. <p>When using "
           "manifest files, the completion file path and name will be determined by the value in the manifest file. "
           "When the \u201c-path\u201d method is used, then the file specified in the Target Channel Settings will be "
           "used. <p>"),
        HelpTopic::CompletionFile, tr("Read more about Completion file"));
    buildInputPage(this, formats, completion, label, clipart);
}

WatchChannelInputSettingsTabWidget::WatchChannelInputSettingsTabWidget(QWidget* parent) : EditorPage(parent)
{
    setObjectName(QStringLiteral("WatchChannelInputSettingsTabWidget"));
    auto* formats = addEditor(new InputSettingsFormatsWidget(this), "inputSettingsFormatsWidget");
    // A hot folder decides for itself when to start, so the monitoring editor stands where the
    // target channel page has the completion file. The local pointers are enough, as nothing here
    // is needed after construction.
    auto* monitoring = addEditor(new InputSettingsMonitoringWidget(this), "inputSettingsMonitoringWidget");
    auto* clipart = addEditor(new InputSettingsClipartDetectionWidget(this), "inputSettingsClipartDetectionWidget");
    QLabel* label = infoWithLink(this, "monitoringInfoLabel",
        tr("The <b>Monitoring</b> option controls how processing starts. <p><b>Start filename</b> <br>Processing "
           "starts when a start file is detected in the input folder. <p><b>Stop filename</b> <br>Once this file is "
           "NOT found in the input folder, then processing will begin. This allows you to create a file in the input "
           "folder, then add images. To begin processing, delete the stop file. <p>"),
        HelpTopic::TriggerFiles, tr("Read more about Trigger files"));
    buildInputPage(this, formats, monitoring, label, clipart);
}

// ---- Output settings ------------------------------------------------------------------------------

OutputSettingsTabWidget::OutputSettingsTabWidget(QWidget* parent) : EditorPage(parent)
{
    setObjectName(QStringLiteral("OutputSettingsTabWidget"));
    QHBoxLayout* row = pageRow(this);
    QVBoxLayout* first = pageColumn(row);
    first->addWidget(addEditor(new OutputSettingsFormatWidget(this), "outputSettingsFormatWidget"));
    // The small gap ties the explanation to the format editor above it, while the 15 px gaps
    // further down set separate editors apart.
    first->addSpacing(4);
    first->addWidget(explanationLabel(this, "infoLabel",
        tr("<b>Auto</b> keeps original format, read-only formats (like RAW) are converted to JPEG."), "info"));
    first->addSpacing(15);
    first->addWidget(addEditor(new OutputSettingsColorSpaceWidget(this), "outputSettingsColorSpaceWidget"));
    first->addSpacing(15);
    first->addWidget(addEditor(new OutputSettingsQualityWidget(this), "outputSettingsQualityWidget"));
    addSeparatorColumn(this, row, "verticalSeparatorLineFrame");
    // Alone among this page's editors it is held in a variable, because its signals are connected
    // below.
    auto* resize = addEditor(new OutputSettingsResizeWidget(this), "outputSettingsResizeWidget");
    pageColumn(row)->addWidget(resize);
    endRow(row);
    // The counterpart of the cloud tools page: downsizing here and AI upscaling there exclude each
    // other. This page only passes on the request and the new state. The answer comes back to the
    // resize editor through its setAiUpscaleActive slot, which is not connected here.
    connect(resize, &OutputSettingsResizeWidget::turnOffAiUpscaleRequested, this,
            &OutputSettingsTabWidget::turnOffAiUpscaleRequested);
    connect(resize, &OutputSettingsResizeWidget::downsizeActiveChanged, this,
            &OutputSettingsTabWidget::downsizeActiveChanged);
}
