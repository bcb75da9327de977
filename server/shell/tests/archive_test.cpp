// The settings archive through the real window: export, import ending the event loop with the
// restart code and a new window holding the same channels, presets and settings; archives that
// must change nothing; and channel files imported under unique names and safe folders.

#include "shell/ZUNMainWindow.h"

#include "channels/ChannelFile.h"
#include "channels/ChannelManager.h"
#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"
#include "channels/Worker.h"
#include "environment/Environment.h"
#include "fileutils/FileUtils.h"
#include "logging/Logger.h"
#include "shell/FleetrunMain.h"
#include "shell/SettingsArchive.h"
#include "widgets/FileChooser.h"
#include "widgets/MessageBoxDialog.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// LUMIVO_BIN_DIR has to be a macro that expands to a string literal, because the path is joined
// from adjacent literals at compile time.
QString testWorker() { return QStringLiteral(LUMIVO_BIN_DIR "/../tests/fr_test_worker"); }

// The channels as their file would hold them, for comparing two sets of channels.
QByteArray channelsXml(const QList<Channel*>& channels)
{
    // The ChannelFile does not take the channels over; they stay with whoever owns them. Comparing
    // the serialized bytes makes a difference in any value that reaches the XML show up, with no
    // list of fields to keep up to date here.
    ChannelFile file;
    file.setChannels(channels);
    return file.toXml();
}

// The temporary folder points at a fresh, empty one while this lives; entries() counts what is in
// it, by bytes, so that names no QString holds are counted too.
class WatchedTemporaryFolder
{
public:
    // Members are built in the order of their declaration, so m_folder is created while TMPDIR
    // still has its old value, and lies in the old temporary folder. TMPDIR is switched in the
    // body, after both members exist.
    WatchedTemporaryFolder() : m_previous(qgetenv("TMPDIR")) { qputenv("TMPDIR", QFile::encodeName(m_folder.path())); }
    ~WatchedTemporaryFolder()
    {
        // qgetenv() gives a null array for an unset variable and an empty one for a variable set
        // to nothing. Testing isNull() restores both states as they were. The folder itself is
        // removed afterwards, when m_folder is destroyed.
        if (m_previous.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_previous);
    }
    int entries() const
    {
        DIR* dir = opendir(QFile::encodeName(m_folder.path()).constData());
        // A folder that cannot be read gives -1, so that the callers' comparison with 0 fails
        // instead of taking it for an empty folder.
        if (!dir)
            return -1;
        int count = 0;
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ++count;
        }
        closedir(dir);
        return count;
    }

private:
    QTemporaryDir m_folder;
    QByteArray m_previous;
};

// Answers every message box that opens from now on with the given button, and counts them.
class MessageBoxAnswerer : public QObject
{
public:
    // The import and export calls block in a box's own event loop, so nothing after them could
    // click. A timer created before the call still fires inside that nested loop. One of these
    // must therefore exist before an operation that may open a box, or the test would hang.
    explicit MessageBoxAnswerer(MessageBoxDialog::ButtonType answer) : m_answer(answer)
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // The cast lets other modal windows alone, and a box that is not visible yet, or no
            // longer, is left for a later tick. This keeps `answered` a count of boxes that were
            // really on screen when clicked.
            auto* box = qobject_cast<MessageBoxDialog*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            ++answered;
            box->buttonTypeToButton(m_answer)->click();
        });
        m_timer.start();
    }
    int answered = 0;

private:
    MessageBoxDialog::ButtonType m_answer;
    QTimer m_timer;
};

