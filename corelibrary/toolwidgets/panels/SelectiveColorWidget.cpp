/*
 * Edits the hue ranges of a parameter stack one at a time, plus a warm and cool split. State is
 * spread over the working stack, which the controls are loaded from, the block copy of all ranges,
 * the table of range centres and the selected index in the settings. readParams loads a stack
 * silently; control changes are announced as changed; fillParams writes the selected range from
 * the controls and the others from the block copy. The standard edition computes a ramp from range
 * and feather around the centre, the partner edition takes it from the four handles.
 */
#include "toolwidgets/panels/SelectiveColorWidget.h"

#include "document/DefaultParams.h"
#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "presets/ToolPresetManager.h"
#include "presetwidgets/ToolPresetWidget.h"
#include "toolwidgets/ColorScale.h"
#include "toolwidgets/ColorSlider.h"
#include "toolwidgets/FourHandleSlider.h"
#include "toolwidgets/HueDialog.h"
#include "toolwidgets/SliderWrapper.h"
#include "toolwidgets/SpinBoxWrapper.h"
#include "toolwidgets/ToolHeaderWidget.h"
#include "toolwidgets/panels/SelectiveColorWidgetUi.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QToolButton>
#include <QUrl>

#include <cmath>
#include <cstring>

namespace {

const char kIndexKey[] = "SelectiveColorIndex";
const char kShowKey[] = "ShowSelectiveColorTool";
// The help page of the tone tools; a configuration file can point it elsewhere.
const char kHelpPage[] = "https://www.lumivo.example/help/tone-tools#selective-color";

bool partnerEdition() { return Environment::isHalcyra(); }

// The centres are not constant: readParams, a pick and the hue dialog move them through
// setHueRangeCenter, so the value must not be kept across such a call.
int centre(int index) { return lmv::defaults::hueRangeCenter(index); }

// The remainder of a negative value is negative in C++, hence the second step: -30 gives -30 + 360
// = 330, and 725 gives 5.
int mod360(int value) { return ((value % 360) + 360) % 360; }

QString rampText(const char* format, int r, int a, int m, int p)
{
    return QString::fromUtf8(format).arg(r).arg(a).arg(m).arg(p);
}

// Shown from stored values, and reported by the four-handle slider (with an en dash).
const char kStoredRamp[] = "%1\u00b0/%2\u00b0 -- %3\u00b0\\%4\u00b0";
const char kSliderRamp[] = "%1\u00b0/%2\u00b0 \u2013 %3\u00b0\\%4\u00b0";

QString colorButtonStyle(int hue, bool selected)
{
    return QStringLiteral("background-color: hsl(%1, 255, 128); margin: 7px; border-radius: 3px; border: 3px solid %2; ")
        .arg(hue)
        .arg(selected ? QStringLiteral("#C6C6C7") : QStringLiteral("#252730"));
}

// Gives -1 for a null button and for one without a numeric index property. Without the ok flag a
// missing property would read as 0 and pass for the first range.
int buttonIndex(const QPushButton* button)
{
    bool ok = false;
    const int index = button ? button->property("index").toInt(&ok) : -1;
    return ok ? index : -1;
}

bool validIndex(int index) { return index >= 0 && index < SelectiveColorWidget::colorRangeCount(); }

// The ramp's offsets from r: a', m', p'; the ramp is valid when 0 < a' < m' < p'.
struct Offsets {
    // Measured from r, a ramp that crosses 0 keeps its order: r = 345, a = 355, m = 5, p = 15
    // gives 10, 20, 30. A collapsed ramp with all four equal gives 0, 0, 0 and is not valid.
    int a, m, p;
    bool valid() const { return 0 < a && a < m && m < p; }
};

Offsets offsetsOf(int r, int a, int m, int p) { return {mod360(a - r), mod360(m - r), mod360(p - r)}; }

// The range whose centre lies first at or after the ramp's middle going up the hue circle.
int nearestRangeUpwards(int r, const Offsets& o)
{
    // The mean of the four points, r counting as offset 0, rounded to the nearest degree: offsets
    // 10, 20, 30 from r = 345 give 15, so the middle is 360, wrapped to 0.
    const int middle = mod360(r + static_cast<int>(std::floor((o.a + o.m + o.p) * 0.25 + 0.5)));
    int best = 0;
    int bestDistance = 360 * 360;
    for (int i = 0; i < SelectiveColorWidget::colorRangeCount(); ++i) {
        // Only the way up counts: for a middle of 10, a centre at 5 is 355 away and one at 40 only
        // 30, so 40 wins. On equal distances the lower index stays, and since a distance is at
        // most 359 the first range always replaces the starting value.
        const int d = mod360(centre(i) - middle);
        if (d * d < bestDistance) {
            bestDistance = d * d;
            best = i;
        }
    }
    return best;
}

} // namespace

