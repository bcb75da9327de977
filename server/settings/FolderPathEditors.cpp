/*
 * Four editors for the folders of a channel: automatic creation, the working folders, the backup
 * of originals and the output mode. Their shared pattern is readChannel to load the fields,
 * signals while the user edits, validate to mark faulty fields and return a message, and
 * fillChannel to store the result. Automatic creation stands apart, as it announces its paths by
 * signals and writes to no channel itself. The working folders need the most care: validate also
 * compares them with the other channels, for which a channel manager must have been set and
 * readChannel must have named the channel being edited.
 */
#include "settings/FolderPathEditors.h"

#include "channels/ChannelConfiguration.h"
#include "channels/ChannelGraph.h"
#include "channels/ChannelManager.h"
#include "channels/WatchChannel.h"
#include "settings/ChannelAutoSetupDialog.h"
#include "settings/EditorParts.h"
#include "settings/FolderContainment.h"
#include "settings/FolderPathWidget.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace settings;

// ---- Auto-setup ---------------------------------------------------------------------------------

FolderPathsAutoSetupWidget::FolderPathsAutoSetupWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent)
{
    setObjectName(QStringLiteral("FolderPathsAutoSetupWidget"));
    QVBoxLayout* layout = editorLayout(this);
    auto* button = new QPushButton(tr("Auto-setup all folders"), this);
    button->setObjectName(QStringLiteral("autoSetupButton"));
    button->setMinimumHeight(32);
    button->setMaximumHeight(32);
    layout->addWidget(button);
    connect(button, &QPushButton::clicked, this, &FolderPathsAutoSetupWidget::autoSetup);
}

// Nothing happens on a cancelled dialog. Otherwise the folders are created first and announced
// afterwards, so a listener receives paths that exist.
void FolderPathsAutoSetupWidget::autoSetup()
{
    ChannelAutoSetupDialog dialog(m_channelType, this, m_channelName);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString base = dialog.selectedDirectory();
    // For the base /srv/photos the name input gives /srv/photos/input where the separator is a
    // slash.
    auto folder = [&base](const char* name) { return base + QDir::separator() + QLatin1String(name); };
    const bool hotFolder = m_channelType == Channel::Type::Watch;
    // Only a hot folder has an input and an originals folder here. For other types both stay
    // empty, which skips their creation and sends empty paths in the signals.
    const QString input = hotFolder ? folder("input") : QString();
    const QString output = folder("output");
    const QString originals = hotFolder ? folder("originals") : QString();
    const QString rejected = folder("rejected");

    for (const QString& path : {input, output, originals, rejected}) {
        // mkpath creates missing parents too and also succeeds when the folder exists, so running
        // the setup again on the same base is no error.
        if (path.isEmpty() || QDir().mkpath(path))
            continue;
        QMessageBox::warning(this, tr("Failed to auto-setup folders"), tr("Couldn't create folder '%1'").arg(path),
                             QMessageBox::Ok);
        // Returns before any signal is sent, so a failure with one folder does not leave listeners
        // with half a set of new paths.
        return;
    }
    emit inputFolderPathChanged(input);
    emit outputFolderPathChanged(output);
    emit originalsFolderPathChanged(originals);
    emit rejectedFolderPathChanged(rejected);
}

// ---- Input, output and rejected folders ---------------------------------------------------------

namespace {

FolderPathWidget* folderPicker(QWidget* parent, QVBoxLayout* layout, const char* name, const QString& caption)
{
    auto* picker = new FolderPathWidget(parent);
    picker->setObjectName(QLatin1String(name));
    picker->setProperty("caption", caption);
    layout->addWidget(picker);
    return picker;
}

}  // namespace

FolderPathsInputOutputRejectedWidget::FolderPathsInputOutputRejectedWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent)
{
    setObjectName(QStringLiteral("FolderPathsInputOutputRejectedWidget"));
    QVBoxLayout* layout = editorLayout(this, 11);
    m_input = folderPicker(this, layout, "inputFolderPathWidget", QStringLiteral("Input folder"));
    m_output = folderPicker(this, layout, "outputFolderPathWidget", QStringLiteral("Output folder"));
    m_rejected = folderPicker(this, layout, "rejectedFolderPathWidget", QStringLiteral("Rejected folder"));
    // One handler serves all three pickers, since the signal does not say which folder changed.
    for (FolderPathWidget* picker : {m_input, m_output, m_rejected})
        connect(picker, &FolderPathWidget::folderPathChanged, this, [this] { emit channelSettingsChanged(false); });
}

