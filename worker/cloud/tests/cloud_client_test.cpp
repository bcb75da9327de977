// The cloud API client's pieces: the client item, the service's message in an answer, and the
// single operations against a scripted HTTPS service.

#include "CloudTestSupport.h"

#include "cloud/CloudCorrectionClient.h"
#include "cloud/CloudImageUploaderDownloader.h"

#include "environment/Environment.h"

#include <QNetworkAccessManager>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

namespace {

using Answer = HttpsTestServer::Answer;
using namespace cloudtest;

struct ClientParamCase {
    const char* url;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the URL for a failing case, where
// it would otherwise dump the struct's raw bytes.
void PrintTo(const ClientParamCase& c, std::ostream* os) { *os << c.url; }

class ClientParam : public ::testing::TestWithParam<ClientParamCase>
{
};

TEST_P(ClientParam, AppendsTheClientItemLast)
{
    EXPECT_EQ(CloudImageUploaderDownloader::appendClientParam(QString::fromUtf8(GetParam().url)).toStdString(),
              GetParam().expected);
}

// A URL without a query gets the item after "?", one with a query after "&". The second case also
// holds the escapes %2F and %23 in place: decoding them on the way would turn the colour's "#"
// into the start of a fragment.
INSTANTIATE_TEST_SUITE_P(
    Urls, ClientParam,
    ::testing::Values(
        ClientParamCase{"https://h.example/v2/upload", "https://h.example/v2/upload?client=FRv6.2.0.3399"},
        ClientParamCase{"https://h.example/v2/lmv?fileKey=a%2Fb&bgColor=%23ff0000",
                        "https://h.example/v2/lmv?fileKey=a%2Fb&bgColor=%23ff0000&client=FRv6.2.0.3399"},
        ClientParamCase{"https://h.example:8443/s/1?x=1&y=2", "https://h.example:8443/s/1?x=1&y=2&client=FRv6.2.0.3399"}));

TEST(ClientParamProduct, OtherProductsLeaveTheUrlAlone)
{
    // The product id is global to the process, and other tests here expect the FR item, so it is
    // put back at the end. The checks are EXPECT and not ASSERT so that a failure still reaches
    // that last line. The first two ids give the FR and AL items; the unknown one adds nothing.
    const QByteArray saved = Environment::productId();
    Environment::setProductId("Lumivo Fleetrun v5");
    EXPECT_EQ(CloudImageUploaderDownloader::appendClientParam("https://h.example/a"),
              "https://h.example/a?client=FRv6.2.0.3399");
    Environment::setProductId("Lumivo Atelion v5");
    EXPECT_EQ(CloudImageUploaderDownloader::appendClientParam("https://h.example/a"),
              "https://h.example/a?client=ALv6.2.0.3399");
    Environment::setProductId("Something Else");
    EXPECT_EQ(CloudImageUploaderDownloader::appendClientParam("https://h.example/a"), "https://h.example/a");
    Environment::setProductId(saved.constData());
}

// The body is a QByteArray and not a C string because one case has a zero byte in the middle.
struct ApiMessageCase {
    QByteArray body;
    QString expected;
};

void PrintTo(const ApiMessageCase& c, std::ostream* os) { *os << c.body.left(20).constData(); }

class ApiMessage : public ::testing::TestWithParam<ApiMessageCase>
{
};

TEST_P(ApiMessage, TakesTheServiceText)
{
    EXPECT_EQ(CloudCorrectionClient::extractApiMessage(GetParam().body), GetParam().expected);
}

// Comes to 507 bytes: 2 spaces, 6 for the opening tag, 492 letters and 7 for the closing tag.
// Trimmed it is 505, still well over the 300 characters the case expects back, which are the tag
// and 294 letters.
const QByteArray kLongPage = "  <html>" + QByteArray(492, 'p') + "</html>";

// Taken in order, the cases fix these rules. A blank "message" is passed over for "error";
// "statusText" comes before "message" and is trimmed; a number is no text, so "errorMessage" is
// used; an object with no known key gives nothing. A body that is not a JSON object is returned as
// trimmed text, cut at a zero byte (12 bytes in, "before" out) and after 300 characters. A JSON
// array counts as such plain text.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ApiMessage,
    ::testing::Values(ApiMessageCase{R"({"message": "  ", "error": "x"})", "x"},
                      ApiMessageCase{R"({"statusText":" first ","message":"second"})", "first"},
                      ApiMessageCase{R"({"statusText":7,"errorMessage":"last"})", "last"},
                      ApiMessageCase{R"({"other":"nothing"})", ""},
                      ApiMessageCase{"  plain text\n", "plain text"},
                      ApiMessageCase{QByteArray("before\0after", 12), "before"},
                      ApiMessageCase{kLongPage, QString::fromLatin1(kLongPage.trimmed().left(300))},
                      ApiMessageCase{"[\"array\"]", "[\"array\"]"}));

// Gives each test a server, manager and deadline of its own. The 10 seconds count from the
// fixture's construction and cover all operations that use m_deadline, so tests that wait for a
// stall pass a shorter timer instead.
class CloudOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        useCloudSettings(m_server.host(), trustedCertificate().certificateFile);
    }

    HttpsTestServer m_server{trustedCertificate()};
    QNetworkAccessManager m_manager;
    QDeadlineTimer m_deadline{10000};
};

