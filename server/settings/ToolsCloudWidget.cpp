/*
 * Edits a channel's cloud tools: glasses glare removal with its subfolder, and background
 * replacement by nothing, a colour or an uploaded image. readChannel() loads the controls,
 * fillChannel() writes them back and validate() names the first problem. A picked image is checked
 * locally, uploaded on a pool thread and taken over in the widget's own thread, where
 * m_uploadSerial tells a current result from an outdated one. m_imageChosen and m_imageUploaded
 * track that progress and decide which image row shows. Changes to the background controls end in
 * updateBgrControlStates(), which derives visibility from the current state.
 */
#include "settings/ToolsCloudWidget.h"

#include "channels/Channel.h"
#include "cloud/CloudImageUploaderDownloader.h"
#include "cloud/CloudSettings.h"
#include "settings/CustomLineEdit.h"
#include "settings/EditorParts.h"
#include "settings/GlassesGlareEditors.h"
#include "settings/WaitingSpinnerWidget.h"
#include "widgets/FileChooser.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QBuffer>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExpValidator>
#include <QVBoxLayout>
#include <QtConcurrent>

using namespace settings;

namespace {

// Item data of the action box. The code compares these strings rather than the visible texts,
// which change with the translation.
const char* const kRemove = "remove";
const char* const kSolidColor = "solidColor";
const char* const kImage = "image";

QRadioButton* cloudSwitch(QWidget* parent, const char* name)
{
    QRadioButton* button = switchButton(parent, name);
    button->setFixedSize(30, 15);
    return button;
}

QHBoxLayout* namedRow(const char* name)
{
    auto* row = new QHBoxLayout;
    row->setObjectName(QLatin1String(name));
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

// Only six digits name a colour; fewer are a colour still being typed.
bool isCompleteColor(const QString& digits)
{
    // QColor also accepts the short form with three digits, so the length test is needed: on the
    // way to F0A512, the text F0A would otherwise already count as the colour FF00AA.
    return digits.size() == 6 && QColor::isValidColor(QLatin1Char('#') + digits);
}

}  // namespace

// Puts the rows for every background action into one layout and leaves it to
// updateBgrControlStates() to show those that fit. The signals are connected after the controls
// have their first values, so the constructor has to bring the dependent states up to date itself.
ToolsCloudWidget::ToolsCloudWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_glareSwitch(cloudSwitch(this, "glassesGlareRemovalButton")),
      m_subfolder(new GlassesGlareSubfolderWidget(this)),
      m_backgroundSwitch(cloudSwitch(this, "backgroundRemovalButton")),
      m_action(new QComboBox(this))
{
    setObjectName(QStringLiteral("ToolsCloudWidget"));
    QVBoxLayout* layout = editorLayout(this);
    layout->addWidget(styledLabel(this, "titleLabel", tr("Cloud tools"), "heading"));

    QHBoxLayout* ggr = namedRow("ggrLayout");
    ggr->addWidget(styledLabel(this, "glassesGlareRemovalLabel", tr("Glasses glare removal"), "secondarySwitch"));
    ggr->addStretch();
    ggr->addWidget(m_glareSwitch);
    layout->addLayout(ggr);

    m_conflictWarning = new QLabel(
        tr("The Glasses glare removal and Glasses glare detection technologies cannot work in the same channel. "
           "Do you want to ")
            + QStringLiteral("<a href=\"turnoff\" style=\"color: #03C7A7; text-decoration: underline;\">%1</a>")
                  .arg(tr("turn off Glasses Glare Detector?")),
        this);
    m_conflictWarning->setObjectName(QStringLiteral("conflictWarningLabel"));
    m_conflictWarning->setWordWrap(true);
    reportLinks(m_conflictWarning);
    // Stays hidden until setGlassesGlareDetectorActive() reports that detection is on.
    m_conflictWarning->hide();
    layout->addWidget(m_conflictWarning);

    m_subfolder->setObjectName(QStringLiteral("subfolderWidget"));
    m_subfolder->setMode(GlassesGlareSubfolderWidget::Mode::Removal);
    layout->addWidget(m_subfolder);

    QHBoxLayout* bgr = namedRow("bgrLayout");
    bgr->addWidget(styledLabel(this, "backgroundRemovalLabel", tr("Background replacement"), "secondarySwitch"));
    bgr->addStretch();
    bgr->addWidget(m_backgroundSwitch);
    layout->addLayout(bgr);

    // Radio buttons with the same parent exclude each other by default, and a checked one can't be
    // clicked off. The non-exclusive group lifts both limits, so the two tools can be switched on
    // and off independently.
    auto* group = new QButtonGroup(this);
    group->setObjectName(QStringLiteral("buttonGroup"));
    group->setExclusive(false);
    group->addButton(m_glareSwitch);
    group->addButton(m_backgroundSwitch);

    m_action->setObjectName(QStringLiteral("backgroundActionComboBox"));
    m_action->setFixedHeight(30);
    m_action->addItem(tr("Remove background"), QLatin1String(kRemove));
    m_action->addItem(tr("Replace background with solid color"), QLatin1String(kSolidColor));
    m_action->addItem(tr("Replace background with image"), QLatin1String(kImage));
    layout->addWidget(m_action);

    // The limits in this text are written out by hand, as they are in the messages of
    // validateBgImageData(), while the checks use MaxImageBytes and MaxImageLongSide. A changed
    // limit has to be carried into the texts and their translations too.
    m_imageInfo = infoLabel(this, "backgroundImageInfoLabel",
        tr("Max file size 30 MB, max long side resolution 5,000 px. Supported formats: PNG and JPEG"));
    layout->addWidget(m_imageInfo);
    m_imageCaption = styledLabel(this, "backgroundImageLabel", tr("Background Image"), "caption");
    layout->addWidget(m_imageCaption);
    m_uploadButton = new QPushButton(tr("Upload Image"), this);
    m_uploadButton->setObjectName(QStringLiteral("uploadImageButton"));
    m_uploadButton->setFixedHeight(32);
    m_uploadButton->setProperty("buttonType", QStringLiteral("dialogPrimary"));
    layout->addWidget(m_uploadButton);

    m_uploading = new QWidget(this);
    m_uploading->setObjectName(QStringLiteral("uploadingContainer"));
    QHBoxLayout* uploadingRow = namedRow("uploadingLayout");
    m_uploading->setLayout(uploadingRow);
    uploadingRow->addWidget(styledLabel(m_uploading, "imageNameLabel", tr("Image"), "white"));
    uploadingRow->addStretch();
    m_spinner = new WaitingSpinnerWidget(m_uploading, false, false);
    m_spinner->setInnerRadius(5);
    m_spinner->setLineLength(5);
    m_spinner->setLineWidth(2);
    m_spinner->setRevolutionsPerSecond(1);
    m_spinner->setColor(QColor(0x46, 0xD2, 0xF2));
    uploadingRow->addWidget(m_spinner);
    uploadingRow->addWidget(styledLabel(m_uploading, "uploadingLabel", tr("Uploading image..."), "gray"));
    layout->addWidget(m_uploading);

    m_uploaded = new QWidget(this);
    m_uploaded->setObjectName(QStringLiteral("uploadedContainer"));
    QHBoxLayout* uploadedRow = namedRow("uploadedLayout");
    m_uploaded->setLayout(uploadedRow);
    m_preview = new QLabel(m_uploaded);
    m_preview->setObjectName(QStringLiteral("imagePreviewLabel"));
    m_preview->setFixedSize(28, 28);
    uploadedRow->addWidget(m_preview);
    m_fileNameLabel = styledLabel(m_uploaded, "imageFileNameLabel", QString(), "whiteCaption");
    uploadedRow->addWidget(m_fileNameLabel);
    uploadedRow->addStretch();
    auto* changeButton = new QPushButton(tr("Change Image"), m_uploaded);
    changeButton->setObjectName(QStringLiteral("changeImageButton"));
    changeButton->setFlat(true);
    changeButton->setProperty("buttonType", QStringLiteral("highlightedTextButton"));
    uploadedRow->addWidget(changeButton);
    layout->addWidget(m_uploaded);

    m_colorCaption = styledLabel(this, "backgroundColorLabel", tr("Background Color"), "caption");
    layout->addWidget(m_colorCaption);
    QHBoxLayout* colorRow = namedRow("colorLayout");
    m_swatch = new QPushButton(this);
    m_swatch->setObjectName(QStringLiteral("colorSwatchButton"));
    m_swatch->setFixedSize(30, 30);
    colorRow->addWidget(m_swatch);
    m_hexPrefix = styledLabel(this, "hexPrefixLabel", QStringLiteral("HEX  #"), "caption");
    colorRow->addWidget(m_hexPrefix);
    m_colorEdit = new CustomLineEdit(this);
    m_colorEdit->setObjectName(QStringLiteral("bgColorLineEdit"));
    m_colorEdit->setFixedHeight(30);
    m_colorEdit->setPlaceholderText(QStringLiteral("FFFFFF"));
    m_colorEdit->setText(QStringLiteral("FFFFFF"));
    // Lets through zero to six digits, because a colour must pass through shorter texts while it
    // is typed. That a finished colour has six is left to validate().
    m_colorEdit->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("[0-9a-fA-F]{0,6}")), m_colorEdit));
    colorRow->addWidget(m_colorEdit);
    layout->addLayout(colorRow);

    connect(m_subfolder, &ChannelSettingsComponentWidget::channelSettingsChanged, this,
            &ChannelSettingsComponentWidget::channelSettingsChanged);
    // The connection below reacts to changes only, so the dimming for the initial switch position
    // is applied here.
    updateChildWidgetsOpacity(m_glareSwitch->isChecked(), {m_subfolder}, DimmedOpacity);
    connect(m_glareSwitch, &QRadioButton::toggled, this, [this](bool on) {
        emit glassesGlareRemovalActiveChanged(on);
        emit channelSettingsChanged(false);
        updateChildWidgetsOpacity(on, {m_subfolder}, DimmedOpacity);
    });
    // Shared by the switch and the action box. The transparency signal repeats the current state
    // and not just changes of it: going from solid colour to image with the switch on sends false
    // twice. The controls are updated first, so receivers find the widget already in its new
    // state.
    auto backgroundChanged = [this] {
        updateBgrControlStates();
        emit transparentOutputActiveChanged(isTransparentOutput());
        emit channelSettingsChanged(false);
    };
    connect(m_backgroundSwitch, &QRadioButton::toggled, this, backgroundChanged);
    connect(m_action, QOverload<int>::of(&QComboBox::currentIndexChanged), this, backgroundChanged);
    connect(m_conflictWarning, &QLabel::linkActivated, this, [this] { emit turnOffGlassesGlareDetectorRequested(); });
    connect(m_uploadButton, &QPushButton::clicked, this, &ToolsCloudWidget::selectAndUploadImage);
    connect(changeButton, &QPushButton::clicked, this, &ToolsCloudWidget::selectAndUploadImage);
    connect(m_swatch, &QPushButton::clicked, this, &ToolsCloudWidget::chooseColor);
    // An incomplete text leaves the swatch on the last full colour but still counts as a change,
    // so that the settings can be checked again while the user types.
    connect(m_colorEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (isCompleteColor(text))
            updateColorSwatch(QColor(QLatin1Char('#') + text));
        emit channelSettingsChanged(false);
    });

    updateBgrControlStates();
    // The initial text was set before textChanged was connected, so the swatch is coloured by hand
    // to match FFFFFF.
    updateColorSwatch(Qt::white);
}

