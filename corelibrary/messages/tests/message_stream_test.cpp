// The message stream as a receiver sees it: messages arriving in pieces, several at once, and
// data that can never become a message.

#include "FeedDevice.h"
#include "WireBytes.h"

#include "messages/ClientRegistrationMessage.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"
#include "messages/NewCliMarkPathMessage.h"
#include "messages/NewManifestMessage.h"
#include "messages/RaiseMainWindowMessage.h"
#include "messages/WorkerStatusMessage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <tuple>
#include <vector>

using namespace wire;

namespace {

// Every kind once, with strings and lists, so that a cut falls inside every kind of field.
QByteArray allKindsOnTheWire(std::vector<QByteArray>* each)
{
    // The kinds are added in the order of their type codes, 0 to 6.
    std::vector<std::unique_ptr<ZunMessage>> messages;
    auto reg = std::make_unique<ClientRegistrationMessage>();
    reg->setToken("tok");
    messages.push_back(std::move(reg));
    auto job = std::make_unique<JobAssignmentMessage>();
    job->setInputFile("/in/a.jpg");
    job->setPackFiles({"/p/1.jpg", "/p/2.jpg"});
    messages.push_back(std::move(job));
    auto status = std::make_unique<JobStatusMessage>(QUuid::createUuid(),
                                                     JobStatusMessage::Status::Succeeded);
    status->setUnpackedImages({"x", "y"});
    status->setLogMessage("done");
    messages.push_back(std::move(status));
    messages.push_back(std::make_unique<WorkerStatusMessage>(WorkerStatusMessage::Status::Idle));
    messages.push_back(std::make_unique<RaiseMainWindowMessage>());
    auto path = std::make_unique<NewCliMarkPathMessage>();
    path->setChannel("C");
    path->setPath("/p");
    messages.push_back(std::move(path));
    auto manifest = std::make_unique<NewManifestMessage>();
    manifest->setFileContent("manifest_format_version:1\n");
    messages.push_back(std::move(manifest));

    QByteArray all;
    for (const auto& m : messages) {
        // The separate encodings tell the tests where each message ends within the joined bytes.
        each->push_back(m->toByteArray());
        all += each->back();
    }
    return all;
}

// Reads until null and keeps each message as its encoding, so that comparing bytes covers the id
// and all written fields at once. The messages belong to the caller, hence the delete.
std::vector<QByteArray> drain(QDataStream& in)
{
    std::vector<QByteArray> got;
    while (ZunMessage* m = ZunMessage::fromDataStream(in)) {
        got.push_back(m->toByteArray());
        delete m;
    }
    return got;
}

// Collects log lines while it lives and then puts the previous handler back. The list is static
// because Qt takes a plain function pointer, which can carry no object; two captures at the same
// time would therefore share and clear one list.
struct LogCapture {
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        lines().append(text);
    }
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QtMessageHandler m_previous;
};

// The reader on both kinds of device: a socket (sequential; the reader keeps the bytes of a message
// that has not fully arrived) and a buffer that grows as bytes arrive (random access; an
// incomplete message consumes nothing).
enum class DeviceKind { Socket, Buffer };

// Holds exactly one of the two devices and gives the tests one way to feed it. It owns the device,
// so it must outlive a QDataStream that still reads from it; the tests declare it before the
// stream.
struct Arrivals {
    explicit Arrivals(DeviceKind kind)
    {
        if (kind == DeviceKind::Socket)
            socket = std::make_unique<FeedDevice>();
        else
            buffer = std::make_unique<GrowingBuffer>();
    }
    QIODevice* device() const
    {
        // The cast gives both branches the common type QIODevice*, since the two device classes
        // are not related by pointer conversion.
        return socket ? static_cast<QIODevice*>(socket.get()) : buffer.get();
    }
    void feed(const QByteArray& bytes)
    {
        if (socket)
            socket->feed(bytes);
        else
            buffer->feed(bytes);
    }
    qint64 leftInDevice() const { return device()->bytesAvailable(); }

    std::unique_ptr<FeedDevice> socket;
    std::unique_ptr<GrowingBuffer> buffer;
};

class MessageStreamTest : public ::testing::TestWithParam<DeviceKind> {};

