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

#include <QDataStream>

#include <memory>
#include <vector>

using namespace wire;

namespace {

// Every kind once, with strings and lists, so that a cut falls inside every kind of field.
QByteArray allKindsOnTheWire(std::vector<QByteArray>* each)
{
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
        each->push_back(m->toByteArray());
        all += each->back();
    }
    return all;
}

std::vector<QByteArray> drain(QDataStream& in)
{
    std::vector<QByteArray> got;
    while (ZunMessage* m = ZunMessage::fromDataStream(in)) {
        got.push_back(m->toByteArray());
        delete m;
    }
    return got;
}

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

TEST(MessageStream, ACutAtEveryByteBoundaryStillYieldsWholeMessages)
{
    std::vector<QByteArray> each;
    const QByteArray all = allKindsOnTheWire(&each);

    for (int cut = 0; cut <= all.size(); ++cut) {
        FeedDevice device;
        QDataStream in(&device);
        device.feed(all.left(cut));
        std::vector<QByteArray> got = drain(in);
        // Exactly the messages whose last byte arrived.
        int complete = 0, end = 0;
        for (const QByteArray& m : each) {
            if (end + m.size() > cut)
                break;
            end += m.size();
            ++complete;
        }
        ASSERT_EQ(int(got.size()), complete) << "cut at " << cut;
        EXPECT_EQ(device.bytesAvailable(), cut - end) << "an incomplete message consumes nothing";

        device.feed(all.mid(cut));
        for (QByteArray& m : drain(in))
            got.push_back(m);
        ASSERT_EQ(got.size(), each.size()) << "cut at " << cut;
        for (size_t i = 0; i < each.size(); ++i)
            EXPECT_EQ(got[i], each[i]) << "message " << i << ", cut at " << cut;
        EXPECT_EQ(in.status(), QDataStream::Ok);
    }
}

TEST(MessageStream, ByteByByteEachMessageAppearsWithItsLastByte)
{
    std::vector<QByteArray> each;
    const QByteArray all = allKindsOnTheWire(&each);
    FeedDevice device;
    QDataStream in(&device);
    size_t next = 0;
    int endOfNext = each[0].size();
    for (int i = 0; i < all.size(); ++i) {
        device.feed(all.mid(i, 1));
        std::unique_ptr<ZunMessage> m(ZunMessage::fromDataStream(in));
        if (i + 1 == endOfNext) {
            ASSERT_TRUE(m) << "byte " << i;
            EXPECT_EQ(m->toByteArray(), each[next]);
            if (++next < each.size())
                endOfNext += each[next].size();
        } else {
            ASSERT_FALSE(m) << "byte " << i;
        }
    }
    EXPECT_EQ(next, each.size());
}

struct RefusedCase {
    const char* name;
    QByteArray bytes;       // fed after one valid message
    const char* logWords;   // part of the warning that ends the stream
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const QUuid kId("{00112233-4455-6677-8899-aabbccddeeff}");

class RefusedStreamTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedStreamTest, EndsTheStreamWithALogLine)
{
    const RefusedCase& c = GetParam();
    LogCapture log;
    const QByteArray first = RaiseMainWindowMessage().toByteArray();
    const QByteArray after = WorkerStatusMessage(WorkerStatusMessage::Status::Busy).toByteArray();

    FeedDevice device;
    QDataStream in(&device);
    device.feed(first + c.bytes + after);

    std::unique_ptr<ZunMessage> m(ZunMessage::fromDataStream(in));
    ASSERT_TRUE(m) << "the message before the fault is delivered";
    EXPECT_EQ(m->type(), ZunMessage::Type::RaiseMainWindow);

    EXPECT_EQ(ZunMessage::fromDataStream(in), nullptr);
    EXPECT_EQ(in.status(), QDataStream::ReadCorruptData);
    EXPECT_FALSE(device.isOpen()) << "the connection is ended, not left to stall";
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().contains(c.logWords)) << log.lines().first().toStdString();
    EXPECT_TRUE(log.lines().first().contains("ending the message stream"));

    // Later calls, even with more data, deliver nothing from the ended stream.
    device.open(QIODevice::ReadOnly);
    device.feed(after);
    EXPECT_EQ(ZunMessage::fromDataStream(in), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    BadData, RefusedStreamTest,
    ::testing::Values(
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
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageStream, FewerThanFourBytesGiveNothingAndConsumeNothing)
{
    FeedDevice device;
    QDataStream in(&device);
    device.feed(hex("0000"));
    EXPECT_EQ(ZunMessage::fromDataStream(in), nullptr);
    EXPECT_EQ(device.bytesAvailable(), 2);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(device.isOpen());
}

TEST(MessageStream, ALargeAnnouncedStringWaitsForItsBytes)
{
    // Within the limit but not yet arrived: the reader waits, it does not end the stream.
    FeedDevice device;
    QDataStream in(&device);
    NewManifestMessage manifest;
    manifest.setFileContent(QString(300000, QChar('m')));
    const QByteArray bytes = manifest.toByteArray();
    device.feed(bytes.left(100000));
    EXPECT_EQ(ZunMessage::fromDataStream(in), nullptr);
    EXPECT_TRUE(device.isOpen());
    device.feed(bytes.mid(100000));
    std::unique_ptr<ZunMessage> m(ZunMessage::fromDataStream(in));
    ASSERT_TRUE(m);
    EXPECT_EQ(static_cast<NewManifestMessage&>(*m).fileContent().size(), 300000);
}

} // namespace
