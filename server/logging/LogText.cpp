/*
 * Walks the text once, one UTF-16 unit at a time: the switch handles the three short escapes and
 * moves on, and the other characters fall through to the range checks.
 */
#include "logging/LogText.h"

QString logSafe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '\r': out += QLatin1String("\\r"); continue;
        case '\n': out += QLatin1String("\\n"); continue;
        case '\t': out += QLatin1String("\\t"); continue;
        default: break;
        }
        // Padded to two digits: 0x07 gives "\x07", 0x85 gives "\x85".
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u{%1}").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
