#pragma once
// The small modal dialog in which the user chooses one hue in degrees with a colour slider and a
// spin box. The selective-colour panel opens it on a double-click of a colour button with that
// range's centre and reads hue() when it is accepted.

#include <QDialog>

class ColorSlider;
class QLabel;
class QPushButton;
class SpinBoxWrapper;

class HueDialog : public QDialog {
    Q_OBJECT
public:
    explicit HueDialog(int hue, QWidget* parent = nullptr);
    ~HueDialog() override;

    // The slider's value modulo 360: 0..359, a slider at 360 gives 0.
    int hue() const;

    ColorSlider* hueSlider() const;
    SpinBoxWrapper* hueSpinBox() const;
    QPushButton* okButton() const;
    QPushButton* cancelButton() const;

private:
    struct Ui;
    Ui* m_ui;
};
