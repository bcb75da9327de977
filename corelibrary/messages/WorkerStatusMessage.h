/*
 * Declares a message whose own content is a single two-state value with fixed wire numbers, set by
 * the sender or the constructor and overwritten when a receiver reads it.
 */
#pragma once

#include "messages/ZunMessage.h"

// Worker to server: idle or busy.
class WorkerStatusMessage : public ZunMessage
{
public:
    enum class Status : qint32 {
        Idle = 0,
        Busy = 1,
    };

    explicit WorkerStatusMessage(Status status);
    ~WorkerStatusMessage() override = default;

    Status status() const { return m_status; }
    void setStatus(Status status) { m_status = status; }

    void read(QDataStream& stream) override;
    void toDataStream(QDataStream& stream) const override;
    const std::vector<WireField>& wireFields() const override;

private:
    Status m_status;
};
