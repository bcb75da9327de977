#pragma once
// The upload behind a channel's background-key refresh: the cloud client's own upload to the main
// cloud host. It runs in the refresh's pool task and makes its network manager there, because a
// manager serves only the thread that made it.

#include "channels/Channel.h"

#include <QByteArray>
#include <QString>

namespace CloudBgImageUpload {

// How long one re-upload may take, the presigned-URL request and the upload itself together.
constexpr int TimeoutMs = 600000;

// Uploads the image with the channel's API key to the main cloud host of the settings. The
// error text is the client's, with its code; it never holds the key.
Channel::UploadResponse upload(const QByteArray& image, const QString& apiKey);

} // namespace CloudBgImageUpload