// Loads the controls from the channel and drops any image state left from the one shown before.
// Setting the switches and the action box fires their signals, so channelSettingsChanged may be
// emitted while loading.
void ToolsCloudWidget::readChannel(const Channel* channel)
{
    m_glareSwitch->setChecked(channel->removeGlassesGlare());
    m_subfolder->readChannel(channel);
    // Has to follow the setting of the glare switch: if the channel has both detection and removal
    // on, this call switches removal off again and locks it.
    setGlassesGlareDetectorActive(channel->detectGlassesGlare());
    // Kept for validate(), which needs the channel for the containment check, so the channel must
    // stay alive as long as this widget may be validated.
    m_channel = channel;
    m_apiKey = channel->cloudApiKey();
    m_backgroundSwitch->setChecked(channel->removeBackground());

    // Whatever upload is still running belonged to what was shown before.
    ++m_uploadSerial;
    m_record = BgRecord();
    m_imageError.clear();
    m_imagePath.clear();
    m_imageChosen = false;
    m_imageUploaded = false;

    // fillChannel() stores no action as such, so it is worked out from the data: a file key means
    // an image, otherwise a colour means solid colour, and neither means plain removal. The key is
    // tested first and wins if both are present.
    if (!channel->bgFileKey().isEmpty()) {
        m_action->setCurrentIndex(m_action->findData(QLatin1String(kImage)));
        m_record = {channel->bgFileKey(), channel->bgFileName(), channel->bgFileBase64(),
                    channel->bgFileUploadTimestamp()};
        // A stored key stands for an upload already completed, so both flags are set and the
        // preview row appears without a new upload.
        m_imageChosen = true;
        m_imageUploaded = true;
        m_fileNameLabel->setText(m_record.fileName);
        QPixmap pixmap;
        if (!m_record.base64.isEmpty())
            pixmap.loadFromData(QByteArray::fromBase64(m_record.base64.toLatin1()));
        updateBgReplacementImagePreview(pixmap);
    } else if (!channel->bgColor().isEmpty()) {
        m_action->setCurrentIndex(m_action->findData(QLatin1String(kSolidColor)));
        QString digits = channel->bgColor();
        // The channel keeps the colour with its leading #, while the edit field holds the digits
        // alone because a label in front of it shows the sign.
        if (digits.startsWith(QLatin1Char('#')))
            digits.remove(0, 1);
        m_colorEdit->setText(digits.toUpper());
        updateColorSwatch(QColor(channel->bgColor()));
    } else {
        m_action->setCurrentIndex(m_action->findData(QLatin1String(kRemove)));
    }
    // The signals fired above ran before the image flags had their final values, and fire only if
    // a value really changed. This call settles the visibility from the finished state.
    updateBgrControlStates();
}

