#pragma once

#include "messages/MessageWalk.h"
#include "messages/ZunMessage.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QIODevice;

// What the reader holds of a message that has not fully arrived on a sequential device (a socket),
// kept as a child of that device. Every arrival is taken off the device once: the bytes of
// numbers, ids and counts are kept as they are, the texts of strings are decoded as they arrive,
// and the walk goes on where it stopped. So a message trickling in costs each arrival only its
// own bytes, and the last one only the message's small fields. Only bytes of the current message
// are taken: what follows it stays in the device for the next call. Closing the device drops a
// partial message.
class MessageCarry : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { Message, NeedMore, Corrupt };

    // The carry of a device, made on first use and owned by the device.
    static MessageCarry* of(QIODevice* device);

    // The next message of the stream on the carry's device once it is complete. On Corrupt,
    // *fault says why and the partial message is dropped.
    Outcome next(QDataStream& stream, std::unique_ptr<ZunMessage>* message, QString* fault);

    void reset();

    // Whether part of a message has been taken off the device and waits for the rest.
    bool holdsPart() const { return !m_fields.isEmpty() || m_textBytes > 0 || m_textArrived > 0 || m_halfUnit >= 0; }

private:
    class DeviceSource;

    explicit MessageCarry(QIODevice* device);

    QIODevice* m_device;
    std::unique_ptr<ZunMessage> m_message;   // its kind, once the type code is here
    std::optional<MessageWalk> m_walk;
    QByteArray m_fields;                     // the message's bytes without the texts of strings
    qint64 m_textBytes = 0;                  // bytes of the texts passed so far
    std::vector<QString> m_texts;            // the texts of the strings, in wire order
    QString m_text;                          // the text arriving now
    qint64 m_textArrived = 0;                // bytes of it taken so far
    int m_halfUnit = -1;                     // first byte of a UTF-16 unit split between arrivals
};
