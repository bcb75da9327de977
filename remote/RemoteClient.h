#pragma once

class QCoreApplication;

// Exit statuses of a run; code 1 also comes from the command-line parser on a usage error.
enum class ExitCode : int {
    Sent = 0,                // the message was written to the server within the wait
    Usage = 1,               // missing or invalid address, nothing to send, bad option
    ServerUnreachable = 2,   // no connection within the wait
    ManifestUnreadable = 3,  // the manifest file did not open
    NotReceived = 4,         // the message was not written within the wait
};

constexpr int toInt(ExitCode code) { return static_cast<int>(code); }

// One run of fr-remote on the application's arguments.
int runRemoteClient(QCoreApplication& app);