// Writes the switches and exactly one background variant. With the switch off, the colour and
// image data are cleared, so a choice made earlier isn't kept in the channel. Nothing is checked
// here; validate() has to be asked first.
void ToolsCloudWidget::fillChannel(Channel* channel)
{
    channel->setRemoveGlassesGlare(m_glareSwitch->isChecked());
    m_subfolder->fillChannel(channel);
    channel->setRemoveBackground(m_backgroundSwitch->isChecked());
    const bool removal = m_backgroundSwitch->isChecked();
    const QString action = currentAction();
    if (removal && action == QLatin1String(kSolidColor)) {
        const QString digits = m_colorEdit->text();
        // A partial colour such as FF00 becomes an empty string, which readChannel() would take
        // for plain removal.
        channel->setBgColor(digits.size() == 6 ? QLatin1Char('#') + digits : QString());
        channel->setBgFileKey(QString());
    } else if (removal && action == QLatin1String(kImage) && m_imageUploaded) {
        channel->setBgColor(QString());
        channel->setBgFileKey(m_record.fileKey);
        channel->setBgFileName(m_record.fileName);
        channel->setBgFileBase64(m_record.base64);
        channel->setBgFileUploadTimestamp(m_record.uploadTime);
    } else {
        channel->setBgColor(QString());
        channel->setBgFileKey(QString());
        channel->setBgFileName(QString());
        channel->setBgFileBase64(QString());
        channel->setBgFileUploadTimestamp(QDateTime());
    }
}

