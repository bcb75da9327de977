#pragma once
// The server's end of a worker link for the tests: a real QLocalServer that accepts the worker's
// connection, reads every message it sends and can send it jobs, as the server's worker handle
// does.

#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"
#include "messages/WorkerStatusMessage.h"
#include "messages/ZunMessage.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>
#include <QUuid>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ServerEnd
{
public:
    ServerEnd()
        : m_name(QUuid::createUuid().toString())
    {
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        m_listening = m_server.listen(m_name);
        QObject::connect(&m_server, &QLocalServer::newConnection, [this]() { accept(); });
    }

    bool listening() const { return m_listening; }
    QString name() const { return m_name; }
    QLocalSocket* socket() const { return m_socket; }
    bool connected() const { return m_socket && m_socket->state() == QLocalSocket::ConnectedState; }

    const std::vector<std::unique_ptr<ZunMessage>>& messages() const { return m_messages; }

    // Waits while the event loop runs; true when the condition came true in time.
    static bool waitFor(const std::function<bool()>& condition, int ms = 20000)
    {
        return QTest::qWaitFor(condition, ms);
    }
    bool waitForMessageCount(size_t count, int ms = 20000)
    {
        return waitFor([&]() { return m_messages.size() >= count; }, ms);
    }
    // Waits until the worker reports Idle after at least `afterIndex` messages.
    bool waitForIdleAfter(size_t afterIndex, int ms = 30000)
    {
        return waitFor(
            [&]() {
                for (size_t i = afterIndex; i < m_messages.size(); ++i)
                    if (isIdle(*m_messages[i]))
                        return true;
                return false;
            },
            ms);
    }

    void send(const ZunMessage& message)
    {
        message.write(m_socket);
        m_socket->flush();
    }

    // The messages from index `from` on, each as a short code: "W0"/"W1" worker status Idle/Busy,
    // "J<n>" a job status n, "R" a registration.
    std::vector<std::string> codes(size_t from = 0) const
    {
        std::vector<std::string> out;
        for (size_t i = from; i < m_messages.size(); ++i) {
            const ZunMessage& m = *m_messages[i];
            switch (m.type()) {
            case ZunMessage::Type::ClientRegistration: out.push_back("R"); break;
            case ZunMessage::Type::WorkerStatus:
                out.push_back("W" + std::to_string(int(static_cast<const WorkerStatusMessage&>(m).status())));
                break;
            case ZunMessage::Type::JobStatus:
                out.push_back("J" + std::to_string(int(static_cast<const JobStatusMessage&>(m).status())));
                break;
            default: out.push_back("?"); break;
            }
        }
        return out;
    }

    // The last job status message that is not a log line.
    const JobStatusMessage* lastJobStatus() const
    {
        for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it) {
            if ((*it)->type() != ZunMessage::Type::JobStatus)
                continue;
            const auto& status = static_cast<const JobStatusMessage&>(**it);
            // A log line of the job is a Processing status with its text; a finishing status may
            // carry a text of its own (why a file was passed through).
            if (status.logMessage().isEmpty() || status.status() != JobStatusMessage::Status::Processing)
                return &status;
        }
        return nullptr;
    }

    QStringList logLines(size_t from = 0) const
    {
        QStringList lines;
        for (size_t i = from; i < m_messages.size(); ++i)
            if (m_messages[i]->type() == ZunMessage::Type::JobStatus)
                if (const QString line = static_cast<const JobStatusMessage&>(*m_messages[i]).logMessage();
                    !line.isEmpty())
                    lines << line;
        return lines;
    }

    static bool isIdle(const ZunMessage& m)
    {
        return m.type() == ZunMessage::Type::WorkerStatus
               && static_cast<const WorkerStatusMessage&>(m).status() == WorkerStatusMessage::Status::Idle;
    }

private:
    void accept()
    {
        QLocalSocket* next = m_server.nextPendingConnection();
        if (!next)
            return;
        m_socket = next;
        m_stream.setDevice(m_socket);
        QObject::connect(m_socket, &QLocalSocket::readyRead, [this]() { read(); });
        read();
    }

    void read()
    {
        while (std::unique_ptr<ZunMessage> m{ZunMessage::fromDataStream(m_stream)})
            m_messages.push_back(std::move(m));
    }

    QString m_name;
    QLocalServer m_server;
    bool m_listening = false;
    QLocalSocket* m_socket = nullptr;
    QDataStream m_stream;
    std::vector<std::unique_ptr<ZunMessage>> m_messages;
};
