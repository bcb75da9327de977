#include "shell/PeerAllowList.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

quint32 maskOf(int prefix) { return prefix == 0 ? 0u : ~quint32(0) << (32 - prefix); }

// Four decimal parts and an optional prefix length, nothing else: the host-address parser of the
// platform also takes "10.1" or "0x7f.1", which a reader of the settings file would not expect
// to mean what it does.
const QRegularExpression& entryPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})(?:/(\\d{1,2}))?$"));
    return pattern;
}

QStringList entriesOf(const QVariant& value, bool* readable)
{
    *readable = true;
    QStringList texts;
    // The settings file turns "a, b" into a list of two; a list set in code arrives as such.
    if (value.userType() == QMetaType::QStringList || value.userType() == QMetaType::QVariantList) {
        for (const QVariant& item : value.toList())
            texts << item.toString();
    } else if (value.isValid()) {
        if (!value.canConvert<QString>()) {
            *readable = false;
            return {};
        }
        texts << value.toString();
    }
    QStringList entries;
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString& text : texts)
        entries << text.split(separators, Qt::SkipEmptyParts);
    return entries;
}

} // namespace

PeerAllowList::PeerAllowList() : m_ranges{{0x7f000000u, 8}} {}

PeerAllowList PeerAllowList::fromSetting(const QVariant& value, const std::function<void(const QString&, Skip)>& ignored,
                                         const std::function<void(const QString&, const QString&)>& takenAs)
{
    bool readable = true;
    const QStringList entries = entriesOf(value, &readable);
    if (!readable)
        ignored(QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName())), Skip::NotAnAddress);
    PeerAllowList list;
    list.m_ranges.clear();
    for (const QString& entry : entries) {
        Range range{};
        Skip why = Skip::NotAnAddress;
        bool cleared = false;
        if (!parseEntry(entry, &range, &why, &cleared)) {
            ignored(entry, why);
            continue;
        }
        list.m_ranges << range;
        if (cleared && takenAs)
            takenAs(entry, textOf(range));
    }
    if (list.m_ranges.isEmpty())
        return PeerAllowList();
    return list;
}

bool PeerAllowList::parseEntry(const QString& entry, Range* range, Skip* why, bool* hostBitsCleared)
{
    *why = Skip::NotAnAddress;
    *hostBitsCleared = false;
    if (entry == QLatin1String("*")) {
        *range = {0, 0};
        return true;
    }
    const QRegularExpressionMatch match = entryPattern().match(entry);
    if (!match.hasMatch())
        return false;
    quint32 address = 0;
    for (int part = 1; part <= 4; ++part) {
        const int value = match.captured(part).toInt();
        if (value > 255)
            return false;
        address = (address << 8) | quint32(value);
    }
    int prefix = 32;
    if (!match.captured(5).isEmpty()) {
        prefix = match.captured(5).toInt();
        if (prefix > 32)
            return false;
    }
    // Everyone, written as such, or a slip that would mean everyone.
    if (prefix == 0 && address != 0) {
        *why = Skip::ZeroPrefix;
        return false;
    }
    // "10.1.2.3/8" means the range that holds that address, as routers read it.
    *range = {address & maskOf(prefix), prefix};
    *hostBitsCleared = range->network != address;
    return true;
}

bool PeerAllowList::allows(const QHostAddress& peer) const
{
    bool ipv4 = false;
    // An IPv4 peer may also be reported in its IPv6-mapped form.
    const quint32 address = peer.toIPv4Address(&ipv4);
    if (!ipv4)
        return false;
    for (const Range& range : m_ranges) {
        if ((address & maskOf(range.prefix)) == range.network)
            return true;
    }
    return false;
}

bool PeerAllowList::letsEveryoneIn() const
{
    return std::any_of(m_ranges.cbegin(), m_ranges.cend(), [](const Range& range) { return range.prefix == 0; });
}

QString PeerAllowList::textOf(const Range& range)
{
    return QStringLiteral("%1/%2").arg(QHostAddress(range.network).toString()).arg(range.prefix);
}

QString PeerAllowList::toString() const
{
    QStringList texts;
    for (const Range& range : m_ranges)
        texts << textOf(range);
    return texts.join(QLatin1Char(','));
}
