#include "channels/WatchScan.h"

#include "channels/Timings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QVector>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace watchscan {

namespace {
constexpr qint64 kBytesPerSecond = 7000000;

qint64 millis(const struct timespec& t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

// One entry of a folder as the walk meets it.
struct Entry
{
    QByteArray name;   // native bytes
    bool folder = false;
    const char* notRegular = nullptr;   // what the entry is when it is neither file nor folder
};

const char* kindOf(unsigned char type)
{
    switch (type) {
    case DT_LNK: return "symbolic link";
    case DT_FIFO: return "FIFO";
    case DT_SOCK: return "socket";
    case DT_CHR: return "character device";
    case DT_BLK: return "block device";
    default: return "special file";
    }
}

// The visible entries of a folder, read with its own descriptor; links are not followed and an
// entry whose type the file system does not report is looked at once.
bool readFolder(int dirFd, std::vector<Entry>& entries)
{
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')   // hidden entries, "." and ".." included
            continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode)    ? DT_DIR
                : S_ISREG(st.st_mode)     ? DT_REG
                : S_ISLNK(st.st_mode)     ? DT_LNK
                : S_ISFIFO(st.st_mode)    ? DT_FIFO
                : S_ISSOCK(st.st_mode)    ? DT_SOCK
                : S_ISCHR(st.st_mode)     ? DT_CHR
                : S_ISBLK(st.st_mode)     ? DT_BLK
                                          : DT_UNKNOWN;
        }
        if (type == DT_DIR || type == DT_REG)
            entries.push_back({QByteArray(e->d_name), type == DT_DIR, nullptr});
        else
            entries.push_back({QByteArray(e->d_name), false, kindOf(type)});
    }
    ::closedir(dir);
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

template <typename Stat>
bool readyRule(scanFileState& state, bool firstSight, qint64 nowMs, Stat&& statFile)
{
    if (firstSight) {
        state.lastChangeMs = nowMs;
        statFile(state.size, state.modifiedMs);
        return false;
    }
    // "Now" before the last look: the clock was set back. What was measured then says nothing about
    // how long the file has been still, so this look counts as the first one; waiting for the clock
    // to catch up would hold the file for as long as the step.
    if (nowMs < state.lastChangeMs) {
        state.lastChangeMs = nowMs;
        statFile(state.size, state.modifiedMs);
        return false;
    }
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

QString fileNameOf(const QString& filePath) { return filePath.mid(filePath.lastIndexOf(QLatin1Char('/')) + 1); }
}  // namespace

qint64 readinessThresholdSeconds(qint64 recordedSize)
{
    return recordedSize != 0 ? recordedSize / kBytesPerSecond + 1 : ChannelTimings::current().zeroSizeWaitSeconds;
}

bool isReady(scanFileState& state, bool firstSight, qint64 nowMs,
             const std::function<bool(qint64& size, qint64& modifiedMs)>& statFile)
{
    return readyRule(state, firstSight, nowMs, statFile);
}

