#include "messages/ZunMessage.h"

#include "messages/ClientRegistrationMessage.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"
#include "messages/NewCliMarkPathMessage.h"
#include "messages/NewManifestMessage.h"
#include "messages/RaiseMainWindowMessage.h"
#include "messages/WorkerStatusMessage.h"

#include <QBuffer>
#include <QIODevice>
#include <QtDebug>
#include <QtEndian>

#include <memory>

namespace {

// A string is read in pieces of this size so that what is stored follows what arrived, whatever
// count the sender announced.
constexpr quint32 kReadChunkBytes = 64u * 1024u;

constexpr quint32 kNullStringCount = 0xFFFFFFFFu;

std::unique_ptr<ZunMessage> createMessage(qint32 code)
{
    switch (code) {
    case 0: return std::make_unique<ClientRegistrationMessage>();
    case 1: return std::make_unique<JobAssignmentMessage>();
    case 2: return std::make_unique<JobStatusMessage>(QUuid(), JobStatusMessage::Status::Waiting);
    case 3: return std::make_unique<WorkerStatusMessage>(WorkerStatusMessage::Status::Idle);
    case 4: return std::make_unique<RaiseMainWindowMessage>();
    case 5: return std::make_unique<NewCliMarkPathMessage>();
    case 6: return std::make_unique<NewManifestMessage>();
    default: return nullptr;
    }
}

// Ends a stream that can never yield another message: without this a reader would wait forever
// on bytes that will never make sense.
void endStream(QDataStream& stream, const QString& reason)
{
    qWarning("ZunMessage::fromDataStream: %s - ending the message stream", qPrintable(reason));
    stream.setStatus(QDataStream::ReadCorruptData);
    if (QIODevice* device = stream.device()) {
        if (device->isOpen())
            device->close();
    }
}

} // namespace

ZunMessage::ZunMessage(Type type)
    : m_messageId(QUuid::createUuid())
    , m_type(type)
{
}

ZunMessage::~ZunMessage() = default;

QByteArray ZunMessage::toByteArray() const
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    toDataStream(stream);
    return bytes;
}

void ZunMessage::write(QIODevice* device) const
{
    if (!device)
        return;
    device->write(toByteArray());
}

void ZunMessage::read(QDataStream& stream)
{
    qint32 code = 0;
    stream >> code;   // the kind was chosen by it already
    stream >> m_messageId;
}

void ZunMessage::toDataStream(QDataStream& stream) const
{
    stream << static_cast<qint32>(m_type);
    stream << m_messageId;
}

void ZunMessage::readString(QDataStream& stream, QString& value)
{
    value = QString();
    if (stream.status() != QDataStream::Ok)
        return;
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return;
    if (count == kNullStringCount)
        return;
    if (count % 2 != 0) {
        m_readFault = QStringLiteral("string with an odd byte count %1 (no UTF-16 text)").arg(count);
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    if (count > m_stringBudget) {
        m_readFault = QStringLiteral("string of %1 bytes exceeds the limit of %2 bytes per message")
                          .arg(count)
                          .arg(MaxMessageStringBytes);
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    m_stringBudget -= count;

    // A text that has not fully arrived is not copied at all: each call after more data arrives
    // reads the message again from its first byte, and copying the partial text every time would
    // cost time quadratic in its size (seconds for a manifest near the limit).
    if (QIODevice* device = stream.device()) {
        if (device->bytesAvailable() < qint64(count)) {
            stream.setStatus(QDataStream::ReadPastEnd);
            return;
        }
    }

    QByteArray raw;
    quint32 done = 0;
    while (done < count) {
        const quint32 piece = qMin(kReadChunkBytes, count - done);
        raw.resize(static_cast<int>(done + piece));
        const int got = stream.readRawData(raw.data() + done, static_cast<int>(piece));
        if (got != static_cast<int>(piece)) {
            stream.setStatus(QDataStream::ReadPastEnd);
            return;
        }
        done += piece;
    }

    const int units = static_cast<int>(count / 2);
    value.resize(units);
    const uchar* src = reinterpret_cast<const uchar*>(raw.constData());
    QChar* dst = value.data();
    const bool bigEndian = stream.byteOrder() == QDataStream::BigEndian;
    for (int i = 0; i < units; ++i) {
        const ushort unit = bigEndian ? qFromBigEndian<quint16>(src + 2 * i)
                                      : qFromLittleEndian<quint16>(src + 2 * i);
        dst[i] = QChar(unit);
    }
}

void ZunMessage::readStringList(QDataStream& stream, QStringList& value)
{
    value.clear();
    if (stream.status() != QDataStream::Ok)
        return;
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return;
    if (count > MaxListItems) {
        m_readFault = QStringLiteral("string list of %1 items exceeds the limit of %2 items")
                          .arg(count)
                          .arg(MaxListItems);
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    // No reserve(count): the list grows only with items that really arrived.
    for (quint32 i = 0; i < count; ++i) {
        QString item;
        readString(stream, item);
        if (stream.status() != QDataStream::Ok) {
            value.clear();
            return;
        }
        value.append(item);
    }
}

ZunMessage* ZunMessage::fromDataStream(QDataStream& stream)
{
    // A stream ended earlier stays ended; starting a transaction would reset its status.
    if (stream.status() == QDataStream::ReadCorruptData)
        return nullptr;
    if (!stream.device() || !stream.device()->isOpen())
        return nullptr;

    stream.startTransaction();
    qint32 code = -1;
    stream >> code;
    const bool haveCode = stream.status() == QDataStream::Ok;
    stream.rollbackTransaction();
    stream.resetStatus();
    if (!haveCode)
        return nullptr;

    std::unique_ptr<ZunMessage> message = createMessage(code);
    if (!message) {
        endStream(stream, QStringLiteral("unknown message type %1").arg(code));
        return nullptr;
    }

    stream.startTransaction();
    message->read(stream);
    if (stream.commitTransaction())
        return message.release();

    if (stream.status() == QDataStream::ReadCorruptData) {
        const QString fault = message->m_readFault.isEmpty() ? QStringLiteral("malformed data")
                                                             : message->m_readFault;
        endStream(stream, QStringLiteral("message type %1: %2").arg(code).arg(fault));
        return nullptr;
    }
    // Incomplete: the transaction put every byte back for the next call.
    stream.resetStatus();
    return nullptr;
}
