// libFuzzer harness: the bytes a remote client or a worker sends, read the way the server reads
// them. The first byte chooses how the rest arrives: 0 all at once, otherwise in pieces whose sizes
// follow from it. Each piece is handed to a sequential device, read through its MessageCarry as the
// TCP listener and the worker sockets read, and to a growing buffer, read in place as the bytes of
// a second start are. After a refusal nothing more is fed, as the server then drops the peer.
//
// Both roads must yield the same messages and refuse alike; a message must come back the same
// when written and read again. A manifest message's text is then parsed as the server parses it,
// and a refusal must name its reason. Everything else is acceptable but a crash, a sanitizer
// report or a hang.
#include "FeedDevice.h"
#include "FuzzSetup.h"

#include "channels/JobManifestParser.h"
#include "messages/MessageCarry.h"
#include "messages/NewManifestMessage.h"
#include "messages/ZunMessage.h"

#include <QBuffer>
#include <QDataStream>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "server message fuzz: %s\n", what);
        std::abort();
    }
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// The sizes of the pieces: a small generator seeded by the first byte, so the same input always
// arrives the same way. Pieces stay small enough to cut inside counts and texts.
std::vector<int> piecesOf(uint8_t choice, int size)
{
    std::vector<int> pieces;
    if (choice == 0 || size == 0) {
        pieces.push_back(size);
        return pieces;
    }
    uint32_t state = choice * 2654435761u;
    const int largest = 1 + (choice & 0x3F);
    for (int left = size; left > 0;) {
        state = state * 1103515245u + 12345u;
        const int n = qMin(left, 1 + int((state >> 16) % uint32_t(largest)));
        pieces.push_back(n);
        left -= n;
    }
    return pieces;
}

void useMessage(const ZunMessage& message)
{
    // Written and read again, the message is itself.
    const QByteArray bytes = message.toByteArray();
    QBuffer again;
    again.setData(bytes);
    again.open(QIODevice::ReadOnly);
    QDataStream in(&again);
    std::unique_ptr<ZunMessage> back(ZunMessage::fromDataStream(in));
    require(back != nullptr, "a message written again cannot be read");
    require(back->toByteArray() == bytes, "a message read again differs");
    require(in.atEnd(), "a message read again leaves bytes");

    if (message.type() == ZunMessage::Type::NewManifest) {
        JobManifestParser parser(QString(), JobManifestParser::Requirement::RequireChannelName);
        parser.setFileContent(static_cast<const NewManifestMessage&>(message).fileContent());
        const bool ok = parser.parse();
        require(ok == parser.errors.isEmpty(), "a refused manifest names no reason");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsetup::start();
    // The refusals' log lines would flood the fuzzer's output.
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));

    FeedDevice socket;
    QDataStream socketStream(&socket);
    MessageCarry* carry = MessageCarry::of(&socket);
    GrowingBuffer buffer;
    QDataStream bufferStream(&buffer);

    std::vector<QByteArray> fromSocket, fromBuffer;
    bool socketRefused = false, bufferRefused = false;
    int at = 0;
    for (int piece : piecesOf(data[0], bytes.size())) {
        const QByteArray part = bytes.mid(at, piece);
        at += piece;
        if (!socketRefused) {
            socket.feed(part);
            for (;;) {
                std::unique_ptr<ZunMessage> message;
                QString fault;
                const MessageCarry::Outcome outcome = carry->next(socketStream, &message, &fault);
                if (outcome == MessageCarry::Outcome::Message) {
                    require(message != nullptr, "a message outcome without a message");
                    fromSocket.push_back(message->toByteArray());
                    useMessage(*message);
                    continue;
                }
                if (outcome == MessageCarry::Outcome::Corrupt) {
                    require(!fault.isEmpty(), "a refusal without a reason");
                    require(!carry->holdsPart(), "a refusal keeps part of a message");
                    socketRefused = true;
                }
                break;
            }
        }
        if (!bufferRefused) {
            buffer.feed(part);
            while (std::unique_ptr<ZunMessage> message{ZunMessage::fromDataStream(bufferStream)})
                fromBuffer.push_back(message->toByteArray());
            bufferRefused = bufferStream.status() == QDataStream::ReadCorruptData;
        }
    }
    require(fromSocket == fromBuffer, "the two roads yield different messages");
    require(socketRefused == bufferRefused, "the two roads refuse differently");
    return 0;
}
