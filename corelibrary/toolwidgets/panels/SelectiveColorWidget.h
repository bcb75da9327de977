#pragma once
// The selective-colour tool panel: it edits the selective-colour and split-colour-warmth fields
// of layer 0 of a parameter stack. Each of the colour ranges (eight; six in the partner edition)
// is a hue ramp r, a, m, p plus hue, saturation and luminance shifts; the panel shows one range
// at a time, chosen with the colour buttons, and keeps the index of that range in the
// application settings ("SelectiveColorIndex"), where the tool preset writer reads it too.
//
// The standard edition edits a ramp as range and feather around the range's hue centre (the
// process-wide table of lmv::defaults, moved by readParams, the eye dropper and the hue dialog
// and restored by the reset); the partner edition edits it on the four-handle slider with plus
// and minus eye droppers. The host moves values with readParams / fillParams, reacts to
// changed(bool) and performs eye-dropper picks, reporting the hue through setColorHue.

#include "parameters/LMVParams.h"
#include "presets/LMVParamsFill.h"
#include "toolwidgets/GenericToolWidget.h"

#include <QColor>

#include <memory>

class QLMVParams;
class QPushButton;
class ToolPresetManager;

class SelectiveColorWidget : public GenericToolWidget, public LMVParamsFill {
    Q_OBJECT
    Q_INTERFACES(LMVParamsFill)
public:
    struct Ui;

    explicit SelectiveColorWidget(QWidget* parent = nullptr);
    ~SelectiveColorWidget() override;

    void readParams(const QLMVParams* params) override;
    void fillParams(QLMVParams* params) override;

    // The result of an eye-dropper pick, a hue in degrees 0..359; the other arguments are unused.
    void setColorHue(int hue, int = 0, int = 0);
    // The panel's keyboard shortcut: opens or closes the panel.
    void pressOnKeyboard();

    // Ramp conversions over the active hue centre table.
    static void ramp2rangefeather(int r, int a, int m, int p, int* index, int* range, int* feather);
    static void ramp2range(int r, int a, int m, int p, int* index, int* range);
    static void range2ramp(int* r, int* a, int* m, int* p, int index, int range);
    static void rangefeather2ramp(int* r, int* a, int* m, int* p, int index, int range, int feather);

    // Number of colour ranges of the edition in force, and the stored index of the range being
    // edited (an index outside the ranges, possible only in hand-edited settings, counts as 0).
    static int colorRangeCount();
    static int storedColorIndex();

    void updateControlsForColorIndex(int index);
    void updateSelectiveColorParams();
    void set_SelectedButtonColor(int hue);
    void set_HueSliderBackgroundColor(int index);
    void set_SaturationSliderBackgroundColor();
    void set_LuminanceSliderBackgroundColor();
    void EyeDropper(bool checked);
    void eyeDropperPlus(bool checked);
    void eyeDropperMinus(bool checked);
    void addEnableGroups();
    void connectColorButtonsGroup();
    void setupChangedConnections();

    bool eventFilter(QObject* object, QEvent* event) override;

    QColor currentColor() const { return m_currentColor; }
    const QLMVParams* workingStack() const { return m_workingStack.get(); }
    ToolPresetManager* toolPresetManager() const { return m_toolPresetManager; }
    // The colour buttons the edition uses, in the order of the object tree.
    QList<QPushButton*> colorButtons() const;

signals:
    void changed(bool dragging);
    void eyedropperclicked(bool checked, bool = true);
    void deactivateCurrentPreset();

public slots:
    void color_button_clicked();
    void colorButtonDoubleClicked(QPushButton* button);
    void on_selectivColorCheckbox_clicked(bool checked);
    void on_resetParamsButton_clicked();

private:
    void buildForm();
    void restyleColorButtons(int selectedIndex);
    void refreshBackgrounds(int index);
    void onFourHandleSliderChanged(bool moved);
    // Standard edition: range `index` keeps its range and feather and is centred on its (moved)
    // hue centre, in the working stack and the block copy.
    void recentreRange(int index);

    std::unique_ptr<Ui> m_ui;
    std::unique_ptr<QLMVParams> m_workingStack;
    LMVP_SELECTIVECOLOR m_blockCopy[8];
    QColor m_currentColor;
    ToolPresetManager* m_toolPresetManager = nullptr;
};
