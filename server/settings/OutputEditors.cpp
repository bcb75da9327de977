/*
 * Four editors load and store how a channel writes its images: format, colour space, JPEG quality
 * and downsizing. readChannel fills the controls, fillChannel writes them back, and changes are
 * announced through channelSettingsChanged. Two editors also react to settings made elsewhere:
 * transparent background removal locks the format, and AI upscaling locks downsizing. In the
 * downsizing editor the mode governs the range, suffix and state of the value box, so the mode has
 * to be set before the value.
 */
#include "settings/OutputEditors.h"

#include "channels/Channel.h"
#include "settings/CustomSpinBox.h"
#include "settings/EditorParts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

using namespace settings;

namespace {

// Makes an empty box, owned by the parent, and appends it to the layout at once, so the place of
// the call decides the position on the page.
QComboBox* comboBox(QWidget* parent, QVBoxLayout* layout, const char* name)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setFixedHeight(30);
    layout->addWidget(box);
    return box;
}

}  // namespace

// ---- Format --------------------------------------------------------------------------------------

OutputSettingsFormatWidget::OutputSettingsFormatWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent)
{
    setObjectName(QStringLiteral("OutputSettingsFormatWidget"));
    QVBoxLayout* layout = editorLayout(this);
    layout->addWidget(styledLabel(this, "outputFormatLabel", tr("Output format"), "caption"));
    m_comboBox = comboBox(this, layout, "outputFormatComboBox");
    // readChannel uses the enum value directly as the index, so the items must stand in the order
    // of the enum's values, starting at 0. The data added here serves fillChannel.
    m_comboBox->addItem(tr("Auto"), int(Channel::OutputFormat::Auto));
    m_comboBox->addItem(tr("Convert to JPEG"), int(Channel::OutputFormat::Jpeg));
    connect(m_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { emit channelSettingsChanged(false); });
}

void OutputSettingsFormatWidget::readChannel(const Channel* channel)
{
    m_comboBox->setCurrentIndex(int(channel->outputFormat()));
    // Output counts as transparent when the background is removed and neither a colour nor a file
    // replaces it. This comes after the stored format is selected, because it may have to force
    // Auto over it.
    setTransparentOutputActive(channel->removeBackground() && channel->bgColor().isEmpty()
                               && channel->bgFileKey().isEmpty());
}

void OutputSettingsFormatWidget::fillChannel(Channel* channel)
{
    channel->setOutputFormat(Channel::OutputFormat(m_comboBox->currentData().toInt()));
}

void OutputSettingsFormatWidget::setTransparentOutputActive(bool active)
{
    if (active) {
        // The forced choice is what fillChannel stores: a channel set to JPEG shows Auto here and
        // is written back as Auto. Ending the lock only enables the box again; it does not change
        // the selection.
        m_comboBox->setCurrentIndex(int(Channel::OutputFormat::Auto));
        m_comboBox->setEnabled(false);
        m_comboBox->setToolTip(tr("Transparent background removal is always saved as PNG."));
    } else {
        m_comboBox->setEnabled(true);
        m_comboBox->setToolTip(QString());
    }
}

// ---- Colour space --------------------------------------------------------------------------------

OutputSettingsColorSpaceWidget::OutputSettingsColorSpaceWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent)
{
    setObjectName(QStringLiteral("OutputSettingsColorSpaceWidget"));
    QVBoxLayout* layout = editorLayout(this);
    layout->addWidget(styledLabel(this, "colorSpaceLabel", tr("Color space"), "caption"));
    m_comboBox = comboBox(this, layout, "colorSpaceComboBox");
    // As with the format, readChannel takes the enum value as the index, so the order of the items
    // matters.
    m_comboBox->addItem(tr("Original"), int(Channel::OutputColorSpace::Original));
    m_comboBox->addItem(tr("Convert to sRGB"), int(Channel::OutputColorSpace::Srgb));
    connect(m_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { emit channelSettingsChanged(false); });
}

void OutputSettingsColorSpaceWidget::readChannel(const Channel* channel)
{
    m_comboBox->setCurrentIndex(int(channel->outputColorSpace()));
}