TEST_F(CloudOperations, UploadSendsTheKeyToTheServiceAndTheImageToStorage)
{
    scriptSuccessfulJob(m_server, photoBytes());
    // A different photo from the scripted result, so that the body comparison at the end can only
    // match the image that was sent.
    const QByteArray image = photoBytes("coffee.jpg");
    const auto upload = CloudImageUploaderDownloader::uploadImage(image, "k3y", m_server.host(), m_manager, m_deadline);
    ASSERT_TRUE(upload.success) << upload.errorMessage.toStdString();
    EXPECT_EQ(upload.fileKey, "key-1");
    // Has to be an ASSERT, because the lines below index both requests. It also shows that the
    // upload stops after storage and starts no job.
    ASSERT_EQ(m_server.requests().size(), 2);
    const auto& presign = m_server.requests()[0];
    EXPECT_EQ(presign.method, "GET");
    EXPECT_EQ(presign.target, "/v2/upload?client=FRv6.2.0.3399");
    EXPECT_EQ(presign.header("x-api-key"), "k3y");
    const auto& put = m_server.requests()[1];
    EXPECT_EQ(put.method, "PUT");
    // The signed URL must be used exactly as the service gave it, without the client item that the
    // presign request carries. The API key stays out as well: it is meant for the service, not for
    // storage.
    EXPECT_EQ(put.target, "/storage/put?X-Signature=s3cr3tsig");
    EXPECT_TRUE(put.header("x-api-key").isEmpty());
    EXPECT_EQ(put.body, image);
}

struct UploadFailureCase {
    const char* name;
    QList<Answer> presign;
    QList<Answer> put;
    bool networkError;
    bool timedOut;
    bool badResponse;
    const char* messageStart;
};

void PrintTo(const UploadFailureCase& c, std::ostream* os) { *os << c.name; }

class UploadFailures : public CloudOperations, public ::testing::WithParamInterface<UploadFailureCase>
{
};

TEST_P(UploadFailures, EndWithTheirCode)
{
    const UploadFailureCase& c = GetParam();
    m_server.script("/v2/upload", c.presign);
    m_server.script("/storage/put", c.put);
    // A deadline of its own, 1.5 seconds, keeps the stalling case short; the other cases end as
    // soon as their answer arrives.
    const auto upload =
        CloudImageUploaderDownloader::uploadImage("img", "k3y", m_server.host(), m_manager, QDeadlineTimer(1500));
    EXPECT_FALSE(upload.success);
    EXPECT_TRUE(upload.fileKey.isEmpty());
    EXPECT_EQ(upload.networkError, c.networkError);
    EXPECT_EQ(upload.timedOut, c.timedOut);
    EXPECT_EQ(upload.badResponse, c.badResponse);
    // Only the start is compared where the rest of the message quotes a reason that is not fixed
    // here.
    EXPECT_TRUE(upload.errorMessage.startsWith(QLatin1String(c.messageStart))) << upload.errorMessage.toStdString();
}