TEST_P(MessageStreamTest, ACutAtEveryByteBoundaryStillYieldsWholeMessages)
{
    std::vector<QByteArray> each;
    const QByteArray all = allKindsOnTheWire(&each);

    // Both ends count: cut 0 feeds nothing at first, and a cut at all.size() leaves nothing for
    // the second feed.
    for (int cut = 0; cut <= all.size(); ++cut) {
        // A new device and stream for each cut, so no reader state passes from one cut to the
        // next.
        Arrivals arrivals(GetParam());
        QDataStream in(arrivals.device());
        arrivals.feed(all.left(cut));
        std::vector<QByteArray> got = drain(in);
        // Exactly the messages whose last byte arrived.
        int complete = 0, end = 0;
        // Works out the expected result from the lengths alone. With messages of 100 and 80 bytes
        // and a cut at 120, one is complete, end is 100, and a buffer must still hold 20 bytes.
        for (const QByteArray& m : each) {
            if (end + m.size() > cut)
                break;
            end += m.size();
            ++complete;
        }
        ASSERT_EQ(int(got.size()), complete) << "cut at " << cut;
        if (GetParam() == DeviceKind::Buffer) {
            EXPECT_EQ(arrivals.leftInDevice(), cut - end) << "an incomplete message consumes nothing";
        } else {
            EXPECT_EQ(arrivals.leftInDevice(), 0) << "the reader holds the incomplete message";
        }

        // The same stream goes on with the rest, so a message begun before the cut must be
        // completed from both parts.
        arrivals.feed(all.mid(cut));
        for (QByteArray& m : drain(in))
            got.push_back(m);
        ASSERT_EQ(got.size(), each.size()) << "cut at " << cut;
        for (size_t i = 0; i < each.size(); ++i)
            EXPECT_EQ(got[i], each[i]) << "message " << i << ", cut at " << cut;
        // Having waited for bytes must leave no error behind once they have come.
        EXPECT_EQ(in.status(), QDataStream::Ok);
        EXPECT_EQ(arrivals.leftInDevice(), 0);
    }
}

// Calls the reader after every single byte, which catches a message delivered too early as well as
// one delivered too late.
TEST_P(MessageStreamTest, ByteByByteEachMessageAppearsWithItsLastByte)
{
    std::vector<QByteArray> each;
    const QByteArray all = allKindsOnTheWire(&each);
    Arrivals arrivals(GetParam());
    QDataStream in(arrivals.device());
    size_t next = 0;
    // The number of bytes that must have arrived for the next message; i counts from zero, hence
    // the comparison with i + 1.
    int endOfNext = each[0].size();
    for (int i = 0; i < all.size(); ++i) {
        arrivals.feed(all.mid(i, 1));
        std::unique_ptr<ZunMessage> m(ZunMessage::fromDataStream(in));
        if (i + 1 == endOfNext) {
            ASSERT_TRUE(m) << "byte " << i;
            EXPECT_EQ(m->toByteArray(), each[next]);
            // After the last message there is no further length to add, and the loop ends with
            // that same byte.
            if (++next < each.size())
                endOfNext += each[next].size();
        } else {
            ASSERT_FALSE(m) << "byte " << i;
        }
    }
    EXPECT_EQ(next, each.size());
}

// Splits the type code itself: 0000 and then 0004 join to code 4, a kind that is complete with its
// id. The two early bytes must be neither lost nor taken for a code of their own.
TEST_P(MessageStreamTest, FewerThanFourBytesGiveNothing)
{
    Arrivals arrivals(GetParam());
    QDataStream in(arrivals.device());
    arrivals.feed(hex("0000"));
    EXPECT_EQ(ZunMessage::fromDataStream(in), nullptr);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(arrivals.device()->isOpen());
    if (GetParam() == DeviceKind::Buffer) {
        EXPECT_EQ(arrivals.leftInDevice(), 2) << "nothing consumed";
    }
    arrivals.feed(hex("0004") + uuid(QUuid::createUuid()));
    std::unique_ptr<ZunMessage> m(ZunMessage::fromDataStream(in));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type(), ZunMessage::Type::RaiseMainWindow);
}

TEST_P(MessageStreamTest, ALargeAnnouncedStringWaitsForItsBytes)
{
    // Within the limit but not yet arrived: the reader waits, it does not end the stream.
    Arrivals arrivals(GetParam());
    QDataStream in(arrivals.device());
    NewManifestMessage manifest;
    // 300,000 characters make 600,000 bytes of UTF-16, well under the 32 MiB limit, so the first
    // 100,000 bytes hold the announced count but not all of the text.
    manifest.setFileContent(QString(300000, QChar('m')));
    const QByteArray bytes = manifest.toByteArray();
    arrivals.feed(bytes.left(100000));
    EXPECT_EQ(ZunMessage::fromDataStream(in), nullptr);
    EXPECT_TRUE(arrivals.device()->isOpen());
    arrivals.feed(bytes.mid(100000));
    std::unique_ptr<ZunMessage> m(ZunMessage::fromDataStream(in));
    ASSERT_TRUE(m);
    EXPECT_EQ(static_cast<NewManifestMessage&>(*m).fileContent().size(), 300000);
}

