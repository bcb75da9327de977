#include "shell/SingleApplication.h"
#include "shell/SingleApplicationPrivate.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kHandshakeWaitMs = 100;
constexpr int kBlockWaitLimitMs = 5000;
constexpr int kBlockPollMs = 10;

// What the signal-time release needs, set while this process is the primary.
std::atomic<InstanceBlock*> g_primaryBlock {nullptr};
char g_socketPath[4096] = {};

quint16 crcOfBlock(const InstanceBlock* block)
{
    return qChecksum(reinterpret_cast<const char*>(block), 16);
}

void writeInitialBlock(InstanceBlock* block)
{
    std::memset(block, 0, sizeof(InstanceBlock));
    block->hasPrimary = 0;
    block->secondaryCount = 0;
    block->primaryPid = -1;
    block->checksum = crcOfBlock(block);
}

// Whether `path` is a folder (not a link to one) of this user that no one else may enter. A folder
// that is not is left as it is: its mode is its owner's choice, and others may rely on it.
bool isPrivateFolder(const QByteArray& path, QString* why)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *why = QStringLiteral("it is no folder");
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *why = QStringLiteral("it belongs to user id %1").arg(info.st_uid);
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        *why = QStringLiteral("others may enter it (mode %1)").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    return true;
}

// Whether no other user can rename or remove what this user keeps in the folder `info` describes:
// it is this user's or the superuser's, and others may not write it or it has the sticky bit.
bool keepsOwnEntries(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && (info.st_uid == ::geteuid() || info.st_uid == 0)
        && ((info.st_mode & 022) == 0 || (info.st_mode & S_ISVTX) != 0);
}

// `<parent>/<name>`, made for this user alone when missing, when it is a private folder in a
// parent that keeps it; else empty with the reason in `why`.
QString ownSubfolder(const QString& parent, const QString& name, QString* why)
{
    const QString folder = QDir::cleanPath(parent) + QLatin1Char('/') + name;
    const QByteArray path = QFile::encodeName(folder);
    struct stat above {};
    if (::stat(QFile::encodeName(parent).constData(), &above) != 0) {
        *why = QStringLiteral("'%1': %2").arg(parent, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    if (!S_ISDIR(above.st_mode)) {
        *why = QStringLiteral("'%1' is no folder").arg(parent);
        return QString();
    }
    if (!keepsOwnEntries(above)) {
        *why = QStringLiteral("another user could move what this user keeps in '%1'").arg(parent);
        return QString();
    }
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("'%1' cannot be made: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    QString reason;
    if (!isPrivateFolder(path, &reason)) {
        *why = QStringLiteral("'%1' is not this user's alone: %2").arg(folder, reason);
        return QString();
    }
    return folder;
}

// One field of the user's entry in the password database; empty when there is none.
QByteArray passwordEntry(uid_t uid, char* passwd::*field)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->*field)
        return QByteArray(found->*field);
    return QByteArray();
}

// Qt names the key files of the block and of its lock in the temporary folder; while the block is
// made or joined, that is the private folder. Only the constructor's thread runs then.
class TemporaryFolderAs
{
public:
    explicit TemporaryFolderAs(const QString& folder) : m_had(qEnvironmentVariableIsSet("TMPDIR")), m_old(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(folder));
    }
    ~TemporaryFolderAs()
    {
        if (m_had)
            qputenv("TMPDIR", m_old);
        else
            qunsetenv("TMPDIR");
    }

private:
    bool m_had;
    QByteArray m_old;
};

void releaseAndExit(int signalNumber)
{
    singleinstance::releaseFromSignal();
    _exit(128 + signalNumber);
}

} // namespace

namespace singleinstance {

void releaseFromSignal()
{
    InstanceBlock* block = g_primaryBlock.exchange(nullptr);
    if (!block)
        return;
    // The lock is not taken: a signal may have come while this very process held it. A reader
    // that meets the block half written sees a wrong checksum and waits for it.
    block->hasPrimary = 0;
    block->primaryPid = -1;
    block->checksum = crcOfBlock(block);
    if (g_socketPath[0] != '\0')
        ::unlink(g_socketPath);
}

void installCrashRelease(int signalNumber)
{
    struct sigaction action {};
    action.sa_handler = &releaseAndExit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signalNumber, &action, nullptr);
}

} // namespace singleinstance

// ---- private ---------------------------------------------------------------------------------

SingleApplicationPrivate::SingleApplicationPrivate(SingleApplication* owner) : QObject(nullptr), q(owner) {}

