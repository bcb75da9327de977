// The listener's allow-list as the settings file hands it over: single addresses, CIDR ranges,
// everyone on purpose, entries that cannot be used (skipped, named, the rest kept) and lists with
// nothing usable, which mean this machine only.

#include "shell/PeerAllowList.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Each row feeds one setting value to fromSetting and compares the resulting ranges and the
// skipped entries. The rows cover the shapes a value can arrive in: unset, one text split at
// commas and blanks, a string list, and a type that is neither.
TEST(PeerAllowList, SettingValuesGiveTheirRangesAndNameWhatTheySkip)
{
    // Expected wherever no usable entry remains, whether the value was empty or held only garbage,
    // so a broken setting narrows access to this machine instead of opening it.
    const QString loopback = QStringLiteral("127.0.0.0/8");
    const struct {
        const char* name;
        QVariant value;
        // The list's own spelling, not the input's: a single address gains /32, host bits are
        // cleared, and entries are joined by commas without blanks in the order given.
        QString ranges;
        // Skipped entries as they were written, in input order. A value of an unusable type has no
        // entries to quote, so its type name in angle brackets stands in.
        QStringList ignored;
    } cases[] = {
        {"absent", QVariant(), loopback, {}},
        {"empty text", QVariant(QString()), loopback, {}},
        {"blanks and commas only", QVariant(QStringLiteral(" , ,")), loopback, {}},
        {"empty list", QVariant(QStringList()), loopback, {}},
        {"one address", QVariant(QStringLiteral("192.168.1.20")), QStringLiteral("192.168.1.20/32"), {}},
        {"addresses and ranges in one text", QVariant(QStringLiteral("10.0.0.0/8, 192.168.1.20 172.16.0.0/12")),
         QStringLiteral("10.0.0.0/8,192.168.1.20/32,172.16.0.0/12"), {}},
        {"a list as the settings file reads \"a, b\"", QVariant(QStringList{QStringLiteral("127.0.0.1"), QStringLiteral(" 127.0.0.2")}),
         QStringLiteral("127.0.0.1/32,127.0.0.2/32"), {}},
        {"host bits of a range are dropped", QVariant(QStringLiteral("192.168.7.9/16")), QStringLiteral("192.168.0.0/16"), {}},
        {"star", QVariant(QStringLiteral("*")), QStringLiteral("0.0.0.0/0"), {}},
        {"every address", QVariant(QStringLiteral("0.0.0.0/0")), QStringLiteral("0.0.0.0/0"), {}},
        {"garbage among good entries", QVariant(QStringLiteral("10.1.2.3,bogus;x,256.1.1.1,10.0.0.0/33,::1,10.1,fe80::/64,10.9.9.9")),
         QStringLiteral("10.1.2.3/32,10.9.9.9/32"),
         {QStringLiteral("bogus;x"), QStringLiteral("256.1.1.1"), QStringLiteral("10.0.0.0/33"), QStringLiteral("::1"),
          QStringLiteral("10.1"), QStringLiteral("fe80::/64")}},
        {"nothing but garbage", QVariant(QStringLiteral("localhost all")), loopback, {QStringLiteral("localhost"), QStringLiteral("all")}},
        {"a value that is no text", QVariant(QVariantMap{{QStringLiteral("a"), 1}}), loopback, {QStringLiteral("<QVariantMap>")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList ignored;
        // The reason for a skip is dropped here; the last test checks it. Since QStringList
        // compares by position, a changed reporting order fails as well.
        const PeerAllowList list = PeerAllowList::fromSetting(c.value, [&](const QString& entry, PeerAllowList::Skip) { ignored << entry; });
        EXPECT_EQ(list.toString(), c.ranges);
        EXPECT_EQ(ignored, c.ignored);
    }
}

TEST(PeerAllowList, PeersInsideARangeAreAllowedAndTheNextOneOutsideIsNot)
{
    const PeerAllowList list = PeerAllowList::fromSetting(QStringLiteral("192.168.4.0/22 10.0.0.7"), [](const QString&, PeerAllowList::Skip) {});
    const struct {
        const char* peer;
        bool allowed;
    } cases[] = {
        {"192.168.4.0", true},  {"192.168.7.255", true}, {"192.168.3.255", false}, {"192.168.8.0", false},
        {"10.0.0.7", true},     {"10.0.0.8", false},     {"127.0.0.1", false},     {"::ffff:10.0.0.7", true},
        {"::1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list.allows(QHostAddress(QString::fromLatin1(c.peer))), c.allowed) << c.peer;
    // A default-constructed QHostAddress is null and must not pass as some IPv4 address.
    EXPECT_FALSE(list.allows(QHostAddress()));

    const PeerAllowList byDefault;
    EXPECT_TRUE(byDefault.allows(QHostAddress(QStringLiteral("127.0.0.1"))));
    EXPECT_TRUE(byDefault.allows(QHostAddress(QStringLiteral("127.255.0.2"))));
    EXPECT_FALSE(byDefault.allows(QHostAddress(QStringLiteral("128.0.0.1"))));
    EXPECT_FALSE(byDefault.allows(QHostAddress(QStringLiteral("192.168.1.20"))));

    const PeerAllowList everyone = PeerAllowList::fromSetting(QStringLiteral("*"), [](const QString&, PeerAllowList::Skip) {});
    // The lowest and highest IPv4 addresses are included to show that prefix 0 covers the whole
    // space.
    for (const char* peer : {"0.0.0.0", "8.8.4.4", "255.255.255.255"})
        EXPECT_TRUE(everyone.allows(QHostAddress(QString::fromLatin1(peer)))) << peer;
}

// A range of prefix 0 means everyone whatever its address, so only the two spellings that say so
// open the list; host bits are dropped as routers do, and each such entry is named with the range
// it stands for.
TEST(PeerAllowList, OnlyStarAndAllZerosLetEveryoneInAndRangesWithHostBitsAreNamed)
{
    using Skip = PeerAllowList::Skip;
    const struct {
        const char* entry;
        QString ranges;                       // in force
        bool everyone;
        QList<QPair<QString, Skip>> ignored;
        QStringList takenAs;                  // "entry -> range"
    } cases[] = {
        {"192.168.1.20/0", QStringLiteral("127.0.0.0/8"), false, {{QStringLiteral("192.168.1.20/0"), Skip::ZeroPrefix}}, {}},
        {"10.0.0.0/8 255.255.255.255/0", QStringLiteral("10.0.0.0/8"), false, {{QStringLiteral("255.255.255.255/0"), Skip::ZeroPrefix}}, {}},
        {"10.0.0.1/8", QStringLiteral("10.0.0.0/8"), false, {}, {QStringLiteral("10.0.0.1/8 -> 10.0.0.0/8")}},
        {"192.168.7.9/16, 192.168.1.20/32", QStringLiteral("192.168.0.0/16,192.168.1.20/32"), false, {},
         {QStringLiteral("192.168.7.9/16 -> 192.168.0.0/16")}},
        {"10.0.0.0/8", QStringLiteral("10.0.0.0/8"), false, {}, {}},
        {"0.0.0.0/0", QStringLiteral("0.0.0.0/0"), true, {}, {}},
        {"*", QStringLiteral("0.0.0.0/0"), true, {}, {}},
        {"127.0.0.1, *", QStringLiteral("127.0.0.1/32,0.0.0.0/0"), true, {}, {}},
        {"bogus", QStringLiteral("127.0.0.0/8"), false, {{QStringLiteral("bogus"), Skip::NotAnAddress}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        QList<QPair<QString, Skip>> ignored;
        QStringList takenAs;
        const PeerAllowList list = PeerAllowList::fromSetting(
            QString::fromLatin1(c.entry), [&](const QString& entry, Skip why) { ignored.append({entry, why}); },
            [&](const QString& entry, const QString& range) { takenAs << entry + QStringLiteral(" -> ") + range; });
        EXPECT_EQ(list.toString(), c.ranges);
        EXPECT_EQ(list.letsEveryoneIn(), c.everyone);
        EXPECT_EQ(ignored, c.ignored);
        EXPECT_EQ(takenAs, c.takenAs);
        EXPECT_EQ(list.allows(QHostAddress(QStringLiteral("8.8.4.4"))), c.everyone);
    }
}

} // namespace
