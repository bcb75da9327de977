#pragma once

// Hand-written encoder of the message wire format, independent of QDataStream, so that the tests
// compare the messages' bytes with the layout itself and not with Qt's own serialisation.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <ostream>

// Readable values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << b.toHex(' ').toStdString(); }

namespace wire {

inline QByteArray be32(quint32 v)
{
    QByteArray b;
    b.append(char((v >> 24) & 0xFF)).append(char((v >> 16) & 0xFF)).append(char((v >> 8) & 0xFF))
        .append(char(v & 0xFF));
    return b;
}

inline QByteArray i8(int v) { return QByteArray(1, char(v & 0xFF)); }
inline QByteArray boolean(bool v) { return QByteArray(1, v ? '\x01' : '\x00'); }

inline QByteArray uuid(const QUuid& id) { return id.toRfc4122(); }

inline QByteArray str(const QString& s)
{
    if (s.isNull())
        return be32(0xFFFFFFFFu);
    QByteArray b = be32(quint32(s.size()) * 2);
    for (QChar c : s)
        b.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return b;
}

inline QByteArray list(const QStringList& items)
{
    QByteArray b = be32(quint32(items.size()));
    for (const QString& s : items)
        b += str(s);
    return b;
}

inline QByteArray header(quint32 type, const QUuid& id) { return be32(type) + uuid(id); }

inline QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

} // namespace wire
