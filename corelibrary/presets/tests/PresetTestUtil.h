/*
 * Lets the preset tests turn XML text into presets, presets into XML text, and files into bytes
 * and back. The two read helpers place a reader on the wanted start tag with seek and then let the
 * preset read from there. MessageCatcher replaces the process-wide Qt message handler for its
 * lifetime, so warnings can be counted.
 */
#pragma once
// Small helpers shared by the preset tests.

#include "presets/Preset.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>

namespace presettest {

// Moves the reader onto the first start tag named `name`.
inline bool seek(QXmlStreamReader& reader, const QString& name)
{
    // On success the reader stays on the start tag, where the preset's read functions take over.
    // Malformed XML also makes atEnd true, so the loop ends with false.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            return true;
    }
    return false;
}

inline QString write(const std::function<void(QXmlStreamWriter&)>& body)
{
    QString out;
    QXmlStreamWriter writer(&out);
    body(writer);
    return out;
}

// Reads `xml` (one "profile" element) into a new preset.
inline QSharedPointer<Preset> readProfile(const QString& xml, bool deferParams = false, QString* error = nullptr)
{
    QXmlStreamReader reader(xml);
    seek(reader, QStringLiteral("profile"));
    QSharedPointer<Preset> p = Preset::fromXml(reader, deferParams, false, 1.0);
    // The error text is emptied on success, so a string left from an earlier call cannot mislead.
    if (error)
        *error = reader.hasError() ? reader.errorString() : QString();
    return p;
}

// A preset holding the default stack, read from a "correction" element body.
inline QSharedPointer<Preset> readCorrection(const QString& inner, QXmlStreamReader::Error* error = nullptr)
{
    // The defaults go in first, so elements missing from the text leave default values to check.
    QSharedPointer<Preset> p = makePreset();
    p->initializeParams();
    QXmlStreamReader reader(QStringLiteral("<correction>") + inner + QStringLiteral("</correction>"));
    seek(reader, QStringLiteral("correction"));
    p->readCorrection(reader);
    if (error)
        *error = reader.error();
    return p;
}

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// Collects warning and debug messages while alive.
class MessageCatcher {
public:
    MessageCatcher()
    {
        s_messages = &messages;
        // Qt takes a plain function pointer, so the lambda can capture nothing and reaches the
        // list through the static pointer. Text is stored behind the type number: a warning "x"
        // becomes "1 x".
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (s_messages)
                s_messages->append(QString::number(int(type)) + QLatin1Char(' ') + text);
        });
    }
    ~MessageCatcher()
    {
        qInstallMessageHandler(m_previous);
        s_messages = nullptr;
    }
    // Counts messages, not occurrences: a message holding the part twice adds one.
    int count(const QString& part) const
    {
        int n = 0;
        for (const QString& m : messages)
            n += m.contains(part) ? 1 : 0;
        return n;
    }
    QStringList messages;

private:
    // One pointer serves the whole process, so catchers must not overlap: the end of one clears it
    // for the other.
    static inline QStringList* s_messages = nullptr;
    QtMessageHandler m_previous;
};

// Deletes presets released through deleteLater.
inline void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

} // namespace presettest
