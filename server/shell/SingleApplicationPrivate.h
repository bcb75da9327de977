#pragma once
// The inside of SingleApplication: the shared-memory block, the handshake and the crash release.

#include "shell/SingleApplication.h"

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QSharedMemory;

// The shared-memory block, 24 bytes in the machine's byte order.
struct InstanceBlock {
    quint8 hasPrimary;        // 1 while a primary runs
    quint8 padding1[3];
    quint32 secondaryCount;   // secondaries started since the block was initialised, never decreased
    qint64 primaryPid;        // -1 when none
    quint16 checksum;         // CRC-16 (ISO 3309) of bytes 0 to 15
    quint8 padding2[6];
};
static_assert(sizeof(InstanceBlock) == 24, "the block's layout is shared by every instance");

class SingleApplicationPrivate : public QObject
{
    Q_OBJECT
public:
    enum class ConnectionKind : char { Blocked = 'N', Announce = 'S', Message = 'R' };

    explicit SingleApplicationPrivate(SingleApplication* owner);
    ~SingleApplicationPrivate() override;

    // The name of both the block and the local server: a hash of the identity and the user.
    QString genBlockServerName() const;
    // The same for any program of the application.
    static QString blockName(SingleApplication::Modes modes, const QString& executable);
    void initializeMemoryBlock();
    quint16 blockChecksum() const;
    void startPrimary();
    void startSecondary();
    void connectToPrimary(int timeoutMs, ConnectionKind kind);
    qint64 primaryPid();
    void crashHandler();
    // The checksum text of the handshake: the CRC's base-256 digits, each written as the bytes
    // QByteArray::number(value, 256) gives.
    static QByteArray checksumText(quint16 crc);
    // The user's login name from the password database; the home folder when there is none.
    static QString userName();
    // $HOME; the password database's home folder when it is not set.
    static QString homeFolder();
    // The folder of the block's key files and of the local server's socket: one only this user can
    // enter, so that no other user can make them first or take their place. $XDG_RUNTIME_DIR when
    // it is set and is such a folder; when it is a folder others may enter, "lumivo-fleetrun-<uid>"
    // in it; else ".lumivo-fleetrun" in the home folder. The last two are made with mode 0700 and
    // checked (a name of another user's, a link, or a folder others may enter is passed over);
    // no folder's mode is ever changed. Empty, with the reasons in `error`, when there is none.
    static QString privateFolder(QString* error);
    // The local server's full path in the private folder, named by the start of the block's name.
    QString socketPath() const;

    SingleApplication* q;
    QSharedMemory* memory = nullptr;
    QLocalSocket* socket = nullptr;
    QLocalServer* server = nullptr;
    QString blockServerName;
    QString folder;   // the private folder
    SingleApplication::Modes options;
    unsigned int instanceNumber = 0;

public slots:
    void slotConnectionEstablished();
    void slotDataAvailable(QLocalSocket* socket, unsigned int instanceId);
    void slotClientConnectionClosed(QLocalSocket* socket, unsigned int instanceId);

    InstanceBlock* block() const;
};

// Signals that end the process release the block on the way out. The terminating signals that a
// server should survive cleanly (SIGTERM, SIGINT, SIGHUP) are taken over by ShutdownSignals while
// the server's event loop runs.
namespace singleinstance {
// Releases the primary's block and its socket file without locks or allocation (safe inside a
// signal handler); does nothing in a secondary.
void releaseFromSignal();
// The handler that releases and ends the process with 128 plus the signal number.
void installCrashRelease(int signalNumber);
}
