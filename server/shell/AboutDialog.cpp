/*
 * Builds a modal dialog in code that shows the application's name, icon and version, and offers
 * buttons for copying the version, finding the logs and checking for updates. The constructor lays
 * out the widgets first and then fills or hides them according to the application name. Button
 * slots are connected through object names, which the style sheet uses as well. An update check is
 * answered by signals from the updater; the first answer cuts the others off and opens a message
 * box.
 */
#include "shell/AboutDialog.h"

#include "environment/Environment.h"
#include "settings/CloudApiKeyWidget.h"
#include "shell/AutoUpdater.h"
#include "widgets/MessageBoxDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

namespace {

// The # selectors match the object names given in buildForm() and win over the general rules for
// the same widget type. Renaming a widget there without changing it here leaves it with the
// general look.
const char kStyle[] = R"(
QDialog#AboutDialog { background-color: rgb(40, 44, 52); padding: 30px; }
QLabel { color: rgb(171, 178, 191); font-size: 13px; }
QLabel#labelAppName { color: white; font-size: 16px; font-weight: bold; }
QLabel#labelVersion { font-size: 12px; color: rgb(171, 178, 191); }
QPushButton { background-color: rgb(17, 164, 192); color: white; border: none; border-radius: 4px;
              padding: 8px 16px; font-size: 13px; min-height: 0px; }
QPushButton:hover { background-color: rgb(20, 180, 210); }
QPushButton:pressed { background-color: rgb(15, 140, 165); }
QPushButton#openLogsButton { background-color: rgb(60, 63, 69); }
QPushButton#openLogsButton:hover { background-color: rgb(70, 73, 79); }
QPushButton#closeButton { background-color: rgb(60, 63, 69); padding: 10px 20px; }
QPushButton#closeButton:hover { background-color: rgb(70, 73, 79); }
QPushButton#updateButton { background-color: rgb(34, 197, 94); }
QPushButton#updateButton:hover { background-color: rgb(40, 210, 105); }
QPushButton#copyVersionButton { background-color: transparent; border: 1px solid rgb(60, 63, 69); padding: 4px 8px; }
QPushButton#copyVersionButton:hover { border: 1px solid rgb(17, 164, 192); }
QFrame#separator1 { background-color: rgb(60, 63, 69); border: none; }
QComboBox#languageComboBox { color: white; background-color: rgb(60, 63, 69); border: none; border-radius: 4px; padding: 4px 8px; }
)";

// Colours of the update-status line: an update waits, or the version is current.
const QColor kUpdateAvailable(34, 197, 94);
// The same grey as the style sheet's ordinary label text, so this state does not stand out.
const QColor kUpToDate(171, 178, 191);

// The languages this program's texts come in: (language code, name shown).
const QList<QPair<QString, QString>> kLanguages = {{QStringLiteral("en"), QStringLiteral("English")}};

// How long the "Copied!" tool tip stays before the usual text returns, in milliseconds.
constexpr int kTooltipResetMs = 2000;

} // namespace

// buildForm() has to run first, because the calls after it use the widgets it creates.
AboutDialog::AboutDialog(const QString& applicationName, const QString& version, QWidget* parent)
    : QDialog(parent)
    , m_applicationName(applicationName)
    , m_version(version)
{
    buildForm();
    // Removes the question-mark button that Windows puts in a dialog's title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(true);
    setAppIcon(applicationName);
    m_labelAppName->setText(displayName(applicationName));
    m_labelVersion->setText(versionLine(version));
    m_labelUpdateStatus->hide();
    initializeApiKeySection();
    initializeLanguages();
    setWindowTitle(tr("Manage App"));
    // The layout now sets the size: the dialog follows its size hint, so hidden rows take no room,
    // and the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setAutoUpdater(AutoUpdater::instance());
}

AboutDialog::~AboutDialog() = default;