// Shared ground of the archive and channel-file tests. SetUp() prepares settings and paths but no
// window: a test calls open() itself, points the file dialogs at a path with answerFiles(), and
// runs the window's operation, through runInEventLoop() where the exit code matters. What the
// window saved can be checked by resetting `window` and calling open() again.
class Archive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Environment::setLogFileName(QStringLiteral("Fleetrun"));
        Environment::ensurePathsExist();
        // The worker path and the settings are in place before a test calls open(), so the window
        // is constructed with them already set.
        Worker::setDefaultExecutablePath(testWorker());
        QSettings settings;
        settings.clear();
        // Later expectations lean on these values. limitWorkers starts true, so an import that
        // stores false is noticed; workerCount starts at 1, the value an unusable number must
        // leave alone; healthCheckEnabled starts false, so an archive's "true" would be seen if it
        // were taken.
        settings.setValue(QStringLiteral("limitWorkers"), true);
        settings.setValue(QStringLiteral("workerCount"), 1);
        settings.setValue(QStringLiteral("RemoteEnabled"), false);
        settings.setValue(QStringLiteral("RemoteListeningPort"), 8123);
        // Imported channel files get their folders below this base. It lies in the test's own
        // folder, while addTarget() and addHotFolder() put theirs beside it, not in it.
        settings.setValue(QStringLiteral("channelDefaultPath"), dir.filePath(QStringLiteral("channels")));
        settings.setValue(QStringLiteral("loggerLevel"), 3);
        settings.setValue(QStringLiteral("loggerEnabled"), true);
        settings.setValue(QStringLiteral("ShowSettingsTool"), false);
        settings.setValue(QStringLiteral("healthCheckEnabled"), false);
        // The clear() above also dropped the value that main() had written, so it is set again. It
        // has to match the application version set in main().
        settings.setValue(QStringLiteral("WhatsNewDialog/LastShownVersion"), QStringLiteral("6.2.0.3399"));
    }
    void TearDown() override
    {
        // The window goes first, while `dir` and the file answerer are still there for whatever it
        // does on closing. The answerer is static, not part of the fixture, so it has to be taken
        // back by hand.
        window.reset();
        FileChooser::setAnswerer({});
    }

    // The assignment would construct the new window before destroying an old one. A test that
    // reopens must reset `window` first, so that the old window's save comes before the new one
    // loads.
    void open() { window = std::make_unique<ZUNMainWindow>(); }

    // Every file and folder dialog answers with `path`.
    static void answerFiles(const QString& path)
    {
        // The path is captured by value, since the answerer is called long after this function has
        // returned. The request is ignored: the same path serves an export's save dialog and the
        // import that follows it.
        FileChooser::setAnswerer([path](const FileChooser::Request&) { return path; });
    }

    MarkChannel* addTarget(const QString& name)
    {
        // The directories are set before createFolders(), which needs them. After appendChannel()
        // the manager holds the channel and the test does not delete it; the returned pointer is
        // for further set-up and is good only until the channel is removed.
        auto* channel = new MarkChannel;
        channel->setName(name);
        channel->setOutputDirectory(dir.filePath(name + QStringLiteral("/out")));
        channel->setRejectedDirectory(dir.filePath(name + QStringLiteral("/rejected")));
        channel->createFolders();
        window->channelManager()->appendChannel(channel);
        return channel;
    }

    WatchChannel* addHotFolder(const QString& name)
    {
        auto* channel = new WatchChannel;
        channel->setName(name);
        channel->setWatchedDirectory(dir.filePath(name + QStringLiteral("/in")));
        channel->setOutputDirectory(dir.filePath(name + QStringLiteral("/out")));
        channel->setRejectedDirectory(dir.filePath(name + QStringLiteral("/rejected")));
        channel->setOriginalFilesDirectory(dir.filePath(name + QStringLiteral("/originals")));
        channel->createFolders();
        window->channelManager()->appendChannel(channel);
        return channel;
    }

    // Writes the channels (deleted afterwards) to a ".frc" file and imports it through the menu's
    // operation.
    void importChannelFile(const QList<Channel*>& channels)
    {
        // The folder and the file in it are gone when this function returns, so importChannel()
        // must have finished reading by then.
        QTemporaryDir folder;
        const QString frc = folder.filePath(QStringLiteral("import.frc"));
        ChannelFile file;
        file.setChannels(channels);
        const bool saved = file.save(frc);
        // The channels are deleted before the assertion, because a failed ASSERT returns at once
        // and would leave them behind. That return leaves only this helper, not the calling test.
        qDeleteAll(channels);
        ASSERT_TRUE(saved);
        answerFiles(frc);
        window->importChannel();
    }

    // The name is appended without a separator, so presetsLocation() must end with one.
    static QString presetFile(const QString& name) { return Environment::presetsLocation() + name; }

    static void writePreset(const QString& name, const QByteArray& bytes)
    {
        // A preset's name may hold a subfolder, as "Mine/Warm.preset" does, and QFile does not
        // create missing folders.
        QDir().mkpath(QFileInfo(presetFile(name)).absolutePath());
        QFile file(presetFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        // A missing file and an empty one both read as empty, so comparing with known content also
        // proves that the file exists.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The exit code of an event loop that runs `operation`; -1 when the operation did not end it.
    static int runInEventLoop(const std::function<void()>& operation)
    {
        // The operation starts once exec() is running, so that an exit code it sets has a loop to
        // end. The -1 is queued only after the operation has returned, message boxes included, so
        // an exit the operation asks for itself comes first and its code is the one returned.
        QTimer::singleShot(0, [operation] {
            operation();
            QTimer::singleShot(0, [] { QCoreApplication::exit(-1); });
        });
        return QApplication::exec();
    }

    static QMap<QString, QVariant> travellingSettings()
    {
        QSettings settings;
        QMap<QString, QVariant> values;
        // Values are compared as text, since a setting may be a bool before the import and a
        // string after it: true and "true" both become "true". A key that is not set becomes an
        // empty string.
        for (const QString& key : SettingsArchive::settingKeys())
            values[key] = settings.value(key).toString();
        return values;
    }

    QTemporaryDir dir;
    std::unique_ptr<ZUNMainWindow> window;
};

TEST_F(Archive, RoundTripRestartsWithTheSameChannelsPresetsAndSettings)
{
    open();
    addTarget(QStringLiteral("Target"));
    addHotFolder(QStringLiteral("Hot"));
    writePreset(QStringLiteral("Mine/Warm.preset"), "warm");
    // Both snapshots are taken before the export and compared at the very end, with the window
    // that is opened after the restart.
    const QByteArray before = channelsXml(window->channelManager()->channels());
    const QMap<QString, QVariant> settingsBefore = travellingSettings();

    // An old archive of the name, with a member the new export does not hold, is replaced whole.
    const QString zip = dir.filePath(QStringLiteral("LumivoFRSettings.zip"));
    {
        QTemporaryDir stale;
        QFile junk(stale.filePath(QStringLiteral("stale.txt")));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("stale");
        junk.close();
        ASSERT_TRUE(FileUtils::zip(stale.path(), zip));
    }
    answerFiles(zip);
    // No MessageBoxAnswerer is alive here, which works because a successful export opens no box;
    // ASuccessfulExportSaysNothing checks that.
    window->exportSettings();
    QTemporaryDir listing;
    ASSERT_TRUE(FileUtils::unzip(zip, listing.path()));
    EXPECT_FALSE(QFile::exists(listing.filePath(QStringLiteral("stale.txt"))));
    EXPECT_TRUE(QFile::exists(listing.filePath(QStringLiteral("settings.xml"))));
    EXPECT_TRUE(QFile::exists(listing.filePath(QStringLiteral("channels.xml"))));
    EXPECT_EQ(readAll(listing.filePath(QStringLiteral("presets/Mine/Warm.preset"))), "warm");

    // Everything changes after the export...
    for (const char* name : {"Target", "Hot"})
        window->channelManager()->removeChannel(window->channelManager()->channel(QLatin1String(name)));
    addTarget(QStringLiteral("Other"));
    QFile::remove(presetFile(QStringLiteral("Mine/Warm.preset")));
    // This preset is not in the archive. It must be gone at the end, which shows that the import
    // replaces the preset folder and does not merge into it.
    writePreset(QStringLiteral("Later.preset"), "later");
    // The three values move away from what SetUp() stored, 1 to 5, 8123 to 9000 and true to false,
    // so that settingsBefore can match again only if the import really writes them.
    QSettings().setValue(QStringLiteral("workerCount"), 5);
    QSettings().setValue(QStringLiteral("RemoteListeningPort"), 9000);
    QSettings().setValue(QStringLiteral("limitWorkers"), false);

    // ...and the import brings back the exported state and asks for the restart, leaving nothing of
    // the archive in the temporary folder.
    MessageBoxAnswerer yes(MessageBoxDialog::Ok);
    {
        // TMPDIR is switched for the import alone; the closing brace puts it back before the
        // window is reopened. The archive lies in `dir`, so it is not among the entries counted.
        WatchedTemporaryFolder temporary;
        EXPECT_EQ(runInEventLoop([this] { window->importSettings(); }), fleetrun::RestartExitCode);
        EXPECT_EQ(temporary.entries(), 0);
    }
    // One box means the confirmation and nothing more; a refusal would have added a second.
    EXPECT_EQ(yes.answered, 1);
    // If the import had changed only the file and not the running window, this save would write
    // "Other" back over the imported channels and the comparison below would fail.
    window.reset();   // saves the channels, as the ending process does

    open();
    EXPECT_EQ(channelsXml(window->channelManager()->channels()), before);
    EXPECT_EQ(travellingSettings(), settingsBefore);
    EXPECT_EQ(readAll(presetFile(QStringLiteral("Mine/Warm.preset"))), "warm");
    EXPECT_FALSE(QFile::exists(presetFile(QStringLiteral("Later.preset"))));
}

TEST_F(Archive, AnsweringNoChangesNothing)
{
    open();
    addTarget(QStringLiteral("Target"));
    const QString zip = dir.filePath(QStringLiteral("s.zip"));
    answerFiles(zip);
    window->exportSettings();
    // "Target" is in the archive but no longer in the window, so it would reappear if the import
    // went ahead in spite of the answer.
    window->channelManager()->removeChannel(window->channelManager()->channel(QStringLiteral("Target")));
    MessageBoxAnswerer no(MessageBoxDialog::Cancel);
    EXPECT_EQ(runInEventLoop([this] { window->importSettings(); }), -1);
    EXPECT_EQ(no.answered, 1);
    EXPECT_EQ(window->channelManager()->channel(QStringLiteral("Target")), nullptr);
}

// Lines of the global log as the window's logger writes them (on its own thread).
class GlobalLines
{
public:
    explicit GlobalLines(Logger* logger)
    {
        // The direct connection runs the lambda on the thread that emits the signal, so lines
        // arrive even while the test's thread is blocked and runs no event loop. That is why
        // m_lines needs the mutex. Only lines logged after construction are collected, so the
        // object must be made before the operation under test.
        m_connection = QObject::connect(logger, &Logger::newFrMessage, logger,
                         [this](const QString& line) {
                             QMutexLocker lock(&m_mutex);
                             m_lines << line;
                         },
                         Qt::DirectConnection);
    }
    // The window, and its logger, outlive the test's body.
    ~GlobalLines() { QObject::disconnect(m_connection); }
    QStringList waitFor(const QString& fragment)
    {
        // The wait keeps this thread's events running for up to 10 seconds. If no line turns up,
        // the list returned is empty and the caller's check of its size fails.
        QTest::qWaitFor([&] { return !matching(fragment).isEmpty(); }, 10000);
        return matching(fragment);
    }
    QStringList matching(const QString& fragment) const
    {
        QMutexLocker lock(&m_mutex);
        // filter() makes a new list while the lock is held, so the caller can read its result
        // while the logger goes on adding lines.
        return m_lines.filter(fragment);
    }

private:
    QMetaObject::Connection m_connection;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// A zip of the given tree, made with the zip tool; links are stored as links.
QString zipOf(const QString& tree, const QString& zip)
{
    QProcess zipper;
    // Zipping "." from inside the tree gives member names relative to it, such as "settings.xml",
    // not the full path. The zip tool adds to an archive that already exists, so a caller that
    // reuses a path removes the old file first. It also appends ".zip" to a name without an
    // extension, so `zip` should carry one.
    zipper.setWorkingDirectory(tree);
    zipper.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("--symlinks"), zip,
                                         QStringLiteral(".")});
    zipper.waitForFinished();
    return zip;
}