std::unique_ptr<ScanResult> scanWatchedTree(const WatchScanSettings& settings, ScanData& data)
{
    QMutexLocker lock(&data.mutex);
    auto result = std::make_unique<ScanResult>();
    QString root = QDir::cleanPath(settings.watchedDirectory);
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root.isEmpty() || rootFd < 0) {
        result->folderExists = false;
        return result;
    }
    const quint32 scan = ++data.scanNumber;
    // The settle wait is elapsed time: a monotonic clock, so that a step of the wall clock (an NTP
    // correction) neither holds a file for the length of a backward step nor takes a file still
    // being written after a forward one.
    struct timespec monotonic {};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const qint64 nowMs = millis(monotonic);
    for (int i = 0; i < settings.queue.size(); ++i) {
        auto it = data.files.find(settings.queue.at(i));
        if (it != data.files.end()) {
            it->queuedScan = scan;
            it->queuedIndex = i;
        }
    }
    std::vector<char> stillReady(size_t(settings.queue.size()), 0);

    int seenCount = 0;
    // One file: the readiness rule, measuring the file through its folder's descriptor when the
    // folder is open, else by its path.
    auto consider = [&](const QString& path, int dirFd, const QByteArray& name) {
        auto it = data.files.find(path);
        const bool firstSight = it == data.files.end();
        if (firstSight)
            it = data.files.insert(path, scanFileState());
        ++seenCount;
        it->seenScan = scan;
        if (!firstSight && it->queuedScan == scan && it->readyScan == scan - 1 && !settings.unstamped.contains(path)) {
            it->readyScan = scan;
            stillReady[size_t(it->queuedIndex)] = 1;
            result->readyFiles << path;
            return;
        }
        const qint64 sizeBefore = it->size;
        const qint64 changeBefore = it->lastChangeMs;
        const bool ready = readyRule(*it, firstSight, nowMs, [&](qint64& size, qint64& modified) {
            struct stat st;
            const int rc = dirFd >= 0 ? ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW)
                                      : ::lstat(QFile::encodeName(path).constData(), &st);
            if (rc != 0) {
                size = 0;
                modified = 0;
                return false;
            }
            size = st.st_size;
            modified = millis(st.st_mtim);
            return true;
        });
        // An empty file is looked at again only after the zero-size wait; found empty then too, it
        // is reported at every scan until it has content or is gone. Only a look after the wait
        // moves its time forward; a look with the clock set back moves it back.
        if (it->size != 0)
            it->emptyAfterWait = false;
        else if (!firstSight && sizeBefore == 0 && it->lastChangeMs > changeBefore)
            it->emptyAfterWait = true;
        if (it->emptyAfterWait)
            result->emptyFiles << path;
        if (!ready) {
            ++result->notReadyCount;
            return;
        }
        result->readyFiles << path;
        it->readyScan = scan;
        if (it->queuedScan == scan) {
            stillReady[size_t(it->queuedIndex)] = 1;
            if (settings.unstamped.contains(path))
                result->restamped.insert(path, {it->size, it->modifiedMs});
        } else {
            result->newlyReady << path;
            result->newlyReadyStamps.append({it->size, it->modifiedMs});
        }
    };

    // Folder by folder, each read through its own descriptor and closed before the next, so a
    // tree of any number of folders holds two descriptors at most. In trigger-file mode the rules
    // need the whole tree first, so the files are collected and considered afterwards.
    std::vector<QString> pending{root};
    std::vector<std::pair<QString, QString>> triggerFiles;   // path, folder
    bool first = true;
    while (!pending.empty()) {
        const QString folder = pending.back();
        pending.pop_back();
        const int fd = first ? rootFd : ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        first = false;
        if (fd < 0)
            continue;
        std::vector<Entry> entries;
        const int readFd = ::dup(fd);
        if (readFd < 0 || !readFolder(readFd, entries)) {
            ::close(fd);
            continue;
        }
        for (const Entry& entry : entries) {
            const QString name = QFile::decodeName(entry.name);
            if (QFile::encodeName(name) != entry.name) {
                result->undecodable << QFile::encodeName(folder) + '/' + entry.name;
                continue;
            }
            const QString path = folder + QLatin1Char('/') + name;
            if (entry.notRegular) {
                result->notRegular.append({path, QLatin1String(entry.notRegular)});
            } else if (entry.folder) {
                result->folders << path;
                pending.push_back(path);
            } else if (settings.triggerFileMode) {
                triggerFiles.emplace_back(path, folder);
            } else {
                consider(path, fd, entry.name);
            }
        }
        ::close(fd);
    }

    if (settings.triggerFileMode) {
        FolderResolver resolver;
        auto holding = [&](const QString& name) {
            QStringList found;
            if (name.isEmpty())
                return found;
            for (const auto& file : triggerFiles) {
                if (fileNameOf(file.first) == name)
                    found << resolver.canonical(file.second);
            }
            return found;
        };
        const QStringList held = holding(settings.stopTriggerFileName);
        const QStringList released = settings.startTriggerFileName.isEmpty() ? QStringList{resolver.canonical(root)}
                                                                             : holding(settings.startTriggerFileName);
        for (const auto& file : triggerFiles) {
            const QString& folder = file.second;
            const bool isHeld = std::any_of(held.cbegin(), held.cend(), [&](const QString& h) { return resolver.contains(h, folder); });
            const bool isReleased = !isHeld && std::any_of(released.cbegin(), released.cend(),
                                                           [&](const QString& r) { return resolver.contains(r, folder); });
            if (isHeld || !isReleased) {
                result->waitingForTrigger = true;
                continue;
            }
            const QString name = fileNameOf(file.first);
            if (name == settings.startTriggerFileName || name == settings.stopTriggerFileName)
                continue;
            consider(file.first, -1, QByteArray());
        }
    }

    // Entries the scan did not meet are gone (or held back by the triggers): they leave the table.
    if (seenCount != data.files.size()) {
        for (auto it = data.files.begin(); it != data.files.end();) {
            if (it->seenScan != scan)
                it = data.files.erase(it);
            else
                ++it;
        }
    }
    for (int i = 0; i < settings.queue.size(); ++i)
        (stillReady[size_t(i)] ? result->stillQueued : result->noLongerReady) << settings.queue.at(i);
    if (settings.freshQueue && result->newlyReady.size() > 1) {
        QVector<QPair<qint64, int>> keys;
        keys.reserve(result->newlyReady.size());
        for (int i = 0; i < result->newlyReady.size(); ++i) {
            const QDateTime birth = QFileInfo(result->newlyReady.at(i)).birthTime();
            keys.append({birth.isValid() ? birth.toMSecsSinceEpoch() : 0, i});
        }
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList sorted;
        QVector<ReadyStamp> stamps;
        sorted.reserve(keys.size());
        stamps.reserve(keys.size());
        for (const auto& key : qAsConst(keys)) {
            sorted << result->newlyReady.at(key.second);
            stamps << result->newlyReadyStamps.at(key.second);
        }
        result->newlyReady = sorted;
        result->newlyReadyStamps = stamps;
    }
    return result;
}

