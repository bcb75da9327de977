#include "channels/JobTempOutput.h"

#include "channels/FolderPlace.h"
#include "channels/Job.h"
#include "fileutils/FileUtils.h"
#include "fileutils/HandedOutInput.h"
#include "imageio/ImageIO.h"
#include "messages/JobAssignmentMessage.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jobtemp {

namespace {
struct FolderChoice {
    QString path;   // empty: the system temporary folder
    bool closed = false;
};

FolderChoice& folderChoice()
{
    static FolderChoice choice;
    return choice;
}

std::function<void(const QString&)>& afterPlaceHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}
}

QString folder()
{
    const FolderChoice& choice = folderChoice();
    if (choice.closed)
        return QString();
    return choice.path.isEmpty() ? QDir::tempPath() : choice.path;
}

void setFolder(const QString& path) { folderChoice() = FolderChoice{path, false}; }

void closeFolder() { folderChoice() = FolderChoice{QString(), true}; }

QString reserve()
{
    const QString dir = folder();
    if (dir.isEmpty())
        return QString();
    for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
        const QString candidate = dir + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (QFileInfo::exists(candidate))
            continue;
        QFile file(candidate);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        file.close();
        file.remove();
        return candidate;
    }
    return QString();
}

bool placeOutput(const QString& tempPath, const FolderPlace& destination, mode_t mode, const InputIdentity& over)
{
    if (!destination.isValid())
        return false;
    const QByteArray temp = QFile::encodeName(tempPath);
    // The job's line says that the output could not be placed; the system's reason goes here.
    const auto refused = [&] {
        // A name taken since it was looked at is for the caller to give way to.
        if (errno == EEXIST)
            return false;
        qWarning().noquote() << QStringLiteral("Placing '%1' at '%2' failed - %3")
                                    .arg(tempPath, destination.path(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    const int fd = ::open(temp.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refused();
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* held) { ::close(*held); });
    // The worker keeps its output to the server's user while it lies in the shared temporary
    // folder; the file gets its mode before it has its name in the output, so that nothing put at
    // that name afterwards (a link to another file) has its mode changed instead.
    struct stat st;
    bool placed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, mode) == 0;
    if (placed) {
        placed = infolder::renameInto(AT_FDCWD, temp.constData(), destination, over);
        if (!placed && errno == EXDEV) {
            placed = infolder::copyInto(fd, destination, mode, over);
            if (placed) {
                FileUtils::runAfterCopyForTesting();
                ::unlink(temp.constData());
            }
        }
    }
    if (!placed)
        return refused();
    if (afterPlaceHook())
        afterPlaceHook()(destination.path());
    return true;
}

void setAfterPlaceForTesting(std::function<void(const QString&)> hook) { afterPlaceHook() = std::move(hook); }

mode_t outputMode(mode_t inputMode)
{
    const mode_t fresh = mode_t(imageio::newFileMode());
    // Unknown, the input is taken for its owner's alone.
    return fresh & (inputMode ? (inputMode & 0777) : mode_t(0600));
}

void nameForHandOut(QString& tempPath, const QString& outputPath, const struct stat* held)
{
    if (tempPath.isEmpty())
        return;
    const int dot = outputPath.lastIndexOf(QLatin1Char('.'));
    const int slash = outputPath.lastIndexOf(QLatin1Char('/'));
    const QString suffix = dot > slash ? outputPath.mid(dot + 1) : QString();
    handedout::Identity identity;
    if (held)
        identity = handedout::Identity::of(*held);
    const QString named = handedout::taggedOutputPath(tempPath, held ? &identity : nullptr, suffix);
    if (named == tempPath)
        return;
    removePartialOutputs(tempPath);
    QFile::remove(tempPath);
    tempPath = named;
}

void appendOutputSuffix(QString& tempPath, const QString& outputPath)
{
    const int dot = outputPath.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : outputPath.mid(dot + 1);
    const QString ending = QLatin1Char('.') + suffix;
    if (!tempPath.endsWith(ending))
        tempPath += ending;
}

void removePartialOutputs(const QString& tempPath)
{
    if (tempPath.isEmpty())
        return;
    const QFileInfo temp(tempPath);
    // The worker writes "." + name + "." and six characters of its own, then renames it over the
    // name: the uuid in the name makes the pattern this job's alone.
    const QString pattern = QLatin1Char('.') + temp.fileName() + QStringLiteral(".??????");
    QDir folder = temp.dir();
    for (const QString& partial : folder.entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System))
        folder.remove(partial);
}

void fillAssignment(const Job& job, const QString& tempPath, JobAssignmentMessage& message)
{
    removePartialOutputs(tempPath);
    // The worker makes the output itself and takes no name that is there already: what an earlier
    // attempt at this job left under it (a worker killed on its way) goes.
    if (!tempPath.isEmpty())
        ::unlink(QFile::encodeName(tempPath).constData());
    message.setJobId(job.id());
    message.setInputFile(job.inputFilePath());
    message.setOutputFile(tempPath);
    message.setPackFiles(job.packFiles());
    message.setSettings(job.settings());
}

}  // namespace jobtemp
