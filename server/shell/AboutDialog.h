#pragma once
// "Manage App": the product's icon, display name and running version with a button that copies
// the version, a button that shows the diagnostic log's folder and, in development mode only, an
// update check whose finding is shown in a message box (nothing is ever installed from here).
// The form also carries a language row and a cloud API key section; this program keeps both
// hidden (the key section belongs to the sibling editor's name only).

#include <QDialog>
#include <QPointer>
#include <QString>

class AutoUpdater;
class CloudApiKeyWidget;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    AboutDialog(const QString& applicationName, const QString& version, QWidget* parent = nullptr);
    ~AboutDialog() override;

    // Shows "Update now" only when "VEYRA_DEV_MODE" is exactly "true".
    void setAutoUpdater(AutoUpdater* updater);
    void setAppIcon(const QString& applicationName);

    // The shown name of a product: this server's identity reads as its current generation.
    static QString displayName(const QString& applicationName);
    // The icon resource of a product.
    static QString iconResource(const QString& applicationName);
    // "Current version: v<version>" and the processor note.
    static QString versionLine(const QString& version);
    // The API key section belongs to the sibling editor, whose name carries its product word.
    static bool showsApiKeySection(const QString& applicationName);

    // The update-status label's text and colour for a check's outcome; the label stays hidden.
    void updateUpdateStatus(bool available, const QString& version);

private slots:
    void on_copyVersionButton_clicked();
    void on_openLogsButton_clicked();
    void on_updateButton_clicked();
    void on_closeButton_clicked();

private:
    void buildForm();
    // Fills the language row with the languages the program carries, then hides it: the server
    // offers no language choice.
    void initializeLanguages();
    // The key is a secret: the section's field shows it masked, and it is never logged.
    void initializeApiKeySection();
    // The updater's answer to one "Update now", shown once.
    void showUpdateFinding(const QString& title, const QString& message);

    QString m_applicationName;
    QString m_version;
    QPointer<AutoUpdater> m_updater;
    QLabel* m_labelAppIcon = nullptr;
    QLabel* m_labelAppName = nullptr;
    QLabel* m_labelVersion = nullptr;
    QPushButton* m_copyVersionButton = nullptr;
    QLabel* m_labelUpdateStatus = nullptr;
    QPushButton* m_updateButton = nullptr;
    QLabel* m_languageLabel = nullptr;
    QComboBox* m_languageComboBox = nullptr;
    QFrame* m_apiKeySection = nullptr;
    CloudApiKeyWidget* m_apiKeyWidget = nullptr;
    QPushButton* m_openLogsButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    // One connection set per "Update now", cut as soon as the first answer arrives.
    QList<QMetaObject::Connection> m_updateAnswers;
};