SelectiveColorWidget::SelectiveColorWidget(QWidget* parent)
    : GenericToolWidget(parent)
    , m_ui(new Ui)
    , m_workingStack(new QLMVParams(4))
    , m_currentColor(QStringLiteral("#f50707"))
{
    // A tool preset written before the first readParams must not carry zero ramps: the block
    // copy starts from the working stack's default ranges.
    std::memcpy(m_blockCopy, m_workingStack->params[0].selectiveColor, sizeof(m_blockCopy));
    buildForm();
    ToolHeaderWidget* header = m_ui->toolHeaderWidget;
    header->setHelpUrl(QUrl(Environment::configString(QString::fromLatin1(kHelpPage))));
    setupShowButton(QString::fromLatin1(kShowKey), new QAction(this), header->getShowButton(), true);
    addEnableGroups();
    connectColorButtonsGroup();
    setupChangedConnections();

    const bool partner = partnerEdition();
    for (int i = 0; i < 8; ++i)
        m_ui->colorButton[i]->setProperty("index", i);
    if (partner) {
        m_ui->colorButton[1]->hide();
        m_ui->colorButton[6]->hide();
        // The visible buttons 0, 2, 3, 4, 5, 7 stand for the ranges 0 to 5 in that order. Hidden
        // button 1 shares range 1 with button 2, so a search by index must go through
        // colorButtons(), which leaves the hidden ones out.
        const int partnerIndexes[8] = {0, 1, 1, 2, 3, 4, 6, 5};
        for (int i = 0; i < 8; ++i)
            m_ui->colorButton[i]->setProperty("index", partnerIndexes[i]);
        header->setResetParamsButtonVisible(true);
    }
    for (QPushButton* button : {m_ui->eyedropper_button, m_ui->eyeDropperPlusButton, m_ui->eyeDropperMinusButton})
        button->setCheckable(true);
    set_HueSliderBackgroundColor(1);
    set_SaturationSliderBackgroundColor();
    set_LuminanceSliderBackgroundColor();
    m_ui->hueSlider->setDefault(0);
    m_ui->selectiveWidgetSaturationSlider->setDefault(0);
    m_ui->luminanceSlider->setDefault(0);
    m_ui->rangeSlider->setDefault(15);
    m_ui->featherSlider->setDefault(15);
    m_ui->coolSlider->setDefault(0);
    m_ui->warmSlider->setDefault(0);
    m_ui->colorScale->setHueOffset(0.5);

    // Connected to clicked, not toggled, so that unchecking a dropper from setColorHue() does not
    // report a dropper click.
    connect(m_ui->eyedropper_button, &QPushButton::clicked, this, &SelectiveColorWidget::EyeDropper);
    connect(m_ui->eyeDropperPlusButton, &QPushButton::clicked, this, &SelectiveColorWidget::eyeDropperPlus);
    connect(m_ui->eyeDropperMinusButton, &QPushButton::clicked, this, &SelectiveColorWidget::eyeDropperMinus);
    // One connection only, so that one click runs the reset once.
    connect(header->getResetParamsButton(), &QToolButton::clicked, this, &SelectiveColorWidget::on_resetParamsButton_clicked);

    m_ui->warmSlider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal {background: QLinearGradient(x1: 0, y1: 0, "
                                                   "x2: 1, y2: 0, stop: 0 #69924d, stop: 1 #af924f);}"));
    m_ui->coolSlider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal {background: QLinearGradient(x1: 0, y1: 0, "
                                                   "x2: 1, y2: 0, stop: 0 #63a898, stop: 1 #9346e4);}"));
    // The controls show the stored range of the working stack rather than the form's initial
    // range 50 and feather 1: fillParams writes the stored range from the controls, and a stack
    // filled before the first readParams must get the default ranges. Done before the four-handle
    // slider is connected, so that the construction reports no change.
    updateControlsForColorIndex(0);
    connect(m_ui->fourHandleSlider, &FourHandleSlider::changed, this, &SelectiveColorWidget::onFourHandleSliderChanged);
    // Matches the range just shown. An index left from an earlier session would make fillParams
    // write the controls of range 0 into another range.
    QSettings().setValue(QString::fromLatin1(kIndexKey), 0);

    if (partner) {
        for (QWidget* w : {static_cast<QWidget*>(m_ui->rangeLabel), static_cast<QWidget*>(m_ui->rangeSlider),
                 static_cast<QWidget*>(m_ui->rangeSpinBox), static_cast<QWidget*>(m_ui->featherLabel),
                 static_cast<QWidget*>(m_ui->featherSlider), static_cast<QWidget*>(m_ui->featherSpinBox)})
            w->hide();
    } else {
        // The four-handle slider stays the panel's ramp model, hidden.
        for (QWidget* w : {static_cast<QWidget*>(m_ui->eyeDropperPlusButton), static_cast<QWidget*>(m_ui->eyeDropperMinusButton),
                 static_cast<QWidget*>(m_ui->colorScale), static_cast<QWidget*>(m_ui->fourHandleSlider)})
            w->hide();
    }

    m_toolPresetManager = new ToolPresetManager(SelectiveColorToolWidget, QStringLiteral("SelectiveColor"),
        QStringLiteral("selectivecolor"), *this, this);
    m_ui->toolPresetWidget->setManager(m_toolPresetManager);
    connect(this, &SelectiveColorWidget::deactivateCurrentPreset, m_ui->toolPresetWidget,
        &ToolPresetWidget::deactivateCurrentPreset);
}

