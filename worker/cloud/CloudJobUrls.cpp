/*
 * Builds the job URLs as plain strings. Both jobs start from the same base, which already ends
 * inside the query, so whatever is added must begin with "&". Values passed through encoded()
 * cannot break out of their item, while the output type needs no encoding because it is one of two
 * fixed words.
 */
#include "cloud/CloudJobUrls.h"

#include <QUrl>

namespace {

// UTF-8, every byte but RFC 3986's unreserved characters encoded.
QString encoded(const QString& value)
{
    // "a&b=c" becomes "a%26b%3Dc". The encoded bytes are plain ASCII, so reading them as Latin-1
    // loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString jobBase(const QString& host, const QString& fileKey)
{
    return QStringLiteral("https://") + host + QStringLiteral("/v2/lmv?fileKey=") + encoded(fileKey)
           + QStringLiteral("&preset=none");
}

} // namespace

QString CloudJobUrls::corrections(const QString& host, const QString& fileKey, bool removeBackground,
                                  const QString& bgColor, const QString& bgFileKey, bool removeGlares,
                                  const QString& outputSuffix)
{
    QString url = jobBase(host, fileKey);
    if (removeBackground) {
        url += QStringLiteral("&removeBackground=true");
        if (!bgColor.isEmpty())
            url += QStringLiteral("&bgColor=") + encoded(bgColor);
        else if (!bgFileKey.isEmpty())
            url += QStringLiteral("&bgFileKey=") + encoded(bgFileKey);
    }
    if (removeGlares)
        url += QStringLiteral("&removeGlares=true");
    const QString type = requestedOutputType(outputSuffix);
    if (!type.isEmpty())
        url += QStringLiteral("&outputType=") + type;
    return url;
}

// Case does not matter, but the suffix must come without its dot: "JPEG" gives "jpg", ".jpg" gives
// nothing.
QString CloudJobUrls::requestedOutputType(const QString& outputSuffix)
{
    const QString type = outputSuffix.toLower();
    if (type == QLatin1String("jpg") || type == QLatin1String("jpeg"))
        return QStringLiteral("jpg");
    if (type == QLatin1String("png"))
        return QStringLiteral("png");
    return QString();
}

QString CloudJobUrls::upscale(const QString& host, const QString& fileKey, const QString& model,
                              AiUpscaleMethod method, int value)
{
    QString url = jobBase(host, fileKey) + QStringLiteral("&resize=") + encoded(model);
    // Stays null for a method outside the cases below, and the value is then left out. Width with
    // 4000 adds "&width=4000".
    const char* key = nullptr;
    switch (method) {
    case AiUpscaleMethod::Scale: key = "&scale="; break;
    case AiUpscaleMethod::Width: key = "&width="; break;
    case AiUpscaleMethod::Height: key = "&height="; break;
    case AiUpscaleMethod::Long: key = "&long="; break;
    case AiUpscaleMethod::Short: key = "&short="; break;
    }
    if (key)
        url += QLatin1String(key) + QString::number(value);
    return url;
}
