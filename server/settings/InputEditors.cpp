/*
 * Four editors move what a channel takes in between its settings and their controls: readChannel
 * loads the controls, and the channel stays unchanged until fillChannel writes them back. Changes
 * are announced through channelSettingsChanged, whose argument is true only for image-skipping
 * choices that need checking at once. The completion-file and trigger-file editors each serve one
 * kind of channel and do nothing for others. The format editor builds, reads and writes its
 * switches from one table, which ties each label and switch to a file type.
 */
#include "settings/InputEditors.h"

#include "channels/FileType.h"
#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"
#include "settings/CustomLineEdit.h"
#include "settings/EditorParts.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace settings;

// ---- Image skipping ------------------------------------------------------------------------------

InputSettingsClipartDetectionWidget::InputSettingsClipartDetectionWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_comboBox(new QComboBox(this))
{
    setObjectName(QStringLiteral("InputSettingsClipartDetectionWidget"));
    QVBoxLayout* layout = editorLayout(this);
    layout->addWidget(styledLabel(this, "clipartDetectionLabel", tr("Image skipping"), "caption"));
    m_comboBox->setObjectName(QStringLiteral("clipartDetectionComboBox"));
    m_comboBox->setFixedHeight(30);
    // The items are added before the signal is connected, so the first one becoming current
    // reports no change. "Simple skipping" must stay first, because the handler below treats index
    // 0 as the choice without conflicts.
    m_comboBox->addItem(tr("Simple skipping"), int(ContentRejection::Monolith));
    m_comboBox->addItem(tr("AI clipart skipping"), int(ContentRejection::Clipart));
    m_comboBox->addItem(tr("None"), int(ContentRejection::None));
    layout->addWidget(m_comboBox);
    // Choices other than the first may conflict with the enhancement on another page: validate now.
    connect(m_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { emit channelSettingsChanged(index != 0); });
}

void InputSettingsClipartDetectionWidget::readChannel(const Channel* channel)
{
    // Looked up by the stored enum value, not by position. A mode that has no item gives -1, which
    // leaves the box without a selection.
    m_comboBox->setCurrentIndex(m_comboBox->findData(int(channel->contentRejection())));
}

void InputSettingsClipartDetectionWidget::fillChannel(Channel* channel)
{
    // With no selection there is no item data to convert, so index -1 is written as None.
    const int index = m_comboBox->currentIndex();
    channel->setContentRejection(index < 0 ? ContentRejection::None
                                           : ContentRejection(m_comboBox->itemData(index).toInt()));
}

// ---- Completion file -----------------------------------------------------------------------------

InputSettingsCompletionFileWidget::InputSettingsCompletionFileWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_lineEdit(new CustomLineEdit(this))
{
    setObjectName(QStringLiteral("InputSettingsCompletionFileWidget"));
    QVBoxLayout* layout = editorLayout(this);
    layout->addWidget(styledLabel(this, "completionFileLabel", tr("Completion file"), "heading"));
    layout->addWidget(styledLabel(this, "fileNameLabel", tr("Filename"), "caption"));
    m_lineEdit->setObjectName(QStringLiteral("fileNameLineEdit"));
    m_lineEdit->setFixedHeight(30);
    // The placeholder is only displayed: while the field is untouched, text() is empty and
    // fillChannel stores that empty name, not "finished.txt".
    m_lineEdit->setPlaceholderText(QStringLiteral("finished.txt"));
    layout->addWidget(m_lineEdit);
    // textEdited fires for typing but not for setText(), so loading a channel into the field does
    // not count as a change.
    connect(m_lineEdit, &QLineEdit::textEdited, this, [this] { emit channelSettingsChanged(false); });
}

void InputSettingsCompletionFileWidget::readChannel(const Channel* channel)
{
    // For another kind of channel the cast gives null and the field keeps the text it had.
    if (const auto* mark = qobject_cast<const MarkChannel*>(channel))
        m_lineEdit->setText(mark->completionFileName());
}

void InputSettingsCompletionFileWidget::fillChannel(Channel* channel)
{
    if (auto* mark = qobject_cast<MarkChannel*>(channel))
        mark->setCompletionFileName(m_lineEdit->text());
}