SelectiveColorWidget::~SelectiveColorWidget() = default;

void SelectiveColorWidget::buildForm()
{
    m_ui->setupUi(this);
    Ui& ui = *m_ui;
    // Each slider and its spin box follow each other quietly, so a change is relayed once. The
    // feather pair is coupled as well: fillParams reads the slider, so a feather typed into the
    // spin box must reach it.
    auto couple = [this](SliderWrapper* slider, SpinBoxWrapper* box) {
        connect(slider, qOverload<int, bool>(&SliderWrapper::valueChanged), box, &SpinBoxWrapper::setValue);
        connect(box, qOverload<int, bool>(&SpinBoxWrapper::valueChanged), slider, &SliderWrapper::setValue);
    };
    couple(ui.hueSlider, ui.hueSpinBox);
    couple(ui.selectiveWidgetSaturationSlider, ui.saturationSpinBox);
    couple(ui.luminanceSlider, ui.luminanceSpinBox);
    couple(ui.rangeSlider, ui.rangeSpinBox);
    couple(ui.featherSlider, ui.featherSpinBox);
    couple(ui.warmSlider, ui.warmSpinBox);
    couple(ui.coolSlider, ui.coolSpinBox);
    ui.featherSpinBox->setValue(ui.featherSlider->value());

    connect(ui.toolHeaderWidget, &ToolHeaderWidget::showButtonToggled, ui.groupBox, &QWidget::setVisible);
    connect(ui.toolHeaderWidget, &ToolHeaderWidget::showButtonToggled, ui.gridFrame, &QWidget::setVisible);
    connect(ui.toolHeaderWidget, &ToolHeaderWidget::enablerButtonToggled, ui.groupBox, &QWidget::setEnabled);
    connect(ui.toolHeaderWidget, &ToolHeaderWidget::enablerButtonToggled, ui.gridFrame, &QWidget::setEnabled);
    connect(ui.selectivColorCheckbox, &QCheckBox::toggled, ui.groupSelectiveControls, &QWidget::setEnabled);
    connect(ui.selectivColorCheckbox, &QCheckBox::toggled, ui.colorButtonGroup, &QWidget::setEnabled);
    connect(ui.splitColorWarmthCheckbox, &QCheckBox::toggled, ui.splitColorWarmth, &QWidget::setEnabled);
    // Bound to clicked, which setChecked does not emit, so loading a stack in readParams presses
    // no colour button.
    connect(ui.selectivColorCheckbox, &QCheckBox::clicked, this, &SelectiveColorWidget::on_selectivColorCheckbox_clicked);
}

// ---- Ranges and the stored index ----------------------------------------------------------

int SelectiveColorWidget::colorRangeCount() { return lmv::defaults::hueRangeCount(); }

int SelectiveColorWidget::storedColorIndex()
{
    const int index = QSettings().value(QString::fromLatin1(kIndexKey), 0).toInt();
    return validIndex(index) ? index : 0;
}

QList<QPushButton*> SelectiveColorWidget::colorButtons() const
{
    QList<QPushButton*> buttons;
    const bool partner = partnerEdition();
    for (QPushButton* button : m_ui->colorButtonGroup->findChildren<QPushButton*>()) {
        // The partner edition leaves its two hidden buttons alone.
        if (partner && (button == m_ui->colorButton[1] || button == m_ui->colorButton[6]))
            continue;
        buttons << button;
    }
    return buttons;
}

// ---- Ramp conversions -------------------------------------------------------------------------

void SelectiveColorWidget::rangefeather2ramp(int* r, int* a, int* m, int* p, int index, int range, int feather)
{
    lmv::defaults::rangefeather2ramp(r, a, m, p, index, range, feather);
}