// Reports one problem at a time, in the order subfolder, containment in other folders, background.
// The later checks run only once the earlier ones pass.
QString ToolsCloudWidget::validate()
{
    const QString own = m_subfolder->validate();
    if (!own.isEmpty())
        return own;
    // Gathered anew on each call, since readChannel() and setFolderPathsWidgets() can replace what
    // it points to.
    GlareFolderSources sources;
    sources.channel = m_channel;
    sources.folders = m_folders;
    sources.originals = m_originals;
    if (sources.available()) {
        const QString contained = sources.checkContainment(m_subfolder);
        if (!contained.isEmpty())
            return contained;
    }

    const bool removal = m_backgroundSwitch->isChecked();
    const QString action = currentAction();
    if (removal && action == QLatin1String(kSolidColor)) {
        const QString digits = m_colorEdit->text();
        // A colour of fewer than six digits would be stored as no colour at all.
        m_colorEdit->setHasError(digits.size() != 6);
        if (digits.isEmpty())
            return tr("Please select the background color.");
        if (digits.size() != 6)
            return tr("Please enter the background color as six hexadecimal digits.");
        return QString();
    }
    // Reached when colour isn't the active choice; removes a mark left on the field that is now
    // hidden.
    m_colorEdit->setHasError(false);
    if (removal && action == QLatin1String(kImage)) {
        // Comes before the flags, because a refused file leaves the earlier image and its flags in
        // place. The message therefore stays until another file passes the local check or a
        // channel is read.
        if (!m_imageError.isEmpty())
            return m_imageError;
        // Without an uploaded image the channel would be stored as plain background removal.
        if (m_imageChosen && !m_imageUploaded)
            return tr("Please wait for the background image upload to complete.");
        if (!m_imageUploaded)
            return tr("Please upload a background image.");
        // Checks the stored data once more, which also covers an image that came from the channel
        // and never went through selectAndUploadImage().
        return validateBgImageData(QByteArray::fromBase64(m_record.base64.toLatin1()), m_record.fileName);
    }
    return QString();
}

