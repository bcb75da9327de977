/*
 * Builds the widget tree of the selective-colour panel in one pass: a header, a selective-colour
 * group, a split-warmth group and a closing line, nested in layouts. Small helper functions make
 * the sliders, spin boxes, labels and eye-dropper buttons with a common look, and setupUi sets
 * their ranges, start values and first enabled state. No signal is connected here, so a slider and
 * its spin box are not linked by this code and have to be given matching limits separately. The
 * controls of both editions are created without an edition check. Widgets are owned through their
 * Qt parents, so they are destroyed with the panel.
 */
#include "toolwidgets/panels/SelectiveColorWidgetUi.h"

#include "presetwidgets/ToolPresetWidget.h"
#include "toolwidgets/ColorScale.h"
#include "toolwidgets/ColorSlider.h"
#include "toolwidgets/FourHandleSlider.h"
#include "toolwidgets/SliderWrapper.h"
#include "toolwidgets/SpinBoxWrapper.h"
#include "toolwidgets/ToolHeaderWidget.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Bare declarations without a selector, so the text can be used as it stands on one widget or put
// inside a selector's braces for a container.
const char kBorder[] = "border: 1px solid #C6C6C7; border-radius: 3px;";

// The slider class can't be deduced from the arguments, so callers name it, as in
// slider<ColorSlider>(...), and get that type back without a cast. The limits are left to the
// caller; until they are set, the toolkit's default range applies.
template <typename Slider>
Slider* slider(const char* name, QWidget* parent)
{
    auto* s = new Slider(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setOrientation(Qt::Horizontal);
    s->setFixedWidth(136);
    return s;
}

// The box has no arrow buttons, which is what lets 30 pixels hold a value such as -100. The hue
// box passes 35 because it also shows a degree suffix.
SpinBoxWrapper* spinBox(const char* name, QWidget* parent, int width = 30)
{
    auto* box = new SpinBoxWrapper(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFrame(false);
    box->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setAccelerated(true);
    box->setFixedWidth(width);
    box->setSpecialValueText(QString());
    return box;
}

// Takes text that is already translated: tr() is called at the call site with a literal, so Qt's
// extraction tool can find the string and file it under SelectiveColorWidget.
QLabel* label(const char* name, const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Checkable, so the button stays down after a click and its state can tell whether picking is on;
// a second click releases it.
QPushButton* eyeDropper(const char* name, const char* icon, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(40, 40);
    button->setCheckable(true);
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(20, 20));
    return button;
}

} // namespace

// Call it once, on a panel that has no layout yet: the first layout is installed on the panel
// itself, and Qt refuses a second one on the same widget.
void SelectiveColorWidget::Ui::setupUi(SelectiveColorWidget* panel)
{
    panel->setObjectName(QStringLiteral("SelectiveColorWidget"));
    panel->setWindowTitle(SelectiveColorWidget::tr("Form"));

    verticalLayout = new QVBoxLayout(panel);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    content = new QGroupBox(panel);
    content->setObjectName(QStringLiteral("content"));
    content->setFlat(true);
    verticalLayout_2 = new QVBoxLayout(content);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    verticalLayout->addWidget(content);

    toolHeaderWidget = new ToolHeaderWidget(content);
    toolHeaderWidget->setObjectName(QStringLiteral("toolHeaderWidget"));
    verticalLayout_2->addWidget(toolHeaderWidget);

    // The selective-colour group.
    groupBox = new QFrame(content);
    // A plain frame in spite of its name, so it has no title or check state of its own; the
    // checkbox in its first row plays that part.
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setFrameShape(QFrame::NoFrame);
    gridLayout_2 = new QGridLayout(groupBox);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setContentsMargins(0, 0, 0, 0);
    verticalLayout_2->addWidget(groupBox);

    // The checkbox is a child of groupBox and not of the two containers that start disabled below.
    // Qt disables children along with their parent, so inside one of them it could not be clicked
    // to turn the tool on.
    selectivColorCheckbox = new QCheckBox(groupBox);
    // The object name has the same spelling as in the slot on_selectivColorCheckbox_clicked. Qt's
    // connect-by-name pairs the two by that spelling, so rename both together; this function does
    // not make that connection itself.
    selectivColorCheckbox->setObjectName(QStringLiteral("selectivColorCheckbox"));
    selectivColorCheckbox->setFixedSize(22, 16);
    gridLayout_2->addWidget(selectivColorCheckbox, 0, 0);
    selectiveColorLabel = label("selectiveColorLabel", SelectiveColorWidget::tr("Selective Color Tool"), groupBox);
    gridLayout_2->addWidget(selectiveColorLabel, 0, 1, 1, 2);

    // Created without a parent; addLayout below hands it to gridLayout_2, which then owns it. The
    // buttons are already children of groupBox or colorButtonGroup by then.
    colorsButtonsRow = new QHBoxLayout;
    colorsButtonsRow->setObjectName(QStringLiteral("colorsButtonsRow"));
    colorsButtonsRow->setSpacing(0);
    eyedropper_button = eyeDropper("eyedropper_button", ":/Style/Images/eyedropper.svg", groupBox);
    eyedropper_button->setStyleSheet(QString::fromLatin1(kBorder));
    colorsButtonsRow->addWidget(eyedropper_button);
    colorButtonGroup = new QWidget(groupBox);
    colorButtonGroup->setObjectName(QStringLiteral("colorButtonGroup"));
    // Starts disabled to match the unchecked checkbox. The eye dropper beside it has groupBox as
    // its parent, so this state does not reach it.
    colorButtonGroup->setEnabled(false);
    colorButtonGroup->setMaximumHeight(40);
    // The id selector keeps the border on the container. A bare declaration would cascade to the
    // children and draw a box round each colour button too. It matches by object name, so a new
    // name has to be changed here as well.
    colorButtonGroup->setStyleSheet(QStringLiteral("#colorButtonGroup { %1 }").arg(QString::fromLatin1(kBorder)));
    horizontalLayout_3 = new QHBoxLayout(colorButtonGroup);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(0);
    horizontalLayout_3->setContentsMargins(0, 0, 0, 0);
    // Eight buttons are made whatever the edition, although the partner edition has six ranges.
    // Object names count from 1 while the array counts from 0: colorButton[0] is "colorButton_1"
    // and colorButton[7] is "colorButton_8".
    for (int i = 0; i < 8; ++i) {
        colorButton[i] = new QPushButton(colorButtonGroup);
        colorButton[i]->setObjectName(QStringLiteral("colorButton_%1").arg(i + 1));
        colorButton[i]->setFixedSize(35, 35);
        horizontalLayout_3->addWidget(colorButton[i]);
    }
    colorsButtonsRow->addWidget(colorButtonGroup);
    gridLayout_2->addLayout(colorsButtonsRow, 2, 0, 1, 5);

    // Placeholders of the partner edition's range picker, without behaviour.
    colorsButtonsRow_2 = new QHBoxLayout;
    colorsButtonsRow_2->setObjectName(QStringLiteral("colorsButtonsRow_2"));
    plusColorPicker = new QPushButton(groupBox);
    plusColorPicker->setObjectName(QStringLiteral("plusColorPicker"));
    minusColorPicker = new QPushButton(groupBox);
    minusColorPicker->setObjectName(QStringLiteral("minusColorPicker"));
    for (QPushButton* picker : {plusColorPicker, minusColorPicker}) {
        picker->setMinimumWidth(20);
        // The zero maximum height keeps the pickers out of sight although they are not hidden, so
        // a call to show() would not be enough to bring them up; the maximum would have to be
        // raised as well.
        picker->setMaximumSize(0, 0);
        colorsButtonsRow_2->addWidget(picker);
    }
    allColorsSlider = new QWidget(groupBox);
    allColorsSlider->setObjectName(QStringLiteral("allColorsSlider"));
    allColorsSlider->setMaximumSize(0, 0);
    // The stops sit at sixths of the hue circle: 0.33 is green at 120 degrees, 0.67 is blue at
    // 240. Red stands at both ends because hue wraps round at 360.
    allColorsSlider->setStyleSheet(QStringLiteral(
        "background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #ff0000, stop: 0.17 #ffff00, "
        "stop: 0.33 #00ff00, stop: 0.5 #00ffff, stop: 0.67 #0000ff, stop: 0.83 #ff00ff, stop: 1 #ff0000);"));
    colorsButtonsRow_2->addWidget(allColorsSlider);
    gridLayout_2->addLayout(colorsButtonsRow_2, 3, 0, 1, 5);

    groupSelectiveControls = new QGroupBox(groupBox);
    groupSelectiveControls->setObjectName(QStringLiteral("groupSelectiveControls"));
    // Disabling this one box also disables the preset row, the sliders, the spin boxes and the
    // plus and minus eye droppers, since they are its children.
    groupSelectiveControls->setEnabled(false);
    groupSelectiveControls->setFlat(true);
    gridLayout_3 = new QGridLayout(groupSelectiveControls);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    gridLayout_3->setContentsMargins(0, 0, 0, 0);
    gridLayout_2->addWidget(groupSelectiveControls, 4, 0, 1, 5);

    toolPresetLabel = label("toolPresetLabel", SelectiveColorWidget::tr("Preset"), groupSelectiveControls);
    toolPresetWidget = new ToolPresetWidget(groupSelectiveControls);
    toolPresetWidget->setObjectName(QStringLiteral("toolPresetWidget"));
    gridLayout_3->addWidget(toolPresetLabel, 0, 0);
    gridLayout_3->addWidget(toolPresetWidget, 0, 1, 1, 2);

    hueLabel = label("hueLabel", SelectiveColorWidget::tr("Hue"), groupSelectiveControls);
    hueSlider = slider<ColorSlider>("hueSlider", groupSelectiveControls);
    // A shift in degrees either way, with 0 as no change. The spin box below needs the same
    // limits, or one control would clamp a value that the other can show.
    hueSlider->setRange(-60, 60);
    hueSpinBox = spinBox("hueSpinBox", groupSelectiveControls, 35);
    hueSpinBox->setRange(-60, 60);
    // The suffix is display only; value() still returns the plain number.
    hueSpinBox->setSuffix(SelectiveColorWidget::tr("\u00b0"));
    gridLayout_3->addWidget(hueLabel, 2, 0);
    gridLayout_3->addWidget(hueSlider, 2, 1);
    gridLayout_3->addWidget(hueSpinBox, 2, 2);

    saturationLabel = label("saturationLabel", SelectiveColorWidget::tr("Saturation"), groupSelectiveControls);
    selectiveWidgetSaturationSlider = slider<ColorSlider>("selectiveWidgetSaturationSlider", groupSelectiveControls);
    saturationSpinBox = spinBox("saturationSpinBox", groupSelectiveControls);
    luminanceLabel = label("luminanceLabel", SelectiveColorWidget::tr("Luminance"), groupSelectiveControls);
    luminanceSlider = slider<ColorSlider>("luminanceSlider", groupSelectiveControls);
    luminanceSpinBox = spinBox("luminanceSpinBox", groupSelectiveControls);
    // Saturation and luminance are signed shifts round 0. The start value 0 lies inside the
    // limits, so setting them moves nothing.
    for (QAbstractSlider* s : {static_cast<QAbstractSlider*>(selectiveWidgetSaturationSlider),
             static_cast<QAbstractSlider*>(luminanceSlider)})
        s->setRange(-100, 100);
    for (QSpinBox* b : {static_cast<QSpinBox*>(saturationSpinBox), static_cast<QSpinBox*>(luminanceSpinBox)})
        b->setRange(-100, 100);
    gridLayout_3->addWidget(saturationLabel, 3, 0);
    gridLayout_3->addWidget(selectiveWidgetSaturationSlider, 3, 1);
    gridLayout_3->addWidget(saturationSpinBox, 3, 2);
    gridLayout_3->addWidget(luminanceLabel, 4, 0);
    gridLayout_3->addWidget(luminanceSlider, 4, 1);
    gridLayout_3->addWidget(luminanceSpinBox, 4, 2);

    // The range and feather rows serve the standard edition, the four-handle slider further down
    // the partner edition. Both are built here, and the choice between them is not made in this
    // function.
    rangeLabel = label("rangeLabel", SelectiveColorWidget::tr("Range"), groupSelectiveControls);
    rangeSlider = slider<SliderWrapper>("rangeSlider", groupSelectiveControls);
    rangeSpinBox = spinBox("rangeSpinBox", groupSelectiveControls);
    rangeSlider->setRange(2, 100);
    rangeSlider->setSingleStep(1);
    rangeSpinBox->setRange(2, 100);
    rangeSpinBox->setSingleStep(1);
    // Slider and box are each set to 50, as nothing here copies a value from one to the other.
    // Keep setRange first: under the toolkit's default maximum of 99, a start value of 100 would
    // be cut to 99.
    rangeSlider->setValue(50);
    rangeSpinBox->setValue(50);
    gridLayout_3->addWidget(rangeLabel, 5, 0);
    gridLayout_3->addWidget(rangeSlider, 5, 1);
    gridLayout_3->addWidget(rangeSpinBox, 5, 2);

    featherLabel = label("featherLabel", SelectiveColorWidget::tr("Feather"), groupSelectiveControls);
    featherSlider = slider<SliderWrapper>("featherSlider", groupSelectiveControls);
    featherSpinBox = spinBox("featherSpinBox", groupSelectiveControls);
    featherSlider->setMinimum(1); // the maximum stays the toolkit's 99
    // Raising the minimum also lifts the current value from the default 0 to 1, so feather starts
    // at 1 and cannot be set to 0 from these controls.
    featherSpinBox->setMinimum(1);
    gridLayout_3->addWidget(featherLabel, 6, 0);
    gridLayout_3->addWidget(featherSlider, 6, 1);
    gridLayout_3->addWidget(featherSpinBox, 6, 2);

    eyeDropperButtonRow = new QHBoxLayout;
    eyeDropperButtonRow->setObjectName(QStringLiteral("eyeDropperButtonRow"));
    // Unlike eyedropper_button, these two belong to groupSelectiveControls and are disabled with
    // it. Nothing here makes them exclusive, so checking one does not release the other.
    eyeDropperPlusButton = eyeDropper("eyeDropperPlusButton", ":/Style/Images/eyedropper-plus.svg", groupSelectiveControls);
    eyeDropperMinusButton = eyeDropper("eyeDropperMinusButton", ":/Style/Images/eyedropper-minus.svg", groupSelectiveControls);
    eyeDropperPlusButton->setStyleSheet(QStringLiteral("border: none;"));
    eyeDropperMinusButton->setStyleSheet(QStringLiteral("border: none;"));
    eyeDropperButtonRow->addWidget(eyeDropperPlusButton);
    eyeDropperButtonRow->addWidget(eyeDropperMinusButton);
    gridLayout_3->addLayout(eyeDropperButtonRow, 7, 0);

    // Stacking the scale and the slider in one layout across the three columns gives them the same
    // space from left to right, with the scale directly above the handles.
    verticalLayout_223 = new QVBoxLayout;
    verticalLayout_223->setObjectName(QStringLiteral("verticalLayout_223"));
    colorScale = new ColorScale(groupSelectiveControls);
    colorScale->setObjectName(QStringLiteral("colorScale"));
    fourHandleSlider = new FourHandleSlider(groupSelectiveControls);
    fourHandleSlider->setObjectName(QStringLiteral("fourHandleSlider"));
    verticalLayout_223->addWidget(colorScale);
    verticalLayout_223->addWidget(fourHandleSlider);
    gridLayout_3->addLayout(verticalLayout_223, 8, 0, 1, 3);

    // Starts without text, so it is built directly and not through label().
    rampLabel = new QLabel(groupSelectiveControls);
    rampLabel->setObjectName(QStringLiteral("rampLabel"));
    rampLabel->setAlignment(Qt::AlignCenter);
    gridLayout_3->addWidget(rampLabel, 9, 0, 1, 3);

    // The split colour warmth group.
    gridFrame = new QFrame(content);
    gridFrame->setObjectName(QStringLiteral("gridFrame"));
    gridLayout_4 = new QGridLayout(gridFrame);
    gridLayout_4->setObjectName(QStringLiteral("gridLayout_4"));
    gridLayout_4->setContentsMargins(0, 0, 0, 0);
    verticalLayout_2->addWidget(gridFrame);

    // Same pattern as the group above: the checkbox stays outside the box that starts disabled, so
    // it can be clicked while the warm and cool controls are off.
    splitColorWarmthCheckbox = new QCheckBox(gridFrame);
    splitColorWarmthCheckbox->setObjectName(QStringLiteral("splitColorWarmthCheckbox"));
    splitColorWarmthCheckbox->setFixedSize(22, 16);
    warmthColorLabel = label("warmthColorLabel", SelectiveColorWidget::tr("Split Color Warmth"), gridFrame);
    gridLayout_4->addWidget(splitColorWarmthCheckbox, 0, 0);
    gridLayout_4->addWidget(warmthColorLabel, 0, 1);

    splitColorWarmth = new QGroupBox(gridFrame);
    splitColorWarmth->setObjectName(QStringLiteral("splitColorWarmth"));
    splitColorWarmth->setEnabled(false);
    splitColorWarmth->setFlat(true);
    // The layout numbers do not follow the nesting: gridLayout_4 arranges the frame, while this
    // unnumbered one arranges the controls inside splitColorWarmth.
    gridLayout = new QGridLayout(splitColorWarmth);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout_4->addWidget(splitColorWarmth, 1, 0, 1, 2);

    warmLabel = label("warmLabel", SelectiveColorWidget::tr("Warm"), splitColorWarmth);
    warmSlider = slider<SliderWrapper>("warmSlider", splitColorWarmth);
    warmSpinBox = spinBox("warmSpinBox", splitColorWarmth);
    coolLabel = label("coolLabel", SelectiveColorWidget::tr("Cool"), splitColorWarmth);
    coolSlider = slider<SliderWrapper>("coolSlider", splitColorWarmth);
    coolSpinBox = spinBox("coolSpinBox", splitColorWarmth);
    for (QAbstractSlider* s : {static_cast<QAbstractSlider*>(warmSlider), static_cast<QAbstractSlider*>(coolSlider)})
        s->setRange(-100, 100);
    for (QSpinBox* b : {static_cast<QSpinBox*>(warmSpinBox), static_cast<QSpinBox*>(coolSpinBox)}) {
        b->setRange(-100, 100);
        b->setValue(0);
    }
    gridLayout->addWidget(warmLabel, 1, 0);
    gridLayout->addWidget(warmSlider, 1, 1);
    gridLayout->addWidget(warmSpinBox, 1, 2);
    gridLayout->addWidget(coolLabel, 2, 0);
    gridLayout->addWidget(coolSlider, 2, 1);
    gridLayout->addWidget(coolSpinBox, 2, 2);

    // A child of the panel and not of content, added to the outer layout after it, so it closes
    // the panel below both groups.
    line = new QFrame(panel);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFixedSize(288, 2);
    line->setStyleSheet(QStringLiteral("#line { border: 0.5px inset #34363C; }"));
    verticalLayout->addWidget(line);

    toolHeaderWidget->setTitle(SelectiveColorWidget::tr("Selective Color"));
    // Only the width is fixed; the height stays free to follow the rows that are shown. The
    // 288-pixel line and the 136-pixel sliders are fixed too, so a new width means checking those
    // numbers as well.
    panel->setFixedWidth(305);
}
