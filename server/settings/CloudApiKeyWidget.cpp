/*
 * Edits a channel's cloud API key and checks it against the service while the user types. Each
 * change of the text starts a new check in validateApiKey, whose answer arrives later in
 * checkFinished. A serial number makes sure that only the latest check can set the result.
 * setApiValidationResult stores that result, updates the status line and tells listeners, and
 * validate() turns the stored result into a message without asking the network again.
 */
#include "settings/CloudApiKeyWidget.h"

#include "channels/Channel.h"
#include "cloud/CloudImageUploaderDownloader.h"
#include "cloud/CloudSettings.h"
#include "settings/CustomLineEdit.h"
#include "settings/EditorParts.h"
#include "settings/HelpLinks.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegExpValidator>
#include <QVBoxLayout>

using namespace settings;

CloudApiKeyWidget::CloudApiKeyWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_lineEdit(new CustomLineEdit(this)),
      m_network(new QNetworkAccessManager(this))
{
    setObjectName(QStringLiteral("CloudApiKeyWidget"));
    QVBoxLayout* layout = editorLayout(this);
    layout->addWidget(styledLabel(this, "titleLabel", tr("Cloud tools API key verification"), "heading"));
    layout->addWidget(styledLabel(this, "apiKeyLabel", tr("API key"), "caption"));

    m_lineEdit->setObjectName(QStringLiteral("apiKeyLineEdit"));
    m_lineEdit->setFixedHeight(30);
    m_lineEdit->setPlaceholderText(tr("Add API key"));
    // Typing is limited to digits and lower-case letters. The field can still be cleared, since
    // the validator treats an empty text as unfinished and not as wrong.
    m_lineEdit->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("[0-9a-z]+")), m_lineEdit));
    // A secret: shown masked, so that neither a look over the shoulder nor a screenshot takes it.
    m_lineEdit->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_lineEdit);

    m_statusLabel = styledLabel(this, "apiKeyStatusLabel", tr("Key status:"), "caption");
    layout->addWidget(m_statusLabel);

    QLabel* info = infoLabel(this, "apiKeyInfoLabel",
        helpLink(HelpTopic::ApiKey, tr("How to get an API key?")));
    openLinks(info);
    layout->addWidget(info);
    layout->addWidget(infoLabel(this, "fileFormatInfoLabel",
        tr("Cloud tools work with <b>JPG and PNG</b> file formats only. Other file formats will be processed "
           "with all other corrections but ignored by Cloud tools.")));

    // textChanged also fires for setText, so a key loaded by readChannel is checked like a typed
    // one. The check starts before the signal goes out, so a container that validates at once sees
    // the new state and not the result for the previous text.
    connect(m_lineEdit, &QLineEdit::textChanged, this, [this] {
        validateApiKey();
        emit channelSettingsChanged(false);
    });
}

// Setting a different text starts a check and sends channelSettingsChanged, although the user
// edited nothing. The error mark is cleared afterwards, so the channel is shown without one.
void CloudApiKeyWidget::readChannel(const Channel* channel)
{
    m_lineEdit->setText(channel->cloudApiKey());
    m_lineEdit->setHasError(false);
}

void CloudApiKeyWidget::fillChannel(Channel* channel) { channel->setCloudApiKey(m_lineEdit->text()); }

// An empty key is no problem here, even though the status line asks for one. With a key, anything
// but a confirmed answer gives a message, including a check that is still running.
QString CloudApiKeyWidget::validate()
{
    if (m_lineEdit->text().isEmpty())
        return QString();
    switch (m_result) {
    case ApiValidationResult::Valid:
        return QString();
    case ApiValidationResult::InProgress:
        return tr("Please wait for API key verification to complete.");
    case ApiValidationResult::NoKey:
        return tr("Please enter a valid API key.");
    case ApiValidationResult::ServerUnreachable:
        return tr("Cannot reach Veyra server to verify API key.");
    case ApiValidationResult::Invalid:
        break;
    }
    return tr("API key is not valid.");
}

QString CloudApiKeyWidget::apiKey() const { return m_lineEdit->text(); }