INSTANTIATE_TEST_SUITE_P(Devices, MessageStreamTest,
                         ::testing::Values(DeviceKind::Socket, DeviceKind::Buffer),
                         [](const auto& info) {
                             // Becomes the ending of the test name, where GoogleTest accepts no
                             // spaces or punctuation such as dashes.
                             return std::string(info.param == DeviceKind::Socket ? "Socket"
                                                                                 : "Buffer");
                         });

// Checks that what the reader keeps ends exactly with the current message. The first arrival holds
// all of a and the start of b, the second the rest of b and all of c, so both calls that deliver a
// message have foreign bytes right behind it.
TEST(MessageStreamSocket, TheReaderTakesNoByteOfTheNextMessage)
{
    NewCliMarkPathMessage a, b;
    a.setPath("/a");
    b.setPath(QString(5000, QChar('b')));
    const RaiseMainWindowMessage c;
    const QByteArray bytesA = a.toByteArray(), bytesB = b.toByteArray(), bytesC = c.toByteArray();

    FeedDevice device;
    QDataStream in(&device);
    device.feed(bytesA + bytesB.left(3000));
    std::unique_ptr<ZunMessage> m(ZunMessage::fromDataStream(in));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->toByteArray(), bytesA);
    // This call takes the 3,000 bytes of b off the device; b needs over 10,000 and stays
    // unfinished.
    EXPECT_EQ(ZunMessage::fromDataStream(in), nullptr);

    device.feed(bytesB.mid(3000) + bytesC);
    m.reset(ZunMessage::fromDataStream(in));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->toByteArray(), bytesB);
    EXPECT_EQ(device.bytesAvailable(), bytesC.size()) << "the next message stays in the device";
    m.reset(ZunMessage::fromDataStream(in));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type(), ZunMessage::Type::RaiseMainWindow);
}

// Guards the cost of slow arrivals: a reader that started over each time would take far more bytes
// off the device than the message has.
TEST(MessageStreamSocket, EachByteOfATricklingMessageIsTakenOffTheDeviceOnce)
{
    NewManifestMessage manifest;
    manifest.setFileContent(QString(200000, QChar('m')));
    manifest.setSourcePath("/remote/manifest.txt");
    const QByteArray bytes = manifest.toByteArray();
    FeedDevice device;
    QDataStream in(&device);
    int messages = 0;
    // The text alone is 400,000 bytes, so pieces of 997 give more than 400 arrivals. The last
    // piece is shorter, as mid() stops at the end.
    for (int at = 0; at < bytes.size(); at += 997) {
        device.feed(bytes.mid(at, 997));
        std::unique_ptr<ZunMessage> m(ZunMessage::fromDataStream(in));
        if (m) {
            ++messages;
            EXPECT_EQ(m->toByteArray(), bytes);
        }
    }
    EXPECT_EQ(messages, 1);
    // Equal totals mean that nothing was fetched twice and nothing was left behind.
    EXPECT_EQ(device.handedOut(), bytes.size());
}

// Bytes kept from a closed connection must not be joined to those of the next one, or the new
// message would be swallowed as the rest of the old text.
TEST(MessageStreamSocket, ClosingTheDeviceDropsAPartialMessage)
{
    NewCliMarkPathMessage first;
    first.setPath(QString(100, QChar('x')));
    // The header takes 20 bytes and the path 200, so a cut at 60 falls inside the path.
    const QByteArray partial = first.toByteArray().left(60);
    const QByteArray next = WorkerStatusMessage(WorkerStatusMessage::Status::Busy).toByteArray();

    FeedDevice device;
    QDataStream in(&device);
    device.feed(partial);
    EXPECT_EQ(ZunMessage::fromDataStream(in), nullptr);
    device.close();   // the connection ends; a new one starts on the same device
    device.open(QIODevice::ReadOnly);
    device.feed(next);
    // The stream object is the same as before the close, so the leftover has to be dropped without
    // the caller resetting anything.
    std::unique_ptr<ZunMessage> m(ZunMessage::fromDataStream(in));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->toByteArray(), next);
}

