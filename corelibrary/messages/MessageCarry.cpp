/*
 * Puts messages together from a device whose bytes arrive in pieces. next() collects the type
 * code, creates the message of that kind and starts a MessageWalk over its field kinds; the walk
 * asks DeviceSource for bytes, which moves them from the device into the carry's buffers. Once the
 * walk is complete, the message reads its numbers from the kept bytes and gets its strings already
 * decoded. If bytes run out, the state stays for the next call; a finished or refused message
 * clears it.
 */
#include "messages/MessageCarry.h"

#include <QIODevice>
#include <QThread>
#include <QtEndian>

namespace {

// Texts are taken off the device in pieces of at most this size.
constexpr qint64 kTextPiece = 64 * 1024;

} // namespace

// Takes bytes off the device as far as the walk needs them and as far as they have arrived.
class MessageCarry::DeviceSource : public MessageWalk::Source
{
public:
    DeviceSource(MessageCarry& carry, QDataStream::ByteOrder order)
        : m_carry(carry)
        , m_bigEndian(order == QDataStream::BigEndian)
    {
    }

    bool has(qint64 bytes) override
    {
        QByteArray& fields = m_carry.m_fields;
        // The walk counts from the message's first byte, but m_fields lacks the texts, so those
        // passed are added. With 100 text bytes passed and 40 bytes kept, a request for 144 takes
        // 4 more.
        while (m_carry.m_textBytes + fields.size() < bytes) {
            const qint64 arrived = m_carry.m_device->bytesAvailable();
            if (arrived <= 0)
                return false;
            const int at = fields.size();
            // Takes no more than was asked for: the bytes after that may be text, which must not
            // land in m_fields, or the next message.
            const int want = int(qMin<qint64>(arrived, bytes - m_carry.m_textBytes - at));
            fields.resize(at + want);
            const qint64 got = m_carry.m_device->read(fields.data() + at, want);
            // Cut back to what was really read, or the unfilled tail would count as arrived.
            fields.resize(at + int(qMax<qint64>(got, 0)));
            if (got <= 0)
                return false;
        }
        return true;
    }

    void read4(qint64 offset, uchar out[4]) override
    {
        // Texts passed so far all lie before the offset, so subtracting them gives the place in
        // m_fields: offset 140 after 100 text bytes is index 40.
        memcpy(out, m_carry.m_fields.constData() + (offset - m_carry.m_textBytes), 4);
    }

    // Decodes what has arrived and returns false until the text is whole; m_textArrived tells the
    // next call how much is left. The offset is not needed, as the walk passes everything in order
    // and the device already stands at the text's next byte.
    bool hasText(qint64, qint64 bytes) override
    {
        MessageCarry& c = m_carry;
        uchar piece[kTextPiece];
        while (c.m_textArrived < bytes) {
            const qint64 arrived = c.m_device->bytesAvailable();
            if (arrived <= 0)
                return false;
            const qint64 want = qMin(qMin(arrived, bytes - c.m_textArrived), kTextPiece);
            const qint64 got = c.m_device->read(reinterpret_cast<char*>(piece), want);
            if (got <= 0)
                return false;
            append(piece, int(got));
            c.m_textArrived += got;
        }
        // The text counts in m_textBytes only now that it is whole. The walk refuses odd byte
        // counts, so no half unit is left over for the next text.
        c.m_texts.push_back(std::move(c.m_text));
        c.m_text = QString();
        c.m_textBytes += bytes;
        c.m_textArrived = 0;
        return true;
    }

private:
    ushort unit(uchar first, uchar second) const
    {
        return m_bigEndian ? ushort(first << 8 | second) : ushort(second << 8 | first);
    }

    void append(const uchar* bytes, int size)
    {
        MessageCarry& c = m_carry;
        int at = 0;
        // An arrival can split a UTF-16 unit. Pieces of 3 and 5 bytes give one unit and a kept
        // byte, then that byte joined with the first new one, then two more units.
        if (c.m_halfUnit >= 0 && size > 0) {
            c.m_text.append(QChar(unit(uchar(c.m_halfUnit), bytes[0])));
            c.m_halfUnit = -1;
            at = 1;
        }
        const int units = (size - at) / 2;
        const int start = c.m_text.size();
        c.m_text.resize(start + units);
        QChar* out = c.m_text.data() + start;
        for (int i = 0; i < units; ++i, at += 2)
            out[i] = QChar(unit(bytes[at], bytes[at + 1]));
        if (at < size)
            c.m_halfUnit = bytes[at];
    }