SingleApplicationPrivate::~SingleApplicationPrivate()
{
    if (socket) {
        socket->close();
        delete socket;
        socket = nullptr;
    }
    if (!memory)
        return;
    memory->lock();
    if (server) {
        g_primaryBlock.store(nullptr);
        server->close();
        delete server;
        server = nullptr;
        InstanceBlock* b = block();
        b->hasPrimary = 0;
        b->primaryPid = -1;
        b->checksum = blockChecksum();
    }
    memory->unlock();
    delete memory;
    memory = nullptr;
}

InstanceBlock* SingleApplicationPrivate::block() const { return static_cast<InstanceBlock*>(memory->data()); }

QString SingleApplicationPrivate::userName()
{
    // The password database instead of running "whoami": no child process, no time-out that
    // could put the home folder in the name instead and so give one user two names.
    return QString::fromLocal8Bit(passwordEntry(getuid(), &passwd::pw_name));
}

QString SingleApplicationPrivate::homeFolder()
{
    const QByteArray home = qgetenv("HOME");
    return home.isEmpty() ? QFile::decodeName(passwordEntry(geteuid(), &passwd::pw_dir)) : QFile::decodeName(home);
}

QString SingleApplicationPrivate::privateFolder(QString* error)
{
    // The runtime folder as it is when it is this user's alone; one that others share (a 1777
    // folder, a project folder of mode 755) holds a private folder of the server's own, unless
    // another user made that name first. Then the home folder, which no one else may write.
    QString why;
    QStringList refused;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/')) {
        if (isPrivateFolder(runtime, &why))
            return QDir::cleanPath(QFile::decodeName(runtime));
        const QString inRuntime = ownSubfolder(QFile::decodeName(runtime), QStringLiteral("lumivo-fleetrun-%1").arg(::geteuid()), &why);
        if (!inRuntime.isEmpty())
            return inRuntime;
        refused << why;
    }
    const QString inHome = ownSubfolder(homeFolder(), QStringLiteral(".lumivo-fleetrun"), &why);
    if (!inHome.isEmpty())
        return inHome;
    refused << why;
    *error = refused.join(QStringLiteral("; "));
    return QString();
}

QString SingleApplicationPrivate::socketPath() const
{
    // A socket's path has room for 107 bytes: the folder is this user's alone, so a part of the
    // name tells this program's instances from others of the same user well enough, and leaves
    // room for a deep temporary folder.
    return folder + QStringLiteral("/fr-") + blockServerName.left(16);
}

QString SingleApplicationPrivate::genBlockServerName() const
{
    return blockName(options, QCoreApplication::applicationFilePath());
}

QString SingleApplicationPrivate::blockName(SingleApplication::Modes options, const QString& executable)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("SingleApplication", 17);
    hash.addData(QCoreApplication::applicationName().toUtf8());
    hash.addData(QCoreApplication::organizationName().toUtf8());
    hash.addData(QCoreApplication::organizationDomain().toUtf8());
    if (!options.testFlag(SingleApplication::Mode::KeyWithoutVersion))
        hash.addData(QCoreApplication::applicationVersion().toUtf8());
    if (!options.testFlag(SingleApplication::Mode::KeyWithoutPath))
        hash.addData(executable.toUtf8());
    if (options.testFlag(SingleApplication::Mode::PerUser)) {
        const QString user = userName();
        if (!user.isEmpty())
            hash.addData((user + QLatin1Char('\n')).toUtf8());   // as the login name's output line reads
        else
            hash.addData(QStandardPaths::standardLocations(QStandardPaths::HomeLocation).value(0).toUtf8());
    }
    QByteArray name = hash.result().toBase64();
    name.replace('/', '_');
    return QString::fromLatin1(name);
}

void SingleApplicationPrivate::initializeMemoryBlock() { writeInitialBlock(block()); }

quint16 SingleApplicationPrivate::blockChecksum() const { return crcOfBlock(block()); }

QByteArray SingleApplicationPrivate::checksumText(quint16 crc)
{
    if (crc == 0)
        return QByteArray("0");
    QByteArray digits;
    for (unsigned value = crc; value > 0; value /= 256u) {
        const unsigned d = value % 256u;
        digits.prepend(char(d < 10 ? d + 48 : (d + 87) % 256));
    }
    return digits;
}

void SingleApplicationPrivate::crashHandler()
{
    for (int signalNumber : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGALRM,
                             SIGTERM, SIGXCPU, SIGXFSZ})
        singleinstance::installCrashRelease(signalNumber);
    // A peer that goes away mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