void OutputSettingsColorSpaceWidget::fillChannel(Channel* channel)
{
    channel->setOutputColorSpace(Channel::OutputColorSpace(m_comboBox->currentData().toInt()));
}

// ---- Quality -------------------------------------------------------------------------------------

OutputSettingsQualityWidget::OutputSettingsQualityWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_slider(new QSlider(Qt::Horizontal, this)),
      m_spinBox(new CustomSpinBox(this))
{
    setObjectName(QStringLiteral("OutputSettingsQualityWidget"));
    QVBoxLayout* layout = editorLayout(this);
    layout->addWidget(styledLabel(this, "outputQualityLabel", tr("Output quality"), "caption"));
    auto* row = new QHBoxLayout;
    m_slider->setObjectName(QStringLiteral("outputQualitySlider"));
    m_spinBox->setObjectName(QStringLiteral("outputQualitySpinBox"));
    m_spinBox->setFrame(false);
    m_spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_spinBox->setFocusPolicy(Qt::ClickFocus);
    // The slider and the spin box share no base class with these setters, but both have the
    // properties by name. The limits are set before the value, which would otherwise be cut to the
    // controls' default range.
    for (QWidget* w : {static_cast<QWidget*>(m_slider), static_cast<QWidget*>(m_spinBox)}) {
        w->setProperty("minimum", MinimumQuality);
        w->setProperty("maximum", MaximumQuality);
        w->setProperty("value", DefaultQuality);
        row->addWidget(w);
    }
    layout->addLayout(row);
    // Each control copies its value to the other. The exchange ends by itself because setValue()
    // with an unchanged value emits nothing: moving the slider to 80 sets the box to 80, whose
    // call back to the slider has no effect. One move therefore emits channelSettingsChanged
    // twice.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        m_spinBox->setValue(value);
        emit channelSettingsChanged(false);
    });
    connect(m_spinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int value) {
        m_slider->setValue(value);
        emit channelSettingsChanged(false);
    });
}

void OutputSettingsQualityWidget::readChannel(const Channel* channel)
{
    // Setting the slider is enough, as its signal carries the value to the spin box. A value
    // outside the limits is cut to the nearest one.
    m_slider->setValue(channel->jpegQuality());
}

void OutputSettingsQualityWidget::fillChannel(Channel* channel)
{
    channel->setJpegQuality(m_slider->value());
}

// ---- Downsizing ----------------------------------------------------------------------------------

OutputSettingsResizeWidget::OutputSettingsResizeWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_warningLabel(infoLabel(this, "conflictWarningLabel", QString())),
      m_modeComboBox(new QComboBox(this)),
      m_valueSpinBox(new CustomSpinBox(this))
{
    setObjectName(QStringLiteral("OutputSettingsResizeWidget"));
    QVBoxLayout* layout = editorLayout(this);
    reportLinks(m_warningLabel);
    m_warningLabel->hide();
    layout->addWidget(m_warningLabel);
    layout->addWidget(styledLabel(this, "resizeOutputLabel", tr("Downsize output"), "caption"));
    m_modeComboBox->setObjectName(QStringLiteral("resizeOutputComboBox"));
    m_modeComboBox->setFixedHeight(30);
    layout->addWidget(m_modeComboBox);
    layout->addSpacerItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    m_valueLabel = styledLabel(this, "resizeValueLabel", tr("Downsize value"), "caption");
    layout->addWidget(m_valueLabel);
    m_valueSpinBox->setObjectName(QStringLiteral("resizeValueSpinBox"));
    m_valueSpinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_valueSpinBox->setFixedHeight(30);
    layout->addWidget(m_valueSpinBox);

    // Connected before the items are added, so that the first item becoming current runs
    // applyModeRule and gives the value box its initial range and text. The rule uses
    // m_valueLabel, which must exist by now.
    connect(m_modeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OutputSettingsResizeWidget::applyModeRule);
    // QT_TR_NOOP only marks the texts for translation; tr() in the loop below looks them up.
    const std::pair<const char*, ResizeMode> modes[] = {
        {QT_TR_NOOP("Original"), ResizeMode::None}, {QT_TR_NOOP("Scale"), ResizeMode::Scale},
        {QT_TR_NOOP("Long side"), ResizeMode::Long}, {QT_TR_NOOP("Short side"), ResizeMode::Short},
        {QT_TR_NOOP("Height"), ResizeMode::Height}, {QT_TR_NOOP("Width"), ResizeMode::Width}};
    for (const auto& mode : modes)
        m_modeComboBox->addItem(tr(mode.first), int(mode.second));

    connect(m_valueSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this] { emit channelSettingsChanged(false); });
    // The target must match the href written in setAiUpscaleActive. The editor does not switch
    // upscaling off itself but asks for it through the signal.
    connect(m_warningLabel, &QLabel::linkActivated, this, [this](const QString& link) {
        if (link == QLatin1String("turn-off-ai-upscale"))
            emit turnOffAiUpscaleRequested();
    });
}