    MessageCarry& m_carry;
    bool m_bigEndian;
};

MessageCarry::MessageCarry(QIODevice* device)
    : m_device(device)
{
}

MessageCarry* MessageCarry::of(QIODevice* device)
{
    if (auto* carry = device->findChild<MessageCarry*>(QString(), Qt::FindDirectChildrenOnly))
        return carry;
    // The reader may run on another thread than the one that made the device; the carry lives
    // where its device lives so that it can be its child.
    auto* carry = new MessageCarry(device);
    // The move has to come before setParent(): Qt does not move an object that has a parent, nor
    // accept a parent living in another thread.
    carry->moveToThread(device->thread());
    carry->setParent(device);
    // Direct, so the partial message is gone before close() goes on; a queued reset could run
    // later and drop bytes taken after a reopening.
    connect(device, &QIODevice::aboutToClose, carry, &MessageCarry::reset, Qt::DirectConnection);
    return carry;
}

void MessageCarry::reset()
{
    m_message.reset();
    m_walk.reset();
    m_fields = QByteArray();
    m_textBytes = 0;
    m_texts = std::vector<QString>();
    m_text = QString();
    m_textArrived = 0;
    m_halfUnit = -1;
}

MessageCarry::Outcome MessageCarry::next(QDataStream& stream, std::unique_ptr<ZunMessage>* message,
                                         QString* fault)
{
    DeviceSource source(*this, stream.byteOrder());
    // No walk means that a new message begins. The four bytes of its type code stay in m_fields,
    // because the walk counts them as part of the header and read() starts from the first byte.
    if (!m_walk) {
        if (!source.has(4))
            return Outcome::NeedMore;
        const auto* raw = reinterpret_cast<const uchar*>(m_fields.constData());
        const qint32 code = stream.byteOrder() == QDataStream::BigEndian
                                ? qFromBigEndian<qint32>(raw)
                                : qFromLittleEndian<qint32>(raw);
        m_message = ZunMessage::ofType(code);
        if (!m_message) {
            *fault = QStringLiteral("unknown message type %1").arg(code);
            reset();
            return Outcome::Corrupt;
        }
        m_walk.emplace(m_message->wireFields(), stream.byteOrder());
    }

    switch (m_walk->advance(source)) {
    case MessageWalk::Result::NeedMore:
        return Outcome::NeedMore;
    case MessageWalk::Result::Corrupt:
        *fault = QStringLiteral("message type %1: %2")
                     .arg(qint32(m_message->type()))
                     .arg(m_walk->fault());
        reset();
        return Outcome::Corrupt;
    case MessageWalk::Result::Complete:
        break;
    }

    // The fields are read from the kept bytes; each string takes its text, decoded already.
    QDataStream fields(m_fields);
    // The kept bytes are still in the sender's form, so they need the byte order and version of
    // the original stream.
    fields.setByteOrder(stream.byteOrder());
    fields.setVersion(stream.version());
    m_message->m_decodedTexts = &m_texts;
    m_message->read(fields);
    // The texts were only lent for read(); the message outlives them, as reset() empties m_texts.
    m_message->m_decodedTexts = nullptr;
    // Besides a clean stream status, no kept byte and no decoded text may be left over. This also
    // catches a read() that does not match its wireFields().
    const bool ok = fields.status() == QDataStream::Ok && fields.atEnd()
                    && m_message->m_nextText == m_texts.size();
    if (!ok) {
        const QString why = m_message->m_readFault.isEmpty() ? QStringLiteral("malformed data")
                                                             : m_message->m_readFault;
        *fault = QStringLiteral("message type %1: %2").arg(qint32(m_message->type())).arg(why);
        reset();
        return Outcome::Corrupt;
    }
    *message = std::move(m_message);
    reset();
    return Outcome::Message;
}
