#pragma once
// The create-channel wizard: six pages of settings for a new hot-folder or target channel, each
// validated before the wizard moves on. Accepted, it hands out a new channel filled from all six
// pages; storing it is the caller's business.

#include "channels/Channel.h"

#include <QDialog>

class ChannelManager;
class CropPresetManager;
class PresetManager;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;

class CreateChannelWizardDialog : public QDialog
{
    Q_OBJECT
public:
    CreateChannelWizardDialog(Channel::Type type, ChannelManager* channelManager, PresetManager* presetManager,
                              CropPresetManager* cropPresetManager, QWidget* parent = nullptr);
    ~CreateChannelWizardDialog() override;

    // A new channel, owned by the caller, filled from every page in order. Each call makes another.
    Channel* getChannel();
    QString getSubtitle(int step) const;
    bool hasError() const;

public slots:
    void updateErrorBar(const QString& error);
    void setHasError(bool hasError);
    // Validates the page on show and shows its problem; true when it passes.
    bool validateCurrentPage();

private:
    void showStep(int index);
    void next();
    void back();
    void skip();
    // The first failing page of all six, shown with its problem; true when every page passes.
    bool validateAllPages();

    struct Form;
    Form* m_form;
    Channel::Type m_type;
};
