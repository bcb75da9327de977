/*
 * Builds the settings form, fills it from the stored settings and from the objects handed in, and
 * writes the values back when the dialog is accepted. The constructor creates the widgets and
 * loads the health-check part. The worker and listener parts stay unfilled until their setters
 * run, because their limits and current values come from the worker manager and the TCP server.
 * Saving leaves out a part whose object was not set or has since been destroyed.
 */
#include "shell/FrSettingsDialog.h"

#include "channels/WorkerManager.h"
#include "logging/Logger.h"
#include "settings/CustomLineEdit.h"
#include "shell/ZunTcpServer.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QIntValidator>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <QVariant>

namespace {

// The tags make Qt treat a tooltip as rich text, which it wraps over several lines; plain text
// would stay on one long line. The text goes in unescaped, so markup characters in it take effect.
QString html(const QString& text) { return QStringLiteral("<html>%1</html>").arg(text); }

QSpinBox* fieldSpinBox(const QString& name, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setFixedSize(108, 30);
    box->setFrame(false);
    box->setGroupSeparatorShown(false);
    return box;
}

} // namespace

FrSettingsDialog::FrSettingsDialog(QWidget* parent) : QDialog(parent)
{
    buildForm();
    // The addresses appear in the text of the listener switch instead; the hidden field still
    // receives them.
    m_remoteAddressLineEdit->hide();
    m_savePushButton->setFocus();
    // Ties the dialog to its size hint: the user cannot resize it, and it grows when a longer
    // address list lengthens the listener text.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    m_appVersionLabel->setText(tr("v %1").arg(QCoreApplication::applicationVersion()));
    m_viewLogsButton->setCursor(Qt::PointingHandCursor);

    connect(m_savePushButton, &QPushButton::clicked, this, &QDialog::accept);
    // Saving hangs on the accepted signal, not on the button, so accepting the dialog in code
    // saves as well, while rejecting it writes nothing.
    connect(this, &QDialog::accepted, this, &FrSettingsDialog::saveSettings);
    connect(m_cancelPushButton, &QPushButton::clicked, this, &QDialog::reject);
    // clicked fires for the user's clicks but not for setChecked, so code that sets the switch
    // must also enable or disable the box itself, as the loading below does.
    connect(m_healthCheckRadioButton, &QRadioButton::clicked, m_healthCheckSpinbox, &QSpinBox::setEnabled);
    connect(m_viewLogsButton, &QPushButton::clicked, this, [this] {
        if (m_logger)
            m_logger->showGlobalLogFile();
    });

    m_remotePortLineEdit->setToolTip(tr("<h3>Port number</h3><p>Enter the network port number Fleetrun should listen on.  "
                                        "8001 is the default and should work in most cases.</p>"));
    const QString cpuTip = html(tr("By default, Fleetrun uses all CPUs to process images quickly. You can set a CPU limit to "
                                   "reserve some CPUs for other applications when needed."));
    m_cpuCountRadioButton->setToolTip(cpuTip);
    m_cpuCountSpinbox->setToolTip(cpuTip);
    const QString healthTip = html(tr("Periodically log a health check message and each channel's status to the Fleetrun log."));
    m_healthCheckRadioButton->setToolTip(healthTip);
    m_healthCheckSpinbox->setToolTip(healthTip);
    const QString boostTip = html(tr("When using Veyra cloud tools, processing more images concurrently than the CPU limit can "
                                     "speed up overall processing. This setting controls the boost amount. 50% is recommended."));
    // Looked up by object name because the label has no member; the name must match the one in
    // buildForm, or the lookup gives null and this line dereferences it.
    findChild<QLabel*>(QStringLiteral("boostLabel"))->setToolTip(boostTip);
    m_boostSpinBox->setToolTip(boostTip);

    QSettings settings;
    // Without a stored value the health check is on, every 10 minutes. The box clamps to its range
    // of 1 to 60, so a stored 90 shows as 60.
    const bool health = settings.value(QStringLiteral("healthCheckEnabled"), true).toBool();
    m_healthCheckRadioButton->setChecked(health);
    m_healthCheckSpinbox->setEnabled(health);
    m_healthCheckSpinbox->setValue(settings.value(QStringLiteral("healthCheckIntervalMinutes"), 10).toInt());
}

FrSettingsDialog::~FrSettingsDialog() = default;

