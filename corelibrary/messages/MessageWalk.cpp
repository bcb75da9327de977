/*
 * Finds the end of a message from its field kinds, asking a Source for just the counts it must
 * see. Each turn of advance() first passes the pending bytes, then the next string of an open
 * list, and only then takes up a new field, which in turn sets what is pending. All progress is
 * kept in members, so after NeedMore the same call can be made again once more bytes are there.
 */
#include "messages/MessageWalk.h"

#include <QtEndian>

namespace {

// The byte count QDataStream writes for a null QString; no text follows it.
constexpr quint32 kNullStringCount = 0xFFFFFFFFu;

// Sizes as QDataStream writes them. The two string kinds have none, and advance() handles them
// before it comes here.
qint64 fixedSize(ZunMessage::WireField field)
{
    switch (field) {
    case ZunMessage::WireField::Int8:
    case ZunMessage::WireField::Bool:
        return 1;
    case ZunMessage::WireField::Int32:
        return 4;
    case ZunMessage::WireField::Uuid:
        return 16;
    case ZunMessage::WireField::String:
    case ZunMessage::WireField::StringList:
        break;
    }
    return 0;
}

} // namespace

MessageWalk::MessageWalk(const std::vector<ZunMessage::WireField>& fields,
                         QDataStream::ByteOrder order)
    : m_fields(&fields)
    , m_order(order)
{
}

quint32 MessageWalk::countAt(Source& source, qint64 offset) const
{
    uchar raw[4];
    source.read4(offset, raw);
    return m_order == QDataStream::BigEndian ? qFromBigEndian<quint32>(raw)
                                             : qFromLittleEndian<quint32>(raw);
}

MessageWalk::Result MessageWalk::passString(Source& source)
{
    // Nothing has changed yet at this point, so after NeedMore the string can be started again.
    if (!source.has(m_offset + 4))
        return Result::NeedMore;
    const quint32 count = countAt(source, m_offset);
    m_offset += 4;
    // Has to come before the parity check, which would refuse this odd number.
    if (count == kNullStringCount)
        return Result::Complete;
    if (count % 2 != 0) {
        m_fault = QStringLiteral("string with an odd byte count %1 (no UTF-16 text)").arg(count);
        return Result::Corrupt;
    }
    // m_budget is what the message's earlier strings have left over. With a limit of 100 bytes, a
    // string of 60 leaves 40, and a following one of 50 is refused. The check also keeps the
    // subtraction below from wrapping.
    if (count > m_budget) {
        m_fault = QStringLiteral("string of %1 bytes exceeds the limit of %2 bytes per message")
                      .arg(count)
                      .arg(ZunMessage::MaxMessageStringBytes);
        return Result::Corrupt;
    }
    m_budget -= count;
    m_pending = count;
    m_pendingIsText = true;
    return Result::Complete;
}

MessageWalk::Result MessageWalk::advance(Source& source)
{
    for (;;) {
        // Comes first because the next count lies behind these bytes. On the first turn they are
        // the 20 bytes of the header.
        if (m_pending > 0) {
            const bool here = m_pendingIsText ? source.hasText(m_offset, m_pending)
                                              : source.has(m_offset + m_pending);
            if (!here)
                return Result::NeedMore;
            m_offset += m_pending;
            m_pending = 0;
            m_pendingIsText = false;
        }
        if (m_listItems > 0) {
            const Result r = passString(source);
            if (r != Result::Complete)
                return r;
            // Counted once the item's length is known; its text is still pending and is passed on
            // the next turn, before the next item.
            --m_listItems;
            continue;
        }
        // Reached only with nothing pending and no list open, so the last field's bytes must have
        // arrived too.
        if (m_next == m_fields->size())
            return Result::Complete;

        const ZunMessage::WireField field = (*m_fields)[m_next];
        if (field == ZunMessage::WireField::String) {
            const Result r = passString(source);
            if (r != Result::Complete)
                return r;
        } else if (field == ZunMessage::WireField::StringList) {
            if (!source.has(m_offset + 4))
                return Result::NeedMore;
            const quint32 items = countAt(source, m_offset);
            if (items > ZunMessage::MaxListItems) {
                m_fault = QStringLiteral("string list of %1 items exceeds the limit of %2 items")
                              .arg(items)
                              .arg(ZunMessage::MaxListItems);
                return Result::Corrupt;
            }
            m_offset += 4;
            m_listItems = items;
        } else {
            m_pending = fixedSize(field);
            m_pendingIsText = false;
        }
        // The early returns above skip this, so a field whose count has not arrived is taken up
        // again.
        ++m_next;
    }
}