// Hands over the editors whose paths the glare subfolder is checked against in validate(), and
// lets the subfolder editor follow the output folder.
void ToolsCloudWidget::setFolderPathsWidgets(FolderPathsInputOutputRejectedWidget* folders,
                                             FolderPathsOriginalsWidget* originals)
{
    m_folders = folders;
    m_originals = originals;
    GlareFolderSources sources;
    sources.folders = folders;
    sources.followOutputFolder(m_subfolder);
}

void ToolsCloudWidget::setApiKeySource(std::function<QString()> source) { m_apiKeySource = std::move(source); }

// The source, once set, takes precedence over the key last read from the channel, so an upload can
// use a key that hasn't been saved yet. An empty answer from the source is used as it is, without
// falling back to the channel's key.
QString ToolsCloudWidget::uploadKey() const { return m_apiKeySource ? m_apiKeySource() : m_apiKey; }

// Takes over the channel's image data if it still concerns the image held here. If the user has
// meanwhile picked another file, the names differ and the newer choice stays. The flags and the
// preview aren't touched.
void ToolsCloudWidget::syncBgDataFromChannel(const Channel* channel)
{
    if (channel->bgFileName() != m_record.fileName)
        return;
    m_record = {channel->bgFileKey(), channel->bgFileName(), channel->bgFileBase64(), channel->bgFileUploadTimestamp()};
}

// Solid colour and image both fill the background, so only the plain removal action counts as
// transparent.
bool ToolsCloudWidget::isTransparentOutput() const
{
    return m_backgroundSwitch->isChecked() && currentAction() == QLatin1String(kRemove);
}

// Returns the first problem of an image file, or an empty string. It serves both a newly picked
// file and the data held in the record, and so works on bytes and a name rather than on a path.
QString ToolsCloudWidget::validateBgImageData(const QByteArray& data, const QString& fileName)
{
    if (data.isEmpty())
        return tr("Background image file is empty. Please upload a valid image file.");
    // The test for a dot is needed because section() returns the whole text when the separator is
    // absent: a file called just png would pass as a PNG. With it, Photo.JPG gives jpg and a name
    // without a dot gives an empty suffix, which is refused.
    const QString suffix = fileName.contains(QLatin1Char('.')) ? fileName.section(QLatin1Char('.'), -1).toLower()
                                                                 : QString();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg"))
        return tr("Unsupported background image format. Supported formats are PNG and JPEG.");
    if (data.size() > MaxImageBytes)
        return tr("Background image is too large. Maximum file size is 30 MB. Please upload a smaller image.");
    // The size from the header: this check reruns on every edit while an error shows.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // Comparing the longer side treats portrait and landscape alike; a side exactly at the limit
    // still passes.
    if (size.isValid() && std::max(size.width(), size.height()) > MaxImageLongSide)
        return tr("Background image resolution is too large. Maximum long side resolution is 5,000 px. "
                  "Please upload a smaller image.");
    return QString();
}

