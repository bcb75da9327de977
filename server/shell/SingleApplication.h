#pragma once
// The application object that makes every start of the server executable either the one primary
// instance of its user or a secondary one that can hand bytes to the primary. The decision rests on
// a small shared-memory block and a local server, both named by a hash of the application's
// identity and the user; a handshake proves that a connecting secondary is the same application.
// Nothing is ever sent from the primary to a secondary. GUI thread.

#include <QApplication>
#include <QByteArray>
#include <QFlags>
#include <QLocalSocket>

class SingleApplicationPrivate;

class SingleApplication : public QApplication
{
    Q_OBJECT
public:
    enum class Mode : int {
        PerUser = 0x01,            // the user's name enters the name; only the same user may connect
        NotifyOnSecondary = 0x04,  // a new secondary announces itself (instanceStarted)
        KeyWithoutVersion = 0x08,  // the application version stays out of the name
        KeyWithoutPath = 0x10,     // the executable's path stays out of the name
    };
    Q_DECLARE_FLAGS(Modes, Mode)

    SingleApplication(int& argc, char** argv, bool allowSecondary, Modes modes, int timeoutMs);
    ~SingleApplication() override;

    bool isPrimary() const;
    bool isSecondary() const;
    unsigned int instanceId() const;
    qint64 primaryPid() const;
    // The name of the block and of the local server.
    QString blockServerName() const;

    // Hands the bytes to the primary's connection; false in the primary, or when no connection
    // could be made. True says the bytes left, not that the primary acted on them.
    bool sendMessage(const QByteArray& message, int timeoutMs);

    // The process id of the primary that runs for this user as the program `executable` with the
    // application's identity and `modes`, or -1 when none runs; asked without becoming an
    // instance. Another program of the application (the set-up program) asks about the server.
    static qint64 runningPrimary(Modes modes, const QString& executable);

signals:
    void instanceStarted();
    void receivedMessage(unsigned int instanceId, QByteArray message, QLocalSocket* socket);

private:
    friend class SingleApplicationPrivate;
    SingleApplicationPrivate* d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SingleApplication::Modes)
