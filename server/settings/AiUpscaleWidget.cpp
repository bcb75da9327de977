/*
 * Builds the upscaling editor and moves its values between the controls and a channel. Two tables
 * fill the model and method boxes, and their row numbers serve again as table indexes when
 * updateRangeHint picks the limits and the default size. A change of model or method therefore
 * resets the size, and readChannel has to set the stored size after the boxes. While downsizing is
 * active, setDownsizeActive switches upscaling off and locks the switch, so a later fillChannel
 * writes it as disabled.
 */
#include "settings/AiUpscaleWidget.h"

#include "channels/Channel.h"
#include "settings/EditorParts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace settings;

namespace {

// One row of the model box: data is the string stored in the channel, while text is only marked
// for translation here and translated when the box is filled.
struct UpscaleModel {
    const char* text;
    const char* data;
    int largestSide;   // pixels
    int megapixels;    // shown in the hint only
};

// The order matters: updateRangeHint uses the box's current row as an index into this table. The
// translation context must stay equal to the class name, or tr() will not find the texts.
const UpscaleModel kModels[] = {
    {QT_TRANSLATE_NOOP("AiUpscaleWidget", "Auto"), "auto", 20000, 400},
    {QT_TRANSLATE_NOOP("AiUpscaleWidget", "General"), "general", 20000, 400},
    {QT_TRANSLATE_NOOP("AiUpscaleWidget", "AI Small Details & Logos"), "smallDetails", 8192, 67},
};

struct UpscaleMethod {
    const char* text;
    AiUpscaleMethod method;
    int defaultValue;
};

// Scale must stay in row 0, which updateRangeHint treats as the percent case; the other rows are
// sides in pixels. As with the models, box row and table index are the same.
const UpscaleMethod kMethods[] = {
    {QT_TRANSLATE_NOOP("AiUpscaleWidget", "Scale (%)"), AiUpscaleMethod::Scale, 150},
    {QT_TRANSLATE_NOOP("AiUpscaleWidget", "Width (px)"), AiUpscaleMethod::Width, 1920},
    {QT_TRANSLATE_NOOP("AiUpscaleWidget", "Height (px)"), AiUpscaleMethod::Height, 1280},
    {QT_TRANSLATE_NOOP("AiUpscaleWidget", "Long side (px)"), AiUpscaleMethod::Long, 1920},
    {QT_TRANSLATE_NOOP("AiUpscaleWidget", "Short side (px)"), AiUpscaleMethod::Short, 1280},
};

}  // namespace

AiUpscaleWidget::AiUpscaleWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_switch(switchButton(this)),
      m_model(new QComboBox(this)),
      m_method(new QComboBox(this)),
      m_value(new QSpinBox(this))
{
    setObjectName(QStringLiteral("AiUpscaleWidget"));
    QVBoxLayout* layout = editorLayout(this);
    switchRow(layout, styledLabel(this, "titleLabel", tr("AI Upscale"), "heading"), m_switch, "headerLayout");

    m_warning = infoLabel(this, "conflictWarningLabel", QString());
    reportLinks(m_warning);
    layout->addWidget(m_warning);

    auto* modelRow = new QHBoxLayout;
    modelRow->setObjectName(QStringLiteral("modelHeaderLayout"));
    QLabel* modelLabel = styledLabel(this, "modelLabel", tr("Upscale model"), "caption");
    modelRow->addWidget(modelLabel);
    modelRow->addStretch();
    auto* info = new QToolButton(this);
    info->setObjectName(QStringLiteral("infoButton"));
    info->setFixedSize(16, 16);
    info->setFocusPolicy(Qt::NoFocus);
    info->setAutoRaise(true);
    info->setToolButtonStyle(Qt::ToolButtonIconOnly);
    info->setIcon(QIcon(QStringLiteral(":/Style/Images/menu-info-hover.svg")));
    info->setIconSize(QSize(16, 16));
    info->setToolTip(richToolTip(tr(
        "<p style=\"margin:0 0 6px 0;\"><b>Auto</b> \u2013 automatically detect & select the best model.</p>"
        "<p style=\"margin:0 0 6px 0;\"><b>General</b> \u2013 suitable for most photos.</p>"
        "<p style=\"margin:0;\"><b>AI Small Details & Logos</b> \u2013 best for small faces and other fine details, "
        "as well as logos, clipart, etc.</p>")));
    modelRow->addWidget(info);
    layout->addLayout(modelRow);

    m_model->setObjectName(QStringLiteral("modelComboBox"));
    for (const UpscaleModel& m : kModels)
        m_model->addItem(tr(m.text), QString::fromLatin1(m.data));
    layout->addWidget(m_model);
    QLabel* methodLabel = styledLabel(this, "methodLabel", tr("Resize method"), "caption");
    layout->addWidget(methodLabel);
    m_method->setObjectName(QStringLiteral("methodComboBox"));
    for (const UpscaleMethod& m : kMethods)
        m_method->addItem(tr(m.text), int(m.method));
    layout->addWidget(m_method);
    QLabel* valueLabel = styledLabel(this, "valueLabel", tr("Resize value"), "caption");
    layout->addWidget(valueLabel);
    m_value->setObjectName(QStringLiteral("valueSpinBox"));
    // A wide range for the start only; the updateRangeHint call at the end of the constructor
    // narrows it to 150-800 with the value 150.
    m_value->setRange(0, 99999);
    layout->addWidget(m_value);
    m_rangeHint = styledLabel(this, "rangeHintLabel", QString(), "info");
    layout->addWidget(m_rangeHint);

    // The heading, the warning and the switch itself are left out, so they stay readable while the
    // rest is dimmed. The list is copied, so all its widgets must exist by now.
    initAutoEnabling(m_switch, {info, modelLabel, m_model, methodLabel, m_method, valueLabel, m_value, m_rangeHint});

    connect(m_switch, &QRadioButton::toggled, this, [this](bool on) {
        emit upscaleActiveChanged(on);
        emit channelSettingsChanged(false);
    });
    // Connected after the boxes are filled, so that adding the first item does not call
    // updateRangeHint before the hint label exists.
    for (QComboBox* box : {m_model, m_method}) {
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
            // Comes before the signal, so that a listener reading the editor finds the new limits
            // and value.
            updateRangeHint();
            emit channelSettingsChanged(false);
        });
    }
    connect(m_value, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { emit channelSettingsChanged(false); });
    // The link text must match the href set in setDownsizeActive. The editor only passes the wish
    // on; it does not change the resize setting itself.
    connect(m_warning, &QLabel::linkActivated, this, [this](const QString& link) {
        if (link == QLatin1String("turn-off-downsize"))
            emit turnOffDownsizeRequested();
    });
    m_warning->hide();
    updateRangeHint();
}