// Creates the widgets from top to bottom, one row layout after another. The labels for name and
// version stay empty here; the constructor fills them.
void AboutDialog::buildForm()
{
    setObjectName(QStringLiteral("AboutDialog"));
    resize(600, 696);
    setStyleSheet(QString::fromLatin1(kStyle));

    auto* layout = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    m_labelAppIcon = new QLabel(this);
    m_labelAppIcon->setObjectName(QStringLiteral("labelAppIcon"));
    m_labelAppIcon->setFixedSize(48, 48);
    m_labelAppIcon->setScaledContents(true);
    header->addWidget(m_labelAppIcon);
    auto* nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(4);
    m_labelAppName = new QLabel(this);
    m_labelAppName->setObjectName(QStringLiteral("labelAppName"));
    nameColumn->addWidget(m_labelAppName);
    header->addLayout(nameColumn);
    header->addStretch();
    layout->addLayout(header);

    auto* versionRow = new QHBoxLayout;
    m_labelVersion = new QLabel(this);
    m_labelVersion->setObjectName(QStringLiteral("labelVersion"));
    m_copyVersionButton = new QPushButton(QIcon(QStringLiteral(":/images/clipboard.svg")), QString(), this);
    m_copyVersionButton->setObjectName(QStringLiteral("copyVersionButton"));
    m_copyVersionButton->setFixedSize(24, 24);
    m_copyVersionButton->setToolTip(tr("Copy version to clipboard"));
    versionRow->addWidget(m_labelVersion);
    versionRow->addStretch();
    versionRow->addWidget(m_copyVersionButton);
    layout->addLayout(versionRow);

    auto* updateRow = new QHBoxLayout;
    m_labelUpdateStatus = new QLabel(this);
    m_labelUpdateStatus->setObjectName(QStringLiteral("labelUpdateStatus"));
    m_updateButton = new QPushButton(tr("Update now"), this);
    m_updateButton->setObjectName(QStringLiteral("updateButton"));
    updateRow->addWidget(m_labelUpdateStatus);
    updateRow->addStretch();
    updateRow->addWidget(m_updateButton);
    layout->addLayout(updateRow);

    auto* languageRow = new QHBoxLayout;
    m_languageLabel = new QLabel(tr("Language"), this);
    m_languageLabel->setObjectName(QStringLiteral("languageLabel"));
    m_languageComboBox = new QComboBox(this);
    m_languageComboBox->setObjectName(QStringLiteral("languageComboBox"));
    languageRow->addWidget(m_languageLabel);
    languageRow->addStretch();
    languageRow->addWidget(m_languageComboBox);
    layout->addLayout(languageRow);

    // The key widget sits in a frame of its own, so one call on the frame shows or hides the whole
    // section. The zero margins keep it in line with the other rows.
    m_apiKeySection = new QFrame(this);
    m_apiKeySection->setObjectName(QStringLiteral("apiKeySection"));
    auto* keyLayout = new QVBoxLayout(m_apiKeySection);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    m_apiKeyWidget = new CloudApiKeyWidget(m_apiKeySection);
    keyLayout->addWidget(m_apiKeyWidget);
    layout->addWidget(m_apiKeySection);

    auto* separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("separator1"));
    separator->setFrameShape(QFrame::HLine);
    separator->setFixedHeight(2);
    layout->addWidget(separator);

    auto* logsRow = new QHBoxLayout;
    m_openLogsButton = new QPushButton(tr("Open Logs Location"), this);
    m_openLogsButton->setObjectName(QStringLiteral("openLogsButton"));
    m_openLogsButton->setFlat(false);
    logsRow->addWidget(m_openLogsButton);
    logsRow->addStretch();
    layout->addLayout(logsRow);
    layout->addStretch();

    auto* closeRow = new QHBoxLayout;
    m_closeButton = new QPushButton(tr("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setMinimumWidth(195);
    closeRow->addStretch();
    closeRow->addWidget(m_closeButton);
    closeRow->addStretch();
    layout->addLayout(closeRow);

    // Connects slots named on_objectName_signal to the children with those names, such as
    // on_closeButton_clicked to closeButton. It must come after the children are created and
    // named. A renamed button or slot still compiles but loses its connection.
    QMetaObject::connectSlotsByName(this);
}

// Maps certain internal names to the name shown to the user. Only whole, exact matches are
// changed; any other name comes back as it was given.
QString AboutDialog::displayName(const QString& applicationName)
{
    if (applicationName == QLatin1String("Lumivo Fleetrun v5"))
        return QStringLiteral("Lumivo Fleetrun v6");
    if (applicationName == QLatin1String("Lumivo Atelion v5") || applicationName == QLatin1String("Lumivo Atelion v3"))
        return QStringLiteral("Lumivo Atelion v6");
    return applicationName;
}

// Any name with the searched word in it, in that exact case, gets the specific icon; the rest
// share the general one.
QString AboutDialog::iconResource(const QString& applicationName)
{
    if (applicationName == QLatin1String("Lumivo Fleetrun v5") || applicationName.contains(QLatin1String("Fleetrun")))
        return QStringLiteral(":/images/fleetrun-icon.png");
    return QStringLiteral(":/images/lmv-icon.png");
}

// For version "6.1.0" on an x86_64 machine this gives "Current version: v6.1.0 (Intel)". An
// architecture other than the two listed adds nothing.
QString AboutDialog::versionLine(const QString& version)
{
    QString line = tr("Current version: ") + tr("v") + version;
    // This is the processor the program runs on, which may differ from the one it was built for.
    const QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == QLatin1String("x86_64"))
        line += QStringLiteral(" (Intel)");
    else if (arch == QLatin1String("arm64"))
        line += QStringLiteral(" (ARM)");
    return line;
}

// A case-sensitive search anywhere in the name, so the version at the end of the name does not
// matter.
bool AboutDialog::showsApiKeySection(const QString& applicationName)
{
    return applicationName.contains(QLatin1String("Atelion"));
}