void SelectiveColorWidget::ramp2rangefeather(int r, int a, int m, int p, int* index, int* range, int* feather)
{
    *index = *range = *feather = 0;
    const Offsets o = offsetsOf(r, a, m, p);
    *index = nearestRangeUpwards(r, o);
    // The feather is the mean of the rising part a' and the falling part p' - m', a half degree
    // dropped: offsets 10, 30, 45 give range 20 and feather (45 + 10 - 30) / 2 = 12. A ramp out of
    // order still gets an index, with range and feather 0.
    if (o.valid()) {
        *range = o.m - o.a;
        *feather = (o.p + o.a - o.m) / 2;
    }
}

void SelectiveColorWidget::ramp2range(int r, int a, int m, int p, int* index, int* range)
{
    *index = *range = 0;
    const Offsets o = offsetsOf(r, a, m, p);
    *index = nearestRangeUpwards(r, o);
    // Undoes the span of range + 3 that range2ramp lays out. A valid ramp has p' of at least 3, so
    // the result is not negative.
    if (o.valid())
        *range = o.p - 3;
}

void SelectiveColorWidget::range2ramp(int* r, int* a, int* m, int* p, int index, int range)
{
    index = std::max(0, std::min(index, colorRangeCount() - 1));
    const int c = centre(index);
    *r = *a = *m = *p = c;
    // Leaves all four points on the centre, a ramp that Offsets::valid() rejects and that the
    // reverse conversions read as range 0.
    if (range <= 0)
        return;
    // The ramp spans range + 3 degrees; its rising and full parts are a "third" each (0.33).
    const int width = range + 3;
    const int half = static_cast<int>(std::floor(width * 0.5 + 0.5));
    // With range 27 and centre 0: width 30, half 15, third 10, so r = 345, a = 355, m = 5 and p =
    // 345 + 30 = 375, wrapped to 15. p is measured from r and not by another third, so rounding
    // does not change the total span.
    const int third = static_cast<int>(std::floor(width * 0.33 + 0.5));
    *r = mod360(c - half);
    *a = mod360(*r + third);
    *m = mod360(*a + third);
    *p = mod360(*r + range + 3);
}

// ---- Parameter filler ---------------------------------------------------------------------------

void SelectiveColorWidget::readParams(const QLMVParams* stack)
{
    // Silences only the panel itself: the check boxes still emit toggled and so enable their
    // groups, but the changed signals this sets off stay unheard. The former state is put back at
    // the end, so a caller that had blocked the panel already keeps it blocked.
    const bool wasBlocked = blockSignals(true);
    // A stack without arrays has nothing to copy (and no crop record to copy from).
    if (stack && stack != m_workingStack.get() && stack->params && stack->cropSettings)
        m_workingStack->CopyParams(stack);
    if (stack && stack->params) {
        const LMVParams& p = stack->params[0];
        m_ui->selectivColorCheckbox->setChecked(p.bSelectiveColor);
        const int index = storedColorIndex();
        m_ui->toolHeaderWidget->getEnablerButton()->setChecked(p.bGroupSelectiveColor);
        // Reads the working stack and not the argument, so the copy above has to come first.
        updateControlsForColorIndex(index);
        m_ui->splitColorWarmthCheckbox->setChecked(p.bSplitColor);
        m_ui->warmSpinBox->setValue(p.iSplitColorWarm);
        m_ui->coolSpinBox->setValue(p.iSplitColorCold);
        m_ui->warmSlider->setValue(p.iSplitColorWarm);
        m_ui->coolSlider->setValue(p.iSplitColorCold);
        // Each range's centre follows its stored ramp, and the buttons are painted from these
        // centres afterwards. For a = 355 and m = 5 the full part is 10 wide: 355 + (10 + 1) / 2 =
        // 360, so the centre is 0.
        for (int k = 0; k < colorRangeCount(); ++k) {
            const LMVP_SELECTIVECOLOR& range = p.selectiveColor[k];
            m_blockCopy[k] = range;
            // The middle of the full part, rounded up.
            lmv::defaults::setHueRangeCenter(k, mod360(range.a + (mod360(range.m - range.a) + 1) / 2));
        }
        restyleColorButtons(index);
    }
    blockSignals(wasBlocked);
}

