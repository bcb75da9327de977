#include "channels/JobTempOutput.h"

#include "channels/Job.h"
#include "fileutils/FileUtils.h"
#include "imageio/ImageIO.h"
#include "messages/JobAssignmentMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>

namespace jobtemp {

namespace {
QString& folderOverride()
{
    static QString path;
    return path;
}
}

QString folder() { return folderOverride().isEmpty() ? QDir::tempPath() : folderOverride(); }

void setFolder(const QString& path) { folderOverride() = path; }

QString reserve()
{
    const QString dir = folder();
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

bool placeOutput(const QString& tempPath, const QString& destination)
{
    if (!FileUtils::forcedMoveFile(tempPath, destination))
        return false;
    // The worker keeps its output to the server's user while it lies in the shared temporary
    // folder; in its place it is an ordinary new file of the server's.
    ::chmod(QFile::encodeName(destination).constData(), mode_t(imageio::newFileMode()));
    return true;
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
    message.setJobId(job.id());
    message.setInputFile(job.inputFilePath());
    message.setOutputFile(tempPath);
    message.setPackFiles(job.packFiles());
    message.setSettings(job.settings());
}

}  // namespace jobtemp
