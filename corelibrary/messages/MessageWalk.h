#pragma once

#include "messages/ZunMessage.h"

#include <QDataStream>
#include <QString>

#include <vector>

// Finds where a message ends without decoding it: the counts of its strings and lists are read
// and their contents passed over. The walk remembers how far it got, so when more bytes arrive it
// goes on from there instead of starting again at the message's first byte; a peer that trickles
// a large message costs each arrival only its own bytes. The counts are checked as they are met,
// so data that can never become a message is refused before the rest of it arrives.
class MessageWalk
{
public:
    // Where the walk finds the message's bytes, counted from the message's first byte.
    class Source
    {
    public:
        virtual ~Source() = default;
        // Whether the first `bytes` bytes of the message are at hand.
        virtual bool has(qint64 bytes) = 0;
        // The four bytes at `offset`; has(offset + 4) was true.
        virtual void read4(qint64 offset, uchar out[4]) = 0;
        // Whether the text of `bytes` bytes that starts at `offset` has arrived whole. A source
        // may take in what has arrived of it and answer for the rest on the next call.
        virtual bool hasText(qint64 offset, qint64 bytes) = 0;
    };

    enum class Result { Complete, NeedMore, Corrupt };

    MessageWalk(const std::vector<ZunMessage::WireField>& fields, QDataStream::ByteOrder order);

    Result advance(Source& source);

    // Bytes of the message passed so far: the whole message once the walk is complete.
    qint64 walked() const { return m_offset; }
    // Why the walk refused the data.
    const QString& fault() const { return m_fault; }

private:
    Result passString(Source& source);
    quint32 countAt(Source& source, qint64 offset) const;

    const std::vector<ZunMessage::WireField>* m_fields;
    QDataStream::ByteOrder m_order;
    size_t m_next = 0;          // next field of the kind
    qint64 m_offset = 0;        // bytes passed
    qint64 m_pending = 20;      // bytes still to pass before the next count: first the header
    bool m_pendingIsText = false;
    quint32 m_listItems = 0;    // strings of the current list still to pass
    quint32 m_budget = ZunMessage::MaxMessageStringBytes;
    QString m_fault;
};