void SelectiveColorWidget::fillParams(QLMVParams* stack)
{
    if (!stack || !stack->params)
        return;
    LMVParams& p = stack->params[0];
    p.bSelectiveColor = m_ui->selectivColorCheckbox->isChecked();
    const int index = storedColorIndex();
    p.bGroupSelectiveColor = m_ui->toolHeaderWidget->getEnablerButton()->isChecked();
    // A reference: the controls go into the block copy first, and the copy is then written to the
    // stack's first entry, the unselected ranges as they were last kept there. The panel's working
    // stack stays as it is unless it is the stack passed in.
    LMVP_SELECTIVECOLOR& range = m_blockCopy[index];
    range.H = m_ui->hueSpinBox->value();
    range.S = m_ui->saturationSpinBox->value();
    range.L = m_ui->luminanceSpinBox->value();
    const bool partner = partnerEdition();
    if (partner) {
        const FourHandleSlider* slider = m_ui->fourHandleSlider;
        range.r = slider->r();
        range.a = slider->a();
        range.m = slider->m();
        range.p = slider->p();
    } else {
        rangefeather2ramp(&range.r, &range.a, &range.m, &range.p, index, m_ui->rangeSlider->value(),
            m_ui->featherSlider->value());
    }
    for (int k = 0; k < 8; ++k)
        p.selectiveColor[k] = m_blockCopy[k];
    p.bSplitColor = m_ui->splitColorWarmthCheckbox->isChecked();
    p.iSplitColorWarm = m_ui->warmSpinBox->value();
    p.iSplitColorCold = m_ui->coolSpinBox->value();
    m_ui->rampLabel->setText(rampText(kStoredRamp, range.r, range.a, range.m, range.p));
    if (partner && !m_ui->eyeDropperPlusButton->isChecked() && !m_ui->eyeDropperMinusButton->isChecked())
        m_ui->fourHandleSlider->setCenter(FourHandleSlider::getCenter(range.a, range.m));
}

// ---- Showing a range ----------------------------------------------------------------------------

void SelectiveColorWidget::updateControlsForColorIndex(int index)
{
    if (!validIndex(index))
        return;
    const LMVP_SELECTIVECOLOR& range = m_workingStack->params[0].selectiveColor[index];
    m_ui->hueSlider->setValue(range.H);
    m_ui->luminanceSlider->setValue(range.L);
    m_ui->selectiveWidgetSaturationSlider->setValue(range.S);
    m_ui->hueSpinBox->setValue(range.H);
    m_ui->luminanceSpinBox->setValue(range.L);
    m_ui->saturationSpinBox->setValue(range.S);
    if (partnerEdition()) {
        m_ui->fourHandleSlider->setRamp(range.r, range.a, range.m, range.p);
        return;
    }
    const Offsets o = offsetsOf(range.r, range.a, range.m, range.p);
    const int width = o.valid() ? o.m - o.a : 0;
    // Same rule as ramp2rangefeather, since p' - (m' - a') is the rising plus the falling part:
    // offsets 15, 30, 45 give width 15 and feather (45 - 15) / 2 = 15. A ramp out of order gives 0
    // for both.
    const int feather = o.valid() ? (o.p - width) / 2 : 0;
    // The controls clamp to their minimums 2 and 1.
    m_ui->rangeSpinBox->setValue(width);
    m_ui->rangeSlider->setValue(width);
    m_ui->featherSpinBox->setValue(feather);
    m_ui->featherSlider->setValue(feather);
    m_ui->rampLabel->setText(rampText(kStoredRamp, range.r, range.a, range.m, range.p));
    m_ui->fourHandleSlider->setCenter(FourHandleSlider::getCenter(range.a, range.m));
}

void SelectiveColorWidget::restyleColorButtons(int selectedIndex)
{
    for (QPushButton* button : colorButtons()) {
        const int index = buttonIndex(button);
        if (!validIndex(index))
            continue;
        button->setStyleSheet(colorButtonStyle(centre(index), index == selectedIndex));
    }
}

// The hue background comes from the table of centres, the other two from m_currentColor, so
// callers update both before they call this.
void SelectiveColorWidget::refreshBackgrounds(int index)
{
    set_HueSliderBackgroundColor(index);
    set_SaturationSliderBackgroundColor();
    set_LuminanceSliderBackgroundColor();
}

void SelectiveColorWidget::set_HueSliderBackgroundColor(int index)
{
    if (!validIndex(index))
        return;
    const int c = centre(index);
    // The slider's own values stay -60..60: the shift relative to the centre.
    m_ui->hueSlider->setColorSpec(QColor::Hsl);
    m_ui->hueSlider->setColorRange(QColor::fromHsl(mod360(c - 60), 255, 128), QColor::fromHsl(mod360(c + 60), 255, 128));
    m_ui->hueSlider->setVariableComponent(ColorSlider::Hue);
}

void SelectiveColorWidget::set_SaturationSliderBackgroundColor()
{
    const int h = m_currentColor.hslHue();
    m_ui->selectiveWidgetSaturationSlider->setColorSpec(QColor::Hsl);
    m_ui->selectiveWidgetSaturationSlider->setColorRange(QColor::fromHsl(h, 0, 128), QColor::fromHsl(h, 255, 128));
    m_ui->selectiveWidgetSaturationSlider->setVariableComponent(ColorSlider::Saturation);
}

