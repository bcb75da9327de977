#pragma once
// The server executable's command-line mode: hands one path or one manifest file to the server
// instance running for the same user, starting it first when asked ("--force"). The running server
// sends no answer: "received" means the bytes were handed to its connection. The mode never runs
// an event loop; every wait blocks.

#include "shell/ZunExitStatus.h"

class CliManager
{
public:
    // How long a start of the server has to register before it counts as failed.
    static constexpr int LaunchDeadlineMs = 32000;
    static constexpr int LaunchPollMs = 5000;
    static constexpr int SendTimeoutMs = 100;
    static constexpr int SendRetryPauseMs = 500;

    CliManager(int& argc, char** argv);

    int process();
    bool ensurePrimaryRunning();

private:
    int& m_argc;
    char** m_argv;
};
