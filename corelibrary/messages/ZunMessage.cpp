/*
 * Turns messages into bytes and finds the next message in a stream. fromDataStream() picks a route
 * by device: on a random-access one MessageWalk measures the message in place against the kind's
 * wireFields() and read() then decodes it, while a sequential one goes through MessageCarry. Both
 * routes return null for an unfinished message and end the stream on corrupt data. A new kind
 * needs a case in ofType() whose code matches Type, and its wireFields(), read() and
 * toDataStream() must agree on the order of fields.
 */
#include "messages/ZunMessage.h"

#include "messages/ClientRegistrationMessage.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"
#include "messages/MessageCarry.h"
#include "messages/MessageWalk.h"
#include "messages/NewCliMarkPathMessage.h"
#include "messages/NewManifestMessage.h"
#include "messages/RaiseMainWindowMessage.h"
#include "messages/WorkerStatusMessage.h"

#include <QBuffer>
#include <QIODevice>
#include <QtDebug>
#include <QtEndian>

#include <cstring>
#include <memory>

namespace {

// A string is read in pieces of this size so that what is stored follows what arrived, whatever
// count the sender announced.
constexpr quint32 kReadChunkBytes = 64u * 1024u;

// Marks a null string. The number is odd and above the byte limit, so readString() has to test for
// it before both of those checks, or null strings would be refused.
constexpr quint32 kNullStringCount = 0xFFFFFFFFu;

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

// A new message gets a fresh id; for a received one read() replaces it with the sender's.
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
    // Set first, so that every early return below leaves a null string and not the caller's old
    // text.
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
    // The budget is what earlier strings of this message left over: after one of 20 MiB, a string
    // of 13 MiB is refused because 12 MiB remain. Checking before the subtraction keeps the
    // unsigned budget from wrapping.
    if (count > m_stringBudget) {
        m_readFault = QStringLiteral("string of %1 bytes exceeds the limit of %2 bytes per message")
                          .arg(count)
                          .arg(MaxMessageStringBytes);
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    m_stringBudget -= count;
    if (count == 0) {
        // Count 0 is an empty string that is not null, so both forms survive a round trip.
        value = QLatin1String("");
        return;
    }

    // Here the text was decoded beforehand, and the stream supplies just its count. The next text
    // must match that count, so a count of 10 needs a text of 5 characters; it is then moved out
    // and the index steps on.
    if (m_decodedTexts) {
        if (m_nextText >= m_decodedTexts->size()
            || quint32((*m_decodedTexts)[m_nextText].size()) * 2 != count) {
            m_readFault = QStringLiteral("text of %1 bytes missing").arg(count);
            stream.setStatus(QDataStream::ReadCorruptData);
            return;
        }
        value = std::move((*m_decodedTexts)[m_nextText++]);
        return;
    }

    // The reader decodes only messages whose bytes have all arrived; a read on any other stream
    // stops at a text that is not all there instead of copying part of it.
    if (QIODevice* device = stream.device()) {
        if (device->bytesAvailable() < qint64(count)) {
            stream.setStatus(QDataStream::ReadPastEnd);
            return;
        }
    }

    QByteArray raw;
    quint32 done = 0;
    while (done < count) {
        // A count of 150,000 is read as 65,536, 65,536 and 18,928 bytes, and the buffer grows by
        // one piece at a time.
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
    // readRawData() does no byte swapping, so the stream's byte order is applied to each 16-bit
    // unit here.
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
        // One bad item discards the whole list, so the caller never sees part of it.
        if (stream.status() != QDataStream::Ok) {
            value.clear();
            return;
        }
        value.append(item);
    }
}

namespace {

// A random-access device is walked where it stands: counts are read by seeking, nothing moves
// until the whole message is there.
class InPlaceSource : public MessageWalk::Source
{
public:
    explicit InPlaceSource(QIODevice* device)
        : m_device(device)
        , m_start(device->pos())
        , m_arrived(device->bytesAvailable())
    {
    }
    // Runs on every way out of the scope, so an unfinished message is found again at its first
    // byte by the next call.
    ~InPlaceSource() override { m_device->seek(m_start); }

