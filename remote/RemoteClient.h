#pragma once

class QCoreApplication;
class QString;

// Exit statuses of a run; code 1 also comes from the command-line parser on a usage error.
enum class ExitCode : int {
    Sent = 0,                // the server read the whole message within the wait
    Usage = 1,               // missing or invalid address, nothing to send, bad option
    ServerUnreachable = 2,   // no connection within the wait
    ManifestUnreadable = 3,  // the manifest file did not open
    NotReceived = 4,         // the message was not written, or not read by the server, within the wait
};

constexpr int toInt(ExitCode code) { return static_cast<int>(code); }

// The "wait" option's seconds as the socket's time-out in milliseconds. Text that is no whole
// number and a negative count (which the socket would take as "wait forever") give 120000; a
// count too large for the socket's int time-out is capped at INT_MAX.
int waitMilliseconds(const QString& text);

// One run of fr-remote on the application's arguments.
int runRemoteClient(QCoreApplication& app);