void SingleApplicationPrivate::startPrimary()
{
    crashHandler();
    QLocalServer::removeServer(socketPath());
    server = new QLocalServer();
    server->setSocketOptions(options.testFlag(SingleApplication::Mode::PerUser) ? QLocalServer::UserAccessOption
                                                                                 : QLocalServer::WorldAccessOption);
    server->listen(socketPath());
    connect(server, &QLocalServer::newConnection, this, &SingleApplicationPrivate::slotConnectionEstablished);

    InstanceBlock* b = block();
    b->hasPrimary = 1;
    b->primaryPid = QCoreApplication::applicationPid();
    b->checksum = blockChecksum();
    instanceNumber = 0;

    const QByteArray path = QFile::encodeName(server->fullServerName());
    const size_t length = std::min(size_t(path.size()), sizeof g_socketPath - 1);
    std::memcpy(g_socketPath, path.constData(), length);
    g_socketPath[length] = '\0';
    g_primaryBlock.store(b);
}

void SingleApplicationPrivate::startSecondary() { crashHandler(); }

void SingleApplicationPrivate::connectToPrimary(int timeoutMs, ConnectionKind kind)
{
    if (!socket)
        socket = new QLocalSocket();
    if (socket->state() == QLocalSocket::ConnectedState)
        return;
    if (socket->state() == QLocalSocket::UnconnectedState || socket->state() == QLocalSocket::ClosingState)
        socket->connectToServer(socketPath(), QIODevice::ReadWrite);
    if (socket->state() == QLocalSocket::ConnectingState)
        socket->waitForConnected(timeoutMs);
    if (socket->state() != QLocalSocket::ConnectedState)
        return;

    QByteArray handshake = blockServerName.toLatin1();
    handshake.append(static_cast<char>(kind));
    const quint32 number = instanceNumber;
    handshake.append(reinterpret_cast<const char*>(&number), sizeof number);
    handshake.append(checksumText(qChecksum(handshake.constData(), uint(handshake.size()))));
    socket->write(handshake);
    socket->flush();
    socket->waitForBytesWritten(timeoutMs);
    QLocalSocket* own = socket;
    connect(socket, &QLocalSocket::readyRead, this, [this, own] { slotDataAvailable(own, 0); });
}

qint64 SingleApplicationPrivate::primaryPid()
{
    memory->lock();
    const qint64 pid = block()->primaryPid;
    memory->unlock();
    return pid;
}

