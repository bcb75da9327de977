/*
 * Edits whether glare images go into a folder of their own, and the switch for the local glare
 * detector that uses such a folder. GlassesGlareSubfolderWidget serves detection or removal
 * according to its mode, which has to be set before a channel is read or filled. The detector
 * editor holds one in detection mode, forwards its change signal and hands it the folder part of
 * reading, filling and checking. GlareFolderSources supplies the folders to compare with, from the
 * channel once one is read and otherwise from the folder editors. Detection and removal exclude
 * each other, so the detector switch is locked while removal is active.
 */
#include "settings/GlassesGlareEditors.h"

#include "channels/WatchChannel.h"
#include "settings/EditorParts.h"
#include "settings/FolderContainment.h"
#include "settings/FolderPathEditors.h"
#include "settings/FolderPathWidget.h"
#include "settings/HelpLinks.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace settings;

// ---- Subfolder -----------------------------------------------------------------------------------

GlassesGlareSubfolderWidget::GlassesGlareSubfolderWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_switch(switchButton(this, "saveIntoSubfolderButton")),
      m_folder(new FolderPathWidget(this))
{
    setObjectName(QStringLiteral("GlassesGlareSubfolderWidget"));
    QVBoxLayout* layout = editorLayout(this);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("subfolderLayout"));
    m_caption = styledLabel(this, "saveIntoSubfolderLabel", QString(), "caption");
    m_caption->setWordWrap(true);
    m_caption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_caption);
    row->addWidget(m_switch);
    layout->addLayout(row);
    m_folder->setObjectName(QStringLiteral("folderPathWidget"));
    layout->addWidget(m_folder);
    // Applied by hand because toggled does not fire for the state the switch starts in, and the
    // folder field has to start hidden.
    applySwitchState(false);

    connect(m_switch, &QRadioButton::toggled, this, [this](bool on) {
        emit channelSettingsChanged(false);
        applySwitchState(on);
    });
    connect(m_folder, &FolderPathWidget::folderPathChanged, this, [this] { emit channelSettingsChanged(false); });
}

void GlassesGlareSubfolderWidget::applySwitchState(bool on)
{
    updateChildWidgetsOpacity(on, {m_folder}, DimmedOpacity);
    m_folder->setVisible(on);
}

// The mode picks which pair of channel settings readChannel and fillChannel use and how the
// messages are worded. Changing it reloads nothing, so it has to come before readChannel. The
// caption is empty until this runs.
void GlassesGlareSubfolderWidget::setMode(Mode mode)
{
    m_mode = mode;
    m_caption->setText(mode == Mode::Detection ? tr("Save detected images in subfolder")
                                               : tr("Save glasses glare images into subfolder"));
}

void GlassesGlareSubfolderWidget::readChannel(const Channel* channel)
{
    const bool detection = m_mode == Mode::Detection;
    // A changed state fires toggled, which shows or hides the folder field, so loading a channel
    // can also emit channelSettingsChanged.
    m_switch->setChecked(detection ? channel->saveDetectedGlassesGlare() : channel->saveRemovedGlassesGlare());
    m_folder->setFolderPath(detection ? channel->detectedGlassesGlareDirectory()
                                      : channel->removedGlassesGlareDirectory());
    // While no glare folder is entered, the chooser starts in the channel's output folder.
    m_folder->setDefaultDirectory(channel->outputDirectory());
}

void GlassesGlareSubfolderWidget::fillChannel(Channel* channel)
{
    // Writes the pair of settings for the current mode and leaves the other pair alone. The path
    // is written even with the switch off, so it is still there when the switch is turned on
    // again.
    if (m_mode == Mode::Detection) {
        channel->setSaveDetectedGlassesGlare(m_switch->isChecked());
        channel->setDetectedGlassesGlareDirectory(m_folder->folderPath());
    } else {
        channel->setSaveRemovedGlassesGlare(m_switch->isChecked());
        channel->setRemovedGlassesGlareDirectory(m_folder->folderPath());
    }
}

QString GlassesGlareSubfolderWidget::validate()
{
    // An empty path matters only while the switch is on. The mark is set either way, which clears
    // one left by an earlier check.
    const bool missing = m_switch->isChecked() && m_folder->folderPath().isEmpty();
    m_folder->setHasError(missing);
    return missing ? tr("Please specify the folder path.") : QString();
}

