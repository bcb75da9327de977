#pragma once
// The editors of what a channel takes in: the image-skipping mode, a target channel's completion
// file, a hot folder's trigger files, and the kinds of input file accepted.

#include "settings/ChannelSettingsComponentWidget.h"

class CustomLineEdit;
class QButtonGroup;
class QComboBox;
class QGridLayout;
class QRadioButton;

class InputSettingsClipartDetectionWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit InputSettingsClipartDetectionWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

private:
    QComboBox* m_comboBox;
};

class InputSettingsCompletionFileWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit InputSettingsCompletionFileWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

private:
    CustomLineEdit* m_lineEdit;
};

class InputSettingsMonitoringWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit InputSettingsMonitoringWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;
    QString validate() override;

private:
    QRadioButton* m_switch;
    CustomLineEdit* m_startLineEdit;
    CustomLineEdit* m_stopLineEdit;
};

class InputSettingsFormatsWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit InputSettingsFormatsWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;
    QString validate() override;

    // One format per row, label left and switch right (the tab pages' narrow column).
    void layOutButtonsVertically();

private:
    QGridLayout* m_grid;
    QButtonGroup* m_buttonGroup;
};