// Keeps removal and detection from being on together. An active detector switches removal off,
// shows the warning and locks the switch; when it goes off, the switch is unlocked but stays off
// until someone turns it on.
void ToolsCloudWidget::setGlassesGlareDetectorActive(bool active)
{
    m_conflictWarning->setVisible(active);
    if (active)
        m_glareSwitch->setChecked(false);
    m_glareSwitch->setEnabled(!active);
}

void ToolsCloudWidget::setGlassesGlareRemovalEnabled(bool enabled) { m_glareSwitch->setChecked(enabled); }

// Lets the user pick an image, checks it and starts its upload. A cancelled dialog changes
// nothing, and a refused file sets only the error, so an earlier image or a running upload carries
// on.
void ToolsCloudWidget::selectAndUploadImage()
{
    const QString path = FileChooser::getOpenFileName(this, tr("Select Background Image"), QDir::homePath(),
        tr("Images (*.png *.jpg *.jpeg *.bmp *.tiff *.tif *.webp)"));
    if (path.isEmpty())
        return;
    // If the file can't be opened, this stays empty and the check below reports an empty file.
    QByteArray bytes;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(MaxImageBytes + 1);   // enough to tell a file that is too large
    const QString fileName = QFileInfo(path).fileName();
    const QString problem = validateBgImageData(bytes, fileName);
    if (!problem.isEmpty()) {
        m_imageError = problem;
        // This class passes true where it has just set an image error and false for an ordinary
        // change.
        emit channelSettingsChanged(true);
        return;
    }

    m_imageError.clear();
    m_imagePath = path;
    // Empties the record before the upload starts, so that the former image's key can't be
    // mistaken for the new one's and syncBgDataFromChannel() no longer matches the former name.
    m_record.fileKey.clear();
    m_record.fileName.clear();
    m_record.base64.clear();
    m_imageChosen = true;
    m_imageUploaded = false;
    updateBgrControlStates();

    // A task started with QtConcurrent::run can't be cancelled, so outdated results are recognised
    // by number. If one upload has serial 5 and a second pick raises the counter to 6, the first
    // finds 5 unequal to 6 and is dropped. readChannel() raises the counter for the same reason.
    const quint64 serial = ++m_uploadSerial;
    // Key and host are read here and captured by value, so the pool thread never touches the
    // widget or its members.
    const QString key = uploadKey();
    const QString host = CloudSettings::mainHost();
    auto* watcher = new QFutureWatcher<CloudImageUploaderDownloader::UploadResponse>(this);
    // Connected before setFuture() below, so that a task ending at once isn't missed. With this
    // widget as context, the handler runs in its thread, where pixmaps and controls may be used,
    // and is disconnected when the widget is destroyed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial, bytes, path, fileName] {
        watcher->deleteLater();
        // An outdated upload ends silently: it changes no state and sends no uploadFinished, so
        // that signal speaks only for the latest pick.
        if (serial != m_uploadSerial)
            return;
        const CloudImageUploaderDownloader::UploadResponse response = watcher->result();
        if (response.success) {
            // The bytes come from the capture and not from the file, which may have changed since.
            // The time is the local clock's, in UTC, at the moment the result is handled.
            m_record = {response.fileKey, fileName, QString::fromLatin1(bytes.toBase64()),
                        QDateTime::currentDateTimeUtc()};
            m_imageUploaded = true;
            updateBgReplacementImagePreview(QPixmap(path));
            m_fileNameLabel->setText(fileName);
            updateBgrControlStates();
            emit channelSettingsChanged(false);
        } else {
            // Going back to not chosen brings the upload button back for another try. The error is
            // kept separately, so validate() still gives the reason.
            m_imageChosen = false;
            m_imageError = tr("The background image could not be uploaded: %1").arg(response.errorMessage);
            updateBgrControlStates();
            emit channelSettingsChanged(true);
        }
        emit uploadFinished(response.success);
    });
    // The deadline is created inside the task, so time spent waiting for a free pool thread
    // doesn't count against it. The network manager is created there too, because it must be used
    // in the thread it belongs to.
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [bytes, key, host] {
        const QDeadlineTimer deadline(UploadDeadlineMs);
        QNetworkAccessManager manager;
        return CloudImageUploaderDownloader::uploadImage(bytes, key, host, manager, deadline);
    }));
}