// An archive whose settings.xml holds these settings and channels (the channels also in
// channels.xml when `mirrored`, else `channelsXml` there when given).
QString archiveOf(const QString& folder, const QByteArray& channels, bool mirrored, const QByteArray& settings = {},
                  const QByteArray& channelsXml = {})
{
    // The tree stays in the folder after the call, and some cases below count on that: they call
    // this for the files, alter one and zip the tree again. The XML pieces are inserted as they
    // are, unescaped, which is what lets a case pass broken markup.
    const QString tree = folder + QStringLiteral("/tree");
    QDir().mkpath(tree);
    QFile settingsFile(tree + QStringLiteral("/settings.xml"));
    settingsFile.open(QIODevice::WriteOnly);
    settingsFile.write("<?xml version=\"1.0\"?><export><settings>" + settings + "</settings><channels>" + channels
                       + "</channels></export>");
    // The file object is still in scope when zipOf() runs, so it must be closed here for its
    // content to be on disk. The channels file below is closed by the end of its block.
    settingsFile.close();
    // With `mirrored` false and no channelsXml, `second` is empty and the archive gets no
    // channels.xml at all.
    const QByteArray second = mirrored ? "<channels>" + channels + "</channels>" : channelsXml;
    if (!second.isEmpty()) {
        QFile channelsFile(tree + QStringLiteral("/channels.xml"));
        channelsFile.open(QIODevice::WriteOnly);
        channelsFile.write("<?xml version=\"1.0\"?>" + second);
    }
    return zipOf(tree, folder + QStringLiteral("/archive.zip"));
}

// A member of an archive written by zipBytes: its name, its data as stored (deflated when
// `deflated`), and the size and checksum it declares.
struct ZipMember {
    QByteArray name;
    QByteArray data;
    bool deflated;
    // The size is kept apart from the data so that a case can make a member lie about it. The
    // compressed size is not kept: zipBytes() takes that from data.size().
    quint64 size;
    quint32 crc;
};

ZipMember storedMember(const QByteArray& name, const QByteArray& bytes)
{
    return {name, bytes, false, quint64(bytes.size()),
            quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())))};
}