QString FolderPathsInputOutputRejectedWidget::inputFolderPath() const { return m_input->folderPath(); }
QString FolderPathsInputOutputRejectedWidget::outputFolderPath() const { return m_output->folderPath(); }
QString FolderPathsInputOutputRejectedWidget::rejectedFolderPath() const { return m_rejected->folderPath(); }

void FolderPathsInputOutputRejectedWidget::setInputFolderPath(const QString& path)
{
    // The signal below is sent on each call, even when the path equals the old one. readChannel
    // sets the pickers directly and does without this emit.
    m_input->setFolderPath(path);
    emit channelSettingsChanged(false);
}

void FolderPathsInputOutputRejectedWidget::setOutputFolderPath(const QString& path)
{
    m_output->setFolderPath(path);
    emit channelSettingsChanged(false);
}

void FolderPathsInputOutputRejectedWidget::setRejectedFolderPath(const QString& path)
{
    m_rejected->setFolderPath(path);
    emit channelSettingsChanged(false);
}

void FolderPathsInputOutputRejectedWidget::setInputFolderVisible(bool visible) { m_input->setVisible(visible); }

void FolderPathsInputOutputRejectedWidget::setEnableShowFolder(bool enable)
{
    for (FolderPathWidget* picker : {m_input, m_output, m_rejected})
        picker->setEnableShowFolder(enable);
}

void FolderPathsInputOutputRejectedWidget::setEnableSelectFolder(bool enable)
{
    for (FolderPathWidget* picker : {m_input, m_output, m_rejected})
        picker->setEnableSelectFolder(enable);
}

void FolderPathsInputOutputRejectedWidget::setInputFolderHasError(bool e) { m_input->setHasError(e); }
void FolderPathsInputOutputRejectedWidget::setOutputFolderHasError(bool e) { m_output->setHasError(e); }
void FolderPathsInputOutputRejectedWidget::setRejectedFolderHasError(bool e) { m_rejected->setHasError(e); }

void FolderPathsInputOutputRejectedWidget::readChannel(const Channel* channel)
{
    // For a channel that is not a hot folder the input field keeps what it had.
    if (const auto* watch = qobject_cast<const WatchChannel*>(channel))
        m_input->setFolderPath(watch->watchedDirectory());
    m_output->setFolderPath(channel->outputDirectory());
    m_rejected->setFolderPath(channel->rejectedDirectory());
    // Remembered so that validate can leave this channel out when it compares the input with the
    // stored ones. It is used there after this call returns, so the channel has to be alive at
    // that time.
    m_channel = channel;
}

void FolderPathsInputOutputRejectedWidget::fillChannel(Channel* channel)
{
    // The input folder has a place only in a hot folder; for other types just the output and
    // rejected folders are written.
    if (auto* watch = qobject_cast<WatchChannel*>(channel))
        watch->setWatchedDirectory(m_input->folderPath());
    channel->setOutputDirectory(m_output->folderPath());
    channel->setRejectedDirectory(m_rejected->folderPath());
}