// Repeats the trickle on a real QLocalSocket, whose own buffering and notifications FeedDevice
// does not have.
TEST(MessageStreamSocket, AMessageTricklingThroughALocalSocket)
{
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does;
    // static storage outlasts this test.
    static int argc = 1;
    static char name[] = "message_stream_test";
    static char* argv[] = {name, nullptr};
    // A process may have just one application object, so an existing one is reused. The new one
    // stays alive for later tests.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    QLocalSocket reader;
    // From here the socket owns fds[0] and closes it; the test closes just the writing end.
    ASSERT_TRUE(reader.setSocketDescriptor(fds[0]));
    std::vector<QByteArray> each;
    const QByteArray all = allKindsOnTheWire(&each);

    std::vector<QByteArray> got;
    QDataStream in(&reader);
    // Seven bytes are fewer than the 20 of a header, so every message is spread over several
    // arrivals and no piece can complete two of them.
    for (int at = 0; at < all.size(); at += 7) {
        const QByteArray piece = all.mid(at, 7);
        ASSERT_EQ(::write(fds[1], piece.constData(), size_t(piece.size())), piece.size());
        // Waits until this piece has reached the socket, for at most five seconds, so the reader
        // is called after each piece without an event loop running.
        ASSERT_TRUE(reader.waitForReadyRead(5000));
        for (QByteArray& m : drain(in))
            got.push_back(m);
    }
    ::close(fds[1]);
    ASSERT_EQ(got.size(), each.size());
    for (size_t i = 0; i < each.size(); ++i)
        EXPECT_EQ(got[i], each[i]) << "message " << i;
}

// One kind of bad data. The name also goes into the test name, so it must be made of letters and
// digits.
struct RefusedCase {
    const char* name;
    QByteArray bytes;       // fed after one valid message
    const char* logWords;   // part of the warning that ends the stream
};

// Lets GoogleTest show the case by its name in failure output instead of dumping the bytes of the
// struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// A fixed id, so the bad bytes are the same in every run.
const QUuid kId("{00112233-4455-6677-8899-aabbccddeeff}");

// Pairs each bad input with each device, so both reading routes must refuse the same data in the
// same way.
class RefusedStreamTest : public ::testing::TestWithParam<std::tuple<RefusedCase, DeviceKind>> {};

TEST_P(RefusedStreamTest, EndsTheStreamWithALogLine)
{
    const RefusedCase& c = std::get<0>(GetParam());
    // Installed before any reading, so it sees all warnings of this test.
    LogCapture log;
    const QByteArray first = RaiseMainWindowMessage().toByteArray();
    const QByteArray after = WorkerStatusMessage(WorkerStatusMessage::Status::Busy).toByteArray();

    Arrivals arrivals(std::get<1>(GetParam()));
    QIODevice& device = *arrivals.device();
    QDataStream in(&device);
    // Good, bad and good bytes arrive together. The last message is there to show that the reader
    // does not skip the fault and pick up again behind it.
    arrivals.feed(first + c.bytes + after);

    std::unique_ptr<ZunMessage> m(ZunMessage::fromDataStream(in));
    ASSERT_TRUE(m) << "the message before the fault is delivered";
    EXPECT_EQ(m->type(), ZunMessage::Type::RaiseMainWindow);

    EXPECT_EQ(ZunMessage::fromDataStream(in), nullptr);
    EXPECT_EQ(in.status(), QDataStream::ReadCorruptData);
    EXPECT_FALSE(device.isOpen()) << "the connection is ended, not left to stall";
    // Exactly one line: the refusal is reported once, not again by a second layer.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().contains(c.logWords)) << log.lines().first().toStdString();
    EXPECT_TRUE(log.lines().first().contains("ending the message stream"));

    // Later calls, even with more data, deliver nothing from the ended stream.
    device.open(QIODevice::ReadOnly);
    arrivals.feed(after);
    // The device is open again and holds a valid message, so null can come only from the stream's
    // ReadCorruptData status, which fromDataStream() tests before it resets anything.
    EXPECT_EQ(ZunMessage::fromDataStream(in), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    BadData, RefusedStreamTest,
    ::testing::Combine(::testing::Values(
        RefusedCase{"TypeSeven", header(7, kId), "unknown message type 7"},
        RefusedCase{"NegativeType", header(0xFFFFFFFFu, kId), "unknown message type -1"},
        // A 2 GiB token announced by a "worker": refused before any of it arrives.
        RefusedCase{"OversizedString", header(0, kId) + be32(0x7FFFFFFEu), "exceeds the limit"},
        RefusedCase{"OversizedManifest", header(6, kId) + be32(ZunMessage::MaxMessageStringBytes + 2),
                    "exceeds the limit"},
        // A list of 16 million items from a remote peer.
        RefusedCase{"OversizedList",
                    header(2, kId) + uuid(kId) + be32(3) + i8(0) + be32(0x01000000u),
                    "string list of 16777216 items"},
        RefusedCase{"OddStringCount", header(5, kId) + be32(3) + hex("004100"), "odd byte count"}),
                       ::testing::Values(DeviceKind::Socket, DeviceKind::Buffer)),
    [](const auto& info) {
        // Joins case and device, as in TypeSevenOnSocket, which keeps the names unique across the
        // combinations.
        return std::string(std::get<0>(info.param).name)
               + (std::get<1>(info.param) == DeviceKind::Socket ? "OnSocket" : "OnBuffer");
    });

} // namespace
