#pragma once
// The real tonewright program in a test: started with the test's own home and temporary folder,
// linked to a ServerEnd, fed jobs, and watched until it ends.

#include "WorkerTestEnvironment.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

inline const QString& tonewrightProgram()
{
    static const QString program = QStringLiteral(LUMIVO_BIN_DIR "/tonewright");
    return program;
}

class WorkerProcessTest : public WorkerTestBase
{
protected:
    void SetUp() override
    {
        WorkerTestBase::SetUp();
        ASSERT_TRUE(QFileInfo(tonewrightProgram()).isExecutable()) << tonewrightProgram().toStdString();
    }

    void TearDown() override
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Starts `program` (tonewright unless another one wraps it) with the arguments.
    void start(const QStringList& args, const QString& program = tonewrightProgram())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_MESSAGE_PATTERN");
        env.insert("QT_LOGGING_RULES", "*.debug=true");
        m_process.setProcessEnvironment(env);
        m_process.start(program, args);
        ASSERT_TRUE(m_process.waitForStarted(10000));
    }

    QStringList linkArguments() const { return {"--token", m_token, "--socket", m_server->name()}; }

    // Starts the worker linked to the server end and waits for its registration. A wrapper (a
    // program and its arguments) runs the worker under it.
    void startLinked(const QStringList& extra = {}, const QStringList& wrapper = {})
    {
        const QStringList args = linkArguments() + extra;
        if (wrapper.isEmpty())
            start(args);
        else
            start(wrapper.mid(1) + QStringList{tonewrightProgram()} + args, wrapper.first());
        ASSERT_TRUE(m_server->waitForMessageCount(2)) << stderrText().toStdString();
    }

    // Waits for the process to end; its exit code, or -2 when it crashed.
    int finish(int ms = 30000)
    {
        if (m_process.state() != QProcess::NotRunning) {
            // Keep the event loop turning: the server end must see what the worker sends.
            ServerEnd::waitFor([&]() { return m_process.state() == QProcess::NotRunning; }, ms);
        }
        m_stderr += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }

    QString stderrText()
    {
        m_stderr += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_stderr;
    }

    JobAssignmentMessage job(const QString& input, const QString& output) const
    {
        return workertest::testJob(input, output);
    }

    // Sends the job and waits for the Idle that ends it; the index of its first message.
    size_t runJob(const JobAssignmentMessage& j, int ms = 60000)
    {
        const size_t from = m_server->messages().size();
        m_server->send(j);
        EXPECT_TRUE(m_server->waitForIdleAfter(from, ms)) << stderrText().toStdString();
        return from;
    }

    QProcess m_process;
    QString m_token = QUuid::createUuid().toString();
    QString m_stderr;
};