// ---- Trigger files -------------------------------------------------------------------------------

InputSettingsMonitoringWidget::InputSettingsMonitoringWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_switch(switchButton(this)),
      m_startLineEdit(new CustomLineEdit(this)),
      m_stopLineEdit(new CustomLineEdit(this))
{
    setObjectName(QStringLiteral("InputSettingsMonitoringWidget"));
    QVBoxLayout* layout = editorLayout(this);
    layout->addWidget(styledLabel(this, "monitoringLabel", tr("Monitoring"), "heading"));
    layout->addSpacing(5);
    switchRow(layout, styledLabel(this, "userTriggerFilesLabel", tr("Use trigger files"), "heading"), m_switch);
    QLabel* startLabel = styledLabel(this, "startFileNameLabel", tr("Start filename"), "caption");
    layout->addWidget(startLabel);
    m_startLineEdit->setObjectName(QStringLiteral("startFileNameLineEdit"));
    m_startLineEdit->setFixedHeight(30);
    layout->addWidget(m_startLineEdit);
    layout->addSpacing(5);
    QLabel* stopLabel = styledLabel(this, "stopFileNameLabel", tr("Stop filename"), "caption");
    layout->addWidget(stopLabel);
    m_stopLineEdit->setObjectName(QStringLiteral("stopFileNameLineEdit"));
    m_stopLineEdit->setFixedHeight(30);
    layout->addWidget(m_stopLineEdit);
    initAutoEnabling(m_switch, {startLabel, m_startLineEdit, stopLabel, m_stopLineEdit});

    connect(m_switch, &QRadioButton::toggled, this, [this] { emit channelSettingsChanged(false); });
    for (CustomLineEdit* edit : {m_startLineEdit, m_stopLineEdit})
        connect(edit, &QLineEdit::textEdited, this, [this] { emit channelSettingsChanged(false); });
}

void InputSettingsMonitoringWidget::readChannel(const Channel* channel)
{
    const auto* watch = qobject_cast<const WatchChannel*>(channel);
    if (!watch)
        return;
    // Unlike the setText() calls below, setChecked() raises toggled when the state differs, so
    // loading a channel can emit channelSettingsChanged.
    m_switch->setChecked(watch->monitoringMode() == WatchChannel::MonitoringMode::TriggerFile);
    m_startLineEdit->setText(watch->startTriggerFileName());
    m_stopLineEdit->setText(watch->stopTriggerFileName());
}

void InputSettingsMonitoringWidget::fillChannel(Channel* channel)
{
    auto* watch = qobject_cast<WatchChannel*>(channel);
    if (!watch)
        return;
    watch->setMonitoringMode(m_switch->isChecked() ? WatchChannel::MonitoringMode::TriggerFile
                                                   : WatchChannel::MonitoringMode::Auto);
    // The names are stored even with the switch off, so they are still there when trigger files
    // are turned on again.
    watch->setStartTriggerFileName(m_startLineEdit->text());
    watch->setStopTriggerFileName(m_stopLineEdit->text());
}

QString InputSettingsMonitoringWidget::validate()
{
    // One name is enough. With the switch on, a start name and no stop name pass; two empty fields
    // fail; with the switch off, empty fields are accepted.
    const bool missing = m_switch->isChecked() && m_startLineEdit->text().isEmpty() && m_stopLineEdit->text().isEmpty();
    // Both marks are set on each call, so a passing check also clears the marks left by an earlier
    // failure.
    m_startLineEdit->setHasError(missing);
    m_stopLineEdit->setHasError(missing);
    return missing ? tr("Please disable Trigger files or add a Start filename and/or a Stop filename.") : QString();
}

// ---- Accepted formats ----------------------------------------------------------------------------

namespace {

// One accepted file type and its place in the grid. The column is the label's; the switch goes
// into the column after it, so entries in the same row must be at least two columns apart.
struct FormatSwitch {
    const char* labelName;
    const char* text;
    const char* buttonName;
    int row;
    int column;
    FileType flag;
};

// To offer another type, add a row here; the constructor, readChannel and fillChannel all loop
// over this table. PNG, for example, has its label in row 0, column 2 and its switch in column 3.
const FormatSwitch kFormats[] = {
    {"jpegLabel", "JPEG", "jpegButton", 0, 0, FileType::Jpeg},
    {"pngLabel", "PNG", "pngButton", 0, 2, FileType::Png},
    {"pdfLabel", "PDF", "pdfButton", 0, 4, FileType::Pdf},
    {"tiffLabel", "TIFF", "tiffButton", 1, 0, FileType::Tiff},
    {"rawLabel", "RAW", "rawButton", 1, 2, FileType::Raw},
};

}  // namespace