// Returns the message for a glare folder that lies inside the input, rejected or originals folder,
// or an empty string if it lies in none. It sets the error mark but does not clear it, so validate
// should run first, as it does in the detector editor.
QString GlassesGlareSubfolderWidget::validateFolderContainment(const QString& input, const QString& rejected,
                                                               bool preserveOriginals, const QString& originals)
{
    if (!m_switch->isChecked())
        return QString();
    const QString glare = m_folder->folderPath();
    // Judged on the paths, so that a glare folder the server has yet to create counts too.
    const bool inInput = folderContains(input, glare);
    const bool inRejected = folderContains(rejected, glare);
    // A path may remain in the originals setting after originals are no longer kept; it must not
    // block the channel then.
    const bool inOriginals = preserveOriginals && folderContains(originals, glare);
    // The count picks the wording. A glare folder inside both the input and the rejected folder
    // gives 1 + 1 + 0 = 2 and the combined message; inside the rejected folder alone it gives 1
    // and that folder's own message.
    const int count = int(inInput) + int(inRejected) + int(inOriginals);
    if (count == 0)
        return QString();
    m_folder->setHasError(true);
    const bool detection = m_mode == Mode::Detection;
    if (count > 1) {
        return detection ? tr("The input/rejected/originals folder shouldn't contain the glasses glare detection folder.")
                         : tr("The input/rejected/originals folder shouldn't contain the glasses glare removal folder.");
    }
    if (inInput) {
        return detection ? tr("The input folder shouldn't contain the glasses glare detection folder.")
                         : tr("The input folder shouldn't contain the glasses glare removal folder.");
    }
    if (inRejected) {
        return detection ? tr("The rejected folder shouldn't contain the glasses glare detection folder.")
                         : tr("The rejected folder shouldn't contain the glasses glare removal folder.");
    }
    // The count is 1 here and neither the input nor the rejected folder matched, so it is the
    // originals folder.
    return detection ? tr("The originals folder shouldn't contain the glasses glare detection folder.")
                     : tr("The originals folder shouldn't contain the glasses glare removal folder.");
}

bool GlassesGlareSubfolderWidget::saveIntoSubfolder() const { return m_switch->isChecked(); }
QString GlassesGlareSubfolderWidget::folderPath() const { return m_folder->folderPath(); }

void GlassesGlareSubfolderWidget::setFolderPath(const QString& path)
{
    m_folder->setFolderPath(path);
    // A changed path has already been announced through folderPathChanged; this emit also covers
    // setting the same path again.
    emit channelSettingsChanged(false);
}

void GlassesGlareSubfolderWidget::setDefaultDirectory(const QString& directory)
{
    m_folder->setDefaultDirectory(directory);
}

void GlassesGlareSubfolderWidget::setHasError(bool hasError) { m_folder->setHasError(hasError); }
void GlassesGlareSubfolderWidget::setEnableShowFolder(bool enable) { m_folder->setEnableShowFolder(enable); }
void GlassesGlareSubfolderWidget::setEnableSelectFolder(bool enable) { m_folder->setEnableSelectFolder(enable); }

// ---- Folder sources ------------------------------------------------------------------------------

QString GlareFolderSources::checkContainment(GlassesGlareSubfolderWidget* subfolder) const
{
    // Once a channel has been read its stored folders are judged, and the folder editors are left
    // aside even if they are set.
    if (channel) {
        // For a channel that is not a WatchChannel the cast gives null, and an empty input path is
        // passed on.
        const auto* watch = qobject_cast<const WatchChannel*>(channel);
        return subfolder->validateFolderContainment(watch ? watch->watchedDirectory() : QString(),
                                                    channel->rejectedDirectory(), channel->preserveOriginalFiles(),
                                                    channel->originalFilesDirectory());
    }
    // With neither a channel nor folder editors there is nothing to compare with, so the check
    // passes.
    if (!folders)
        return QString();
    // The originals editor is optional; without it originals count as not kept.
    return subfolder->validateFolderContainment(folders->inputFolderPath(), folders->rejectedFolderPath(),
                                                originals && originals->originalsEnabled(),
                                                originals ? originals->originalsFolderPath() : QString());
}

void GlareFolderSources::followOutputFolder(GlassesGlareSubfolderWidget* subfolder) const
{
    if (!folders)
        return;
    // The lambda copies this local pointer instead of reaching through the struct, so it depends
    // neither on the struct's lifetime nor on a later change of folders.
    FolderPathsInputOutputRejectedWidget* editor = folders;
    subfolder->setDefaultDirectory(editor->outputFolderPath());
    // The signal carries no path, so the output folder is read again on each change. With the
    // subfolder editor as context object, the connection ends when either editor is destroyed. A
    // repeated call adds a further connection and keeps the earlier one.
    QObject::connect(editor, &ChannelSettingsComponentWidget::channelSettingsChanged, subfolder,
                     [editor, subfolder] { subfolder->setDefaultDirectory(editor->outputFolderPath()); });
}

// ---- Local glare detector ------------------------------------------------------------------------

namespace {

QString conflictText(const QString& linkText)
{
    // A free function has no tr of its own, so the translation context is named here. The sentence
    // ends in a blank because the link text completes it.
    return QCoreApplication::translate("ToolsGlassesGlareDetectorWidget",
                                       "The Glasses glare removal and Glasses glare detection technologies cannot "
                                       "work in the same channel. Do you want to ")
           + QStringLiteral("<a href=\"turnoff\" style=\"color: #03C7A7; text-decoration: underline;\">%1</a>")
                 .arg(linkText);
}

}  // namespace