void SelectiveColorWidget::set_LuminanceSliderBackgroundColor()
{
    const int h = m_currentColor.hslHue();
    m_ui->luminanceSlider->setColorSpec(QColor::Hsl);
    m_ui->luminanceSlider->setColorRange(QColor::fromHsl(h, 255, 0), QColor::fromHsl(h, 255, 255));
    m_ui->luminanceSlider->setVariableComponent(ColorSlider::Lightness);
}

// Paints the selected button with the hue given, not with the table's centre. The centre and
// m_currentColor must already hold the new hue, because the slider backgrounds are rebuilt from
// them at the end.
void SelectiveColorWidget::set_SelectedButtonColor(int hue)
{
    const int index = storedColorIndex();
    for (QPushButton* button : colorButtons()) {
        if (buttonIndex(button) == index)
            button->setStyleSheet(
                QStringLiteral("background-color: hsl(%1, 255, 128); margin: 7px; border-radius: 3px; border: 3px solid #C6C6C7")
                    .arg(hue));
    }
    refreshBackgrounds(index);
}

// ---- Selecting and re-centring ranges ---------------------------------------------------------------

void SelectiveColorWidget::color_button_clicked()
{
    // The button is known only as the signal's sender, so code that wants to select a range emits
    // the button's clicked signal instead of calling this slot.
    const int index = buttonIndex(qobject_cast<QPushButton*>(sender()));
    if (!validIndex(index))
        return;
    restyleColorButtons(index);
    m_currentColor = QColor::fromHsl(centre(index), 255, 128, 255);
    // Stored before the controls are refilled, so that any reaction to the refill that asks
    // storedColorIndex() already works on the new range.
    QSettings().setValue(QString::fromLatin1(kIndexKey), index);
    refreshBackgrounds(index);
    updateControlsForColorIndex(index);
}

void SelectiveColorWidget::recentreRange(int index)
{
    if (!validIndex(index))
        return;
    // The range keeps the range and feather the controls show (those of the stored range).
    LMVP_SELECTIVECOLOR& range = m_workingStack->params[0].selectiveColor[index];
    // The ramp is laid around the range's current centre, so a new centre must be in the table
    // before this call.
    rangefeather2ramp(&range.r, &range.a, &range.m, &range.p, index, m_ui->rangeSlider->value(),
        m_ui->featherSlider->value());
    // The block copy has to follow, because fillParams takes the ranges that are not selected from
    // it. Only the ramp is copied; H, S and L are left as they are.
    LMVP_SELECTIVECOLOR& copy = m_blockCopy[index];
    copy.r = range.r;
    copy.a = range.a;
    copy.m = range.m;
    copy.p = range.p;
    m_ui->rampLabel->setText(rampText(kStoredRamp, range.r, range.a, range.m, range.p));
}

void SelectiveColorWidget::updateSelectiveColorParams()
{
    const int index = storedColorIndex();
    if (!partnerEdition()) {
        // The hidden slider keeps the spacing it was built with; its ramp is not the range's.
        recentreRange(index);
        return;
    }
    LMVP_SELECTIVECOLOR& range = m_workingStack->params[0].selectiveColor[index];
    range.r = m_ui->fourHandleSlider->r();
    range.a = m_ui->fourHandleSlider->a();
    range.m = m_ui->fourHandleSlider->m();
    range.p = m_ui->fourHandleSlider->p();
    // Passing the working stack itself skips the copy but refreshes the controls, the block copy
    // and every centre from the ramps. A centre set before this call is therefore overwritten, and
    // since readParams emits nothing, callers announce the change themselves.
    readParams(m_workingStack.get());
}

// Takes a hue from a pick or from the moved handles. An armed plus or minus dropper hands it to
// the slider's ramp and ends there; the main dropper re-centres the range. With none armed, only
// the centre, the button and the backgrounds follow, and the ramp is left for fillParams to
// collect.
void SelectiveColorWidget::setColorHue(int hue, int, int)
{
    FourHandleSlider* slider = m_ui->fourHandleSlider;
    if (m_ui->eyeDropperPlusButton->isChecked() || m_ui->eyeDropperMinusButton->isChecked()) {
        QPushButton* button = m_ui->eyeDropperPlusButton->isChecked() ? m_ui->eyeDropperPlusButton : m_ui->eyeDropperMinusButton;
        if (button == m_ui->eyeDropperPlusButton)
            slider->add(hue);
        else
            slider->subtract(hue);
        // Released only after the slider has changed: while a dropper is checked,
        // onFourHandleSliderChanged() does not call back into this method.
        button->setChecked(false);
        updateSelectiveColorParams();
        emit changed(false);
        emit deactivateCurrentPreset();
        return;
    }
    const int index = storedColorIndex();
    if (m_ui->eyedropper_button->isChecked()) {
        slider->setCenter(hue);
        // The range's own centre moves first, so that the range is re-centred around the pick.
        if (!partnerEdition())
            lmv::defaults::setHueRangeCenter(index, hue);
        updateSelectiveColorParams();
        emit deactivateCurrentPreset();
    }
    m_ui->eyedropper_button->setChecked(false);
    // Needed even after the branch above: in the partner edition updateSelectiveColorParams() has
    // derived the centre from the ramp, which can differ from the picked hue by rounding.
    lmv::defaults::setHueRangeCenter(index, hue);
    m_currentColor = QColor::fromHsl(mod360(hue), 255, 128);
    set_SelectedButtonColor(hue);
    emit changed(false);
}

