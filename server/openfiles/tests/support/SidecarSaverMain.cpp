// Saves one image's sidecar in a child process, for the tests that need a process of its own:
//   loop <image> <marker>    saves two states alternately until killed; touches the marker once
//                            the first save is done
//   fsize <image> <bytes>    saves under a file-size limit of that many bytes
//   readonly <image>         saves as an unprivileged user (root drops to "nobody" first), for a
//                            folder without write access
// The one-shot modes exit with 10 when the save reported failure, 11 when it reported success,
// 2 for bad arguments and 3 when the process could not be set up. SAVER_HOME names the folder
// that serves as the process's home.

#include "SidecarStates.h"

#include "openfiles/SidecarManager.h"
#include "presets/PresetManager.h"
#include "testsupport/PrivateHome.h"

#include <QFile>
#include <QGuiApplication>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int saveOnce(const QString& imagePath)
{
    PresetManager presets;
    SidecarManager sidecars(presets, true);
    QSharedPointer<LmvImage> image(new LmvImage(imagePath));
    sidecartest::giveState(*image, 1);
    return sidecars.saveSidecar(image) ? 11 : 10;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const QByteArray mode = argv[1];
    const QString imagePath = QString::fromLocal8Bit(argv[2]);
    if (mode == "readonly" && geteuid() == 0) {
        // Root writes everywhere; permissions only hold for an ordinary user.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 3;
    }
    // The test's own folder stands in for the home, so nothing is left behind by a killed saver.
    const QString home = qEnvironmentVariable("SAVER_HOME");
    if (home.isEmpty())
        return 3;
    lumivo::testsupport::usePrivateHome(home);
    // The saver draws nothing; the minimal platform, unlike offscreen, leaves no screen behind at
    // exit, so the saver also ends cleanly under the leak checker.
    qputenv("QT_QPA_PLATFORM", "minimal");
    QGuiApplication app(argc, argv);

    if (mode == "loop" && argc >= 4) {
        PresetManager presets;
        SidecarManager sidecars(presets, true);
        QSharedPointer<LmvImage> images[2] = {QSharedPointer<LmvImage>(new LmvImage(imagePath)),
            QSharedPointer<LmvImage>(new LmvImage(imagePath))};
        sidecartest::giveState(*images[0], 0);
        sidecartest::giveState(*images[1], 1);
        for (qint64 round = 0;; ++round) {
            if (!sidecars.saveSidecar(images[round % 2]))
                return 4;
            if (round == 0) {
                QFile marker(QString::fromLocal8Bit(argv[3]));
                marker.open(QIODevice::WriteOnly);
            }
        }
    }
    if (mode == "fsize" && argc >= 4) {
        // Beyond the limit a write fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(QByteArray(argv[3]).toLongLong());
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        return saveOnce(imagePath);
    }
    if (mode == "readonly")
        return saveOnce(imagePath);
    return 2;
}