// `mebibytes` MiB of zero bytes, deflated: one MiB compressed on its own (a full flush), repeated,
// then the stream's end. About 1 kB a MiB: a large member in a small archive.
ZipMember zerosMember(const QByteArray& name, int mebibytes)
{
    // Deflating hundreds of MiB for real would be slow, so the compressed block is made once and
    // copied. For 3 MiB the data is the block three times followed by the end, the size is 3 << 20
    // = 3145728 bytes, and the checksum is built from that of a single MiB without touching the
    // bytes again.
    const QByteArray zeros(1 << 20, '\0');
    z_stream stream {};
    // Negative window bits give raw deflate data without zlib's header and trailer, which is the
    // form a zip member holds.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray block(1 << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
    stream.avail_in = uInt(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(block.data());
    stream.avail_out = uInt(block.size());
    // A full flush ends on a byte boundary and drops the compressor's history, so the block refers
    // to nothing before it. Without that, copies placed one after another would not decode
    // properly. The block is then cut to the bytes really written, the buffer's size less what is
    // left of it.
    deflate(&stream, Z_FULL_FLUSH);
    block.resize(block.size() - int(stream.avail_out));
    QByteArray end(64, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(end.data());
    stream.avail_out = uInt(end.size());
    // All input has been consumed, so this writes just the closing part of the stream. It goes
    // once behind the copies; a decoder would stop at the first end it met.
    deflate(&stream, Z_FINISH);
    end.resize(end.size() - int(stream.avail_out));
    deflateEnd(&stream);
    const uLong once = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(zeros.size()));
    // crc32_combine() works out the checksum of two joined pieces from their checksums and the
    // length of the second. Starting from that of no data and adding one MiB per round gives the
    // checksum of the whole member.
    uLong crc = crc32(0, nullptr, 0);
    for (int i = 0; i < mebibytes; ++i)
        crc = crc32_combine(crc, once, zeros.size());
    // The cast comes before the shift, so that 2048 MiB or more would not overflow an int.
    return {name, block.repeated(mebibytes) + end, true, quint64(mebibytes) << 20, quint32(crc)};
}

// A zip archive of the members, as a writer of plain files on a Unix system makes it.
QByteArray zipBytes(const QList<ZipMember>& members)
{
    QByteArray archive;
    QByteArray directory;
    // The two streams grow side by side. The archive receives each member's header and data, the
    // directory an entry pointing back at that header, and the directory is appended behind the
    // last member. Zip numbers are little-endian while QDataStream writes big-endian by default,
    // hence the byte order set on both.
    QDataStream out(&archive, QIODevice::WriteOnly);
    QDataStream dir(&directory, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    dir.setByteOrder(QDataStream::LittleEndian);
    for (const ZipMember& m : members) {
        // The offset must be read before the header is written, since the directory entry has to
        // point at the header's first byte. Sizes and offsets are written in 32 bits and the
        // member count in 16, so the archive must stay below 4 GiB and 65536 members.
        const quint32 offset = quint32(archive.size());
        const quint16 method = m.deflated ? 8 : 0;
        out << quint32(0x04034b50) << quint16(20) << quint16(0) << method << quint16(0) << quint16(0x21) << m.crc
            << quint32(m.data.size()) << quint32(m.size) << quint16(m.name.size()) << quint16(0);
        // writeRawData() puts down the bare bytes. Streaming the QByteArray with << would put a
        // length in front of them and break the layout.
        out.writeRawData(m.name.constData(), m.name.size());
        out.writeRawData(m.data.constData(), m.data.size());
        // The 3 in the high byte names Unix as the maker, which makes the upper half of the
        // attributes a Unix file mode: 0100644, a regular file. A reader that looks for links in
        // that field therefore finds none. The sizes and checksum repeat those of the member's
        // header.
        dir << quint32(0x02014b50) << quint16(3 << 8 | 20) << quint16(20) << quint16(0) << method << quint16(0)
            << quint16(0x21) << m.crc << quint32(m.data.size()) << quint32(m.size) << quint16(m.name.size()) << quint16(0)
            << quint16(0) << quint16(0) << quint16(0) << quint32(0100644u << 16) << offset;
        dir.writeRawData(m.name.constData(), m.name.size());
    }
    // Taken before the directory is appended, this is where the directory starts; the end record
    // hands it to the reader, which starts from the end of the file.
    const quint32 directoryOffset = quint32(archive.size());
    out.writeRawData(directory.constData(), directory.size());
    out << quint32(0x06054b50) << quint16(0) << quint16(0) << quint16(members.size()) << quint16(members.size())
        << quint32(directory.size()) << directoryOffset << quint16(0);
    return archive;
}

// An archive that exports would make but for the members added after its settings and channels.
QString archiveWith(const QString& folder, const QList<ZipMember>& extra)
{
    // The same channel stands in both files, so these two members read whole and agree. A refusal
    // then has to come from the members in `extra`.
    const QByteArray channel = "<channels><channel type=\"mark\"><name>Imported</name></channel></channels>";
    QList<ZipMember> members{storedMember("settings.xml", "<?xml version=\"1.0\"?><export><settings/>" + channel + "</export>"),
                             storedMember("channels.xml", "<?xml version=\"1.0\"?>" + channel)};
    QFile file(folder + QStringLiteral("/archive.zip"));
    file.open(QIODevice::WriteOnly);
    file.write(zipBytes(members + extra));
    return file.fileName();
}

QByteArray nested(int levels)
{
    // nested(2) gives "<x><x></x></x>". The tags balance, so the text is well formed and its depth
    // is what the reader meets first.
    return QByteArray("<x>").repeated(levels) + QByteArray("</x>").repeated(levels);
}

struct BadArchive {
    const char* name;
    // The folder handed in is a fresh one that the test keeps until the import is over, so the
    // maker may leave its working files there.
    std::function<QString(const QString& folder)> make;   // returns the archive's path
    // Matching just the beginning leaves out the tail of the message, such as the column in an XML
    // error.
    const char* reason;   // how the refusal's reason begins
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it, a failing case would be shown as a dump of the object's bytes instead of its name.
void PrintTo(const BadArchive& c, std::ostream* os) { *os << c.name; }

class BadArchiveTest : public Archive, public ::testing::WithParamInterface<BadArchive> {};

TEST_P(BadArchiveTest, ChangesNothingAndDoesNotRestart)
{
    open();
    addTarget(QStringLiteral("Kept"));
    writePreset(QStringLiteral("Kept.preset"), "kept");
    const QByteArray before = channelsXml(window->channelManager()->channels());
    const QMap<QString, QVariant> settingsBefore = travellingSettings();
    QTemporaryDir folder;
    const QString zip = GetParam().make(folder.path());
    // The makers do not report failure themselves. This stops the case if, say, the zip tool did
    // not run, since a missing file would otherwise be refused too, for the wrong reason.
    ASSERT_TRUE(QFile::exists(zip));
    answerFiles(zip);

    // The collector is made before the import starts, as it does not see lines logged earlier.
    GlobalLines lines(window->logger());

    MessageBoxAnswerer answers(MessageBoxDialog::Ok);
    {
        WatchedTemporaryFolder temporary;
        // -1 means that the import returned without ending the loop, so no restart was asked for.
        EXPECT_EQ(runInEventLoop([this] { window->importSettings(); }), -1);
        EXPECT_EQ(temporary.entries(), 0);
    }
    // The confirmation, then the box that says nothing changed.
    EXPECT_EQ(answers.answered, 2);
    // The box can be answered before the logger's thread has passed the line on, so the test waits
    // for it. Exactly one line is expected, so a refusal logged twice fails as well.
    const QStringList refused = lines.waitFor(QStringLiteral("Err1020"));
    ASSERT_EQ(refused.size(), 1);
    // Both values go into a single arg() call, which fills the two places at once. With chained
    // calls, a "%" and digit inside the path could be taken for a place to fill.
    EXPECT_TRUE(refused.first().startsWith(
        QStringLiteral("Settings import from '%1' refused: %2").arg(zip, QLatin1String(GetParam().reason))))
        << refused.first().toStdString();
    EXPECT_EQ(channelsXml(window->channelManager()->channels()), before);
    EXPECT_EQ(travellingSettings(), settingsBefore);
    EXPECT_EQ(readAll(presetFile(QStringLiteral("Kept.preset"))), "kept");
    // The prepared preset folder of a refused import is not left beside the real one.
    const QDir shared = QFileInfo(QDir::cleanPath(Environment::presetsLocation())).dir();
    EXPECT_EQ(shared.entryList({QStringLiteral("*.import-*")}, QDir::AllEntries).size(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadArchiveTest,
    ::testing::Values(
        BadArchive{"corrupt_zip",
                   [](const QString& folder) {
                       QFile file(folder + QStringLiteral("/bad.zip"));
                       file.open(QIODevice::WriteOnly);
                       // The first four bytes are those of a real zip member header, so a check of
                       // the signature alone would let this file through. The unpacking has to
                       // fail for it to be refused.
                       file.write("PK\x03\x04 this is no archive at all");
                       return file.fileName();
                   },
                   "the file could not be unpacked as a zip archive"},
        BadArchive{"link_entry",
                   [](const QString& folder) {
                       const QString tree = folder + QStringLiteral("/tree");
                       QDir().mkpath(tree);
                       QFile settings(tree + QStringLiteral("/settings.xml"));
                       settings.open(QIODevice::WriteOnly);
                       settings.write("<?xml version=\"1.0\"?><export><settings/><channels/></export>");
                       settings.close();
                       // "presets" names a folder far outside the archive.
                       QFile::link(QDir::homePath(), tree + QStringLiteral("/presets"));
                       return zipOf(tree, folder + QStringLiteral("/link.zip"));
                   },
                   "the archive holds a link (presets)"},
        BadArchive{"no_settings_or_channels",
                   [](const QString& folder) {
                       const QString tree = folder + QStringLiteral("/tree");
                       QDir().mkpath(tree + QStringLiteral("/presets"));
                       QFile other(tree + QStringLiteral("/readme.txt"));
                       other.open(QIODevice::WriteOnly);
                       other.write("nothing to import");
                       other.close();
                       return zipOf(tree, folder + QStringLiteral("/empty.zip"));
                   },
                   "the archive holds neither"},
        BadArchive{"unreadable_settings_xml",
                   [](const QString& folder) {
                       const QString tree = folder + QStringLiteral("/tree");
                       QDir().mkpath(tree);
                       QFile settings(tree + QStringLiteral("/settings.xml"));
                       settings.open(QIODevice::WriteOnly);
                       // With no channels.xml beside it, a settings.xml that breaks off counts as
                       // holding neither settings nor channels. The case further down with a whole
                       // channels.xml beside the broken file expects another reason.
                       settings.write("<export><settings><workerCount>3</work");
                       settings.close();
                       return zipOf(tree, folder + QStringLiteral("/broken.zip"));
                   },
                   "the archive holds neither"},
        // Well formed, but a channel does not read whole: the channels after it would be lost and
        // it would come back with default folders and output mode.
        BadArchive{"element_inside_a_channel_text",
                   [](const QString& folder) {
                       // The channels are mirrored, so both files hold the same damage, and the
                       // reason must name settings.xml. "First" reads well and must still not be
                       // imported: the refusal covers the whole archive.
                       return archiveOf(folder,
                                        "<channel type=\"mark\"><name>First</name></channel>"
                                        "<channel type=\"mark\"><name>Bad</name><description>a <b>bold</b> one"
                                        "</description><outputMode>newFile</outputMode></channel>"
                                        "<channel type=\"mark\"><name>Last</name></channel>",
                                        true);
                   },
                   "its settings.xml does not read whole: the file is damaged (line 1: Expected character data"},
        BadArchive{"nameless_channel",
                   [](const QString& folder) {
                       return archiveOf(folder,
                                        "<channel type=\"mark\"><name>First</name></channel>"
                                        "<channel type=\"watch\"><description>no name</description></channel>",
                                        true);
                   },
                   "its settings.xml does not read whole: a channel in the file has no name"},
        BadArchive{"element_inside_a_setting",
                   [](const QString& folder) {
                       // The channels are whole in both files here, so the damaged setting alone
                       // must be enough for the refusal.
                       return archiveOf(folder, "<channel type=\"mark\"><name>First</name></channel>", true,
                                        "<workerCount><b>3</b></workerCount>");
                   },
                   "its settings.xml does not read whole: the file is damaged (line 1: Expected character data"},
        // A name that is not UTF-8, beside members that read whole.
        BadArchive{"member_name_not_utf8",
                   [](const QString& folder) {
                       const QString tree = folder + QStringLiteral("/tree");
                       QDir().mkpath(tree + QStringLiteral("/presets"));
                       // This call is made for its tree; the archive it also builds is removed
                       // below and made again with the extra file in it.
                       archiveOf(folder, "<channel type=\"mark\"><name>First</name></channel>", true);
                       const QByteArray name = QFile::encodeName(tree) + "/presets/bad\xff\xfe.preset";
                       // The name goes to the system as raw bytes, since the two bytes 0xff and
                       // 0xfe are not UTF-8 and would not survive a QString, which QFile takes for
                       // its name.
                       const int file = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                       if (file >= 0) {
                           (void)::write(file, "x", 1);
                           ::close(file);
                       }
                       QFile::remove(folder + QStringLiteral("/archive.zip"));
                       return zipOf(tree, folder + QStringLiteral("/archive.zip"));
                   },
                   "the archive holds a name that is not UTF-8 (presets/bad"},
        // Its settings would be dropped without a word while its channels came from channels.xml.
        BadArchive{"settings_xml_cut_short_beside_a_whole_channels_xml",
                   [](const QString& folder) {
                       const QString tree = folder + QStringLiteral("/tree");
                       archiveOf(folder, "<channel type=\"mark\"><name>First</name></channel>", true);
                       // Opening with WriteOnly empties the file, so the cut text replaces the
                       // whole settings.xml, while the channels.xml written by archiveOf() stays
                       // good.
                       QFile settings(tree + QStringLiteral("/settings.xml"));
                       settings.open(QIODevice::WriteOnly);
                       settings.write("<?xml version=\"1.0\"?><export><settings><workerCount>3</workerCount>"
                                      "<RemoteListeningPort>84");
                       settings.close();
                       QFile::remove(folder + QStringLiteral("/archive.zip"));
                       return zipOf(tree, folder + QStringLiteral("/archive.zip"));
                   },
                   "its settings.xml does not read whole: the file is damaged (line 1: Premature end of document"},
        // The channels of "channels.xml" are taken when "settings.xml" holds none.
        BadArchive{"damaged_channels_xml_behind_empty_settings",
                   [](const QString& folder) {
                       return archiveOf(folder, "", false, "", "<channels><channel type=\"mark\"><name>Only</name>"
                                        "<description><i>x</i></description></channel></channels>");
                   },
                   "its channels.xml does not read whole: the file is damaged"},
        // Taken, it would remove every channel and bring none.
        BadArchive{"channels_xml_cut_short_behind_settings_listing_no_channel",
                   [](const QString& folder) {
                       return archiveOf(folder, "", false, "", "<channels><channel type=\"mark\"><name>Only</name></chan");
                   },
                   "its channels.xml does not read whole: the file is damaged (line 1: Premature end of document"},
        BadArchive{"channels_xml_cut_short_beside_settings_with_channels",
                   [](const QString& folder) {
                       // settings.xml lists a channel of its own here, so channels.xml would not
                       // be needed for the import. Its damage must get the archive refused all the
                       // same.
                       return archiveOf(folder, "<channel type=\"mark\"><name>First</name></channel>", false, "",
                                        "<channels><channel type=\"mark\"><na");
                   },
                   "its channels.xml does not read whole: the file is damaged (line 1: Premature end of document"},
        BadArchive{"channels_xml_nested_deep",
                   [](const QString& folder) {
                       // The markup is 100000 levels deep against the 32 the reason names. The
                       // refusal must come from the reader's count of levels, not from running out
                       // of stack.
                       return archiveOf(folder, "", false, "", "<channels>" + nested(100000) + "</channels>");
                   },
                   "its channels.xml does not read whole: the file is damaged (line 1: elements nested deeper than 32 levels"},
        BadArchive{"settings_xml_nested_deep",
                   [](const QString& folder) {
                       return archiveOf(folder, "<channel type=\"mark\"><name>First</name></channel>", true, nested(100000));
                   },
                   "its settings.xml does not read whole: the file is damaged (line 1: elements nested deeper than 32 levels"},
        // A small archive, one member of 1 GiB: refused from its declared size, before a byte of it
        // is written.
        BadArchive{"member_past_its_bound",
                   [](const QString& folder) { return archiveWith(folder, {zerosMember("presets/huge.bin", 1024)}); },
                   "its member presets/huge.bin unpacks to more than 256 MiB"},
        BadArchive{"members_past_their_bound_in_all",
                   [](const QString& folder) {
                       QList<ZipMember> members;
                       // Each member is exactly as large as one may be, 256 MiB, so none is
                       // refused by itself. The loop includes its upper end: 1024 / 256 = 4 gives
                       // i from 0 to 4, five members and 1280 MiB, which is past the bound for all
                       // together.
                       const int each = int(SettingsArchive::MaxMemberBytes >> 20);
                       for (int i = 0; i <= SettingsArchive::MaxUnpackedBytes / SettingsArchive::MaxMemberBytes; ++i)
                           members << zerosMember("presets/part" + QByteArray::number(i) + ".bin", each);
                       return archiveWith(folder, members);
                   },
                   "its members unpack to more than 1024 MiB in all"},
        // It declares a few bytes and unpacks to 64 MiB: the unpack stops where it declared.
        BadArchive{"member_unpacking_past_its_declared_size",
                   [](const QString& folder) {
                       ZipMember liar = zerosMember("presets/liar.preset", 64);
                       // Just the declared size is changed, to 1000 bytes; the data and its
                       // checksum are still those of 64 MiB. A check of declared sizes alone would
                       // let this member pass, so the bound has to hold while unpacking.
                       liar.size = 1000;
                       return archiveWith(folder, {liar});
                   },
                   "its member presets/liar.preset unpacks to more than it declares"}));

// The archives the import takes are the zip tool's and others' alike.
TEST_F(Archive, AnArchiveOfStoredAndDeflatedMembersWithinTheBoundsIsImported)
{
    open();
    addTarget(QStringLiteral("Replaced"));
    QTemporaryDir folder;
    // The counterpart of the refused cases: the same two helpers build an archive that must be
    // taken, so those refusals cannot be put down to the way zipBytes() writes.
    answerFiles(archiveWith(folder.path(), {zerosMember("presets/Mine/zeros.preset", 3),
                                            storedMember("presets/Mine/Warm.preset", "warm")}));
    MessageBoxAnswerer yes(MessageBoxDialog::Ok);
    EXPECT_EQ(runInEventLoop([this] { window->importSettings(); }), fleetrun::RestartExitCode);
    EXPECT_EQ(readAll(presetFile(QStringLiteral("Mine/Warm.preset"))), "warm");
    EXPECT_EQ(readAll(presetFile(QStringLiteral("Mine/zeros.preset"))), QByteArray(3 << 20, '\0'));
    // The window is still the one from before the restart, so the import has already changed its
    // channel list: "Replaced" is gone and the archive's one channel stands in its place.
    ASSERT_EQ(window->channelManager()->channels().size(), 1);
    EXPECT_EQ(window->channelManager()->channels().first()->name(), "Imported");
}

TEST_F(Archive, SettingsXmlValuesAreConvertedAsTheirKindsAndChannelsComeFromChannelsXmlWhenItHasNone)
{
    open();
    QTemporaryDir folder;
    const QString tree = folder.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree);
    {
        QFile settings(tree + QStringLiteral("/settings.xml"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // For a flag, just the exact text "true" counts: "True" and "1" are both stored as false,
        // which turns limitWorkers off although SetUp() had it on. "many" is no number, so
        // workerCount keeps its 1. The port is a plain number and is taken. The empty channels
        // element sends the import to channels.xml.
        settings.write("<?xml version=\"1.0\"?>\n<export><settings>"
                       "<limitWorkers>True</limitWorkers><RemoteEnabled>1</RemoteEnabled>"
                       "<workerCount>many</workerCount><RemoteListeningPort>8444</RemoteListeningPort>"
                       "<healthCheckEnabled>true</healthCheckEnabled></settings><channels/></export>");
        auto* channel = new MarkChannel;
        channel->setName(QStringLiteral("From channels.xml"));
        ChannelFile file;
        file.setChannels({channel});
        ASSERT_TRUE(file.save(tree + QStringLiteral("/channels.xml")));
        delete channel;
    }
    answerFiles(zipOf(tree, folder.filePath(QStringLiteral("a.zip"))));
    MessageBoxAnswerer yes(MessageBoxDialog::Ok);
    EXPECT_EQ(runInEventLoop([this] { window->importSettings(); }), fleetrun::RestartExitCode);

    QSettings settings;
    EXPECT_FALSE(settings.value(QStringLiteral("limitWorkers")).toBool());
    EXPECT_FALSE(settings.value(QStringLiteral("RemoteEnabled")).toBool());
    EXPECT_EQ(settings.value(QStringLiteral("workerCount")).toInt(), 1);   // unchanged
    EXPECT_EQ(settings.value(QStringLiteral("RemoteListeningPort")).toInt(), 8444);
    EXPECT_FALSE(settings.value(QStringLiteral("healthCheckEnabled")).toBool());   // does not travel
    ASSERT_EQ(window->channelManager()->channels().size(), 1);
    EXPECT_EQ(window->channelManager()->channels().first()->name(), "From channels.xml");
}

TEST_F(Archive, ChannelFileImportsUniqueNamesWithFoldersUnderTheDefaultBaseAndSavesAtOnce)
{
    open();
    addTarget(QStringLiteral("Studio"));
    QList<Channel*> channels;
    // The window holds "Studio" already, so the two of that name in the file become "Studio 2" and
    // "Studio 3". "../x" is unique and keeps its name, but taken as a path it would lead out of
    // the base folder.
    for (const char* name : {"Studio", "Studio", "../x"}) {
        auto* channel = new WatchChannel;
        channel->setName(QLatin1String(name));
        // These folders come from the file and must not be used; the checks below want the
        // imported channels' folders under the default base instead.
        channel->setWatchedDirectory(QStringLiteral("/elsewhere/in"));
        channel->setOutputDirectory(QStringLiteral("/elsewhere/out"));
        channels << channel;
    }
    importChannelFile(channels);

    const QString base = dir.filePath(QStringLiteral("channels"));
    QStringList names;
    for (Channel* channel : window->channelManager()->channels()) {
        if (!channel->isPersistent())
            continue;   // the hidden helper
        names << channel->name();
        if (channel->name() == QLatin1String("Studio"))
            continue;   // the one that was there
        // The cast holds because the hidden helper and the "Studio" from addTarget() have been
        // skipped, and the channels left were all written as WatchChannel.
        for (const QString& path : {channel->outputDirectory(), channel->rejectedDirectory(),
                                    channel->originalFilesDirectory(),
                                    static_cast<WatchChannel*>(channel)->watchedDirectory()}) {
            // cleanPath() resolves "..", so a folder built as base + "/../x" would show that it
            // lies outside. The slash after the base keeps a neighbour such as "channels-old" from
            // passing as a folder inside it.
            EXPECT_TRUE(QDir::cleanPath(path).startsWith(base + QLatin1Char('/'))) << path.toStdString();
        }
        EXPECT_TRUE(QFileInfo(channel->outputDirectory()).isDir());
        EXPECT_TRUE(QFileInfo(static_cast<WatchChannel*>(channel)->watchedDirectory()).isDir());
    }
    EXPECT_EQ(names, (QStringList{"Studio", "Studio 2", "Studio 3", "../x"}));
    auto* studio2 = window->channelManager()->channel(QStringLiteral("Studio 2"));
    auto* studio3 = window->channelManager()->channel(QStringLiteral("Studio 3"));
    EXPECT_NE(studio2->outputDirectory(), studio3->outputDirectory());
    EXPECT_EQ(studio2->outputDirectory(), base + QStringLiteral("/Studio 2/output"));

    // Saved at once: the channels file holds the imported channels before any exit.
    const QList<Channel*> saved = ChannelFile::fromFile(Environment::channelsLocation(), nullptr).channels();
    // Four are "Studio" and the three imported ones; the hidden helper is not persistent and does
    // not reach the file. The channels read from it have no other owner here and are deleted
    // below.
    EXPECT_EQ(saved.size(), 4);
    qDeleteAll(saved);
}

TEST_F(Archive, ChannelFileImportKeepsToTheChannelLimit)
{
    open();
    // The limit counts the hidden helper channel too.
    window->channelManager()->setMaxChannelCount(3);
    addTarget(QStringLiteral("Held"));
    QList<Channel*> channels;
    for (int i = 0; i < 3; ++i) {
        auto* channel = new MarkChannel;
        channel->setName(QStringLiteral("C%1").arg(i));
        channels << channel;
    }
    importChannelFile(channels);
    EXPECT_EQ(window->channelManager()->channels().size(), 3);
    EXPECT_NE(window->channelManager()->channel(QStringLiteral("C0")), nullptr);
    EXPECT_EQ(window->channelManager()->channel(QStringLiteral("C1")), nullptr);
}

struct BadChannelFile {
    const char* name;
    // A null array and an empty one differ here: QByteArray() leaves the file out, while
    // QByteArray("") would create an empty file.
    QByteArray bytes;   // null: the chosen file does not exist
    const char* reason;
};
void PrintTo(const BadChannelFile& c, std::ostream* os) { *os << c.name; }

class BadChannelFileTest : public Archive, public ::testing::WithParamInterface<BadChannelFile> {};

TEST_P(BadChannelFileTest, IsRefusedWholeWithABoxAndALogLine)
{
    open();
    addHotFolder(QStringLiteral("Kept"));
    // The channels are saved first, so that there is a file on disk to compare with. Otherwise
    // both reads could come back empty and match without proving anything.
    ASSERT_TRUE(window->channelManager()->saveAllChannelsToDisk(Environment::channelsLocation()));
    const QByteArray channelsBefore = channelsXml(window->channelManager()->channels());
    const QByteArray fileBefore = readAll(Environment::channelsLocation());
    GlobalLines lines(window->logger());

    QTemporaryDir folder;
    const QString frc = folder.filePath(QStringLiteral("bad.frc"));
    if (!GetParam().bytes.isNull()) {
        QFile file(frc);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(GetParam().bytes);
    }
    answerFiles(frc);
    MessageBoxAnswerer ok(MessageBoxDialog::Ok);
    EXPECT_EQ(runInEventLoop([this] { window->importChannel(); }), -1);

    // One box is the refusal itself; unlike the settings import, this one asks for no confirmation
    // first.
    EXPECT_EQ(ok.answered, 1);
    EXPECT_EQ(channelsXml(window->channelManager()->channels()), channelsBefore);
    EXPECT_EQ(readAll(Environment::channelsLocation()), fileBefore);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("channels/preset"))));
    const QStringList refused = lines.waitFor(QStringLiteral("Err1021"));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused.first().startsWith(QStringLiteral("Channel import from '%1' refused: %2").arg(frc, QLatin1String(GetParam().reason))))
        << refused.first().toStdString();
}

// The JPEG bytes are given with their length, 13, because they contain zero bytes and a plain C
// string would end at the first one, after four bytes. The last case passes a null array, so its
// file is not created.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadChannelFileTest,
    ::testing::Values(
        BadChannelFile{"cut_in_the_name",
                       QByteArray("<?xml version=\"1.0\"?>\n<channels><channel version=\"2\" type=\"watch\"><name>Broken"),
                       "the file is damaged"},
        BadChannelFile{"jpeg_bytes", QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01", 13), "the file is no channel file"},
        BadChannelFile{"nameless_channel", QByteArray("<channels><channel type=\"watch\"><name/></channel></channels>"),
                       "a channel in the file has no name"},
        BadChannelFile{"no_channel", QByteArray("<channels/>"), "the file holds no channel"},
        BadChannelFile{"nested_deep",
                       "<channels><channel type=\"mark\"><name>Deep</name>" + nested(100000) + "</channel></channels>",
                       "the file is damaged (line 1: elements nested deeper than 32 levels"},
        BadChannelFile{"missing", QByteArray(), "the file cannot be read"}));

struct FailedExport {
    const char* name;
    const char* target;   // under the test folder; "blocker" is a file, "taken.zip" a folder
    const char* reason;   // how the log line's reason begins, the test folder as "<dir>"
};
void PrintTo(const FailedExport& c, std::ostream* os) { *os << c.name; }

class FailedExportTest : public Archive, public ::testing::WithParamInterface<FailedExport> {};

TEST_P(FailedExportTest, IsToldInABoxAndInTheLog)
{
    open();
    addTarget(QStringLiteral("Target"));
    {
        // An empty file takes the name that the export's path uses as a folder. The block closes
        // it before the export runs.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("taken.zip"))));
    GlobalLines lines(window->logger());
    const QString zip = dir.filePath(QLatin1String(GetParam().target));
    answerFiles(zip);
    MessageBoxAnswerer ok(MessageBoxDialog::Ok);
    EXPECT_EQ(runInEventLoop([this] { window->exportSettings(); }), -1);

    EXPECT_EQ(ok.answered, 1);
    // isFile() and not exists(), because in the last case "taken.zip" is there as a folder and
    // must stay one.
    EXPECT_FALSE(QFileInfo(zip).isFile());
    const QStringList failed = lines.waitFor(QStringLiteral("Err1022"));
    ASSERT_EQ(failed.size(), 1);
    // The temporary folder's path is known only at run time, so the table carries "<dir>" in its
    // place.
    const QString reason = QString::fromUtf8(GetParam().reason).replace(QStringLiteral("<dir>"), dir.path());
    EXPECT_TRUE(failed.first().startsWith(QStringLiteral("Settings export to '%1' failed: %2").arg(zip, reason)))
        << failed.first().toStdString();
}

// The first two cases fail because the target's folder is not there. The third has its folder and
// fails at the final move, since a file cannot replace the folder "taken.zip".
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedExportTest,
    ::testing::Values(FailedExport{"missing_folder", "nodir/all.zip", "The folder <dir>/nodir does not exist"},
                      FailedExport{"file_in_the_way", "blocker/all.zip", "The folder <dir>/blocker does not exist"},
                      FailedExport{"folder_of_the_name", "taken.zip", "Failed to move the settings archive to <dir>/taken.zip"}));

// It holds the channels' cloud keys, as the channels file does.
TEST_F(Archive, TheExportIsItsOwnersAloneWhateverTheUmask)
{
    open();
    addTarget(QStringLiteral("Target"))->setCloudApiKey(QStringLiteral("key-of-the-studio"));
    const QString zip = dir.filePath(QStringLiteral("all.zip"));
    answerFiles(zip);
    // Under this mask a file created in the ordinary way, with mode 0666, would end up as 0644 and
    // be readable by others, so the 0600 expected below must be set by the export itself. The mask
    // belongs to the whole process and is put back before anything can fail.
    const mode_t previous = ::umask(022);
    window->exportSettings();
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(zip).constData(), &info), 0);
    // st_mode also holds the file's type; the mask leaves just the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QTemporaryDir listing;
    ASSERT_TRUE(FileUtils::unzip(zip, listing.path()));
    // The key must really be in the archive, or the permissions checked above would protect
    // nothing.
    EXPECT_TRUE(readAll(listing.filePath(QStringLiteral("settings.xml"))).contains("key-of-the-studio"));
}

TEST_F(Archive, ASuccessfulExportSaysNothing)
{
    open();
    addTarget(QStringLiteral("Target"));
    GlobalLines lines(window->logger());
    const QString zip = dir.filePath(QStringLiteral("all.zip"));
    answerFiles(zip);
    // No box is expected, but with the answerer in place an unexpected one shows up as a wrong
    // count instead of blocking the test.
    MessageBoxAnswerer ok(MessageBoxDialog::Ok);
    EXPECT_EQ(runInEventLoop([this] { window->exportSettings(); }), -1);
    EXPECT_EQ(ok.answered, 0);
    EXPECT_TRUE(QFileInfo(zip).isFile());
    // matching() looks at the lines received so far. waitFor() would spend its full 10 seconds
    // here, as the line it waits for must not come.
    EXPECT_TRUE(lines.matching(QStringLiteral("Err1022")).isEmpty());
}

} // namespace
