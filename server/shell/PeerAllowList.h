#pragma once
// Who may connect to the remote listener, as the setting "RemoteAllowedPeers" lists it: IPv4
// addresses ("192.168.1.20") and CIDR ranges ("192.168.1.0/24"), as a list or as one text with
// commas or blanks between the entries. "*" or "0.0.0.0/0" lets every peer in. The listener serves
// IPv4 only, so anything else in the list is an entry that cannot be used: it is skipped and named
// to the caller, and the rest is kept. A list with no usable entry (absent, empty, unreadable or
// all garbage) lets this machine in and no other (127.0.0.0/8): a typing error must never open
// the server to everyone.

#include <QHostAddress>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

class PeerAllowList
{
public:
    static constexpr char SettingKey[] = "RemoteAllowedPeers";

    // This machine only.
    PeerAllowList();

    // `ignored` is called once per entry that is skipped, with the entry as written.
    static PeerAllowList fromSetting(const QVariant& value, const std::function<void(const QString&)>& ignored);

    bool allows(const QHostAddress& peer) const;

    // The ranges in force, each as "network/prefix", joined with ",": what a reader of the log or
    // a test compares.
    QString toString() const;

private:
    struct Range {
        quint32 network;   // host bits cleared
        int prefix;        // 0 to 32
    };

    static bool parseEntry(const QString& entry, Range* range);

    QVector<Range> m_ranges;
};