ToolsGlassesGlareDetectorWidget::ToolsGlassesGlareDetectorWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_switch(switchButton(this)),
      m_subfolder(new GlassesGlareSubfolderWidget(this))
{
    setObjectName(QStringLiteral("ToolsGlassesGlareDetectorWidget"));
    QVBoxLayout* layout = editorLayout(this);
    switchRow(layout, styledLabel(this, "glassesGlareDetectorLabel", tr("Glasses Glare Detector"), "heading"),
              m_switch, "headingLayout");
    auto* group = new QButtonGroup(this);
    group->setObjectName(QStringLiteral("buttonGroup"));
    // Radio buttons in an exclusive group cannot be switched off by a click on the checked one; a
    // non-exclusive group lets this one work as an on/off switch.
    group->setExclusive(false);
    group->addButton(m_switch);

    m_warning = new QLabel(conflictText(tr("turn off Glasses glare removal?")), this);
    m_warning->setObjectName(QStringLiteral("conflictWarningLabel"));
    m_warning->setWordWrap(true);
    reportLinks(m_warning);
    m_warning->hide();
    layout->addWidget(m_warning);

    m_subfolder->setObjectName(QStringLiteral("subfolderWidget"));
    m_subfolder->setMode(GlassesGlareSubfolderWidget::Mode::Detection);
    layout->addWidget(m_subfolder);

    QLabel* readMore = infoLabel(this, "readMoreLabel",
        helpLink(HelpTopic::GlassesGlareDetector, tr("Read more about Glasses Glare Detector")));
    openLinks(readMore);
    layout->addWidget(readMore);

    // Matches the switch's initial off state, for which toggled does not fire.
    updateChildWidgetsOpacity(false, {m_subfolder}, DimmedOpacity);
    connect(m_subfolder, &ChannelSettingsComponentWidget::channelSettingsChanged, this,
            &ChannelSettingsComponentWidget::channelSettingsChanged);
    connect(m_switch, &QRadioButton::toggled, this, [this](bool on) {
        emit glassesGlareDetectorActiveChanged(on);
        emit channelSettingsChanged(false);
        updateChildWidgetsOpacity(on, {m_subfolder}, DimmedOpacity);
    });
    // The link only asks for removal to be turned off. The warning stays until
    // setGlassesGlareRemovalActive(false) is called.
    connect(m_warning, &QLabel::linkActivated, this, [this] { emit turnOffGlassesGlareRemovalRequested(); });
}

// The removal state is applied after the switch is loaded so that it wins: a channel with both
// detection and removal set ends up with the switch off and locked. The channel pointer is kept
// for validate, so the channel has to live as long as checks may run.
void ToolsGlassesGlareDetectorWidget::readChannel(const Channel* channel)
{
    m_switch->setChecked(channel->detectGlassesGlare());
    m_subfolder->readChannel(channel);
    setGlassesGlareRemovalActive(channel->removeGlassesGlare());
    m_sources.channel = channel;
}

void ToolsGlassesGlareDetectorWidget::fillChannel(Channel* channel)
{
    // The subfolder settings are written even when the detector is off, so they are not lost by
    // switching it off.
    channel->setDetectGlassesGlare(m_switch->isChecked());
    m_subfolder->fillChannel(channel);
}

// A detector that is off passes whatever its folder says, and its error mark is cleared. Otherwise
// the subfolder's own check goes first, because it resets the mark and catches an empty path
// before the containment check compares folders.
QString ToolsGlassesGlareDetectorWidget::validate()
{
    if (!m_switch->isChecked()) {
        m_subfolder->setHasError(false);
        return QString();
    }
    const QString own = m_subfolder->validate();
    if (!own.isEmpty())
        return own;
    return m_sources.checkContainment(m_subfolder);
}

void ToolsGlassesGlareDetectorWidget::setFolderPathsWidgets(FolderPathsInputOutputRejectedWidget* folders,
                                                            FolderPathsOriginalsWidget* originals)
{
    m_sources.folders = folders;
    m_sources.originals = originals;
    // Needs m_sources.folders to be set already; with null folders it does nothing.
    m_sources.followOutputFolder(m_subfolder);
}

// Turning the switch off fires toggled if it was on, so listeners learn that detection has
// stopped. When removal ends, the switch is unlocked but stays off; the earlier choice is not
// restored.
void ToolsGlassesGlareDetectorWidget::setGlassesGlareRemovalActive(bool active)
{
    m_warning->setVisible(active);
    if (active)
        m_switch->setChecked(false);
    m_switch->setEnabled(!active);
}

void ToolsGlassesGlareDetectorWidget::setEnableShowFolder(bool enable) { m_subfolder->setEnableShowFolder(enable); }
void ToolsGlassesGlareDetectorWidget::setEnableSelectFolder(bool enable) { m_subfolder->setEnableSelectFolder(enable); }
QString ToolsGlassesGlareDetectorWidget::folderPath() const { return m_subfolder->folderPath(); }

void ToolsGlassesGlareDetectorWidget::setFolderPath(const QString& path)
{
    m_subfolder->setFolderPath(path);
    emit channelSettingsChanged(false);
}