void SelectiveColorWidget::onFourHandleSliderChanged(bool moved)
{
    // In the standard edition the slider is hidden and only follows the shown range's centre;
    // its handles are not the range's ramp, so neither the label nor the centre table may take
    // them (a re-centring through it would also move the centre by its rounding).
    if (!partnerEdition())
        return;
    FourHandleSlider* slider = m_ui->fourHandleSlider;
    m_ui->rampLabel->setText(rampText(kSliderRamp, slider->r(), slider->a(), slider->m(), slider->p()));
    if (!m_ui->eyeDropperPlusButton->isChecked() && !m_ui->eyeDropperMinusButton->isChecked()
        && !m_ui->eyedropper_button->isChecked())
        setColorHue(slider->center());
    if (moved)
        emit deactivateCurrentPreset();
}

void SelectiveColorWidget::colorButtonDoubleClicked(QPushButton* button)
{
    const int index = buttonIndex(button);
    if (!validIndex(index))
        return;
    // A double-click has selected the range with its first click; a direct call selects it here,
    // so the re-centring below acts on the range the dialog was opened for.
    if (storedColorIndex() != index)
        emit button->clicked(true);
    HueDialog dialog(centre(index));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const int hue = dialog.hue();
    m_ui->fourHandleSlider->setCenter(hue);
    // The two editions need opposite orders. Here updateSelectiveColorParams() derives the centre
    // from the ramp, so the chosen hue is written after it; recentreRange() builds the ramp around
    // the centre, so there the hue must be written before it.
    if (partnerEdition()) {
        updateSelectiveColorParams();
        lmv::defaults::setHueRangeCenter(index, hue);
    } else {
        lmv::defaults::setHueRangeCenter(index, hue);
        recentreRange(index);
    }
    m_currentColor = QColor::fromHsl(hue, 255, 128);
    set_SelectedButtonColor(hue);
    emit changed(false);
    emit deactivateCurrentPreset();
}

// The dialog runs inside the filter, before the button gets its double-click. The event is not
// swallowed here: the base class decides, as it does for all other events.
bool SelectiveColorWidget::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        auto* button = qobject_cast<QPushButton*>(object);
        if (button && button->parentWidget() == m_ui->colorButtonGroup)
            colorButtonDoubleClicked(button);
    }
    return GenericToolWidget::eventFilter(object, event);
}

// ---- Eye droppers, keyboard, check box and reset ---------------------------------------------------

void SelectiveColorWidget::EyeDropper(bool checked)
{
    // Arming the dropper also switches selective colour on. setChecked emits toggled but not
    // clicked, so on_selectivColorCheckbox_clicked() does not run and no colour button is pressed.
    if (checked)
        m_ui->selectivColorCheckbox->setChecked(true);
    emit eyedropperclicked(checked, true);
}

// The report is the same for all droppers; setColorHue() tells them apart by which button is
// checked when the pick arrives.
void SelectiveColorWidget::eyeDropperPlus(bool checked) { emit eyedropperclicked(checked, true); }

void SelectiveColorWidget::eyeDropperMinus(bool checked) { emit eyedropperclicked(checked, true); }

void SelectiveColorWidget::pressOnKeyboard() { m_ui->toolHeaderWidget->toggleShowButton(); }

void SelectiveColorWidget::on_selectivColorCheckbox_clicked(bool checked)
{
    if (!checked)
        return;
    bool underMouse = false;
    for (QPushButton* button : colorButtons()) {
        // When the pointer is over a colour button as the box is switched on, that button is
        // selected, so a single click on the disabled group can both enable it and choose a range.
        if (button->testAttribute(Qt::WA_UnderMouse)) {
            underMouse = true;
            // Emitting the signal works even on a disabled button, where click() does nothing, and
            // gives color_button_clicked() its sender.
            emit button->clicked(true);
        }
    }
    if (underMouse)
        return;
    const int index = storedColorIndex();
    for (QPushButton* button : colorButtons()) {
        if (buttonIndex(button) == index) {
            emit button->clicked(true);
            break;
        }
    }
}