// The three flags separate the causes. A stall sets timedOut, a dropped connection networkError,
// and an answer without usable fields badResponse, even when only the file key is missing. An HTTP
// 500 sets none of them, since the service did answer. The storage lists are empty because each
// case ends before the upload to storage.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadFailures,
    ::testing::Values(
        UploadFailureCase{"PresignStalls", {Answer::stall()}, {}, false, true, false,
                          "Timeout getting presigned URL - Err1301"},
        UploadFailureCase{"PresignServerError", {Answer::json("{}", 500)}, {}, false, false, false,
                          "Error getting presigned URL '"},
        UploadFailureCase{"PresignClosed", {Answer::closeConnection()}, {}, true, false, false,
                          "Error getting presigned URL '"},
        UploadFailureCase{"EmptyObject", {Answer::json("{}")}, {}, false, false, true,
                          "Error interpreting presigned URL response - Err1303"},
        UploadFailureCase{"NotJson", {Answer::json("<html>")}, {}, false, false, true,
                          "Error interpreting presigned URL response - Err1303"},
        UploadFailureCase{"NoFileKey", {Answer::json(R"({"upload_url":"https://127.0.0.1:1/x"})")}, {}, false, false,
                          true, "Error interpreting presigned URL response - Err1303"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudOperations, UploadStorageFailuresEndWithTheirCode)
{
    const QByteArray presign = QStringLiteral(R"({"upload_url":"%1","fileKey":"k"})")
                                   .arg(m_server.url("/storage/put?X-Signature=s3cr3tsig"))
                                   .toUtf8();
    // This one answer serves all three uploads below, while the storage path is scripted anew
    // before each of them.
    m_server.script("/v2/upload", {Answer::json(presign)});

    m_server.script("/storage/put", {Answer::json("denied", 403)});
    auto upload = CloudImageUploaderDownloader::uploadImage("img", "k3y", m_server.host(), m_manager, m_deadline);
    EXPECT_FALSE(upload.networkError);
    EXPECT_TRUE(upload.errorMessage.startsWith("Error uploading input image '")) << upload.errorMessage.toStdString();
    EXPECT_TRUE(upload.errorMessage.endsWith("' - Err1306"));

    // The code is 1306 as for the 403 above; only networkError tells a lost connection from a
    // refusal by storage.
    m_server.script("/storage/put", {Answer::closeConnection()});
    upload = CloudImageUploaderDownloader::uploadImage("img", "k3y", m_server.host(), m_manager, m_deadline);
    EXPECT_TRUE(upload.networkError);
    EXPECT_TRUE(upload.errorMessage.endsWith("' - Err1306"));

    m_server.script("/storage/put", {Answer::stall()});
    // The stall lasts until the deadline, so 800 ms replace the fixture's 10 seconds. A timeout
    // has a code of its own, 1305.
    upload = CloudImageUploaderDownloader::uploadImage("img", "k3y", m_server.host(), m_manager, QDeadlineTimer(800));
    EXPECT_TRUE(upload.timedOut);
    EXPECT_EQ(upload.errorMessage, "Timeout uploading input image - Err1305");
}

TEST_F(CloudOperations, TriggerOutcomes)
{
    struct Case {
        Answer answer;
        int status;
        bool networkError;
        int httpStatus;
        const char* apiMessage;
    };
    const QByteArray started = QStringLiteral(R"({"statusEndpoint":"%1"})").arg(m_server.url("/s/1")).toUtf8();
    // Status 0 means the answer was a JSON object, even one without statusEndpoint, as the last
    // case shows. A 403 gives 3, a 503 gives 4, and other failures such as a 404 give 2, as does a
    // dropped connection, which networkError tells apart. A success code other than 200, here 202,
    // gives 5 and is the one case with httpStatus filled; JSON that is no object gives 6. The
    // service's text is picked up from JSON and plain bodies alike.
    const Case cases[] = {
        {Answer::json(started), 0, false, 0, ""},
        {Answer::json(R"({"message":"blocked"})", 403), 3, false, 0, "blocked"},
        {Answer::json("busy", 503), 4, false, 0, "busy"},
        {Answer::json(R"({"error":"nope"})", 404), 2, false, 0, "nope"},
        {Answer::closeConnection(), 2, true, 0, ""},
        {Answer::json(started, 202), 5, false, 202, ""},
        {Answer::json("[1]"), 6, false, 0, ""},
        {Answer::json(R"({"other":1})"), 0, false, 0, ""},
    };
    for (const Case& c : cases) {
        m_server.script("/v2/lmv", {c.answer});
        const auto trigger =
            CloudCorrectionClient::triggerJob(m_server.url("/v2/lmv?fileKey=k"), "k3y", m_manager, m_deadline);
        EXPECT_EQ(trigger.status, c.status) << c.answer.status;
        EXPECT_EQ(trigger.networkError, c.networkError) << c.answer.status;
        EXPECT_EQ(trigger.httpStatus, c.httpStatus) << c.answer.status;
        EXPECT_EQ(trigger.apiMessage.toStdString(), c.apiMessage) << c.answer.status;
        if (c.status == 2) {
            EXPECT_FALSE(trigger.networkErrorString.isEmpty());
        }
    }
    EXPECT_EQ(m_server.requests().last().header("x-api-key"), "k3y");
}

TEST_F(CloudOperations, PollReadsTheUsageOnlyFromAnObject)
{
    m_server.script("/s/1", {Answer::json(R"({"status":"COMPLETED","correctedFile":"https://h.example/r.jpg",)"
                                          R"("usage":{"removeGlaresCount":2,"removeGlaresTotalCount":3.5}})")});
    // The last argument is the wait before each poll in milliseconds; 10 keeps the test quick.
    auto poll = CloudCorrectionClient::pollUntilComplete(m_server.url("/s/1"), "k3y", m_manager, m_deadline, 10);
    EXPECT_EQ(poll.status, 0);
    EXPECT_EQ(poll.correctedFile, "https://h.example/r.jpg");
    EXPECT_EQ(poll.removeGlaresCount, 2);
    // 3.5 is no whole number, so the count falls back to 0 and is not rounded, while its neighbour
    // 2 is still read.
    EXPECT_EQ(poll.removeGlaresTotalCount, 0);

    // A usage that is a plain number is ignored: the job still completes and both counts are 0.
    m_server.script("/s/1", {Answer::json(R"({"status":"COMPLETED","correctedFile":"https://h.example/r.jpg","usage":5})")});
    poll = CloudCorrectionClient::pollUntilComplete(m_server.url("/s/1"), "k3y", m_manager, m_deadline, 10);
    EXPECT_EQ(poll.status, 0);
    EXPECT_EQ(poll.removeGlaresCount, 0);
    EXPECT_EQ(poll.removeGlaresTotalCount, 0);
}

TEST_F(CloudOperations, PollPassesSleepFirstAndGoOnWhileRunning)
{
    m_server.script("/v2/lmv", {Answer::json(QStringLiteral(R"({"statusEndpoint":"%1"})")
                                                 .arg(m_server.url("/s/1"))
                                                 .toUtf8())});
    // The second answer has no status at all and still counts as running. Only "REJECTED" ends the
    // loop, with status 2 and the service's text, so exactly three polls are expected.
    m_server.script("/s/1", {Answer::json(R"({"status":"RUNNING"})"), Answer::json(R"({"progress":1})"),
                             Answer::json(R"({"status":"REJECTED","message":"too dark"})")});
    const auto trigger =
        CloudCorrectionClient::triggerJob(m_server.url("/v2/lmv"), "k3y", m_manager, m_deadline);
    ASSERT_EQ(trigger.status, 0);
    const auto poll = CloudCorrectionClient::pollUntilComplete(trigger.statusEndpoint, "k3y", m_manager, m_deadline, 300);
    EXPECT_EQ(poll.status, 2);
    EXPECT_EQ(poll.apiMessage, "too dark");
    const auto polls = m_server.requestsTo("/s/1");
    ASSERT_EQ(polls.size(), 3);
    const qint64 started = m_server.requestsTo("/v2/lmv").first().atMs;
    // The first poll, too, comes a full interval after the start request, not right behind it. The
    // bound is 295 for an interval of 300, which leaves 5 ms for timer and clock rounding.
    EXPECT_GE(polls[0].atMs - started, 295);
    EXPECT_GE(polls[1].atMs - polls[0].atMs, 295);
    EXPECT_EQ(polls[0].header("x-api-key"), "k3y");
}

TEST_F(CloudOperations, UploadRunsOnAPoolThreadWithItsOwnManager)
{
    // As the server uploads a channel's background image: a pool task with a manager of its own.
    scriptSuccessfulJob(m_server, photoBytes());
    // Copied into locals for the lambda, so that the pool thread does not touch the fixture's
    // members.
    const QString host = m_server.host();
    const QByteArray image = photoBytes("chelsea.jpg");
    QFuture<CloudImageUploaderDownloader::UploadResponse> upload = QtConcurrent::run([host, image]() {
        // A QNetworkAccessManager can be used only from the thread it belongs to, so the fixture's
        // manager is no use here and the task creates one on its own thread.
        QNetworkAccessManager manager;
        return CloudImageUploaderDownloader::uploadImage(image, "k3y", host, manager, QDeadlineTimer(10000));
    });
    // qWaitFor keeps handling this thread's events while it waits, which a blocking
    // waitForFinished() would not. Its 15 seconds exceed the task's 10, so a stuck upload ends by
    // its own deadline and reports its own message.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return upload.isFinished(); }, 15000));
    EXPECT_TRUE(upload.result().success) << upload.result().errorMessage.toStdString();
    EXPECT_EQ(upload.result().fileKey, "key-1");
    EXPECT_EQ(m_server.requestsTo("/storage/put").first().body, image);
}

TEST_F(CloudOperations, DownloadIsPlainAndWhole)
{
    const QByteArray image = photoBytes();
    // The body has to be a real picture, because a download that does not decode is refused, as
    // the cut results below show.
    m_server.script("/r.jpg", {Answer::bytes(image)});
    const auto download = CloudImageUploaderDownloader::downloadImage(m_server.url("/r.jpg"), m_manager, m_deadline);
    ASSERT_TRUE(download.success) << download.errorMessage.toStdString();
    EXPECT_EQ(download.data, image);
    // The result URL is fetched without the API key, just like the upload to storage.
    EXPECT_TRUE(m_server.requests().first().header("x-api-key").isEmpty());
}

struct CutResultCase {
    const char* name;
    QByteArray body;
};

void PrintTo(const CutResultCase& c, std::ostream* os) { *os << c.name; }

class CutResults : public CloudOperations, public ::testing::WithParamInterface<CutResultCase>
{
};

// The body arrives whole with a length that matches it, and the header still gives a size: only
// decoding every pixel shows that the picture stops halfway.
TEST_P(CutResults, AreNotImages)
{
    // photoEncodedAs returns empty bytes when it cannot decode the photo. An empty body would be
    // refused too, and the test would pass without ever having tried a cut picture.
    ASSERT_FALSE(GetParam().body.isEmpty());
    m_server.script("/r.jpg", {Answer::bytes(GetParam().body)});
    const auto download = CloudImageUploaderDownloader::downloadImage(m_server.url("/r.jpg"), m_manager, m_deadline);
    EXPECT_FALSE(download.success);
    // The transfer itself succeeded, so the refusal must not be reported as a network failure.
    EXPECT_FALSE(download.networkError);
    EXPECT_TRUE(download.data.isEmpty());
    EXPECT_EQ(download.errorMessage, "Error downloading image 'The downloaded result is not an image'");
}

// Three formats are cut in half, and the JPEG also at nine tenths, where most of the picture is
// present. The size is multiplied before it is divided, since 9 / 10 alone is 0 in whole numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutResults,
    ::testing::Values(CutResultCase{"JpegHalf", photoBytes("coffee.jpg").left(photoBytes("coffee.jpg").size() / 2)},
                      CutResultCase{"JpegNineTenths", photoBytes("coffee.jpg").left(photoBytes("coffee.jpg").size() * 9 / 10)},
                      CutResultCase{"PngHalf", photoEncodedAs("coffee.jpg", "public.png").left(
                                                   photoEncodedAs("coffee.jpg", "public.png").size() / 2)},
                      CutResultCase{"TiffHalf", photoEncodedAs("coffee.jpg", "public.tiff").left(
                                                    photoEncodedAs("coffee.jpg", "public.tiff").size() / 2)}),
    [](const auto& info) { return std::string(info.param.name); });

// A signed result URL carries its credential in the query: a failed download names the URL
// without it, in the job's error text and in the diagnostic lines.
TEST_F(CloudOperations, DownloadFailureNamesTheUrlWithoutItsSignature)
{
    // Created before the download, so that the lines it writes from its start on are captured.
    LogCapture log;
    m_server.script("/result/7", {Answer::json("{}", 500)});
    const auto download = CloudImageUploaderDownloader::downloadImage(m_server.url("/result/7?X-Sig=s3cr3tsig"),
                                                                      m_manager, m_deadline);
    EXPECT_FALSE(download.success);
    EXPECT_TRUE(download.errorMessage.contains(m_server.url("/result/7"))) << download.errorMessage.toStdString();
    EXPECT_FALSE(download.errorMessage.contains("s3cr3tsig")) << download.errorMessage.toStdString();
    EXPECT_FALSE(download.networkErrorString.contains("s3cr3tsig"));
    // The request itself must still carry the full query; only the texts leave it out. value(0)
    // gives an empty request if none arrived, so the check fails without a crash.
    EXPECT_EQ(m_server.requestsTo("/result/7").value(0).target, "/result/7?X-Sig=s3cr3tsig");
    // Shows that the download's lines really reached the capture. With an empty list the loop
    // below would pass without checking a thing.
    EXPECT_TRUE(log.contains("Downloading image from"));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("s3cr3tsig")) << line.toStdString();
}

TEST_F(CloudOperations, PollLogsTheResultUrlWithoutItsSignature)
{
    LogCapture log;
    m_server.script("/s/1", {Answer::json(R"({"status":"COMPLETED","correctedFile":"https://h.example/r/1?X-Sig=s3cr3tsig&b=2"})")});
    const auto poll = CloudCorrectionClient::pollUntilComplete(m_server.url("/s/1"), "k3y", m_manager, m_deadline, 10);
    EXPECT_EQ(poll.status, 0);
    // The download itself still needs the signature.
    EXPECT_EQ(poll.correctedFile, "https://h.example/r/1?X-Sig=s3cr3tsig&b=2");
    // The closing quote directly after the path shows that the whole query is gone from the logged
    // answer, "b=2" included, and not just the signature's value.
    EXPECT_TRUE(log.contains(R"("correctedFile":"https://h.example/r/1")")) << log.lines().join('\n').toStdString();
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("s3cr3tsig")) << line.toStdString();
}

} // namespace
