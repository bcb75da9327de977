// The message reader while a message trickles in. A manifest message whose first string is 16 MiB
// arrives up to the end of that string at once; its 32 KiB tail then arrives one byte at a time,
// and the reader is asked for a message after every byte, as a socket's readyRead handler does.
// The same tail after a 1 KiB first string is the baseline: what the reader costs per arrival when
// nothing large came before. The two must cost about the same, or a peer that sends a large string
// and then trickles keeps the reading thread busy. The whole message arriving at once is read by
// the reader and, as the bare-library baseline, by Qt's own QDataStream operators.

#include "messages/NewManifestMessage.h"

#include <QBuffer>
#include <QDataStream>
#include <QIODevice>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace {

constexpr int kTailBytes = 32 * 1024;

// A sequential device that hands out only the bytes that have arrived, as a socket does.
class ArrivingBytes : public QIODevice
{
public:
    ArrivingBytes() { open(QIODevice::ReadOnly); }
    void arrive(const char* data, qint64 size)
    {
        m_pending.append(data, int(size));
        emit readyRead();
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return m_pending.size() - m_read + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_pending.size() - m_read);
        std::memcpy(data, m_pending.constData() + m_read, size_t(n));
        m_read += int(n);
        if (m_read == m_pending.size()) {
            m_pending.clear();
            m_read = 0;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_pending;
    int m_read = 0;
};

// The message on the wire and where its first string ends.
struct TrickledMessage {
    QByteArray bytes;
    int tailStart = 0;
};

TrickledMessage makeMessage(int firstStringBytes)
{
    NewManifestMessage m;
    m.setFileContent(QString(firstStringBytes / 2, QChar('m')));
    // Three strings whose counts and texts make up the 32 KiB tail exactly.
    const int units = (kTailBytes - 3 * 4) / 2;
    m.setSourceHostName(QString(units / 3, QChar('h')));
    m.setSourceAddress(QString(units / 3, QChar('a')));
    m.setSourcePath(QString(units - 2 * (units / 3), QChar('p')));
    TrickledMessage t;
    t.bytes = m.toByteArray();
    t.tailStart = 20 + 4 + firstStringBytes;
    return t;
}

const TrickledMessage& message(int firstStringBytes)
{
    static std::map<int, TrickledMessage> cache;
    auto it = cache.find(firstStringBytes);
    if (it == cache.end())
        it = cache.emplace(firstStringBytes, makeMessage(firstStringBytes)).first;
    return it->second;
}

std::map<int, double> g_tailSeconds;

void BM_TailArrivesByteByByte(benchmark::State& state)
{
    const int first = int(state.range(0));
    const TrickledMessage& t = message(first);
    const int tail = t.bytes.size() - t.tailStart;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto device = std::make_unique<ArrivingBytes>();
        QDataStream in(device.get());
        device->arrive(t.bytes.constData(), t.tailStart);
        if (ZunMessage::fromDataStream(in))
            state.SkipWithError("message complete before its tail");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<ZunMessage> read;
        for (int i = t.tailStart; i < t.bytes.size(); ++i) {
            device->arrive(t.bytes.constData() + i, 1);
            read.reset(ZunMessage::fromDataStream(in));
            if (read && i + 1 != t.bytes.size())
                state.SkipWithError("message complete before its last byte");
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!read)
            state.SkipWithError("message not read after its last byte");
        state.PauseTiming();
        read.reset();
        device.reset();
        state.ResumeTiming();
    }
    g_tailSeconds[first] = seconds / double(state.iterations());
    state.counters["arrivals"] = tail;
    state.counters["us_per_arrival"] = seconds / double(state.iterations()) / tail * 1e6;
}
BENCHMARK(BM_TailArrivesByteByByte)->Arg(1024)->Arg(16 * 1024 * 1024)->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The reader on the whole 16 MiB message, arrived at once on a socket-like device.
void BM_ReaderReadsWholeMessage(benchmark::State& state)
{
    const TrickledMessage& t = message(16 * 1024 * 1024);
    for (auto _ : state) {
        ArrivingBytes device;
        QDataStream in(&device);
        device.arrive(t.bytes.constData(), t.bytes.size());
        std::unique_ptr<ZunMessage> read(ZunMessage::fromDataStream(in));
        if (!read)
            state.SkipWithError("message not read");
    }
}
BENCHMARK(BM_ReaderReadsWholeMessage)->Unit(benchmark::kMillisecond);

// Qt's own stream read of the whole 16 MiB message, arrived at once on the same kind of device:
// the bare library.
void BM_QtReadsWholeMessage(benchmark::State& state)
{
    const TrickledMessage& t = message(16 * 1024 * 1024);
    for (auto _ : state) {
        ArrivingBytes device;
        QDataStream in(&device);
        device.arrive(t.bytes.constData(), t.bytes.size());
        qint32 code;
        QUuid id;
        QString a, b, c, d;
        in >> code >> id >> a >> b >> c >> d;
        benchmark::DoNotOptimize(a.size() + d.size());
    }
}
BENCHMARK(BM_QtReadsWholeMessage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_tailSeconds.count(1024) && g_tailSeconds.count(16 * 1024 * 1024)) {
        const double small = g_tailSeconds[1024];
        const double large = g_tailSeconds[16 * 1024 * 1024];
        std::printf("32 KiB tail in 1-byte arrivals: after a 1 KiB first string %.2f ms (baseline), "
                    "after a 16 MiB first string %.2f ms, ratio %.2f (goal <= 2)\n",
                    small * 1e3, large * 1e3, large / small);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS of the benchmark process: %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
