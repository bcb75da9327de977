#pragma once

#include <QBuffer>
#include <QIODevice>

// A sequential device that hands out only the bytes fed to it so far, as a socket does while a
// message is still on its way. It counts the bytes it handed out.
class FeedDevice : public QIODevice
{
public:
    FeedDevice() { open(QIODevice::ReadOnly); }

    void feed(const QByteArray& bytes) { m_pending += bytes; }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_pending.size() + QIODevice::bytesAvailable(); }
    qint64 handedOut() const { return m_handedOut; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_pending.size());
        memcpy(data, m_pending.constData(), size_t(n));
        m_pending.remove(0, int(n));
        m_handedOut += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_pending;
    qint64 m_handedOut = 0;
};

// A random-access device whose content grows as bytes arrive, as the server's buffer of a second
// instance's deliveries does.
class GrowingBuffer : public QBuffer
{
public:
    GrowingBuffer() { open(QIODevice::ReadOnly); }
    void feed(const QByteArray& bytes) { buffer().append(bytes); }
};
