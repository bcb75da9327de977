// The real tonewright program against a real local server: registration, options and every way
// the process ends.

#include "WorkerProcess.h"

#include "messages/ClientRegistrationMessage.h"

#include <QElapsedTimer>

namespace {

using Codes = std::vector<std::string>;

struct EndingCase {
    const char* name;
    QStringList args;
    const char* stderrText;   // a text the standard error must hold
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class WorkerEndingTest : public WorkerProcessTest, public ::testing::WithParamInterface<EndingCase>
{
};

} // namespace

TEST_F(WorkerProcessTest, RegistersWithItsTokenThenReportsIdle)
{
    startLinked();
    ASSERT_EQ(server().codes(), (Codes{"R", "W0"}));
    // The cast relies on the check before it, which stops the test unless the first message is the
    // registration, R.
    const auto& registration = static_cast<const ClientRegistrationMessage&>(*server().messages()[0]);
    EXPECT_EQ(registration.token(), m_token);
}

TEST_F(WorkerProcessTest, MessagesOtherThanJobsAreReadAndIgnored)
{
    startLinked();
    // The condition of the wait below is never true, so it lasts the full 300 ms and gives the
    // worker time to read this message before the job arrives.
    server().send(WorkerStatusMessage(WorkerStatusMessage::Status::Busy));
    // A job sent after it is still read and answered: the stream did not stall on the other kind.
    ServerEnd::waitFor([]() { return false; }, 300);
    const size_t from = runJob(job(path("missing.jpg"), path("out/missing.jpg")));
    EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J4", "W0"}));
    EXPECT_EQ(m_process.state(), QProcess::Running);
}

TEST_P(WorkerEndingTest, EndsWithExitCode1)
{
    const EndingCase& c = GetParam();
    QStringList args = c.args;
    // A fresh UUID gives a name on which no server is listening, so the connection has to fail.
    args.replaceInStrings("<nobody>", QStringLiteral("nobody-listens-%1").arg(QUuid::createUuid().toString()));
    start(args);
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(stderrText().contains(QString::fromUtf8(c.stderrText))) << stderrText().toStdString();
    EXPECT_FALSE(server().connected());
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, WorkerEndingTest,
    ::testing::Values(
        EndingCase{"UnknownOption", {"--token", "t", "--socket", "s", "--debug"}, "Unknown option 'debug'"},
        EndingCase{"ValueMissing", {"--socket", "s", "--token"}, "Missing value after '--token'"},
        EndingCase{"NoToken", {"--socket", "s"}, "Token and socket must be specified."},
        EndingCase{"EmptySocket", {"--token", "t", "--socket", ""}, "Token and socket must be specified."},
        EndingCase{"NobodyListens", {"--token", "t", "--socket", "<nobody>"}, "TWK socket error, exiting:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerProcessTest, EndsWithExitCode1WhenTheServerClosesTheLink)
{
    startLinked();
    server().socket()->disconnectFromServer();
    EXPECT_EQ(finish(), 1);
}

TEST_F(WorkerProcessTest, CrashModeDiesByASignalWithoutConnecting)
{
    QElapsedTimer clock;
    clock.start();
    // The socket belongs to a listening server and a token is given, so only --crash can be the
    // reason that no connection is made.
    start({"--crash", "--socket", server().name(), "--token", "t"});
    // The limit of 60 seconds leaves room for the worker's delay: it has to stay alive for at
    // least 29 seconds before the signal ends it.
    EXPECT_EQ(finish(60000), -2);
    EXPECT_EQ(m_process.exitStatus(), QProcess::CrashExit);
    EXPECT_GE(clock.elapsed(), 29000);
    EXPECT_TRUE(stderrText().contains("--crash: forcing null dereference")) << stderrText().toStdString();
    EXPECT_FALSE(stderrText().contains("Token and socket"));
    EXPECT_FALSE(server().connected());
    EXPECT_TRUE(server().messages().empty());
}
