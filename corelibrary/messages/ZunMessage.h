#pragma once

#include <QDataStream>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <vector>

class QIODevice;

// Base of every message exchanged between the server, its workers, a second server instance and
// fr-remote. On the wire a message is its type code (qint32), its id (QUuid) and the fields of its
// kind, in Qt's data-stream format (version 19, big-endian). There is no length prefix and no
// checksum, so a message is complete exactly when all of its fields could be read.
//
// Reading first walks the message's counts to find where it ends and decodes it only once all of
// its bytes are there, so a message arriving in pieces costs each arrival its own bytes, not the
// whole message again. On a random-access device (a buffer) an incomplete message consumes
// nothing. On a sequential device (a socket) the reader keeps the bytes of an incomplete message
// itself, with the device, and the next call on that device goes on from there; bytes after the
// message stay in the device.
//
// Reading is bounded: a string may announce at most MaxMessageStringBytes and all strings of one
// message together no more than that, a string list at most MaxListItems items. Storage grows with
// the bytes that actually arrive, never with what a length field announces. Data that can never
// become a valid message (unknown type code, oversized or odd length) ends the stream: a warning is
// logged, the stream's status becomes QDataStream::ReadCorruptData, its device is closed (a socket
// disconnects) and every later fromDataStream on that stream returns null.
class ZunMessage
{
public:
    enum class Type : qint32 {
        ClientRegistration = 0,
        JobAssignment = 1,
        JobStatus = 2,
        WorkerStatus = 3,
        RaiseMainWindow = 4,
        NewCliMarkPath = 5,
        NewManifest = 6,
    };

    // Bytes of UTF-16 text one message may carry in all its strings together. The largest honest
    // message is a manifest text; 32 MiB is far above any manifest a channel can take.
    static constexpr quint32 MaxMessageStringBytes = 32u * 1024u * 1024u;
    // Items of one string list: the images unpacked from or packed into one PDF.
    static constexpr quint32 MaxListItems = 65536u;

    // One field on the wire, as the reader walks it before decoding.
    enum class WireField : quint8 { Int8, Bool, Int32, Uuid, String, StringList };

    virtual ~ZunMessage() = 0;

    // A message of the kind with that type code and the kind's defaults; null for no kind.
    static std::unique_ptr<ZunMessage> ofType(qint32 code);

    virtual Type type() const { return m_type; }
    QUuid messageId() const { return m_messageId; }

    // Serialises the whole message and hands it to the device in one write call. Neither flushes
    // nor waits; a sender that must know the bytes left waits on the device itself.
    void write(QIODevice* device) const;

    // The message as the bytes write() would send.
    QByteArray toByteArray() const;

    // The next complete message of the stream, owned by the caller, or null while none is
    // complete (see above for what an incomplete message leaves in the device).
    static ZunMessage* fromDataStream(QDataStream& stream);

    virtual void read(QDataStream& stream);
    virtual void toDataStream(QDataStream& stream) const;
    // The kind's fields after the header, in wire order: what read() reads and toDataStream()
    // writes. The header alone has none.
    virtual const std::vector<WireField>& wireFields() const;

protected:
    explicit ZunMessage(Type type);

    // Bounded readers for the kinds' fields; on a fault they set the stream's status.
    void readString(QDataStream& stream, QString& value);
    void readStringList(QDataStream& stream, QStringList& value);

private:
    friend class MessageCarry;

    QUuid m_messageId;
    Type m_type;
    quint32 m_stringBudget = MaxMessageStringBytes;
    QString m_readFault;   // why the last read was refused, for the log line that ends the stream
    // Texts that the reader decoded while they arrived, taken by the strings in wire order.
    std::vector<QString>* m_decodedTexts = nullptr;
    size_t m_nextText = 0;
};
