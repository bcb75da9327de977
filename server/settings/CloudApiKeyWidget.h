#pragma once
// The cloud API key of a channel and its check against the cloud service. Every change of the key
// asks the service whether it knows the key; only the answer to the latest text decides the state,
// so a slow answer about an older text can never mark a newer key as active. The key is a secret:
// the field shows it masked, and no tool tip, log line or message carries it.

#include "settings/ChannelSettingsComponentWidget.h"

class CustomLineEdit;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;

class CloudApiKeyWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    enum class ApiValidationResult : int { Valid = 0, InProgress = 1, NoKey = 2, ServerUnreachable = 3, Invalid = 4 };
    Q_ENUM(ApiValidationResult)

    // Time a check may take before it counts as unanswered.
    static constexpr int CheckTimeoutMs = 30000;

    explicit CloudApiKeyWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;
    QString validate() override;

    ApiValidationResult apiValidationResult() const { return m_result; }
    // The key as typed; the cloud tools editor beside it uploads with it.
    QString apiKey() const;
    // The status text of a state, translated once at start-up like the program's other texts.
    static QString statusText(ApiValidationResult result);

public slots:
    void validateApiKey();
    void setApiValidationResult(ApiValidationResult result);

signals:
    void apiKeyValidated(bool valid);

private:
    void checkFinished(QNetworkReply* reply, quint64 serial);

    CustomLineEdit* m_lineEdit;
    QLabel* m_statusLabel;
    QNetworkAccessManager* m_network;
    ApiValidationResult m_result = ApiValidationResult::NoKey;
    // Numbers the checks; a reply counts only while its number is the latest.
    quint64 m_checkSerial = 0;
};
