// Every message kind written and read back byte for byte, against a hand-written encoding of the
// wire layout.

#include "WireBytes.h"

#include "messages/ClientRegistrationMessage.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"
#include "messages/NewCliMarkPathMessage.h"
#include "messages/NewManifestMessage.h"
#include "messages/RaiseMainWindowMessage.h"
#include "messages/WorkerStatusMessage.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>

#include <functional>
#include <memory>

using namespace wire;

namespace {

// Checks the binary form of the messages from both directions. Each row of kKinds builds a
// message, spells out the bytes expected after the header and checks the getters on the copy read
// back; one parameterised test runs every row through the same write, compare, read and rewrite
// cycle. The expected bytes come from the helpers in WireBytes.h and not from the message classes,
// so a field moved in both the writer and the reader still fails. The separate tests at the end
// cover total sizes, fresh ids and lenient reading of booleans and empty strings.
const QUuid kJobId("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}");

// One row of the table. The members are callables, so a message is built when its test runs, and
// the same row can hold a plain function such as fullAssignment or a lambda. A new message kind
// needs a row with its type, its field bytes in wire order and a check.
struct KindCase {
    const char* name;
    ZunMessage::Type type;
    std::function<std::unique_ptr<ZunMessage>()> make;
    // The expected bytes after the 20-byte header.
    std::function<QByteArray()> fields;
    // Checks of the values read back through the getters.
    std::function<void(const ZunMessage&)> check;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// output; without it the std::function members would appear as a raw byte dump.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// Sets fields to values that differ from the defaults where the default row shows one, so a field
// that is skipped or left unread shows up. The matching bytes are in the JobAssignmentFull row,
// and both must be changed together.
std::unique_ptr<ZunMessage> fullAssignment()
{
    auto m = std::make_unique<JobAssignmentMessage>();
    m->setInputFile("/in/a.jpg");
    m->setOutputFile("/tmp/out.jpg");
    m->setOriginalFileName("a.jpg");
    m->setPreset("Group", "Name");
    m->setJpegQuality(93);
    m->setColorSpaceMode(1);
    m->setJobId(kJobId);
    m->setContentRejection(ContentRejection::Clipart);
    m->setPackFiles({"/p/1.jpg", "/p/2.jpg"});
    m->setUseScenePreset(true);
    m->setUseCropPreset(true);
    m->setCropPresetName("Crop");
    m->setResizeMode(ResizeMode::Long, 2048);
    // A fresh assignment has this flag true, as the JobAssignmentDefault row shows, so false is
    // the value that proves it really travels.
    m->setUseCorrection(false);
    m->setRemoveBackground(true);
    m->setRemoveGlassesGlare(true);
    m->setDetectGlassesGlare(true);
    m->setSaveDetectedGlassesGlare(true);
    m->setDetectedGlassesGlareDirectory("/d/det");
    m->setSaveRemovedGlassesGlare(true);
    m->setRemovedGlassesGlareDirectory("/d/rem");
    m->setCloudApiKey("key");
    m->setAiUpscaleModel("general");
    m->setAiUpscaleMethod(AiUpscaleMethod::Short);
    m->setAiUpscaleValue(3000);
    m->setBgColor("#FF0000");
    m->setAiUpscaleEnabled(true);
    m->setBgFileKey("bgkey");
    return m;
}

// Counterpart of fullAssignment for job status, paired with the JobStatusFull row. The count
// fields get different numbers (2, 5, 1, 4), so two of them swapped on the wire would change the
// bytes.
std::unique_ptr<ZunMessage> fullStatus()
{
    auto m = std::make_unique<JobStatusMessage>(kJobId, JobStatusMessage::Status::PdfUnpacked);
    // Progress takes a single byte on the wire. 200 is above 127, so a reader that treated the
    // byte as signed would give -56 instead.
    m->setProgress(200);
    // The empty string in the middle checks that a blank entry keeps its place, so the list still
    // has three elements after reading.
    m->setUnpackedImages({"/u/1.jpg", QString(""), "/u/3.jpg"});
    m->setCategoryId(51);
    m->setAppliedPresetName("Portrait");
    m->setSkinToneID(3);
    m->setErrorString("err");
    m->setHasNetworError(true);
    m->setRemoveGlaresCount(2);
    m->setRemoveGlaresTotalCount(5);
    m->setRemoteStatusUrl("https://r/s");
    m->setAiUpscaleStatusUrl("https://r/u");
    m->setPdfSkippedImageCount(1);
    m->setDetectedGlaresCount(4);
    m->setHasBgFileNotAvailableError(true);
    // One accented letter and one CJK character check that text outside ASCII survives, since
    // strings travel as UTF-16 code units.
    m->setLogMessage("line \u00e9\u4e2d");
    m->setProcessed(true);   // local only: never sent, read back false
    return m;
}

// Rows are independent of each other, and their order has no effect on the results. Where a kind
// appears twice, one row covers unset or minimal fields and the other filled ones, because unset
// strings have their own encoding.
const KindCase kKinds[] = {
    {"ClientRegistrationUnset", ZunMessage::Type::ClientRegistration,
     [] { return std::make_unique<ClientRegistrationMessage>(); },
     [] { return hex("FFFFFFFF"); },
     [](const ZunMessage& m) {
         // The static_cast relies on the test having asserted the received type before it calls
         // check; the same holds for the casts in the other rows.
         EXPECT_TRUE(static_cast<const ClientRegistrationMessage&>(m).token().isEmpty());
     }},
    {"ClientRegistrationToken", ZunMessage::Type::ClientRegistration,
     [] {
         auto m = std::make_unique<ClientRegistrationMessage>();
         // The length in front of a string counts bytes, not characters: "abc" is three UTF-16
         // units, so the count is 6, followed by 0061 0062 0063 in big-endian order.
         m->setToken("abc");
         return m;
     },
     [] { return hex("00000006006100620063"); },
     [](const ZunMessage& m) {
         EXPECT_EQ(static_cast<const ClientRegistrationMessage&>(m).token(), "abc");
     }},
    {"JobAssignmentDefault", ZunMessage::Type::JobAssignment,
     [] { return std::make_unique<JobAssignmentMessage>(); },
     [] {
         // A default-constructed QString is null, which is written as the count FFFFFFFF with no
         // characters after it. An assigned empty string is written as count 0 instead.
         const QString null;
         // Two defaults here are not zero or null: the correction flag is true and the upscale
         // model is "auto". A receiver sees both even if the sender set nothing.
         return str(null) + str(null) + str(null) + str(null) + str(null) + be32(0) + be32(0)
                + uuid(QUuid()) + be32(0) + list({}) + boolean(false) + boolean(false) + str(null)
                + be32(0) + be32(0) + boolean(true) + boolean(false) + boolean(false)
                + boolean(false) + boolean(false) + str(null) + boolean(false) + str(null)
                + str(null) + str("auto") + be32(0) + be32(0) + str(null) + boolean(false)
                + str(null);
     },
     [](const ZunMessage& msg) {
         const auto& m = static_cast<const JobAssignmentMessage&>(msg);
         EXPECT_TRUE(m.useCorrection());
         EXPECT_EQ(m.aiUpscaleModel(), "auto");
         EXPECT_TRUE(m.jobId().isNull());
         EXPECT_TRUE(m.packFiles().isEmpty());
         EXPECT_EQ(m.resizeMode(), ResizeMode::None);
     }},
    {"JobAssignmentFull", ZunMessage::Type::JobAssignment, fullAssignment,
     [] {
         // Enums travel as 32-bit numbers, so these values pin them: Clipart is 2,
         // ResizeMode::Long is 4 and AiUpscaleMethod::Short is 4. Renumbering an enumerator breaks
         // this row, and it would also break peers that use the old numbers.
         return str("/in/a.jpg") + str("/tmp/out.jpg") + str("a.jpg") + str("Group") + str("Name")
                + be32(93) + be32(1) + uuid(kJobId) + be32(2) + list({"/p/1.jpg", "/p/2.jpg"})
                + boolean(true) + boolean(true) + str("Crop") + be32(4) + be32(2048)
                + boolean(false) + boolean(true) + boolean(true) + boolean(true) + boolean(true)
                + str("/d/det") + boolean(true) + str("/d/rem") + str("key") + str("general")
                + be32(4) + be32(3000) + str("#FF0000") + boolean(true) + str("bgkey");
     },
     [](const ZunMessage& msg) {
         const auto& m = static_cast<const JobAssignmentMessage&>(msg);
         EXPECT_EQ(m.inputFile(), "/in/a.jpg");
         EXPECT_EQ(m.presetGroup(), "Group");
         EXPECT_EQ(m.presetName(), "Name");
         EXPECT_EQ(m.jobId(), kJobId);
         EXPECT_EQ(m.contentRejection(), ContentRejection::Clipart);
         EXPECT_EQ(m.packFiles(), QStringList({"/p/1.jpg", "/p/2.jpg"}));
         EXPECT_EQ(m.resizeMode(), ResizeMode::Long);
         EXPECT_EQ(m.resizeValue(), 2048);
         EXPECT_FALSE(m.useCorrection());
         EXPECT_EQ(m.aiUpscaleMethod(), AiUpscaleMethod::Short);
         EXPECT_EQ(m.bgFileKey(), "bgkey");
     }},
    {"JobStatusFailedNoDetection", ZunMessage::Type::JobStatus,
     [] {
         auto m = std::make_unique<JobStatusMessage>(kJobId, JobStatusMessage::Status::Failed);
         m->setErrorString("boom");
         return m;
     },
     [] {
         const QString null;
         // The category of a status without detection is -1, which as a 32-bit two's complement
         // number is FFFFFFFF. The skin tone beside it defaults to 0, so the two unset values look
         // different on the wire.
         return uuid(kJobId) + be32(4) + i8(0) + list({}) + be32(0xFFFFFFFFu) + str(null)
                + be32(0) + str("boom") + boolean(false) + be32(0) + be32(0) + str(null)
                + str(null) + be32(0) + be32(0) + boolean(false) + str(null);
     },
     [](const ZunMessage& msg) {
         const auto& m = static_cast<const JobStatusMessage&>(msg);
         EXPECT_EQ(m.categoryId(), -1);
         EXPECT_EQ(m.skinToneID(), 0);
         EXPECT_EQ(m.status(), JobStatusMessage::Status::Failed);
     }},
    {"JobStatusFull", ZunMessage::Type::JobStatus, fullStatus,
     [] {
         // The status number for PdfUnpacked is 8, as Failed is 4 in the row above. There is no
         // byte for the processed flag set in fullStatus.
         return uuid(kJobId) + be32(8) + i8(200) + list({"/u/1.jpg", QString(""), "/u/3.jpg"})
                + be32(51) + str("Portrait") + be32(3) + str("err") + boolean(true) + be32(2)
                + be32(5) + str("https://r/s") + str("https://r/u") + be32(1) + be32(4)
                + boolean(true) + str(QString::fromUtf8("line \u00e9\u4e2d"));
     },
     [](const ZunMessage& msg) {
         const auto& m = static_cast<const JobStatusMessage&>(msg);
         // The sender had this flag set to true, so false here shows that the reader starts from
         // the default and takes nothing from the sender's local state.
         EXPECT_FALSE(m.isProcessed());
         EXPECT_EQ(m.progress(), 200);
         EXPECT_EQ(m.unpackedImages().size(), 3);
         EXPECT_EQ(m.logMessage(), QString::fromUtf8("line \u00e9\u4e2d"));
         EXPECT_EQ(m.getDetectedGlaresCount(), 4);
     }},
    {"WorkerStatusBusy", ZunMessage::Type::WorkerStatus,
     [] { return std::make_unique<WorkerStatusMessage>(WorkerStatusMessage::Status::Busy); },
     [] { return hex("00000001"); },
     [](const ZunMessage& m) {
         EXPECT_EQ(static_cast<const WorkerStatusMessage&>(m).status(),
                   WorkerStatusMessage::Status::Busy);
     }},
    {"RaiseMainWindow", ZunMessage::Type::RaiseMainWindow,
     [] { return std::make_unique<RaiseMainWindowMessage>(); }, [] { return QByteArray(); },
     [](const ZunMessage&) {}},
    {"NewCliMarkPath", ZunMessage::Type::NewCliMarkPath,
     [] {
         auto m = std::make_unique<NewCliMarkPathMessage>();
         m->setChannel("A");
         m->setPath("/x");
         m->setForceChannelStart(true);
         return m;
     },
     [] { return hex("00000002 0041 00000004 002F 0078 00000000 01"); },
     [](const ZunMessage& msg) {
         const auto& m = static_cast<const NewCliMarkPathMessage&>(msg);
         EXPECT_EQ(m.channel(), "A");
         EXPECT_EQ(m.path(), "/x");
         EXPECT_EQ(m.pathType(), NewCliMarkPathMessage::PathType::Path);
         EXPECT_TRUE(m.forceChannelStart());
     }},
    {"NewManifest", ZunMessage::Type::NewManifest,
     [] {
         auto m = std::make_unique<NewManifestMessage>();
         m->setFileContent("manifest_format_version:1\n:end_of_job\n");
         m->setSourceHostName("host");
         m->setSourcePath("/m.txt");
         return m;
     },
     [] {
         return str("manifest_format_version:1\n:end_of_job\n") + str("host") + str(QString())
                + str("/m.txt");
     },
     [](const ZunMessage& msg) {
         const auto& m = static_cast<const NewManifestMessage&>(msg);
         EXPECT_EQ(m.sourceHostName(), "host");
         // The address was not assigned by make, so it goes out as a null string between the host
         // name and the path, and comes back empty.
         EXPECT_TRUE(m.sourceAddress().isEmpty());
         // The expected bytes end with the path and hold no flag, so this true comes from the
         // message class itself and not from the stream.
         EXPECT_TRUE(m.forceChannelStart());
     }},
};

// GoogleTest creates one instance for each row of kKinds, so a failing row does not stop the
// others.
class MessageKindTest : public ::testing::TestWithParam<KindCase> {};

// The same expected bytes are used twice, for the first write and for the rewrite of the received
// message. The second comparison catches a field that was read into the wrong place even when the
// row's check does not look at it.
TEST_P(MessageKindTest, WritesTheLayoutAndReadsItBackByteForByte)
{
    const KindCase& c = GetParam();
    const std::unique_ptr<ZunMessage> sent = c.make();
    ASSERT_EQ(sent->type(), c.type);

    // The id is random for each message, so it has to be taken from the message just built; the
    // type number is fixed by the row. Together they make 4 + 16 = 20 header bytes.
    const QByteArray expected = header(quint32(c.type), sent->messageId()) + c.fields();

    QBuffer device;
    device.open(QIODevice::ReadWrite);
    sent->write(&device);
    // Comparing hex text makes a mismatch readable in the log. ASSERT stops the test here, since
    // reading a wrong layout back would only add confusing follow-up failures.
    ASSERT_EQ(device.data().toHex(' '), expected.toHex(' '));

    // Writing left the buffer's position at its end, so without this seek the reader would find no
    // data.
    device.seek(0);
    QDataStream in(&device);
    // fromDataStream picks the concrete class from the type in the header and hands over a raw
    // pointer, which the unique_ptr takes over.
    std::unique_ptr<ZunMessage> received(ZunMessage::fromDataStream(in));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->type(), c.type);
    EXPECT_EQ(received->messageId(), sent->messageId());
    EXPECT_TRUE(device.atEnd()) << "the whole message and nothing more is consumed";
    EXPECT_EQ(received->toByteArray().toHex(' '), expected.toHex(' '));
    c.check(*received);
}

// The row name becomes the last part of the test name, as in
// AllKinds/MessageKindTest.WritesTheLayoutAndReadsItBackByteForByte/JobStatusFull. Names must
// therefore be unique and use letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllKinds, MessageKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Sizes follow from the layout: 20 for a bare header, 20 + 4 = 24 with one status number, and for
// the path message 20 + (4 + 2) + (4 + 4) + 4 + 1 = 39.
TEST(MessageSizes, FixedSizesOfTheSmallKinds)
{
    EXPECT_EQ(RaiseMainWindowMessage().toByteArray().size(), 20);
    EXPECT_EQ(WorkerStatusMessage(WorkerStatusMessage::Status::Busy).toByteArray().size(), 24);
    NewCliMarkPathMessage path;
    path.setChannel("A");
    path.setPath("/x");
    path.setForceChannelStart(true);
    EXPECT_EQ(path.toByteArray().size(), 39);
}

// Two messages of the same kind must still differ in id. Version Random means a version 4 UUID,
// whose bits do not depend on a clock or host address.
TEST(MessageIds, EachMessageGetsAFreshRandomId)
{
    RaiseMainWindowMessage a, b;
    EXPECT_NE(a.messageId(), b.messageId());
    EXPECT_EQ(a.messageId().version(), QUuid::Random);
}

TEST(MessageFields, BoolReadsAnyNonZeroByteAsTrueAndEmptyStringsAsEmpty)
{
    NewCliMarkPathMessage path;
    path.setChannel("");   // assigned but empty: count 0, not FFFFFFFF
    QByteArray bytes = path.toByteArray();
    // Offset 20 is the first byte after the header, where the channel's count sits.
    EXPECT_EQ(bytes.mid(20, 4), be32(0));
    // The forced-start flag is the last field, so its byte is the last one in the message. It is
    // overwritten with 7F, a value the writer does not produce, to test the reader alone.
    bytes[bytes.size() - 1] = char(0x7F);
    QDataStream in(bytes);
    std::unique_ptr<ZunMessage> read(ZunMessage::fromDataStream(in));
    ASSERT_TRUE(read);
    const auto& m = static_cast<const NewCliMarkPathMessage&>(*read);
    EXPECT_TRUE(m.forceChannelStart());
    EXPECT_TRUE(m.channel().isEmpty());
    // The path was not assigned at all, so here a null count is read, while the channel used count
    // 0; both must end up empty.
    EXPECT_TRUE(m.path().isEmpty());
}

} // namespace
