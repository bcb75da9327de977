#include "watch/RunningApplications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

class ProcRunningApplications : public RunningApplications
{
public:
    explicit ProcRunningApplications(QString root) : m_root(std::move(root)) {}

    bool isAvailable() const override { return QFileInfo(m_root).isDir() && QFileInfo(m_root).isReadable(); }

    QList<RunningApplication> list() const override
    {
        QList<RunningApplication> apps;
        const QStringList entries = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            if (!isPid)
                continue;
            const QString base = m_root + QLatin1Char('/') + entry;
            RunningApplication app;
            app.pid = pid;
            QFile comm(base + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly))
                app.name = wholeName(base, comm.readAll().trimmed());
            app.uid = realUserId(base + QStringLiteral("/status"));
            const QString exe = executablePath(base + QStringLiteral("/exe"));
            if (!exe.isEmpty()) {
                const QFileInfo info(exe);
                app.executableName = info.fileName();
                app.location = info.absolutePath();
            }
            if (!app.name.isEmpty() || !app.executableName.isEmpty())
                apps.append(app);
        }
        return apps;
    }

    qint64 currentProcessId() const override { return qint64(::getpid()); }
    qint64 currentUserId() const override { return qint64(::getuid()); }

    QString currentLocation() const override
    {
        const QString exe = executablePath(QStringLiteral("/proc/self/exe"));
        return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
    }

private:
    // The first number of the "Uid:" line (real, effective, saved, file-system ids); -1 when the
    // file or the line cannot be read.
    static qint64 realUserId(const QString& statusPath)
    {
        QFile status(statusPath);
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        // Files under /proc report no size: read them whole rather than asking for their end.
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (!line.startsWith("Uid:"))
                continue;
            const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
            bool ok = false;
            const qint64 uid = fields.value(0).toLongLong(&ok);
            return ok ? uid : -1;
        }
        return -1;
    }

    // The kernel keeps only the first 15 bytes of a program's name: cut there, a longer name would
    // pass for every program whose name begins the same (an older server's "Lumivo Fleetrun" for
    // "Lumivo Fleetrun Remote", say). Such a name is taken whole from the program's first argument
    // when that begins with it.
    static QString wholeName(const QString& base, const QByteArray& comm)
    {
        constexpr int kKeptBytes = 15;
        if (comm.size() == kKeptBytes) {
            QFile cmdline(base + QStringLiteral("/cmdline"));
            if (cmdline.open(QIODevice::ReadOnly)) {
                const QByteArray first = cmdline.readAll().split('\0').value(0);
                const QByteArray file = first.mid(first.lastIndexOf('/') + 1);
                if (file.startsWith(comm))
                    return QString::fromLocal8Bit(file);
            }
        }
        return QString::fromLocal8Bit(comm);
    }

    // The target of an "exe" link, without the note the system adds for a deleted file.
    static QString executablePath(const QString& link)
    {
        QString target = QFile::symLinkTarget(link);
        const QLatin1String deleted(" (deleted)");
        if (target.endsWith(deleted))
            target.chop(deleted.size());
        return target;
    }

    QString m_root;
};

} // namespace

std::unique_ptr<RunningApplications> createProcRunningApplications(const QString& procRoot)
{
    return std::make_unique<ProcRunningApplications>(procRoot);
}