// Needs a channel manager; validate calls it only after testing for one. Suppose a stored channel
// watches /b and writes to /a, and the user enters input /a and output /b: the edges /b to /a and
// /a to /b close a loop.
bool FolderPathsInputOutputRejectedWidget::inputIsCyclic(const QString& input) const
{
    // The other stored hot folders as they are, and this channel with the folders being edited:
    // a loop that only the edit closes is found before it is saved.
    ChannelGraph graph;
    for (const Channel* c : m_channelManager->channels()) {
        const auto* watch = qobject_cast<const WatchChannel*>(c);
        // The stored state of the edited channel stays out. Its old folders would otherwise remain
        // in the graph beside the new ones and could report a loop that the edit has just removed.
        if (watch && c != m_channel)
            graph.addChannel(*watch);
    }
    // A folder of this channel inside its own input closes a loop too; the page names that fault
    // precisely, so it is left out here.
    auto outsideInput = [&input](const QString& folder) { return folderContains(input, folder) ? QString() : folder; };
    // With input /in, an output of /in/out becomes empty here, while /out stays as it is.
    const QString output = outsideInput(m_output->folderPath());
    const QString rejected = outsideInput(m_rejected->folderPath());
    if (const auto* watch = qobject_cast<const WatchChannel*>(m_channel)) {
        // Starts from the stored channel so that settings without a field in this editor are kept,
        // then lays the edited folders over them. The channel itself gets the new paths in
        // fillChannel, not here.
        WatchChannelConfiguration edited(*watch);
        edited.watchedDirectory = input;
        edited.common.outputDirectory = output;
        edited.common.rejectedDirectory = rejected;
        // This editor has no field for originals, so the stored folder is used, held against the
        // edited input.
        edited.common.originalFilesDirectory = outsideInput(edited.common.originalFilesDirectory);
        graph.addChannelConfiguration(edited);
    } else {
        // Without a hot folder to start from, as for a channel still being created, the edges are
        // drawn by hand. Empty paths are left out, whether the field was empty or the folder lies
        // in the input.
        if (!output.isEmpty())
            graph.addEdge({input, output});
        if (!rejected.isEmpty())
            graph.addEdge({input, rejected});
    }
    return graph.isCyclicFor(input);
}

// Works in stages, each relying on the one before: first that required fields are filled, then
// that no loop arises, then that no other hot folder shares the input. The first stage that fails
// supplies the message.
QString FolderPathsInputOutputRejectedWidget::validate()
{
    const bool targetRead = m_channel && m_channel->type() == Channel::Type::Mark;
    // An empty input passes in two cases: a target channel was read, which has no input folder, or
    // no channel was read and the input is not required. For a hot folder that was read, an empty
    // field gives false in all three terms and is reported.
    const bool inputOk = !m_input->folderPath().isEmpty() || targetRead || (!m_channel && !m_inputRequired);
    const bool outputOk = !m_output->folderPath().isEmpty();
    const bool rejectedOk = !m_rejected->folderPath().isEmpty();
    // Set before any return, so all missing fields are marked together and marks from an earlier
    // run are cleared from fields now filled.
    m_input->setHasError(!inputOk);
    m_output->setHasError(!outputOk);
    m_rejected->setHasError(!rejectedOk);
    const int missing = int(!inputOk) + int(!outputOk) + int(!rejectedOk);
    // With input and output both empty the count is 2 and the general sentence is used; a single
    // missing folder is named below.
    if (missing > 1)
        return tr("Please specify the paths of folders.");
    if (!inputOk)
        return tr("Please specify the input folder path.");
    if (!outputOk)
        return tr("Please specify the output folder path.");
    if (!rejectedOk)
        return tr("Please specify the rejected folder path.");
    // The remaining checks concern the input folder and the other channels, so they do not apply
    // to a target channel and cannot run without a manager.
    if (targetRead || !m_channelManager)
        return QString();

    const QString input = m_input->folderPath();
    if (inputIsCyclic(input)) {
        // The emptiness check above has cleared this mark, so it is set again for the new reason.
        m_input->setHasError(true);
        return tr("The channel graph contains a cycle.");
    }
    // Two hot folders must not take the same files: neither input may lie in the other.
    for (const Channel* c : m_channelManager->channels()) {
        const auto* watch = qobject_cast<const WatchChannel*>(c);
        // Skipping the channel being edited lets it keep its own input folder. For a stored input
        // /in, both /in/sub and / are refused, since overlap is tested in both directions, but
        // /input is accepted.
        if (watch && c != m_channel && foldersOverlap(watch->watchedDirectory(), input)) {
            m_input->setHasError(true);
            return tr("A channel with this input folder already exists.");
        }
    }
    return QString();
}

// ---- Originals ------------------------------------------------------------------------------------

FolderPathsOriginalsWidget::FolderPathsOriginalsWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_switch(switchButton(this)),
      m_folder(new FolderPathWidget(this))
{
    setObjectName(QStringLiteral("FolderPathsOriginalsWidget"));
    QVBoxLayout* layout = editorLayout(this);
    switchRow(layout, styledLabel(this, "saveOriginalsLabel", tr("Save the original photos (backup)"), "heading"),
              m_switch);
    m_folder->setObjectName(QStringLiteral("originalsFolderPathWidget"));
    m_folder->setProperty("caption", QStringLiteral("Folder for originals"));
    layout->addWidget(m_folder);
    initAutoEnabling(m_switch, {m_folder});
    connect(m_switch, &QRadioButton::toggled, this, [this] { emit channelSettingsChanged(false); });
    connect(m_folder, &FolderPathWidget::folderPathChanged, this, [this] { emit channelSettingsChanged(false); });
}

