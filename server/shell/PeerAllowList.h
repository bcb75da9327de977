#pragma once
// Who may connect to the remote listener, as the setting "RemoteAllowedPeers" lists it: IPv4
// addresses ("192.168.1.20") and CIDR ranges ("192.168.1.0/24"), as a list or as one text with
// commas or blanks between the entries. "*" or "0.0.0.0/0" lets every peer in, and only these two
// do: any other range of prefix 0 ("192.168.1.20/0", a slip for /32 or /24) would open the server
// to everyone while reading like one network, so it is skipped. A range whose host bits are set
// ("10.0.0.1/8") is taken as the network that holds the address (10.0.0.0/8), and the caller is
// told so. The listener serves IPv4 only, so anything else in the list is an entry that cannot be
// used: it is skipped and named to the caller, and the rest is kept. A list with no usable entry (absent, empty, unreadable or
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

    // Why an entry was skipped.
    enum class Skip {
        NotAnAddress,   // no IPv4 address or range
        ZeroPrefix,     // a range of prefix 0 other than "0.0.0.0/0"
    };

    // `ignored` is called once per entry that is skipped, with the entry as written; `takenAs` once
    // per range whose host bits were cleared, with the entry and the range it stands for.
    static PeerAllowList fromSetting(const QVariant& value, const std::function<void(const QString&, Skip)>& ignored,
                                     const std::function<void(const QString&, const QString&)>& takenAs = {});

    bool allows(const QHostAddress& peer) const;
    // Whether every IPv4 peer is let in.
    bool letsEveryoneIn() const;

    // The ranges in force, each as "network/prefix", joined with ",": what a reader of the log or
    // a test compares.
    QString toString() const;

private:
    struct Range {
        quint32 network;   // host bits cleared
        int prefix;        // 0 to 32
    };

    static QString textOf(const Range& range);
    // False with `why` set for an entry that cannot be used.
    static bool parseEntry(const QString& entry, Range* range, Skip* why, bool* hostBitsCleared);

    QVector<Range> m_ranges;
};
