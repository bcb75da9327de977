// Seeded fuzz round of the message reader. Each case is a stream of one to five messages of random
// kinds and contents, often damaged (flipped bytes, counts that are odd, huge or past the end,
// unknown type codes, cuts, repeats), fed to the reader three ways: whole through a real local
// socket, in random pieces through one, and in the same pieces into a growing buffer (the reader's
// random-access road). All three must yield the same messages and end the stream alike; an
// undamaged stream must come back message for message. Each case runs in its own process with a
// time and a memory limit (testsupport/CaseRunner).

#include "messages/ZunMessage.h"
#include "testsupport/CaseRunner.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using lumivo::testsupport::FuzzRound;

namespace {

struct Case {
    QByteArray bytes;
    std::vector<int> pieces;   // sizes in which the bytes arrive
    bool damaged = false;
    std::vector<QByteArray> messages;   // what an undamaged stream holds
};

Case g_case;
FuzzRound g_round;

using Random = std::mt19937_64;

uint32_t below(Random& r, uint32_t n) { return n ? uint32_t(r() % n) : 0; }

void putBe32(QByteArray& b, quint32 v)
{
    char raw[4];
    qToBigEndian(v, raw);
    b.append(raw, 4);
}

void putString(QByteArray& b, Random& r)
{
    const uint32_t pick = below(r, 10);
    if (pick == 0) {
        putBe32(b, 0xFFFFFFFFu);   // null
        return;
    }
    const uint32_t units = pick < 7 ? below(r, 40) : pick < 9 ? below(r, 3000) : below(r, 40000);
    putBe32(b, units * 2);
    for (uint32_t i = 0; i < units; ++i) {
        const quint16 unit = below(r, 4) == 0 ? quint16(r()) : quint16('a' + below(r, 26));
        char raw[2];
        qToBigEndian(unit, raw);
        b.append(raw, 2);
    }
}

// One message of a random kind, written field by field from the kind's wire layout.
QByteArray randomMessage(Random& r)
{
    const qint32 code = qint32(below(r, 7));
    const std::unique_ptr<ZunMessage> kind = ZunMessage::ofType(code);
    QByteArray b;
    putBe32(b, quint32(code));
    for (int i = 0; i < 16; ++i)
        b.append(char(r()));
    for (ZunMessage::WireField field : kind->wireFields()) {
        switch (field) {
        case ZunMessage::WireField::Int8:
            b.append(char(r()));
            break;
        case ZunMessage::WireField::Bool:
            b.append(char(below(r, 2)));
            break;
        case ZunMessage::WireField::Int32:
            putBe32(b, quint32(r()));
            break;
        case ZunMessage::WireField::Uuid:
            for (int i = 0; i < 16; ++i)
                b.append(char(r()));
            break;
        case ZunMessage::WireField::String:
            putString(b, r);
            break;
        case ZunMessage::WireField::StringList: {
            const uint32_t items = below(r, 4) == 0 ? below(r, 60) : below(r, 4);
            putBe32(b, items);
            for (uint32_t i = 0; i < items; ++i)
                putString(b, r);
            break;
        }
        }
    }
    return b;
}

quint32 interestingCount(Random& r, int remaining)
{
    const quint32 values[] = {0u, 1u, 2u, 3u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u,
                              ZunMessage::MaxMessageStringBytes, ZunMessage::MaxMessageStringBytes + 2,
                              ZunMessage::MaxListItems, ZunMessage::MaxListItems + 1,
                              quint32(remaining), quint32(remaining + 2), quint32(remaining - 2)};
    return values[below(r, sizeof values / sizeof values[0])];
}

void damage(QByteArray& b, Random& r)
{
    if (b.isEmpty())
        return;
    switch (below(r, 7)) {
    case 0:
        for (uint32_t n = 1 + below(r, 8); n > 0; --n)
            b[int(below(r, b.size()))] = char(r());
        break;
    case 1: {
        const int at = int(below(r, b.size()));
        QByteArray v;
        putBe32(v, interestingCount(r, b.size() - at));
        b.replace(at, qMin(4, b.size() - at), v);
        break;
    }
    case 2:
        b.truncate(int(below(r, b.size())));
        break;
    case 3: {
        QByteArray junk;
        for (uint32_t n = below(r, 64); n > 0; --n)
            junk.append(char(r()));
        b.insert(int(below(r, b.size())), junk);
        break;
    }
    case 4: {
        const int from = int(below(r, b.size()));
        const int length = int(below(r, b.size() - from));
        b.insert(int(below(r, b.size())), b.mid(from, length));
        break;
    }
    case 5: {
        QByteArray code;
        const quint32 codes[] = {7u, 0xFFFFFFFFu, 100u, 0x80000000u};
        putBe32(code, codes[below(r, 4)]);
        b.replace(0, 4, code);
        break;
    }
    default: {
        // An announced string or list count deep inside: the reader must wait or refuse.
        const int at = int(below(r, b.size()) & ~3u);
        QByteArray v;
        putBe32(v, interestingCount(r, b.size() - at));
        b.replace(at, qMin(4, b.size() - at), v);
        break;
    }
    }
}

void makeCase(uint64_t index)
{
    Random r(g_round.seed * 0x9E3779B97F4A7C15ull + index);
    g_case = Case();
    for (uint32_t n = 1 + below(r, 5); n > 0; --n) {
        g_case.messages.push_back(randomMessage(r));
        g_case.bytes += g_case.messages.back();
    }
    g_case.damaged = below(r, 10) < 6;
    if (g_case.damaged) {
        for (uint32_t n = 1 + below(r, 3); n > 0; --n)
            damage(g_case.bytes, r);
    }
    // Pieces of one byte, up to 64 or up to 4096 bytes; never more than about 1,200 pieces, so a
    // case stays well inside its time.
    uint32_t largest = below(r, 3) == 0 ? 1 : below(r, 2) == 0 ? 64 : 4096;
    largest = std::max<uint32_t>(largest, uint32_t(g_case.bytes.size()) / 600 + 1);
    for (int left = g_case.bytes.size(); left > 0;) {
        const int piece = int(qMin<uint32_t>(uint32_t(left), 1 + below(r, largest)));
        g_case.pieces.push_back(piece);
        left -= piece;
    }
}

struct Reading {
    std::vector<QByteArray> messages;
    bool ended = false;
};

void drain(QDataStream& in, Reading* reading)
{
    while (ZunMessage* m = ZunMessage::fromDataStream(in)) {
        reading->messages.push_back(m->toByteArray());
        delete m;
    }
    reading->ended = in.status() == QDataStream::ReadCorruptData;
}

int pendingIn(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// The bytes written piece by piece to a real local socket; each piece is read off before the
// next is written, so the reader sees exactly these arrivals.
Reading throughSocket(const QByteArray& bytes, const std::vector<int>& pieces)
{
    Reading reading;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return reading;
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    QLocalSocket reader;
    reader.setSocketDescriptor(fds[0]);
    QDataStream in(&reader);
    int at = 0;
    for (int piece : pieces) {
        int written = 0;
        while (written < piece && reader.isOpen()) {
            const ssize_t n = send(fds[1], bytes.constData() + at + written, size_t(piece - written),
                                   MSG_NOSIGNAL);
            if (n > 0)
                written += int(n);
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
            while (reader.isOpen() && pendingIn(fds[0]) > 0) {
                reader.waitForReadyRead(1000);
                drain(in, &reading);
            }
        }
        at += piece;
        drain(in, &reading);
        if (!reader.isOpen())
            break;
    }
    drain(in, &reading);
    close(fds[1]);
    return reading;
}

Reading throughBuffer(const QByteArray& bytes, const std::vector<int>& pieces)
{
    Reading reading;
    QByteArray arrived;
    QBuffer buffer(&arrived);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    int at = 0;
    for (int piece : pieces) {
        arrived.append(bytes.constData() + at, piece);
        at += piece;
        drain(in, &reading);
    }
    return reading;
}

bool same(const Reading& a, const Reading& b) { return a.messages == b.messages && a.ended == b.ended; }

int runCase(uint64_t index)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    signal(SIGPIPE, SIG_IGN);

    const Reading whole = throughSocket(g_case.bytes, {g_case.bytes.size()});
    const Reading pieces = throughSocket(g_case.bytes, g_case.pieces);
    const Reading buffer = throughBuffer(g_case.bytes, g_case.pieces);
    bool ok = same(whole, pieces) && same(whole, buffer);
    if (!g_case.damaged)
        ok = ok && whole.messages == g_case.messages && !whole.ended;
    if (!ok) {
        std::fprintf(stderr,
                     "case %llu: whole %zu messages%s, pieces %zu%s, buffer %zu%s, sent %zu%s\n",
                     (unsigned long long)index, whole.messages.size(), whole.ended ? " ended" : "",
                     pieces.messages.size(), pieces.ended ? " ended" : "", buffer.messages.size(),
                     buffer.ended ? " ended" : "", g_case.messages.size(),
                     g_case.damaged ? " damaged" : "");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!lumivo::testsupport::parseFuzzRound(argc, argv, &g_round))
        return 2;
    // Made once, before any case is forked: the application object starts no thread, so every
    // child gets a whole copy of it.
    QCoreApplication app(argc, argv);
    const int failed = lumivo::testsupport::runCases(
        "message stream fuzz", g_round, makeCase, runCase, [](uint64_t index, const std::string& why) {
            std::fprintf(stderr, "message stream fuzz: case %llu %s (replay: --seed %llu --first %llu --cases 1)\n",
                         (unsigned long long)index, why.c_str(), (unsigned long long)g_round.seed,
                         (unsigned long long)index);
            if (!g_round.keepFolder.empty()) {
                makeCase(index);   // the failed case again, for its bytes
                QDir().mkpath(QString::fromStdString(g_round.keepFolder));
                QFile kept(QString::fromStdString(g_round.keepFolder) + QStringLiteral("/case-%1.bin").arg(index));
                if (kept.open(QIODevice::WriteOnly))
                    kept.write(g_case.bytes);
            }
        });
    return failed == 0 ? 0 : 1;
}