QString CloudApiKeyWidget::statusText(ApiValidationResult result)
{
    switch (result) {
    case ApiValidationResult::Valid:
        return QObject::tr("<html><head></head><body>Key Status: <span style=\"color: #03C7A7;\">Active</span></body></html>");
    case ApiValidationResult::InProgress:
        return QObject::tr("<html><head></head><body>Key Status: <span style=\"color: white;\">Key verification in "
                           "progress...</span></body></html>");
    case ApiValidationResult::NoKey:
        return QObject::tr("<html><head></head><body>Key Status: Add an API key to use AI Tools</body></html>");
    case ApiValidationResult::ServerUnreachable:
        return QObject::tr("<html><head></head><body>Key Status: <span style=\"color: red;\">Cannot reach Veyra "
                           "server</span></body></html>");
    case ApiValidationResult::Invalid:
        break;
    }
    // Reached for Invalid. The switch has no default, so a result without a case of its own would
    // also be shown as not active.
    return QObject::tr("<html><head></head><body>Key Status: <span style=\"color: #FF4545;\">Not active</span></body></html>");
}

// Typing "ab" starts check 1 for "a" and check 2 for "ab". If the answer to check 1 comes late,
// its serial 1 no longer equals 2 and checkFinished drops it. Clearing the field raises the serial
// too, so an old answer cannot replace the NoKey state.
void CloudApiKeyWidget::validateApiKey()
{
    // Every earlier check is outdated from here on, whether its answer is still to come or not.
    const quint64 serial = ++m_checkSerial;
    const QString key = m_lineEdit->text();
    if (key.isEmpty()) {
        setApiValidationResult(ApiValidationResult::NoKey);
        return;
    }
    // Set before the request, so that the result for the previous key does not stand while the
    // answer is on its way.
    setApiValidationResult(ApiValidationResult::InProgress);

    const QString host = CloudSettings::mainHost();
    if (host.isEmpty()) {
        // No service configured: nobody can be asked.
        setApiValidationResult(ApiValidationResult::ServerUnreachable);
        return;
    }
    // Only the status of the answer is used and its body is never read, so the request asks for a
    // single entry.
    QNetworkRequest request(QUrl(CloudImageUploaderDownloader::appendClientParam(
        QStringLiteral("https://%1/v2/presets?limit=1").arg(host))));
    request.setSslConfiguration(CloudSettings::sslConfiguration());
    // A check that takes too long is aborted and still ends in finished, so the state cannot stay
    // InProgress for good.
    request.setTransferTimeout(CheckTimeoutMs);
    // The key goes to the host it was typed for and nowhere a redirect would send it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("accept", "application/json");
    request.setRawHeader("X-API-KEY", key.toUtf8());
    QNetworkReply* reply = m_network->get(request);
    // The widget is the context object, so no answer is handled after it is gone.
    connect(reply, &QNetworkReply::finished, this, [this, reply, serial] { checkFinished(reply, serial); });
}

void CloudApiKeyWidget::checkFinished(QNetworkReply* reply, quint64 serial)
{
    // Comes before the serial test so that outdated replies are freed too. It is deleteLater
    // because the reply is still sending its own signal.
    reply->deleteLater();
    if (serial != m_checkSerial)
        return;
    // The attribute is missing when no answer came, which gives 0. So 200 without an error means
    // Valid and 403 means Invalid, while 0, 500 or a redirect such as 302, which is not followed,
    // ends as ServerUnreachable.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200 && reply->error() == QNetworkReply::NoError)
        setApiValidationResult(ApiValidationResult::Valid);
    else if (status >= 400 && status < 500)
        setApiValidationResult(ApiValidationResult::Invalid);   // the service answered and refused the key
    else
        setApiValidationResult(ApiValidationResult::ServerUnreachable);   // no answer, or no answer about the key
}

// The result is stored before the signal, so a slot that calls validate() gets the matching
// answer. The signal carries false for an empty key and a running check as well, not only for a
// refused key.
void CloudApiKeyWidget::setApiValidationResult(ApiValidationResult result)
{
    m_result = result;
    m_statusLabel->setText(statusText(result));
    emit apiKeyValidated(result == ApiValidationResult::Valid);
}