    bool has(qint64 bytes) override { return bytes <= m_arrived; }
    // Offsets count from the start of the message, as m_arrived does, so the end of the text can
    // be compared with it directly.
    bool hasText(qint64 offset, qint64 bytes) override { return has(offset + bytes); }
    void read4(qint64 offset, uchar out[4]) override
    {
        m_device->seek(m_start + offset);
        // A short read yields zeros, so the caller never works on uninitialised bytes.
        if (m_device->read(reinterpret_cast<char*>(out), 4) != 4)
            memset(out, 0, 4);
    }

private:
    QIODevice* m_device;
    qint64 m_start;
    qint64 m_arrived;
};

ZunMessage* readInPlace(QDataStream& stream)
{
    QIODevice* device = stream.device();
    qint32 code = 0;
    std::unique_ptr<ZunMessage> message;
    MessageWalk::Result walked = MessageWalk::Result::NeedMore;
    QString fault;
    {
        // The block around this object matters: its destructor must seek back before
        // message->read() below, which has to start at the type code.
        InPlaceSource source(device);   // puts the device back where the message starts
        if (!source.has(4))
            return nullptr;
        uchar raw[4];
        source.read4(0, raw);
        code = stream.byteOrder() == QDataStream::BigEndian ? qFromBigEndian<qint32>(raw)
                                                            : qFromLittleEndian<qint32>(raw);
        // The kind is created before the walk because the walk needs its wireFields().
        message = ZunMessage::ofType(code);
        if (message) {
            MessageWalk walk(message->wireFields(), stream.byteOrder());
            walked = walk.advance(source);
            fault = walk.fault();
        }
    }
    if (!message) {
        endStream(stream, QStringLiteral("unknown message type %1").arg(code));
        return nullptr;
    }
    if (walked == MessageWalk::Result::NeedMore)
        return nullptr;
    if (walked == MessageWalk::Result::Corrupt) {
        endStream(stream, QStringLiteral("message type %1: %2").arg(code).arg(fault));
        return nullptr;
    }
    // Decoding moves the device past this message, so the next call starts at the following one.
    message->read(stream);
    if (stream.status() != QDataStream::Ok) {
        endStream(stream, QStringLiteral("message type %1: malformed data").arg(code));
        return nullptr;
    }
    return message.release();
}

ZunMessage* readArriving(QDataStream& stream)
{
    std::unique_ptr<ZunMessage> message;
    QString fault;
    switch (MessageCarry::of(stream.device())->next(stream, &message, &fault)) {
    case MessageCarry::Outcome::Message:
        return message.release();
    case MessageCarry::Outcome::NeedMore:
        return nullptr;
    case MessageCarry::Outcome::Corrupt:
        endStream(stream, fault);
        return nullptr;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<ZunMessage> ZunMessage::ofType(qint32 code)
{
    // The constructor arguments are placeholders that read() overwrites. The numbers are those of
    // ZunMessage::Type.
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

const std::vector<ZunMessage::WireField>& ZunMessage::wireFields() const
{
    static const std::vector<WireField> none;
    return none;
}

ZunMessage* ZunMessage::fromDataStream(QDataStream& stream)
{
    // A stream ended earlier stays ended.
    if (stream.status() == QDataStream::ReadCorruptData)
        return nullptr;
    QIODevice* device = stream.device();
    if (!device || !device->isOpen())
        return nullptr;
    // Clears a ReadPastEnd left by an earlier attempt, which would make the string readers return
    // at once. ReadCorruptData was ruled out above, so an ended stream is not revived.
    stream.resetStatus();
    return device->isSequential() ? readArriving(stream) : readInPlace(stream);
}