QString FolderPathsOriginalsWidget::originalsFolderPath() const { return m_folder->folderPath(); }

void FolderPathsOriginalsWidget::setOriginalsFolderPath(const QString& path)
{
    m_folder->setFolderPath(path);
    emit channelSettingsChanged(false);
}

bool FolderPathsOriginalsWidget::originalsEnabled() const { return m_switch->isChecked(); }
// Goes through the button, so a real change emits toggled and reaches listeners as a settings
// change; setting the same value again stays silent.
void FolderPathsOriginalsWidget::setOriginalsEnabled(bool enabled) { m_switch->setChecked(enabled); }
void FolderPathsOriginalsWidget::setOriginalsFolderHasError(bool e) { m_folder->setHasError(e); }
void FolderPathsOriginalsWidget::setEnableShowFolder(bool enable) { m_folder->setEnableShowFolder(enable); }
void FolderPathsOriginalsWidget::setEnableSelectFolder(bool enable) { m_folder->setEnableSelectFolder(enable); }

void FolderPathsOriginalsWidget::readChannel(const Channel* channel)
{
    m_switch->setChecked(channel->preserveOriginalFiles());
    m_folder->setFolderPath(channel->originalFilesDirectory());
}

void FolderPathsOriginalsWidget::fillChannel(Channel* channel)
{
    channel->setPreserveOriginal(m_switch->isChecked());
    // The path is stored even with the switch off, so turning the backup on again later finds the
    // earlier folder.
    channel->setOriginalFilesDirectory(m_folder->folderPath());
}

QString FolderPathsOriginalsWidget::validate()
{
    // An empty path is a fault only while the switch is on. With it off the mark is set to false,
    // which also clears one left from before.
    const bool missing = m_switch->isChecked() && m_folder->folderPath().isEmpty();
    m_folder->setHasError(missing);
    return missing ? tr("Please specify the originals folder path.") : QString();
}

// ---- Output mode of a target channel ---------------------------------------------------------------

FolderPathsOutputModeWidget::FolderPathsOutputModeWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_comboBox(new QComboBox(this))
{
    setObjectName(QStringLiteral("FolderPathsOutputModeWidget"));
    QVBoxLayout* layout = editorLayout(this);
    layout->addWidget(styledLabel(this, "outputModeLabel", tr("How to process files"), "caption"));
    m_comboBox->setObjectName(QStringLiteral("outputModeComboBox"));
    m_comboBox->setFixedHeight(30);
    // The mode travels as item data, so outputMode reads it back without depending on the
    // translated text.
    m_comboBox->addItem(tr("Correct originals in place"), int(MarkChannel::OutputMode::InPlace));
    m_comboBox->addItem(tr("Create new corrected file"), int(MarkChannel::OutputMode::NewFile));
    layout->addWidget(m_comboBox);
    connect(m_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        // Sent before the general signal, so directly connected listeners have adapted to the new
        // mode by the time the change is reported.
        emit outputModeChanged(outputMode());
        emit channelSettingsChanged(false);
    });
}

MarkChannel::OutputMode FolderPathsOutputModeWidget::outputMode() const
{
    return MarkChannel::OutputMode(m_comboBox->currentData().toInt());
}

void FolderPathsOutputModeWidget::readChannel(const Channel* channel)
{
    // Uses the number of the mode as the row, so the rows added in the constructor must follow the
    // order of the enum's values, counted from 0. Channels of other types leave the selection
    // alone.
    if (const auto* mark = qobject_cast<const MarkChannel*>(channel))
        m_comboBox->setCurrentIndex(int(mark->outputMode()));
}

void FolderPathsOutputModeWidget::fillChannel(Channel* channel)
{
    // Channels without an output mode are left unchanged, so a page can pass any channel through
    // its whole list of editors.
    if (auto* mark = qobject_cast<MarkChannel*>(channel))
        mark->setOutputMode(outputMode());
}