void SelectiveColorWidget::on_resetParamsButton_clicked()
{
    lmv::defaults::resetHueRangeCenters();
    QRadioButton* enabler = m_ui->toolHeaderWidget->getEnablerButton();
    // Loading the defaults sets the enabler too, so the user's setting is noted here and put back
    // after the loop.
    const bool wasEnabled = enabler->isChecked();
    // Built after the table is restored, so its ramps use the initial centres.
    const QLMVParams defaults(4);
    const int stored = storedColorIndex();
    QPushButton* selected = nullptr;
    for (QPushButton* button : colorButtons()) {
        // Selecting first and loading the defaults second makes the controls and the stored index
        // agree whenever changed is emitted, so a fillParams called in response writes default
        // values into that range.
        emit button->clicked(true);
        readParams(&defaults);
        emit changed(false);
        emit deactivateCurrentPreset();
        if (buttonIndex(button) == stored && !selected)
            selected = button;
    }
    // The loop has overwritten the stored index, so the range selected before is pressed again; if
    // no button has that index, the last one pressed stays selected.
    if (selected)
        emit selected->clicked(true);
    enabler->setChecked(wasEnabled);
    emit changed(false);
    emit deactivateCurrentPreset();
    m_ui->toolHeaderWidget->resetButtonsVisibility();
}

// ---- Wiring -------------------------------------------------------------------------------------------

void SelectiveColorWidget::addEnableGroups()
{
    Ui& ui = *m_ui;
    setGroupEnabler(ui.toolHeaderWidget->getEnablerButton());
    addEnablerGroup({ui.eyedropper_button});
    addEnablerGroup({ui.eyeDropperPlusButton});
    addEnablerGroup({ui.eyeDropperMinusButton});
    addEnablerGroup({ui.toolHeaderWidget->getResetParamsButton()});
    // The check box must stay first: an enabler group acts on its first widget, here the switch
    // for the selective colour controls. The warmth group below starts with its own check box for
    // the same reason.
    QVector<QWidget*> selective = {ui.selectivColorCheckbox, ui.toolPresetWidget, ui.hueLabel, ui.hueSlider,
        ui.hueSpinBox, ui.saturationLabel, ui.selectiveWidgetSaturationSlider, ui.saturationSpinBox, ui.rangeLabel,
        ui.rangeSlider, ui.rangeSpinBox, ui.luminanceSlider, ui.luminanceLabel, ui.luminanceSpinBox};
    for (QPushButton* button : ui.colorButton)
        selective << button;
    selective << ui.selectiveColorLabel << ui.allColorsSlider << ui.featherLabel << ui.featherSlider << ui.featherSpinBox;
    addEnablerGroup(selective);
    addEnablerGroup({ui.splitColorWarmthCheckbox, ui.coolLabel, ui.coolSlider, ui.coolSpinBox, ui.warmLabel,
        ui.warmSlider, ui.warmSpinBox, ui.warmthColorLabel});
}

void SelectiveColorWidget::connectColorButtonsGroup()
{
    for (QPushButton* button : m_ui->colorButtonGroup->findChildren<QPushButton*>()) {
        connect(button, &QPushButton::clicked, this, &SelectiveColorWidget::color_button_clicked);
        button->installEventFilter(this);
    }
}

void SelectiveColorWidget::setupChangedConnections()
{
    Ui& ui = *m_ui;
    connect(ui.toolHeaderWidget->getEnablerButton(), &QRadioButton::toggled, this, [this] { emit changed(false); });
    for (QCheckBox* box : {ui.selectivColorCheckbox, ui.splitColorWarmthCheckbox}) {
        connect(box, &QCheckBox::toggled, this, [this] {
            emit changed(false);
            emit deactivateCurrentPreset();
        });
    }
    // Queued: the relay comes after the direct reactions to the same change.
    auto relay = [this](int, bool dragging) {
        // By now each pair is in step, which fillParams relies on: it reads range and feather,
        // where it uses them, from the sliders and the other values from the spin boxes.
        emit changed(dragging);
        emit deactivateCurrentPreset();
    };
    for (SliderWrapper* slider : {static_cast<SliderWrapper*>(ui.hueSlider),
             static_cast<SliderWrapper*>(ui.selectiveWidgetSaturationSlider), static_cast<SliderWrapper*>(ui.luminanceSlider),
             ui.rangeSlider, ui.featherSlider, ui.warmSlider, ui.coolSlider})
        connect(slider, qOverload<int, bool>(&SliderWrapper::valueChanged), this, relay, Qt::QueuedConnection);
    for (SpinBoxWrapper* box : {ui.hueSpinBox, ui.saturationSpinBox, ui.luminanceSpinBox, ui.rangeSpinBox,
             ui.featherSpinBox, ui.warmSpinBox, ui.coolSpinBox})
        connect(box, qOverload<int, bool>(&SpinBoxWrapper::valueChanged), this, relay, Qt::QueuedConnection);
}
