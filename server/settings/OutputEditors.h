#pragma once
// The editors of how a channel writes its results: the output format, the colour space, the JPEG
// quality and the downsizing. A transparent background from the cloud tools forces the automatic
// format, and downsizing excludes AI upscaling; the containers connect those couplings.

#include "settings/ChannelSettingsComponentWidget.h"

class CustomSpinBox;
class QComboBox;
class QLabel;
class QSlider;

class OutputSettingsFormatWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit OutputSettingsFormatWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

public slots:
    void setTransparentOutputActive(bool active);

private:
    QComboBox* m_comboBox;
};

class OutputSettingsColorSpaceWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit OutputSettingsColorSpaceWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

private:
    QComboBox* m_comboBox;
};

class OutputSettingsQualityWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit OutputSettingsQualityWidget(QWidget* parent = nullptr);

    static constexpr int MinimumQuality = 20;
    static constexpr int MaximumQuality = 100;
    static constexpr int DefaultQuality = 93;

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

private:
    QSlider* m_slider;
    CustomSpinBox* m_spinBox;
};

class OutputSettingsResizeWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit OutputSettingsResizeWidget(QWidget* parent = nullptr);

    bool isAiUpscaleActive() const { return m_aiUpscaleActive; }

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

public slots:
    void setAiUpscaleActive(bool active);

signals:
    void turnOffAiUpscaleRequested();
    void downsizeActiveChanged(bool active);

private:
    void applyModeRule();

    QLabel* m_warningLabel;
    QComboBox* m_modeComboBox;
    QLabel* m_valueLabel;
    CustomSpinBox* m_valueSpinBox;
    bool m_aiUpscaleActive = false;
};
