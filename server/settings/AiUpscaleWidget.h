#pragma once
// The editor of a channel's cloud AI upscaling: whether it is on, the cloud's upscale model, and
// the target size as a scale in percent or one side in pixels. Upscaling and downsizing exclude
// each other; the containers connect this editor with the resize editor.

#include "settings/ChannelSettingsComponentWidget.h"

class QComboBox;
class QLabel;
class QRadioButton;
class QSpinBox;

class AiUpscaleWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit AiUpscaleWidget(QWidget* parent = nullptr);

    // Bounds of the size: percent for the scale, pixels for a side.
    static constexpr int MinimumScale = 150;
    static constexpr int MaximumScale = 800;
    static constexpr int MinimumSide = 64;

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;
    QString validate() override;

    void updateRangeHint();

public slots:
    void setDownsizeActive(bool active);

signals:
    void turnOffDownsizeRequested();
    void upscaleActiveChanged(bool active);

private:
    QRadioButton* m_switch;
    QLabel* m_warning;
    QComboBox* m_model;
    QComboBox* m_method;
    QSpinBox* m_value;
    QLabel* m_rangeHint;
};