// The grid holds one setting per row, with its name or switch on the left and the editor on the
// right; the log button and the dialog buttons follow below it. The widgets get the dialog as
// parent, which deletes them.
void FrSettingsDialog::buildForm()
{
    setObjectName(QStringLiteral("FrSettingsDialog"));
    setWindowTitle(tr("Fleetrun Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(18);
    layout->setContentsMargins(30, 30, 30, 30);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(18);
    layout->addLayout(grid);

    const auto makeSwitch = [this](const QString& name, const QString& text) {
        auto* button = new QRadioButton(text, this);
        button->setObjectName(name);
        // Radio buttons with the same parent exclude each other by default. These switches share
        // the dialog as parent, so turning one on would otherwise turn the others off.
        button->setAutoExclusive(false);
        button->setProperty("radioButtonStyle", tr("switch"));
        return button;
    };
    m_remoteRadioButton = makeSwitch(QStringLiteral("remoteRadioButton"), tr("Listener:"));
    m_remoteAddressLineEdit = new CustomLineEdit(this);
    m_remoteAddressLineEdit->setObjectName(QStringLiteral("remoteAddressLineEdit"));
    m_remoteAddressLineEdit->setReadOnly(true);
    m_remotePortLineEdit = new CustomLineEdit(this);
    m_remotePortLineEdit->setObjectName(QStringLiteral("remotePortLineEdit"));
    m_remotePortLineEdit->setFixedSize(108, 30);
    m_remotePortLineEdit->setMaxLength(5);
    auto* remoteRow = new QHBoxLayout;
    remoteRow->addWidget(m_remoteAddressLineEdit);
    remoteRow->addWidget(m_remotePortLineEdit);
    grid->addWidget(m_remoteRadioButton, 0, 0);
    grid->addLayout(remoteRow, 0, 1, Qt::AlignRight);

    m_cpuCountRadioButton = makeSwitch(QStringLiteral("cpuCountRadioButton"), tr("Limit CPU Usage"));
    m_cpuCountSpinbox = fieldSpinBox(QStringLiteral("cpuCountSpinbox"), this);
    m_cpuCountSpinbox->setMinimum(1);
    // Stays off until setWorkerManager reads the stored switch and supplies the maximum.
    m_cpuCountSpinbox->setEnabled(false);
    grid->addWidget(m_cpuCountRadioButton, 1, 0);
    grid->addWidget(m_cpuCountSpinbox, 1, 1, Qt::AlignRight);

    m_healthCheckRadioButton = makeSwitch(QStringLiteral("healthCheckRadioButton"), tr("Send health check status to logs"));
    m_healthCheckSpinbox = fieldSpinBox(QStringLiteral("healthCheckSpinbox"), this);
    m_healthCheckSpinbox->setRange(1, 60);
    m_healthCheckSpinbox->setValue(10);
    m_healthCheckSpinbox->setSuffix(QStringLiteral(" min"));
    m_healthCheckSpinbox->setEnabled(false);
    grid->addWidget(m_healthCheckRadioButton, 2, 0);
    grid->addWidget(m_healthCheckSpinbox, 2, 1, Qt::AlignRight);

    auto* boostLabel = new QLabel(tr("Cloud worker boost percentage:"), this);
    boostLabel->setObjectName(QStringLiteral("boostLabel"));
    boostLabel->setProperty("labelStyle", QStringLiteral("heading"));
    m_boostSpinBox = fieldSpinBox(QStringLiteral("cloudWorkersBoostPercentageSpinBox"), this);
    m_boostSpinBox->setRange(0, 100);
    m_boostSpinBox->setSingleStep(10);
    grid->addWidget(boostLabel, 3, 0);
    grid->addWidget(m_boostSpinBox, 3, 1, Qt::AlignRight);

    auto* versionLabel = new QLabel(tr("App version:"), this);
    versionLabel->setObjectName(QStringLiteral("label_3"));
    versionLabel->setProperty("labelStyle", QStringLiteral("heading"));
    m_appVersionLabel = new QLabel(this);
    m_appVersionLabel->setObjectName(QStringLiteral("appVersionLabel"));
    m_appVersionLabel->setProperty("labelStyle", QStringLiteral("white"));
    grid->addWidget(versionLabel, 4, 0);
    grid->addWidget(m_appVersionLabel, 4, 1, Qt::AlignRight);

    m_viewLogsButton = new QPushButton(tr("Show Fleetrun logs in folder"), this);
    m_viewLogsButton->setObjectName(QStringLiteral("viewLogsButton"));
    m_viewLogsButton->setFixedHeight(32);
    m_viewLogsButton->setProperty("buttonType", QStringLiteral("secondary"));
    layout->addWidget(m_viewLogsButton);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancelPushButton = new QPushButton(tr("Cancel"), this);
    m_cancelPushButton->setObjectName(QStringLiteral("cancelPushButton"));
    m_cancelPushButton->setFixedSize(120, 32);
    m_cancelPushButton->setProperty("buttonType", QStringLiteral("dialogSecondary"));
    m_savePushButton = new QPushButton(tr("Save changes"), this);
    m_savePushButton->setObjectName(QStringLiteral("savePushButton"));
    m_savePushButton->setFixedSize(120, 32);
    m_savePushButton->setProperty("buttonType", QStringLiteral("dialogPrimary"));
    m_savePushButton->setDefault(true);
    buttons->addWidget(m_cancelPushButton);
    buttons->addWidget(m_savePushButton);
    layout->addLayout(buttons);

    // Each call continues from the widget that ended the one before. A new field has to be spliced
    // in between two neighbours, or the keyboard order breaks there.
    setTabOrder(m_remoteRadioButton, m_remotePortLineEdit);
    setTabOrder(m_remotePortLineEdit, m_cpuCountRadioButton);
    setTabOrder(m_cpuCountRadioButton, m_cpuCountSpinbox);
    setTabOrder(m_cpuCountSpinbox, m_healthCheckRadioButton);
    setTabOrder(m_healthCheckRadioButton, m_healthCheckSpinbox);
    setTabOrder(m_healthCheckSpinbox, m_boostSpinBox);
    setTabOrder(m_boostSpinBox, m_viewLogsButton);
    setTabOrder(m_viewLogsButton, m_cancelPushButton);
    setTabOrder(m_cancelPushButton, m_savePushButton);
}

void FrSettingsDialog::setLogger(Logger* logger) { m_logger = logger; }

// The manager must not be null, since its limits are read at once. Besides filling the fields,
// this already applies the stored boost to the manager, without waiting for a save.
void FrSettingsDialog::setWorkerManager(WorkerManager* manager)
{
    m_workerManager = manager;
    connect(m_cpuCountRadioButton, &QRadioButton::clicked, m_cpuCountSpinbox, &QSpinBox::setEnabled);
    QSettings settings;
    const bool limit = settings.value(QStringLiteral("limitWorkers"), false).toBool();
    m_cpuCountRadioButton->setChecked(limit);
    m_cpuCountSpinbox->setEnabled(limit);
    // The maximum has to precede the value: with a spin box's default maximum of 99, a stored
    // count of 120 on a machine that allows 128 would be cut to 99.
    m_cpuCountSpinbox->setMaximum(manager->maxWorkerCount());
    m_cpuCountSpinbox->setValue(settings.value(QStringLiteral("workerCount"), manager->maxWorkerCount()).toInt());
    // A missing key keeps the manager's own percentage. A stored 150 becomes 100 and -5 becomes 0,
    // so the manager and the box get the same number.
    const int boost = qBound(0, settings.value(QStringLiteral("cloudWorkersBoostPercentage"), manager->cloudWorkerBoostPercentage()).toInt(), 100);
    m_boostSpinBox->setValue(boost);
    manager->setCloudWorkerBoostPercentage(boost);
}

// The fields take the server's current state and port rather than stored settings, so they show
// what is in force. The server must not be null.
void FrSettingsDialog::setZunTcpServer(ZunTcpServer* server)
{
    m_tcpServer = server;
    m_remoteRadioButton->setChecked(server->isEnabled());
    QStringList addresses;
    for (const QHostAddress& address : ZunTcpServer::candidateListeningAddresses())
        addresses << address.toString();
    const QString list = addresses.join(QLatin1Char(','));
    m_remoteRadioButton->setText(tr("Listener: %1").arg(list));
    m_remoteAddressLineEdit->setText(list);
    m_remotePortLineEdit->setValidator(new QIntValidator(1025, 65535, m_remotePortLineEdit));
    m_remotePortLineEdit->setText(QString::number(server->port()));
    // A value such as 80, or an empty field, is only intermediate for the validator: it can be
    // typed, but the field turns red and saving is off until the number lies within 1025 to 65535.
    connect(m_remotePortLineEdit, &CustomLineEdit::textChanged, this, [this] {
        QString text = m_remotePortLineEdit->text();
        int position = 0;
        const bool acceptable = m_remotePortLineEdit->validator()->validate(text, position) == QValidator::Acceptable;
        m_remotePortLineEdit->setStyleSheet(acceptable ? QString() : QStringLiteral("background-color: red;"));
        m_savePushButton->setEnabled(acceptable);
    });
}

void FrSettingsDialog::saveSettings()
{
    QSettings settings;
    if (m_workerManager) {
        const bool limit = m_cpuCountRadioButton->isChecked();
        settings.setValue(QStringLiteral("limitWorkers"), limit);
        // Without a limit the pool runs one worker per core, as it does at start.
        m_workerManager->setDesiredLocalWorkerCount(limit ? m_cpuCountSpinbox->value() : QThread::idealThreadCount());
        // Stores the count the manager reports after the call above, not the number in the box. It
        // is written without a limit too.
        settings.setValue(QStringLiteral("workerCount"), m_workerManager->desiredWorkerCount());
        m_workerManager->setCloudWorkerBoostPercentage(m_boostSpinBox->value());
        settings.setValue(QStringLiteral("cloudWorkersBoostPercentage"), m_boostSpinBox->value());
    }
    // These two need no live object, so they are saved even when neither the manager nor the
    // server was set.
    settings.setValue(QStringLiteral("healthCheckEnabled"), m_healthCheckRadioButton->isChecked());
    settings.setValue(QStringLiteral("healthCheckIntervalMinutes"), m_healthCheckSpinbox->value());
    if (m_tcpServer) {
        // The new port first: switching on would otherwise try the old port, and a busy old port
        // would leave the listener off even though the new one is free.
        m_tcpServer->setPort(m_remotePortLineEdit->text());
        m_tcpServer->setEnabled(m_remoteRadioButton->isChecked());
    }
}
