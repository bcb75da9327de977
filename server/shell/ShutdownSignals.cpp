/*
 * Carries signals out of handler context through one process-wide socket pair, so only one object
 * may be active at a time: the handler writes a byte to end 0, and a notifier on end 1 passes it
 * to the callback.
 */
#include "shell/ShutdownSignals.h"

#include "shell/SingleApplicationPrivate.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void writeSignal(int signalNumber)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const char byte = static_cast<char>(signalNumber);
    if (::write(g_pipe[0], &byte, 1) != 1) {
        // The pipe is full or gone: nothing is listening any more, so end as the release would.
        singleinstance::releaseFromSignal();
        // SIGTERM, number 15, gives exit status 143.
        _exit(128 + signalNumber);
    }
    errno = saved;
}

} // namespace

ShutdownSignals::ShutdownSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    ::fcntl(g_pipe[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ShutdownSignals::readSignal);
    // Handlers go in last, once the pair and its reader exist.
    for (int signalNumber : kSignals) {
        struct sigaction action {};
        action.sa_handler = &writeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signalNumber, &action, nullptr);
    }
}

ShutdownSignals::~ShutdownSignals()
{
    if (!m_notifier)
        return;
    // Replaced before the ends close, so that writeSignal cannot run on a closed descriptor.
    for (int signalNumber : kSignals)
        singleinstance::installCrashRelease(signalNumber);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void ShutdownSignals::readSignal()
{
    char byte = 0;
    // One byte per activation; the notifier fires again while more wait.
    if (::read(g_pipe[1], &byte, 1) == 1 && m_onSignal)
        m_onSignal(static_cast<unsigned char>(byte));
}