// Sets the hint, the limits and the default value for the chosen method, overwriting the size
// entered before. Width with the small-details model gives 64-8192 px and 1920; Scale gives
// 150-800 percent and 150, whatever the model.
void AiUpscaleWidget::updateRangeHint()
{
    const int method = m_method->currentIndex();
    // No selection (-1) is treated like Scale, which also keeps the index into kMethods below from
    // being negative.
    if (method <= 0) {
        m_rangeHint->setText(tr("Range %1-%2%").arg(MinimumScale).arg(MaximumScale));
        m_value->setRange(MinimumScale, MaximumScale);
        m_value->setValue(kMethods[0].defaultValue);
        return;
    }
    const UpscaleModel& model = kModels[std::max(0, m_model->currentIndex())];
    m_rangeHint->setText(tr("Range %1-%2 px (%3 Mpx max)").arg(MinimumSide).arg(model.largestSide).arg(model.megapixels));
    m_value->setRange(MinimumSide, model.largestSide);
    m_value->setValue(kMethods[method].defaultValue);
}

void AiUpscaleWidget::readChannel(const Channel* channel)
{
    m_switch->setChecked(channel->aiUpscaleEnabled());
    // A model or method that the boxes do not know leaves the current choice as it is.
    const int model = m_model->findData(channel->aiUpscaleModel());
    if (model >= 0)
        m_model->setCurrentIndex(model);
    const int method = m_method->findData(int(channel->aiUpscaleMethod()));
    if (method >= 0)
        m_method->setCurrentIndex(method);
    // Called outright because a box whose row did not change sends no signal. It must come before
    // the stored size is set, or the default would replace it: for a width of 3000 the value goes
    // to 1920 first and then to 3000. A stored size outside the limits is clamped by the spin box.
    updateRangeHint();
    m_value->setValue(channel->aiUpscaleValue());
    // Last, so that it overrules the switch state read above when the channel also resizes.
    setDownsizeActive(channel->resizeMode() != ResizeMode::None);
}

void AiUpscaleWidget::fillChannel(Channel* channel)
{
    channel->setAiUpscaleEnabled(m_switch->isChecked());
    channel->setAiUpscaleModel(m_model->currentData().toString());
    channel->setAiUpscaleMethod(AiUpscaleMethod(m_method->currentData().toInt()));
    channel->setAiUpscaleValue(m_value->value());
}

// A switched-off upscale is never a problem, whatever its size. Only the scale is compared with
// both bounds here; for a side, the upper limit is kept by the spin box's range.
QString AiUpscaleWidget::validate()
{
    if (!m_switch->isChecked())
        return QString();
    const int value = m_value->value();
    if (value < 1)
        return tr("AI Upscale value must be greater than 0.");
    // The message spells out 150 and 800, so it has to change together with MinimumScale and
    // MaximumScale.
    if (m_method->currentData().toInt() == int(AiUpscaleMethod::Scale) && (value < MinimumScale || value > MaximumScale))
        return tr("Scale percentage must be between 150% and 800%.");
    return QString();
}

// Unchecking a switch that was on sends the usual change signals, so listeners learn of it. When
// downsizing ends, the switch can be used again but stays off; its earlier state is not kept.
void AiUpscaleWidget::setDownsizeActive(bool active)
{
    if (active) {
        m_warning->setText(tr("The AI Upscale and Downsize technologies cannot work in the same channel. Do you want "
                              "to <a href=\"turn-off-downsize\"><span style=\"color:#03C7A7;\">turn off "
                              "Downsize?</span></a>"));
        m_warning->show();
        m_switch->setEnabled(false);
        m_switch->setChecked(false);
    } else {
        m_warning->hide();
        m_switch->setEnabled(true);
    }
}
