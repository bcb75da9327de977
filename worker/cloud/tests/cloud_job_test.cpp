// Whole cloud jobs against a scripted service: every way a job can end, for both job types, with
// status, code, the network-error flag and which requests were made.

#include "CloudTestSupport.h"

#include "cloud/CloudCorrectionClient.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <functional>

// Found by argument-dependent look-up: the job type lives in the client's (global) scope.
void PrintTo(CloudCorrectionClient::JobType type, std::ostream* os)
{
    *os << (type == CloudCorrectionClient::JobType::Corrections ? "Corrections" : "Upscale");
}

namespace {

using Answer = HttpsTestServer::Answer;
using JobResult = CloudCorrectionClient::JobResult;
using JobType = CloudCorrectionClient::JobType;
using Stage = JobResult::Stage;
using namespace cloudtest;

// Interval between status polls, handed to every run in this file. A job that needs two polls
// therefore waits only a moment between them.
constexpr int kPollMs = 20;
// Must be long enough for the steps before the stalled one to finish. DownloadTimeout has to get
// through upload, start and polling within it; if the time ran out earlier, the result would carry
// another step's code, for instance 1305 instead of 1316.
constexpr int kShortDeadlineMs = 700;

// Changes the successful job's script into the case's.
using Script = std::function<void(HttpsTestServer&)>;

// One way for a job to end. Each row runs once per job type, so it carries two codes, while
// status, flag and text have to be the same for both types.
struct OutcomeCase {
    const char* name;
    Script script;
    int status;
    // Besides being compared with the result, true switches off the limits on repeated upload and
    // start requests in the test body.
    bool networkError;
    // Not unique for every ending: 1316 stands for both a failed job and a download timeout, which
    // only the status (7 or 1) and the text tell apart.
    int correctionsCode;
    // Equals correctionsCode in the upload and download rows and differs in the start and poll
    // rows. 1341 is shared by an unreadable status answer (status 11) and a lost background file
    // (status 10).
    int upscaleCode;
    const char* message;   // exact, or the start when it ends with "'"
    // Rows that leave this out get ten seconds, so their ending comes from the scripted answer and
    // not from the clock.
    int deadlineMs = 10000;
};

// GoogleTest finds this by argument-dependent look-up and names the row in failure output; without
// it the struct would be dumped as raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

Answer statusAnswer(const QByteArray& json) { return Answer::json(json); }

// The lambda runs later, in the test body, so it keeps its own copy of the answers. Of the path it
// keeps only the pointer, which must outlive the table; string literals do.
Script replace(const char* path, QList<Answer> answers)
{
    return [path, answers](HttpsTestServer& s) { s.script(path, answers); };
}

// The text lands directly behind the status value, so a non-empty argument must bring its own
// leading comma: ,"correctedFile":"u" gives {"status":"COMPLETED","correctedFile":"u"}.
Script completedWith(const QString& correctedFileJson)
{
    return [correctedFileJson](HttpsTestServer& s) {
        s.script("/v2/status/job-1",
                 {statusAnswer(QStringLiteral(R"({"status":"COMPLETED"%1})").arg(correctedFileJson).toUtf8())});
    };
}

// Rows follow the job's steps: upload, start, poll, download. Some pin down a choice between
// endings. KeyNotFound carries both failure markers in its statusText, and the key marker has to
// win over the background one. CompletedInLowerCase shows that the status word is matched by case:
// "completed" counts as unfinished, and polling goes on until the deadline. An HTTP 500 sets the
// network flag while polling but not during upload or download.
const OutcomeCase kOutcomes[] = {
    {"UploadTimeout", replace("/v2/upload", {Answer::stall()}), 1, false, 1305, 1305, "Timeout uploading image",
     kShortDeadlineMs},
    {"UploadBadResponse", replace("/v2/upload", {Answer::json("{}")}), 6, false, 1303, 1303,
     "Error interpreting presigned URL response"},
    {"UploadServerError", replace("/v2/upload", {Answer::json("x", 500)}), 2, false, 1306, 1306,
     "Error uploading image '"},
    {"UploadConnectionClosed", replace("/storage/put", {Answer::closeConnection()}), 2, true, 1306, 1306,
     "Error uploading image '"},
    {"StartTimeout", replace("/v2/lmv", {Answer::stall()}), 1, false, 1307, 1330, "Timeout starting the job",
     kShortDeadlineMs},
    {"StartNotFound", replace("/v2/lmv", {Answer::json("{}", 404)}), 2, false, 1308, 1331, "Error starting the job '"},
    {"StartConnectionClosed", replace("/v2/lmv", {Answer::closeConnection()}), 2, true, 1308, 1331,
     "Error starting the job '"},
    {"StartForbidden", replace("/v2/lmv", {Answer::json("{}", 403)}), 3, false, 1309, 1332,
     "This API key is not authorized to start jobs. Contact Veyra for support"},
    {"StartUnavailable", replace("/v2/lmv", {Answer::json("{}", 503)}), 4, false, 1310, 1333,
     "The service is temporarily unavailable"},
    {"StartAccepted", replace("/v2/lmv", {Answer::json("{}", 202)}), 5, false, 1311, 1334,
     "Error starting the job (HTTP 202)"},
    {"StartNotAnObject", replace("/v2/lmv", {Answer::json("[]")}), 6, false, 1312, 1335,
     "Error interpreting the job response"},
    {"StartWithoutEndpoint", replace("/v2/lmv", {Answer::json(R"({"jobId":"1"})")}), 6, false, 1312, 1335,
     "Error interpreting the job response"},
    {"PollServerError", replace("/v2/status/job-1", {Answer::json("{}", 500)}), 2, true, 1313, 1336,
     "Network error while waiting for the job to complete"},
    {"PollNotJson", replace("/v2/status/job-1", {Answer::json("<html>")}), 11, false, 1314, 1341,
     "Error interpreting the job status response"},
    {"CompletedWithoutFile", completedWith(""), 11, false, 1314, 1341, "Error interpreting the job status response"},
    {"CompletedInLowerCase", replace("/v2/status/job-1", {Answer::json(R"({"status":"completed"})")}), 1, false, 1315,
     1337, "Timeout waiting for the job to complete", kShortDeadlineMs},
    {"JobFailed", replace("/v2/status/job-1", {Answer::json(R"({"status":"FAILED","statusText":"bad input"})")}), 7,
     false, 1316, 1338, "The job failed"},
    {"JobRejected", replace("/v2/status/job-1", {Answer::json(R"({"status":"REJECTED"})")}), 8, false, 1317, 1339,
     "The job was rejected"},
    {"KeyNotFound",
     replace("/v2/status/job-1",
             {Answer::json(R"({"status":"FAILED","statusText":"APIKEY_NOT_FOUND BG_FILE_IS_NOT_AVAILABLE"})")}),
     9, false, 1318, 1340, "This API key is not recognized"},
    {"BackgroundUnavailable",
     replace("/v2/status/job-1", {Answer::json(R"({"status":"FAILED","statusText":"BG_FILE_IS_NOT_AVAILABLE"})")}),
     10, false, 1342, 1341, "Background image file is no longer available"},
    {"DownloadTimeout", replace("/results/out.jpg", {Answer::stall()}), 1, false, 1316, 1316,
     "Timeout downloading image", kShortDeadlineMs},
    {"DownloadFailsThrice",
     replace("/results/out.jpg", {Answer::json("{}", 404), Answer::json("{}", 404), Answer::json("{}", 500)}), 2,
     false, 1317, 1317, "Error downloading image '"},
};

// Every test gets a fresh server that is already scripted for a successful job. A case then
// overrides the answers of one path, so the steps before that path still succeed and the job ends
// where the row wants it to.
class JobOutcomes : public ::testing::TestWithParam<std::tuple<OutcomeCase, JobType>>
{
protected:
    // The pause is a static setting of the client, so it is set once for the suite; it shortens
    // the wait between download tries for rows that use all of them.
    static void SetUpTestSuite() { CloudCorrectionClient::setDownloadRetryPauseForTesting(20); }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no job runs against a
        // server that did not start.
        ASSERT_TRUE(m_server.start());
        useCloudSettings(m_server.host(), trustedCertificate().certificateFile);
        scriptSuccessfulJob(m_server, photoBytes());
    }

