#pragma once
// "Fleetrun Settings": the remote listener (on/off and port), the CPU limit on local workers, the
// cloud worker boost and the periodic health check. Saving writes the settings and applies the
// worker and listener values at once; the window re-arms its health-check timer afterwards.

#include <QDialog>
#include <QPointer>

class CustomLineEdit;
class Logger;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class WorkerManager;
class ZunTcpServer;

class FrSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FrSettingsDialog(QWidget* parent = nullptr);
    ~FrSettingsDialog() override;

    void setLogger(Logger* logger);
    void setWorkerManager(WorkerManager* manager);
    void setZunTcpServer(ZunTcpServer* server);

    void saveSettings();

private:
    void buildForm();

    QPointer<Logger> m_logger;
    QPointer<WorkerManager> m_workerManager;
    QPointer<ZunTcpServer> m_tcpServer;

    QRadioButton* m_remoteRadioButton = nullptr;
    CustomLineEdit* m_remoteAddressLineEdit = nullptr;
    CustomLineEdit* m_remotePortLineEdit = nullptr;
    QRadioButton* m_cpuCountRadioButton = nullptr;
    QSpinBox* m_cpuCountSpinbox = nullptr;
    QRadioButton* m_healthCheckRadioButton = nullptr;
    QSpinBox* m_healthCheckSpinbox = nullptr;
    QSpinBox* m_boostSpinBox = nullptr;
    QLabel* m_appVersionLabel = nullptr;
    QPushButton* m_viewLogsButton = nullptr;
    QPushButton* m_cancelPushButton = nullptr;
    QPushButton* m_savePushButton = nullptr;
};