// Brings the value box in line with the chosen mode. setRange() moves a value that no longer fits
// to the nearest limit: 2000 px becomes 100 on changing to Scale, and -1 becomes 32 on changing
// from Original to Width.
void OutputSettingsResizeWidget::applyModeRule()
{
    const auto mode = ResizeMode(m_modeComboBox->currentData().toInt());
    const bool active = mode != ResizeMode::None;
    m_valueSpinBox->setEnabled(active);
    m_valueSpinBox->setSuffix(mode == ResizeMode::Scale ? tr("%") : tr("px"));
    // A spin box shows its special text in place of its minimum, so in Original mode the value -1
    // reads "No resizing".
    m_valueSpinBox->setSpecialValueText(mode == ResizeMode::None ? tr("No resizing") : QString());
    if (mode == ResizeMode::None)
        m_valueSpinBox->setRange(-1, 10000);
    else if (mode == ResizeMode::Scale)
        m_valueSpinBox->setRange(1, 100);
    else
        m_valueSpinBox->setRange(32, 10000);
    // Must follow the range change, since -1 lies outside the ranges of the other modes and would
    // be raised to their minimum.
    if (mode == ResizeMode::None)
        m_valueSpinBox->setValue(-1);
    updateChildWidgetsOpacity(active, {m_valueLabel, m_valueSpinBox}, DimmedOpacity);
    // Sent on each change of mode, not only when downsizing starts or stops: going from Scale to
    // Width sends true again.
    emit downsizeActiveChanged(active);
    emit channelSettingsChanged(false);
}

void OutputSettingsResizeWidget::readChannel(const Channel* channel)
{
    // The mode goes first because it sets the range: a stored width of 1200 would be cut to 100 if
    // the box were still in Scale mode. A mode without an item leaves the current one selected.
    const int index = m_modeComboBox->findData(int(channel->resizeMode()));
    if (index >= 0)
        m_modeComboBox->setCurrentIndex(index);
    m_valueSpinBox->setValue(channel->resizeValue());
    // Comes last, since a change of mode above may enable the value box, which has to stay locked
    // while upscaling is on.
    setAiUpscaleActive(channel->aiUpscaleEnabled());
}

void OutputSettingsResizeWidget::fillChannel(Channel* channel)
{
    channel->setResizeMode(ResizeMode(m_modeComboBox->currentData().toInt()));
    channel->setResizeValue(m_valueSpinBox->value());
}

void OutputSettingsResizeWidget::setAiUpscaleActive(bool active)
{
    // The lock only disables the controls. Mode and value stay as they are, so fillChannel still
    // writes them and they are there again when upscaling ends.
    m_aiUpscaleActive = active;
    if (active) {
        m_modeComboBox->setEnabled(false);
        m_valueSpinBox->setEnabled(false);
        m_warningLabel->setText(tr("The Downsize and AI Upscale technologies cannot work in the same channel. Do you "
                                   "want to <a href=\"turn-off-ai-upscale\"><span style=\"color:#03C7A7;\">turn off "
                                   "AI Upscale?</span></a>"));
        m_warningLabel->show();
    } else {
        // Upscaling off gives the choice back; the value follows the mode again as the mode rule
        // left it, so "Original" keeps its value box dimmed and disabled.
        m_modeComboBox->setEnabled(true);
        m_valueSpinBox->setEnabled(m_modeComboBox->currentData().toInt() != int(ResizeMode::None));
        m_warningLabel->hide();
    }
}
