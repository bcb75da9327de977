#pragma once
// The cloud corrections of a channel besides upscaling: glasses-glare removal with its own
// subfolder, and background removal, plain (transparent output) or with the background replaced
// by a solid colour or by an image. A chosen image is checked here, uploaded once at the moment it
// is chosen, and kept in the channel as the service's file key with the file's name, bytes and
// upload time, so that the channel can upload the same bytes again when the key grows old.

#include "settings/ChannelSettingsComponentWidget.h"

#include <QDateTime>
#include <QPixmap>
#include <QString>

#include <functional>

class CustomLineEdit;
class FolderPathsInputOutputRejectedWidget;
class FolderPathsOriginalsWidget;
class GlassesGlareSubfolderWidget;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class WaitingSpinnerWidget;

class ToolsCloudWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    // Files above this size are refused before any upload.
    static constexpr qint64 MaxImageBytes = 31457280;
    // Images whose longer side exceeds this are refused.
    static constexpr int MaxImageLongSide = 5000;
    // Deadline of one upload.
    static constexpr int UploadDeadlineMs = 600000;

    explicit ToolsCloudWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;
    QString validate() override;

    void setFolderPathsWidgets(FolderPathsInputOutputRejectedWidget* folders, FolderPathsOriginalsWidget* originals);
    // Where uploads take their key from: the key field beside this editor. Without one, the key of
    // the channel last read.
    void setApiKeySource(std::function<QString()> source);
    void syncBgDataFromChannel(const Channel* channel);
    bool isTransparentOutput() const;
    static QString validateBgImageData(const QByteArray& data, const QString& fileName);

    // What the editor holds of the background image, for the containers and tests.
    bool imageChosen() const { return m_imageChosen; }
    bool imageUploaded() const { return m_imageUploaded; }

public slots:
    void setGlassesGlareDetectorActive(bool active);
    void setGlassesGlareRemovalEnabled(bool enabled);
    void selectAndUploadImage();

signals:
    void turnOffGlassesGlareDetectorRequested();
    void glassesGlareRemovalActiveChanged(bool active);
    void transparentOutputActiveChanged(bool active);
    // An upload ended (accepted or failed); tests and containers wait on it.
    void uploadFinished(bool success);

private:
    struct BgRecord {
        QString fileKey;
        QString fileName;
        QString base64;
        QDateTime uploadTime;
    };

    QString currentAction() const;
    void updateBgrControlStates();
    void updateColorSwatch(const QColor& color);
    void updateBgReplacementImagePreview(const QPixmap& pixmap);
    void chooseColor();
    QString uploadKey() const;

    QRadioButton* m_glareSwitch;
    QLabel* m_conflictWarning;
    GlassesGlareSubfolderWidget* m_subfolder;
    QRadioButton* m_backgroundSwitch;
    QComboBox* m_action;
    QLabel* m_imageInfo;
    QLabel* m_imageCaption;
    QPushButton* m_uploadButton;
    QWidget* m_uploading;
    WaitingSpinnerWidget* m_spinner;
    QWidget* m_uploaded;
    QLabel* m_preview;
    QLabel* m_fileNameLabel;
    QLabel* m_colorCaption;
    QPushButton* m_swatch;
    QLabel* m_hexPrefix;
    CustomLineEdit* m_colorEdit;

    const Channel* m_channel = nullptr;
    FolderPathsInputOutputRejectedWidget* m_folders = nullptr;
    FolderPathsOriginalsWidget* m_originals = nullptr;
    std::function<QString()> m_apiKeySource;
    QString m_apiKey;
    QString m_imagePath;
    BgRecord m_record;
    QString m_imageError;
    bool m_imageChosen = false;
    bool m_imageUploaded = false;
    // Numbers the uploads; a result counts only while its number is the latest, so an upload that
    // ends after another image was chosen or another channel read lands nowhere.
    quint64 m_uploadSerial = 0;
};