void SingleApplicationPrivate::slotConnectionEstablished()
{
    QLocalSocket* next = server->nextPendingConnection();
    if (!next)
        return;
    const QDeadlineTimer deadline(kHandshakeWaitMs);
    auto readExact = [next, &deadline](qint64 count, QByteArray* out) {
        while (next->bytesAvailable() < count) {
            if (deadline.hasExpired() || !next->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                return false;
        }
        *out = next->read(count);
        return out->size() == count;
    };

    const QByteArray expectedName = blockServerName.toLatin1();
    QByteArray name, kind, number, checksum;
    bool ok = readExact(expectedName.size(), &name) && name == expectedName && readExact(1, &kind)
              && (kind == "N" || kind == "S" || kind == "R") && readExact(4, &number);
    if (ok) {
        const QByteArray presented = name + kind + number;
        const QByteArray expected = checksumText(qChecksum(presented.constData(), uint(presented.size())));
        ok = readExact(expected.size(), &checksum) && checksum == expected;
    }
    if (!ok) {
        next->close();
        delete next;
        return;
    }
    quint32 instance = 0;
    std::memcpy(&instance, number.constData(), sizeof instance);

    // Bytes still unread when the secondary goes are delivered before the socket is dropped.
    auto finish = [this, next, instance] {
        if (next->bytesAvailable() > 0)
            slotDataAvailable(next, instance);
        slotClientConnectionClosed(next, instance);
    };
    connect(next, &QLocalSocket::aboutToClose, this, finish);
    connect(next, &QLocalSocket::disconnected, this, finish);
    connect(next, &QLocalSocket::readyRead, this, [this, next, instance] { slotDataAvailable(next, instance); });
    if (kind == "N" || (kind == "S" && options.testFlag(SingleApplication::Mode::NotifyOnSecondary)))
        emit q->instanceStarted();
    if (next->bytesAvailable() > 0)
        slotDataAvailable(next, instance);
}

void SingleApplicationPrivate::slotDataAvailable(QLocalSocket* from, unsigned int instanceId)
{
    const QByteArray bytes = from->readAll();
    if (!bytes.isEmpty())
        emit q->receivedMessage(instanceId, bytes, from);
}

void SingleApplicationPrivate::slotClientConnectionClosed(QLocalSocket* closed, unsigned int)
{
    disconnect(closed, nullptr, this, nullptr);
    closed->deleteLater();
}

// ---- public ----------------------------------------------------------------------------------

SingleApplication::SingleApplication(int& argc, char** argv, bool allowSecondary, Modes modes, int timeoutMs)
    : QApplication(argc, argv), d(new SingleApplicationPrivate(this))
{
    d->options = modes;
    d->blockServerName = d->genBlockServerName();
    QString noFolder;
    d->folder = SingleApplicationPrivate::privateFolder(&noFolder);
    if (d->folder.isEmpty()) {
        // Another user's block or socket would decide whether this server runs and would receive
        // what the command line sends: without a folder of its own the server does not start.
        std::fprintf(stderr, "Cannot start: the single-instance lock has no folder of this user's own: %s\n", qPrintable(noFolder));
        delete d;
        d = nullptr;
        ::exit(1);
    }

    TemporaryFolderAs keyFolder(d->folder);
    // A block left by a process that ended without releasing it goes when its last user detaches.
    {
        QSharedMemory stale(d->blockServerName);
        if (stale.attach())
            stale.detach();
    }
    d->memory = new QSharedMemory(d->blockServerName);
    if (d->memory->create(sizeof(InstanceBlock))) {
        d->memory->lock();
        d->initializeMemoryBlock();
        d->memory->unlock();
    } else if (!d->memory->attach()) {
        // Before any log is open: the one place this can be told is the terminal (and the
        // service's journal). Usually the temporary folder cannot be written.
        std::fprintf(stderr, "Cannot start: the single-instance lock '%s' can neither be created nor joined (%s); "
                             "check that the folder '%s' can be written\n",
                     qPrintable(d->blockServerName), qPrintable(d->memory->errorString()),
                     qPrintable(d->folder));
        delete d;
        d = nullptr;
        ::exit(1);
    }

    QElapsedTimer clock;
    clock.start();
    for (;;) {
        d->memory->lock();
        if (d->blockChecksum() == d->block()->checksum)
            break;
        if (clock.elapsed() > kBlockWaitLimitMs)
            d->initializeMemoryBlock();
        d->memory->unlock();
        QThread::msleep(kBlockPollMs);
    }

    InstanceBlock* b = d->block();
    if (b->hasPrimary) {
        if (!allowSecondary) {
            d->memory->unlock();
            d->connectToPrimary(timeoutMs, SingleApplicationPrivate::ConnectionKind::Blocked);
            delete d;
            d = nullptr;
            ::exit(0);
        }
        b->secondaryCount += 1;
        b->checksum = d->blockChecksum();
        d->instanceNumber = b->secondaryCount;
        d->startSecondary();
        if (modes.testFlag(Mode::NotifyOnSecondary))
            d->connectToPrimary(timeoutMs, SingleApplicationPrivate::ConnectionKind::Announce);
        d->memory->unlock();
    } else {
        d->startPrimary();
        d->memory->unlock();
    }
}

SingleApplication::~SingleApplication() { delete d; }

qint64 SingleApplication::runningPrimary(Modes modes, const QString& executable)
{
    // The block's key files are in the same private folder the server made or joined it from.
    QString noFolder;
    const QString folder = SingleApplicationPrivate::privateFolder(&noFolder);
    if (folder.isEmpty())
        return -1;
    TemporaryFolderAs keyFolder(folder);
    QSharedMemory memory(SingleApplicationPrivate::blockName(modes, executable));
    // No block: no instance has run since the last one ended.
    if (!memory.attach(QSharedMemory::ReadOnly))
        return -1;
    qint64 pid = -1;
    if (memory.lock()) {
        const auto* block = static_cast<const InstanceBlock*>(memory.constData());
        if (block->hasPrimary && crcOfBlock(block) == block->checksum)
            pid = block->primaryPid;
        memory.unlock();
    }
    memory.detach();
    // A primary killed outright never cleared its block.
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM))
        return -1;
    return pid;
}

bool SingleApplication::isPrimary() const { return d->server != nullptr; }
bool SingleApplication::isSecondary() const { return d->server == nullptr; }
unsigned int SingleApplication::instanceId() const { return d->instanceNumber; }
qint64 SingleApplication::primaryPid() const { return d->primaryPid(); }
QString SingleApplication::blockServerName() const { return d->blockServerName; }

bool SingleApplication::sendMessage(const QByteArray& message, int timeoutMs)
{
    if (isPrimary())
        return false;
    d->connectToPrimary(timeoutMs, SingleApplicationPrivate::ConnectionKind::Message);
    d->socket->write(message);
    const bool handedOver = d->socket->flush();
    d->socket->waitForBytesWritten(timeoutMs);
    return handedOver;
}