    // The deadline starts counting here and covers the whole job, not each step. The first
    // callback turns the file key from the upload answer into the start URL; the second records
    // each stage as it is entered.
    JobResult run(JobType type, int deadlineMs)
    {
        return CloudCorrectionClient::runJob(
            photoBytes("coffee.jpg"), "k3y", m_server.host(), m_manager, QDeadlineTimer(deadlineMs),
            [this](const QString& key) { return m_server.url("/v2/lmv?fileKey=" + key); }, type,
            [this](Stage s) { m_stages << s; }, kPollMs);
    }

    // Declared before the network manager and therefore destroyed after it, so the manager's
    // connections go away while the server still exists.
    HttpsTestServer m_server{trustedCertificate()};
    QNetworkAccessManager m_manager;
    QList<Stage> m_stages;
};

TEST_P(JobOutcomes, EndAsTheTableSays)
{
    const OutcomeCase& c = std::get<0>(GetParam());
    const JobType type = std::get<1>(GetParam());
    // Has to come before run(), because it overrides part of the script that SetUp installed.
    c.script(m_server);
    const JobResult result = run(type, c.deadlineMs);

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.networkError, c.networkError);
    EXPECT_EQ(result.errorCode, type == JobType::Corrections ? c.correctionsCode : c.upscaleCode);
    const QString expected = QString::fromUtf8(c.message);
    // A text ending in an apostrophe is only a beginning, and the quoted detail may not be empty.
    // "Error uploading image '" has 23 characters, so the message needs at least 25: one character
    // of detail and the closing quote.
    if (expected.endsWith(QLatin1Char('\'')))
        EXPECT_TRUE(result.message.startsWith(expected) && result.message.size() > expected.size() + 1)
            << result.message.toStdString();
    else
        EXPECT_EQ(result.message, expected);
    EXPECT_TRUE(result.data.isEmpty());

    // Nothing is retried but the download; the job started once it had a status endpoint. (Qt's
    // HTTP client itself sends a request again when the connection drops before any answer.)
    if (!c.networkError) {
        // At most one, not exactly one: the start request is never made when the upload step has
        // already failed.
        EXPECT_LE(m_server.requestsTo("/v2/upload").size(), 1);
        EXPECT_LE(m_server.requestsTo("/v2/lmv").size(), 1);
    }
    const bool started = m_stages.contains(Stage::Poll);
    // The status URL is reported even when the job fails later, but stays empty if the job ended
    // before polling began.
    EXPECT_EQ(result.statusUrl, started ? m_server.url("/v2/status/job-1") + "?noRedirect=true" : QString());
    const int downloads = m_server.requestsTo("/results/out.jpg").size();
    // A timeout is not tried again, so DownloadTimeout makes one request, while three failed
    // answers use up all three tries. Rows that end before the download stage make none.
    EXPECT_EQ(downloads, QString(c.name) == "DownloadFailsThrice" ? 3 : m_stages.contains(Stage::Download) ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, JobOutcomes,
                         ::testing::Combine(::testing::ValuesIn(kOutcomes),
                                            ::testing::Values(JobType::Corrections, JobType::Upscale)),
                         [](const auto& info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores, so row names must keep to that. The first row gives
                             // UploadTimeout_Corrections and UploadTimeout_Upscale.
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) == JobType::Corrections ? "_Corrections"
                                                                                       : "_Upscale");
                         });