QString escapedNativePath(const QByteArray& path)
{
    QString text;
    const int n = path.size();
    for (int i = 0; i < n;) {
        const auto byte = uchar(path.at(i));
        int length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k)
            valid = (uchar(path.at(i + k)) & 0xC0) == 0x80;
        if (valid && length > 1) {
            // The codec refuses overlong forms and surrogates: compare its round trip.
            const QByteArray sequence = path.mid(i, length);
            valid = QString::fromUtf8(sequence).toUtf8() == sequence;
        }
        if (!valid || (length == 1 && (byte < 0x20 || byte == 0x7F))) {
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
            ++i;
            continue;
        }
        text += QString::fromUtf8(path.constData() + i, length);
        i += length;
    }
    return text;
}

bool stillAsReady(const QString& path, const ReadyStamp& stamp)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return st.st_size == stamp.size && millis(st.st_mtim) == stamp.modifiedMs;
}

bool applyScan(QStringList& queue, QHash<QString, QDateTime>& entrance, QHash<QString, ReadyStamp>& stamps,
               const ScanResult& result, const QDateTime& scanStart, const std::function<bool(const QString&)>& skip)
{
    // Every entrance entry and stamp belongs to a queued path; an empty queue leaves none to keep.
    if (queue.isEmpty()) {
        entrance.clear();
        stamps.clear();
    }
    for (const QString& gone : result.noLongerReady) {
        entrance.remove(gone);
        stamps.remove(gone);
    }
    const QSet<QString> queuedNow(queue.cbegin(), queue.cend());
    QSet<QString> judged(result.noLongerReady.cbegin(), result.noLongerReady.cend());
    QStringList next;
    next.reserve(result.stillQueued.size() + result.newlyReady.size());
    for (const QString& path : result.stillQueued) {
        judged.insert(path);
        // Left the queue while the scan ran: its stamp went with it, and a file that changed must
        // never come back on the strength of the scan's older look.
        if (!queuedNow.contains(path))
            continue;
        if (skip(path)) {
            entrance.remove(path);
            stamps.remove(path);
            continue;
        }
        next << path;
        const auto restamp = result.restamped.constFind(path);
        if (restamp != result.restamped.cend())
            stamps.insert(path, *restamp);
    }
    // A path queued now that the scan did not judge keeps its place and its stamp.
    for (const QString& path : qAsConst(queue)) {
        if (!judged.contains(path))
            next << path;
    }
    for (int i = 0; i < result.newlyReady.size(); ++i) {
        const QString& path = result.newlyReady.at(i);
        if (skip(path) || queuedNow.contains(path))
            continue;
        next << path;
        entrance.insert(path, scanStart);
        stamps.insert(path, result.newlyReadyStamps.value(i));
    }
    const QSet<QString> kept(next.cbegin(), next.cend());
    for (const QString& path : qAsConst(queue)) {
        if (!kept.contains(path)) {
            entrance.remove(path);
            stamps.remove(path);
        }
    }
    const bool changed = next != queue;
    queue = next;
    return changed;
}

}  // namespace watchscan
