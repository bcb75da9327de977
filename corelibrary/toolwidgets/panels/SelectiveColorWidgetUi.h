/*
 * Holds raw pointers to the panel's child widgets and layouts, plus the method that sets the form
 * up on a given panel. The pointers have null initialisers and the struct has no destructor, so
 * dropping a holder deletes no widget, and a pointer must not be followed before it has been
 * assigned. The struct is nested in SelectiveColorWidget, which is why the panel's full header
 * comes first: a nested type can only be defined once its enclosing class has been.
 */
#pragma once
// The form of the selective-colour panel: its child widgets under the object names the style
// sheet and the accessible names key on. Built once by the panel; the Qt parent tree owns the
// widgets, the panel owns this holder.

#include "toolwidgets/panels/SelectiveColorWidget.h"

// Forward declarations are enough because the struct stores only pointers. Code that calls through
// them must include the widget's own header.
class ColorScale;
class ColorSlider;
class FourHandleSlider;
class QCheckBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class SliderWrapper;
class SpinBoxWrapper;
class ToolHeaderWidget;
class ToolPresetWidget;

struct SelectiveColorWidget::Ui {
    QVBoxLayout* verticalLayout = nullptr;
    QGroupBox* content = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    ToolHeaderWidget* toolHeaderWidget = nullptr;
    QFrame* groupBox = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QCheckBox* selectivColorCheckbox = nullptr;
    QLabel* selectiveColorLabel = nullptr;
    QHBoxLayout* colorsButtonsRow = nullptr;
    QPushButton* eyedropper_button = nullptr;
    QWidget* colorButtonGroup = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    // Indexed 0 to 7, while the tests find the buttons as colorButton_1 to colorButton_8. In the
    // six-range edition colorButton_8 carries the range index 5, so take a range from the button's
    // "index" property and not from its place here.
    QPushButton* colorButton[8] = {};
    QHBoxLayout* colorsButtonsRow_2 = nullptr;
    QPushButton* plusColorPicker = nullptr;
    QPushButton* minusColorPicker = nullptr;
    QWidget* allColorsSlider = nullptr;
    QGroupBox* groupSelectiveControls = nullptr;
    QGridLayout* gridLayout_3 = nullptr;
    QLabel* toolPresetLabel = nullptr;
    ToolPresetWidget* toolPresetWidget = nullptr;
    QLabel* hueLabel = nullptr;
    ColorSlider* hueSlider = nullptr;
    SpinBoxWrapper* hueSpinBox = nullptr;
    QLabel* saturationLabel = nullptr;
    ColorSlider* selectiveWidgetSaturationSlider = nullptr;
    SpinBoxWrapper* saturationSpinBox = nullptr;
    QLabel* luminanceLabel = nullptr;
    ColorSlider* luminanceSlider = nullptr;
    SpinBoxWrapper* luminanceSpinBox = nullptr;
    QLabel* rangeLabel = nullptr;
    SliderWrapper* rangeSlider = nullptr;
    SpinBoxWrapper* rangeSpinBox = nullptr;
    QLabel* featherLabel = nullptr;
    SliderWrapper* featherSlider = nullptr;
    SpinBoxWrapper* featherSpinBox = nullptr;
    QHBoxLayout* eyeDropperButtonRow = nullptr;
    QPushButton* eyeDropperPlusButton = nullptr;
    QPushButton* eyeDropperMinusButton = nullptr;
    QVBoxLayout* verticalLayout_223 = nullptr;
    ColorScale* colorScale = nullptr;
    // Alternative to the range slider: the tests find both in either edition, with one of them
    // hidden.
    FourHandleSlider* fourHandleSlider = nullptr;
    QLabel* rampLabel = nullptr;
    QFrame* gridFrame = nullptr;
    QGridLayout* gridLayout_4 = nullptr;
    QCheckBox* splitColorWarmthCheckbox = nullptr;
    QLabel* warmthColorLabel = nullptr;
    QGroupBox* splitColorWarmth = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* warmLabel = nullptr;
    SliderWrapper* warmSlider = nullptr;
    SpinBoxWrapper* warmSpinBox = nullptr;
    QLabel* coolLabel = nullptr;
    SliderWrapper* coolSlider = nullptr;
    SpinBoxWrapper* coolSpinBox = nullptr;
    QFrame* line = nullptr;

    void setupUi(SelectiveColorWidget* panel);
};