QString ToolsCloudWidget::currentAction() const { return m_action->currentData().toString(); }

// Derives what shows from the switch, the action and the two image flags, so it can be called at
// any time and in any order. In image mode, neither flag set gives the upload button and its hint,
// chosen alone gives the spinner, and both give the preview. Uploaded without chosen doesn't
// occur; code that sets the flags has to keep it so.
void ToolsCloudWidget::updateBgrControlStates()
{
    const bool removal = m_backgroundSwitch->isChecked();
    const QString action = currentAction();
    const bool imageMode = removal && action == QLatin1String(kImage);
    // The action box is only dimmed when the switch is off, while the rows that depend on it
    // disappear.
    updateChildWidgetsOpacity(removal, {m_action}, DimmedOpacity);
    const bool colorMode = removal && action == QLatin1String(kSolidColor);
    for (QWidget* w : {static_cast<QWidget*>(m_colorCaption), static_cast<QWidget*>(m_swatch),
                       static_cast<QWidget*>(m_hexPrefix), static_cast<QWidget*>(m_colorEdit)})
        w->setVisible(colorMode);
    m_imageCaption->setVisible(imageMode);
    m_imageInfo->setVisible(imageMode && !m_imageChosen);
    m_uploadButton->setVisible(imageMode && !m_imageChosen);
    const bool uploading = imageMode && m_imageChosen && !m_imageUploaded;
    m_uploading->setVisible(uploading);
    if (uploading) {
        m_spinner->show();
        m_spinner->start();
    } else {
        m_spinner->stop();
        m_spinner->hide();
    }
    m_uploaded->setVisible(imageMode && m_imageUploaded);
}

void ToolsCloudWidget::updateColorSwatch(const QColor& color)
{
    // The radius of 15 is half the button's fixed size of 30, which makes the swatch round; the
    // two have to change together.
    m_swatch->setStyleSheet(
        QStringLiteral("background-color: %1; border: 1px solid #555; border-radius: 15px;").arg(color.name()));
}

void ToolsCloudWidget::updateBgReplacementImagePreview(const QPixmap& pixmap)
{
    // Clears the label so that the former image doesn't remain when the channel has no picture
    // data or the data can't be decoded.
    if (pixmap.isNull()) {
        m_preview->clear();
        return;
    }
    // Fits the picture into the 28 by 28 label without distortion: one of 2800 by 1400 pixels
    // becomes 28 by 14.
    m_preview->setPixmap(pixmap.scaled(m_preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ToolsCloudWidget::chooseColor()
{
    // Starts the dialog from the typed text, even a partial one if Qt can read it: F0A opens at
    // FF00AA, while an empty field falls back to white.
    QColor initial(QLatin1Char('#') + m_colorEdit->text());
    if (!initial.isValid())
        initial = Qt::white;
    QColorDialog dialog(initial, window());
    dialog.setWindowTitle(tr("Select Background Color"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QColor chosen = dialog.selectedColor();
    // name() gives lower case with a leading #, so #46d2f2 is put into the field as 46D2F2. A
    // changed text already updates the swatch and emits the signal through textChanged; the two
    // calls below also cover a choice that leaves the text as it was.
    m_colorEdit->setText(chosen.name().mid(1).toUpper());
    updateColorSwatch(chosen);
    emit channelSettingsChanged(false);
}