InputSettingsFormatsWidget::InputSettingsFormatsWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_grid(new QGridLayout),
      m_buttonGroup(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("InputSettingsFormatsWidget"));
    QVBoxLayout* layout = editorLayout(this);
    layout->addWidget(styledLabel(this, "filesToProcessLabel", tr("Files to process"), "heading"));
    m_grid->setObjectName(QStringLiteral("gridLayout"));
    m_grid->setSpacing(0);
    layout->addLayout(m_grid);
    m_buttonGroup->setObjectName(QStringLiteral("buttonGroup"));
    // A button group is exclusive by default, which would let only one format be on at a time.
    m_buttonGroup->setExclusive(false);
    for (const FormatSwitch& f : kFormats) {
        m_grid->addWidget(styledLabel(this, f.labelName, tr(f.text), "heading"), f.row, f.column);
        auto* button = new QRadioButton(this);
        button->setObjectName(QLatin1String(f.buttonName));
        button->setProperty("radioButtonStyle", QStringLiteral("switch"));
        button->setMinimumWidth(30);
        // All formats start accepted. This happens before the group's signal is connected, so it
        // reports no change.
        button->setChecked(true);
        // The flag's value doubles as the button's id, which is how readChannel and fillChannel
        // find the switch again. The flags must therefore be distinct.
        m_buttonGroup->addButton(button, int(f.flag));
        m_grid->addWidget(button, f.row, f.column + 1);
    }
    connect(m_buttonGroup, QOverload<QAbstractButton*, bool>::of(&QButtonGroup::buttonToggled), this,
            [this] { emit channelSettingsChanged(false); });
}

void InputSettingsFormatsWidget::readChannel(const Channel* channel)
{
    const FileTypes types = channel->acceptedFileTypes();
    for (const FormatSwitch& f : kFormats)
        m_buttonGroup->button(int(f.flag))->setChecked(types.testFlag(f.flag));
}

void InputSettingsFormatsWidget::fillChannel(Channel* channel)
{
    // The set is built up from nothing, not from the channel's present types. With only JPEG and
    // RAW switched on, the result is exactly Jpeg | Raw.
    FileTypes types;
    for (const FormatSwitch& f : kFormats) {
        if (m_buttonGroup->button(int(f.flag))->isChecked())
            types |= f.flag;
    }
    channel->setAcceptedFileTypes(types);
}

// Returns at the first switch found on; the message is reached only when all are off.
QString InputSettingsFormatsWidget::validate()
{
    for (QAbstractButton* button : m_buttonGroup->buttons()) {
        if (button->isChecked())
            return QString();
    }
    return tr("At least one file format must be selected.");
}

void InputSettingsFormatsWidget::layOutButtonsVertically()
{
    // The widgets are collected before the grid is emptied, in the order they were added: label,
    // switch, label, switch. Spacers have no widget and are passed over, so a second call finds
    // the same pairs again.
    QList<QWidget*> widgets;
    for (int i = 0; i < m_grid->count(); ++i) {
        if (QWidget* w = m_grid->itemAt(i)->widget())
            widgets.append(w);
    }
    // Deleting a layout item leaves its widget, a child of the editor, in place.
    while (QLayoutItem* item = m_grid->takeAt(0))
        delete item;
    if (widgets.size() <= 1)
        return;
    // Each step takes one label and its switch, so r / 2 is the row. For r = 4 the PDF label goes
    // to row 2, column 0 and its switch to column 2, with a stretching spacer between them.
    for (int r = 0; r + 1 < widgets.size(); r += 2) {
        m_grid->addWidget(widgets.at(r), r / 2, 0);
        m_grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), r / 2, 1);
        m_grid->addWidget(widgets.at(r + 1), r / 2, 2);
    }
}