// Each entry shows the language's name and carries its code as item data. The row is then hidden,
// as the list offers a single language and there is nothing to choose.
void AboutDialog::initializeLanguages()
{
    m_languageComboBox->clear();
    for (const auto& language : kLanguages)
        m_languageComboBox->addItem(language.second, language.first);
    m_languageComboBox->setCurrentIndex(0);
    m_languageLabel->hide();
    m_languageComboBox->hide();
}

// Decides by the name passed to the constructor, not by the display name made from it.
void AboutDialog::initializeApiKeySection()
{
    // The key widget masks its field and keeps the key out of tool tips, logs and messages.
    m_apiKeySection->setVisible(showsApiKeySection(m_applicationName));
}

// Sets the text and colour of the status line for one of two states. The version appears only when
// an update is available and is ignored otherwise. The colour goes into the label's sheet as hex:
// 34, 197, 94 becomes #22c55e.
void AboutDialog::updateUpdateStatus(bool available, const QString& version)
{
    m_labelUpdateStatus->setText(available ? tr("Version %1 is available").arg(version) : tr("You're up to date"));
    // The dialog's style sheet colours every label; the label's own sheet overrides it.
    m_labelUpdateStatus->setStyleSheet(QStringLiteral("color: %1;").arg((available ? kUpdateAvailable : kUpToDate).name()));
}

// Sets the window's icon and the one in the header from the same resource. If the resource cannot
// be loaded, the header label is left without a picture.
void AboutDialog::setAppIcon(const QString& applicationName)
{
    const QPixmap icon(iconResource(applicationName));
    setWindowIcon(QIcon(icon));
    if (!icon.isNull())
        m_labelAppIcon->setPixmap(icon.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// The pointer may be null; on_updateButton_clicked() checks for that. The update button is shown
// only if the environment variable holds exactly "true", so "1" or an unset variable hides it.
void AboutDialog::setAutoUpdater(AutoUpdater* updater)
{
    m_updater = updater;
    m_updateButton->setVisible(qgetenv("VEYRA_DEV_MODE") == "true");
}

void AboutDialog::on_copyVersionButton_clicked()
{
    // Copies the bare version, without the label's leading text or the processor name.
    QApplication::clipboard()->setText(m_version);
    m_copyVersionButton->setToolTip(tr("Copied!"));
    // Giving the dialog as context drops the timer's call if the dialog is destroyed within the
    // two seconds, when the button would be gone.
    QTimer::singleShot(kTooltipResetMs, this, [this] { m_copyVersionButton->setToolTip(tr("Copy version to clipboard")); });
}

void AboutDialog::on_openLogsButton_clicked()
{
    const QString path = Environment::logFilePath();
    qInfo() << "Opening log file location:" << path;
    Environment::revealFileInNativeFileManager(path);
}

// Listens for the three possible answers, then starts the check. The connections are kept in
// m_updateAnswers so that they can be removed once an answer has come; the updater is shared, and
// its later signals are not meant for this dialog.
void AboutDialog::on_updateButton_clicked()
{
    if (!m_updater)
        return;
    // A check that is still unanswered has left its connections behind. Without removing them, a
    // second click would connect again and one answer would be handled twice.
    for (const QMetaObject::Connection& c : qAsConst(m_updateAnswers))
        disconnect(c);
    m_updateAnswers.clear();
    // The connections are made before the check starts, so an answer given during the call itself
    // is caught too.
    m_updateAnswers << connect(m_updater, &AutoUpdater::updateFound, this, [this](const QString& version) {
        showUpdateFinding(tr("Update available"),
                          tr("Version %1 is available. Install it the way this server was installed.").arg(version));
    });
    m_updateAnswers << connect(m_updater, &AutoUpdater::noUpdateFound, this,
                               [this] { showUpdateFinding(tr("No update"), tr("This is the newest version.")); });
    // The error text comes from elsewhere and may hold markup characters; escaping makes rich text
    // show them literally.
    m_updateAnswers << connect(m_updater, &AutoUpdater::updateError, this, [this](const QString& error) {
        showUpdateFinding(tr("Update check failed"), tr("The update check failed: %1").arg(error.toHtmlEscaped()));
    });
    // An updater that has not been started is not asked; the user gets a message at once, and
    // showing it also removes the connections just made.
    if (!m_updater->isStarted()) {
        showUpdateFinding(tr("Update check failed"), tr("The update check is not available."));
        return;
    }
    m_updater->checkForUpdatesWithUI();
}

// Shows the outcome of a check and ends the listening for it.
void AboutDialog::showUpdateFinding(const QString& title, const QString& message)
{
    // This has to come before exec(), which keeps handling events while the box is open: another
    // signal from the updater would otherwise open a second box on top of the first.
    for (const QMetaObject::Connection& c : qAsConst(m_updateAnswers))
        disconnect(c);
    m_updateAnswers.clear();
    MessageBoxDialog box(title, message, {{MessageBoxDialog::Ok, tr("OK")}}, this);
    box.exec();
}

void AboutDialog::on_closeButton_clicked()
{
    close();
}