// Reuses the fixture for single tests outside the table. They have no parameter, so they must not
// call GetParam().
class Jobs : public JobOutcomes
{
};

TEST_F(Jobs, SucceedsThroughEveryStageInOrder)
{
    // Two different counts, so that swapping them on the way into the result would show.
    scriptSuccessfulJob(m_server, photoBytes(), 2, 3);
    const JobResult result = run(JobType::Corrections, 10000);
    ASSERT_EQ(result.status, JobResult::Success) << result.message.toStdString();
    EXPECT_EQ(result.data, photoBytes());
    EXPECT_EQ(result.errorCode, 0);
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_EQ(result.removeGlaresCount, 2);
    EXPECT_EQ(result.removeGlaresTotalCount, 3);
    // Stages are not requests: Upload covers both fetching the URL and the PUT, and Poll is
    // reported once although two status requests follow.
    EXPECT_EQ(m_stages, (QList<Stage>{Stage::Upload, Stage::Trigger, Stage::Poll, Stage::Download}));
    QStringList targets;
    for (const auto& r : m_server.requests())
        targets << QString::fromUtf8(r.method + ' ' + r.target);
    // The client parameter goes on the service's own /v2/ requests only, joined with & where the
    // URL already has a query. The storage and result URLs are used exactly as given.
    EXPECT_EQ(targets, (QStringList{"GET /v2/upload?client=FRv6.2.0.3399", "PUT /storage/put?X-Signature=s3cr3tsig",
                                    "GET /v2/lmv?fileKey=key-1&client=FRv6.2.0.3399",
                                    "GET /v2/status/job-1?client=FRv6.2.0.3399",
                                    "GET /v2/status/job-1?client=FRv6.2.0.3399", "GET /results/out.jpg"}));
}

