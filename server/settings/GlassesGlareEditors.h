#pragma once
// The glasses-glare editors: the switch and folder for saving the images concerned into a folder
// of their own (for detected glare or for removed glare), which must not lie in the channel's
// input, rejected or kept-originals folder, and the switch of the local glare detector, which
// excludes the cloud's glare removal.

#include "settings/ChannelSettingsComponentWidget.h"

class FolderPathWidget;
class FolderPathsInputOutputRejectedWidget;
class FolderPathsOriginalsWidget;
class QLabel;
class QRadioButton;

class GlassesGlareSubfolderWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    enum class Mode : int { Detection = 0, Removal = 1 };
    Q_ENUM(Mode)

    explicit GlassesGlareSubfolderWidget(QWidget* parent = nullptr);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;
    QString validate() override;
    // The message for a glare folder inside the input, rejected or (when kept) originals folder;
    // empty when it lies in none of them or the switch is off.
    QString validateFolderContainment(const QString& input, const QString& rejected, bool preserveOriginals,
                                      const QString& originals);

    bool saveIntoSubfolder() const;
    QString folderPath() const;
    void setFolderPath(const QString& path);
    void setDefaultDirectory(const QString& directory);
    void setHasError(bool hasError);
    void setEnableShowFolder(bool enable);
    void setEnableSelectFolder(bool enable);

private:
    void applySwitchState(bool on);

    Mode m_mode = Mode::Detection;
    QLabel* m_caption;
    QRadioButton* m_switch;
    FolderPathWidget* m_folder;
};

// The folders a glare editor checks its subfolder against: the channel it read, else the folder
// editors of the wizard page beside it.
struct GlareFolderSources {
    const Channel* channel = nullptr;
    FolderPathsInputOutputRejectedWidget* folders = nullptr;
    FolderPathsOriginalsWidget* originals = nullptr;

    bool available() const { return channel || folders; }
    // Runs the subfolder editor's containment check with the gathered folders.
    QString checkContainment(GlassesGlareSubfolderWidget* subfolder) const;
    // Keeps the subfolder editor's default folder on the output folder of the wizard's editors.
    void followOutputFolder(GlassesGlareSubfolderWidget* subfolder) const;
};

class ToolsGlassesGlareDetectorWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit ToolsGlassesGlareDetectorWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;
    QString validate() override;

    void setFolderPathsWidgets(FolderPathsInputOutputRejectedWidget* folders, FolderPathsOriginalsWidget* originals);
    void setEnableShowFolder(bool enable);
    void setEnableSelectFolder(bool enable);
    QString folderPath() const;
    void setFolderPath(const QString& path);

public slots:
    void setGlassesGlareRemovalActive(bool active);

signals:
    void turnOffGlassesGlareRemovalRequested();
    void glassesGlareDetectorActiveChanged(bool active);

private:
    QRadioButton* m_switch;
    QLabel* m_warning;
    GlassesGlareSubfolderWidget* m_subfolder;
    GlareFolderSources m_sources;
};
