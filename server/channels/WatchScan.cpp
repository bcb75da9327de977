#include "channels/WatchScan.h"

#include "channels/Timings.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <sys/stat.h>

namespace watchscan {

namespace {
constexpr qint64 kBytesPerSecond = 7000000;

bool statPath(const QString& path, qint64& size, qint64& modifiedMs)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        size = 0;
        modifiedMs = 0;
        return false;
    }
    size = st.st_size;
    modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return true;
}

// Canonical folder paths with a trailing "/", cached for one scan, so that containment tests are
// prefix tests and each folder is resolved once.
class FolderResolver
{
public:
    QString canonical(const QString& folder)
    {
        auto it = m_cache.constFind(folder);
        if (it != m_cache.cend())
            return it.value();
        const QFileInfo info(folder);
        QString c = info.isDir() ? info.canonicalFilePath() : QString();
        if (!c.isEmpty() && !c.endsWith(QLatin1Char('/')))
            c += QLatin1Char('/');
        m_cache.insert(folder, c);
        return c;
    }
    // `outer` is the folder `inner` or one of its ancestors; both must exist.
    bool contains(const QString& outerCanonical, const QString& innerFolder)
    {
        if (outerCanonical.isEmpty())
            return false;
        const QString inner = canonical(innerFolder);
        return !inner.isEmpty() && inner.startsWith(outerCanonical);
    }

private:
    QHash<QString, QString> m_cache;
};

QString folderOf(const QString& filePath)
{
    const int slash = filePath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : filePath.left(slash);
}

QString fileNameOf(const QString& filePath) { return filePath.mid(filePath.lastIndexOf(QLatin1Char('/')) + 1); }
}  // namespace

qint64 readinessThresholdSeconds(qint64 recordedSize)
{
    return recordedSize != 0 ? recordedSize / kBytesPerSecond + 1 : ChannelTimings::current().zeroSizeWaitSeconds;
}

bool isReady(QHash<QString, scanFileState>& table, const QString& path, qint64 nowMs,
             const std::function<bool(qint64& size, qint64& modifiedMs)>& statFile)
{
    auto it = table.find(path);
    if (it == table.end()) {
        scanFileState state;
        state.seen = true;
        state.lastChangeMs = nowMs;
        statFile(state.size, state.modifiedMs);
        table.insert(path, state);
        return false;
    }
    scanFileState& state = it.value();
    state.seen = true;
    const qint64 elapsedSeconds = (nowMs - state.lastChangeMs) / 1000;
    if (elapsedSeconds <= readinessThresholdSeconds(state.size))
        return false;
    qint64 size = 0;
    qint64 modified = 0;
    statFile(size, modified);
    // A file preallocated to its full size, or rewritten at the same size, keeps its size while
    // writes go on; its modification time does not.
    if (size == 0 || size != state.size || modified != state.modifiedMs) {
        state.size = size;
        state.modifiedMs = modified;
        state.lastChangeMs = nowMs;
        return false;
    }
    return true;
}

std::unique_ptr<ScanResult> scanWatchedTree(const WatchScanSettings& settings, ScanData& data)
{
    QMutexLocker lock(&data.mutex);
    auto result = std::make_unique<ScanResult>();
    const QString root = settings.watchedDirectory;
    if (!QFileInfo(root).isDir()) {
        result->folderExists = false;
        return result;
    }
    for (auto it = data.files.begin(); it != data.files.end(); ++it)
        it.value().seen = false;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();

    // One walk of the tree; hidden entries are neither listed nor entered, links are not followed.
    QStringList files;
    QDirIterator walk(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info = walk.fileInfo();
        if (info.isDir())
            result->folders << path;
        else if (info.isFile())
            files << path;
    }

    FolderResolver folders;
    QStringList held;
    QStringList released;
    if (settings.triggerFileMode) {
        auto holding = [&](const QString& name) {
            QStringList found;
            if (name.isEmpty())
                return found;
            for (const QString& file : qAsConst(files)) {
                if (fileNameOf(file) == name)
                    found << folders.canonical(folderOf(file));
            }
            return found;
        };
        held = holding(settings.stopTriggerFileName);
        released = settings.startTriggerFileName.isEmpty() ? QStringList{folders.canonical(root)}
                                                           : holding(settings.startTriggerFileName);
    }

    auto statFile = [](const QString& path) {
        return [path](qint64& size, qint64& modified) { return statPath(path, size, modified); };
    };
    for (const QString& file : qAsConst(files)) {
        if (settings.triggerFileMode) {
            const QString folder = folderOf(file);
            const bool isHeld = std::any_of(held.cbegin(), held.cend(), [&](const QString& h) { return folders.contains(h, folder); });
            const bool isReleased = !isHeld && std::any_of(released.cbegin(), released.cend(),
                                                           [&](const QString& r) { return folders.contains(r, folder); });
            if (isHeld || !isReleased) {
                result->waitingForTrigger = true;
                continue;
            }
            const QString name = fileNameOf(file);
            if (name == settings.startTriggerFileName || name == settings.stopTriggerFileName)
                continue;
        }
        if (isReady(data.files, file, nowMs, statFile(file)))
            result->readyFiles << file;
        else
            ++result->notReadyCount;
    }
    for (auto it = data.files.begin(); it != data.files.end();) {
        if (!it.value().seen)
            it = data.files.erase(it);
        else
            ++it;
    }
    return result;
}

QStringList mergeReadyFiles(const QStringList& oldQueue, QHash<QString, QDateTime>& entrance,
                            const QStringList& readyFiles, const QDateTime& scanStart,
                            const std::function<bool(const QString&)>& skip)
{
    const QSet<QString> ready(readyFiles.cbegin(), readyFiles.cend());
    const QSet<QString> old(oldQueue.cbegin(), oldQueue.cend());
    QStringList queue;
    queue.reserve(readyFiles.size());
    for (const QString& path : oldQueue) {
        if (ready.contains(path) && !skip(path))
            queue << path;
    }
    QStringList order = readyFiles;
    if (oldQueue.isEmpty() && entrance.isEmpty() && order.size() > 1) {
        QVector<QPair<qint64, int>> keys;
        keys.reserve(order.size());
        for (int i = 0; i < order.size(); ++i) {
            const QDateTime birth = QFileInfo(order.at(i)).birthTime();
            keys.append({birth.isValid() ? birth.toMSecsSinceEpoch() : 0, i});
        }
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList sorted;
        sorted.reserve(order.size());
        for (const auto& key : qAsConst(keys))
            sorted << order.at(key.second);
        order = sorted;
    }
    for (const QString& path : qAsConst(order)) {
        if (old.contains(path) || skip(path))
            continue;
        queue << path;
        entrance.insert(path, scanStart);
    }
    const QSet<QString> kept(queue.cbegin(), queue.cend());
    for (auto it = entrance.begin(); it != entrance.end();) {
        if (!kept.contains(it.key()))
            it = entrance.erase(it);
        else
            ++it;
    }
    return queue;
}

}  // namespace watchscan