TEST_F(Jobs, TwoFailedDownloadsThenSuccess)
{
    // One answer for each try. The third is the last one allowed, so success here depends on
    // neither earlier failure ending the job.
    m_server.script("/results/out.jpg", {Answer::json("{}", 404), Answer::closeConnection(), Answer::bytes(photoBytes())});
    const JobResult result = run(JobType::Upscale, 10000);
    EXPECT_EQ(result.status, JobResult::Success) << result.message.toStdString();
    EXPECT_EQ(result.data, photoBytes());
    EXPECT_EQ(m_server.requestsTo("/results/out.jpg").size(), 3);
}

TEST_F(Jobs, ThirdDownloadFailureGivesItsOwnText)
{
    m_server.script("/results/out.jpg", {Answer::json("{}", 404), Answer::json("{}", 404), Answer::closeConnection()});
    const JobResult result = run(JobType::Corrections, 10000);
    EXPECT_EQ(result.status, JobResult::Error);
    EXPECT_EQ(result.errorCode, 1317);
    // The flag belongs to the last try: two 404 answers come first, but the dropped connection
    // decides. With an HTTP 500 as the last answer, the table expects false.
    EXPECT_TRUE(result.networkError);
    EXPECT_FALSE(result.message.contains("Not Found")) << result.message.toStdString();
}

TEST_F(Jobs, ExpiredDeadlineStillAsksForTheUploadUrl)
{
    LogCapture log;
    // Already expired when the job begins. The upload step is still entered and ends as an
    // ordinary upload timeout, 1305, instead of being skipped.
    QDeadlineTimer expired(0);
    const JobResult result = CloudCorrectionClient::runJob(
        photoBytes(), "k3y", m_server.host(), m_manager, expired,
        [this](const QString& key) { return m_server.url("/v2/lmv?fileKey=" + key); }, JobType::Corrections,
        [this](Stage s) { m_stages << s; }, kPollMs);
    EXPECT_EQ(result.status, JobResult::Timeout);
    EXPECT_EQ(result.errorCode, 1305);
    EXPECT_EQ(m_stages, QList<Stage>{Stage::Upload});
    // These two lines show that the step really began and got as far as waiting for its reply.
    EXPECT_TRUE(log.contains("CloudImageUploaderDownloader::uploadImage - Start uploading image"));
    EXPECT_TRUE(log.contains("CloudImageUploaderDownloader::waitForReply - Waiting for reply"));
    EXPECT_TRUE(m_server.requestsTo("/v2/lmv").isEmpty());
}

TEST_F(Jobs, ServiceMessageOfTheLastAnswerIsKept)
{
    m_server.script("/v2/lmv", {Answer::json(R"({"message":"quota exceeded"})", 403)});
    const JobResult result = run(JobType::Corrections, 10000);
    EXPECT_EQ(result.status, JobResult::KeyNotAuthorized);
    // The service's own words are kept apart from result.message, which has a fixed text for a
    // 403.
    EXPECT_EQ(result.apiMessage, "quota exceeded");
}

} // namespace
