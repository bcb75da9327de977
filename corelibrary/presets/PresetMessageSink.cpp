#include "presets/PresetMessageSink.h"

#include <QDebug>
#include <QRegularExpression>
#include <QUrl>

PresetMessageSink::~PresetMessageSink() = default;

namespace {

QString unescaped(QString text)
{
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    return text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// Line breaks for <br> and <p>, no other tags, entities resolved.
QString textOf(QString html)
{
    static const QRegularExpression breaks(QStringLiteral("<br\\s*/?>|<p>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    html.replace(breaks, QStringLiteral("\n"));
    html.remove(tags);
    return unescaped(html);
}

} // namespace

QString LoggingPresetMessageSink::plainText(const QString& html)
{
    static const QRegularExpression link(QStringLiteral("<a\\s+href=\"([^\"]*)\"[^>]*>(.*?)</a>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // A link is written as its text followed by its target; a local file as its path, so the log
    // line can be followed.
    QString out;
    int last = 0;
    QRegularExpressionMatchIterator it = link.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += textOf(html.mid(last, m.capturedStart() - last));
        const QUrl url(unescaped(m.captured(1)));
        out += textOf(m.captured(2)) + QStringLiteral(" (") + (url.isLocalFile() ? url.toLocalFile() : url.toString())
            + QLatin1Char(')');
        last = m.capturedEnd();
    }
    out += textOf(html.mid(last));
    return out.trimmed();
}

void LoggingPresetMessageSink::showMessage(const QString& title, const QString& html)
{
    qInfo().noquote() << title + QStringLiteral(": ") + plainText(html);
}
