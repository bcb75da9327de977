// The GPU processing delegate needs an OpenGL context. Without a display the test starts its own
// X server (Xvfb, on a display number it picks itself) for Qt's offscreen platform to create
// contexts on, and ends that server when the tests are done.

#include "testsupport/PrivateHome.h"
#include "environment/Environment.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts Xvfb on a free display; answers its process id and sets DISPLAY, or -1.
pid_t startDisplay()
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "64x64x24",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (pid < 0 || number.empty()) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lmv-delegate-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    lumivo::testsupport::usePrivateHome(home.path());
    const char* display = std::getenv("DISPLAY");
    const pid_t server = display && *display ? -1 : startDisplay();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        Environment::initApp(QStringLiteral("Lumivo"), QStringLiteral("Lumivo Fleetrun v5"), QStringLiteral("6.2.0.3399"));
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    return result;
}
