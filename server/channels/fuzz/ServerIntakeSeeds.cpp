// Writes the seeds of the server's intake harnesses into a folder, made by the project's own
// writers so that they are what peers and the server really produce:
//   message/   a stream of every message kind (whole, and in pieces of a few sizes), and each kind
//              alone; the first byte is ServerMessageFuzz's choice of pieces
//   manifest/  job manifests of both versions, with headers, comments, images and folders; the
//              first byte holds the requirements
//   channel/   channels files of both kinds, the version-1 layout and a single-channel export
//
//   ServerIntakeSeeds OUT_DIR
#include "channels/ChannelFile.h"
#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"
#include "messages/ClientRegistrationMessage.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"
#include "messages/NewCliMarkPathMessage.h"
#include "messages/NewManifestMessage.h"
#include "messages/RaiseMainWindowMessage.h"
#include "messages/WorkerStatusMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Root folder of the seeds. main() sets it before the three writers run, and put() builds each
// path from it.
QString g_out;

// Writes one seed as OUT_DIR/folder/name and replaces a seed of that name from an earlier run. The
// result of mkpath is not looked at, because a folder that cannot be made shows up as a failed
// open. A failed open or a short write ends the whole program with status 1.
void put(const QString& folder, const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(g_out + QLatin1Char('/') + folder);
    QFile file(g_out + QLatin1Char('/') + folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// The listed paths are ones fuzzsetup::start() creates: a.jpg and notes.txt in the working folder,
// b.TIF through "~", and the folder "in", whose deep/d.jpg lies in a subfolder. The names must
// stay in step with that list, or the seed names missing files. With no carriage return in it,
// this text also goes through JobManifestFuzz's comparison of message and file.
const char* const kManifestV2 =
    "manifest_format_version:2\n"
    "# made by a studio script\n"
    "channel_name:Target\n"
    "preset_group:Studio\n"
    "preset_name:Portrait\n"
    "output_files:~/out\n"
    "original_files:leave\n"
    "include_subfolders:yes\n"
    "job_complete_triggerfile:~/done.txt\n"
    "manifest_duplicate_time_limit:30\n"
    "job_images:\n"
    "a.jpg\n"
    "~/b.TIF\n"
    "in\n"
    "notes.txt\n"
    ":end_of_job\n";

// Unlike the version-2 text, this one has CRLF line ends, capitals in a key, no preset_group, no
// end marker, and missing.png, which fuzzsetup::start() does not create. Its carriage returns make
// JobManifestFuzz skip the file comparison, so it is parsed as a message only.
const char* const kManifestV1 =
    "manifest_format_version:1\r\n"
    "Channel_Name:Target\r\n"
    "preset_name:scene\r\n"
    "output_files:overwrite originals\r\n"
    "original_files:delete\r\n"
    "include_subfolders:no\r\n"
    "job_images:\r\n"
    "in/deep/d.jpg\r\n"
    "missing.png\r\n";

// Builds seven messages of different kinds. The position in the vector becomes the seed's number
// in messages(), from kind-0 for the registration to kind-6 for the manifest, so a kind added at
// the end leaves the existing names alone.
std::vector<std::unique_ptr<ZunMessage>> everyKind()
{
    std::vector<std::unique_ptr<ZunMessage>> all;
    auto reg = std::make_unique<ClientRegistrationMessage>();
    reg->setToken(QStringLiteral("token-1"));
    all.push_back(std::move(reg));

    auto job = std::make_unique<JobAssignmentMessage>();
    job->setInputFile(QStringLiteral("/data/in/a.jpg"));
    job->setOutputFile(QStringLiteral("/data/out/a.jpg"));
    job->setOriginalFileName(QStringLiteral("a.jpg"));
    job->setPreset(QStringLiteral("Studio"), QStringLiteral("Portrait"));
    job->setJpegQuality(90);
    // The id is random, so this seed, the job status and the streams differ in their bytes from
    // run to run.
    job->setJobId(QUuid::createUuid());
    job->setPackFiles({QStringLiteral("/t/1.jpg"), QStringLiteral("/t/2.jpg")});
    job->setResizeMode(ResizeMode::Long, 2048);
    job->setBgColor(QStringLiteral("#ffffff"));
    job->setAiUpscaleEnabled(true);
    job->setAiUpscaleValue(200);
    all.push_back(std::move(job));

    auto status = std::make_unique<JobStatusMessage>(QUuid::createUuid(), JobStatusMessage::Status::PdfUnpacked);
    status->setProgress(200);
    status->setUnpackedImages({QStringLiteral("/t/1.jpg"), QStringLiteral("/t/2.jpg")});
    status->setAppliedPresetName(QStringLiteral("Portrait"));
    status->setErrorString(QStringLiteral("none"));
    status->setLogMessage(QStringLiteral("unpacked 2 images"));
    all.push_back(std::move(status));

    all.push_back(std::make_unique<WorkerStatusMessage>(WorkerStatusMessage::Status::Busy));
    all.push_back(std::make_unique<RaiseMainWindowMessage>());

    auto path = std::make_unique<NewCliMarkPathMessage>();
    path->setChannel(QStringLiteral("Target"));
    path->setPath(QStringLiteral("/data/manifest.txt"));
    path->setPathType(NewCliMarkPathMessage::PathType::Manifest);
    path->setForceChannelStart(true);
    all.push_back(std::move(path));

    auto manifest = std::make_unique<NewManifestMessage>();
    // A real manifest inside the message lets ServerMessageFuzz go on from decoding the message to
    // parsing its text.
    manifest->setFileContent(QString::fromUtf8(kManifestV2));
    manifest->setSourceHostName(QStringLiteral("studio-3"));
    manifest->setSourcePath(QStringLiteral("/scripts/job.txt"));
    all.push_back(std::move(manifest));
    return all;
}

void messages()
{
    // The messages are joined with nothing between them, so a reader has to find each end from the
    // bytes themselves.
    QByteArray stream;
    int n = 0;
    for (const auto& message : everyKind()) {
        const QByteArray bytes = message->toByteArray();
        stream += bytes;
        // The leading 0 makes piecesOf() deliver the rest in one piece. It is added as a char
        // because a C string would end at that byte.
        put(QStringLiteral("message"), QStringLiteral("kind-%1").arg(n++), char(0) + bytes);
    }
    // The harness reads this byte as unsigned and cuts pieces of at most 1 + (choice & 0x3F)
    // bytes: 1 gives up to 2, 7 up to 8, 64 single bytes, and 200 up to 9, as 200 & 0x3F is 8. A
    // choice of 0 sends the stream whole.
    for (int choice : {0, 1, 7, 64, 200})
        put(QStringLiteral("message"), QStringLiteral("stream-%1").arg(choice), char(choice) + stream);
}

void manifests()
{
    // JobManifestFuzz keeps the low five bits of the first byte as requirements. 0x1F sets all
    // five, which the version-2 text is written to meet with its channel, preset, files and output
    // folder; 0x10 and 0x02 set one each.
    put(QStringLiteral("manifest"), QStringLiteral("v2"), char(0x10) + QByteArray(kManifestV2));
    put(QStringLiteral("manifest"), QStringLiteral("v2-strict"), char(0x1F) + QByteArray(kManifestV2));
    put(QStringLiteral("manifest"), QStringLiteral("v1"), char(0x02) + QByteArray(kManifestV1));
}

// Does not take over the channels: the two passed here live on the stack of channels().
QByteArray channelsFile(const QList<Channel*>& channels, ChannelSecrets secrets)
{
    ChannelFile file;
    file.setChannels(channels);
    file.setSecrets(secrets);
    return file.toXml();
}

void channels()
{
    WatchChannel watch;
    // The ampersand and angle brackets must be escaped in the XML, so the seed covers that as
    // well.
    watch.setName(QStringLiteral("Hot & cold <1>"));
    watch.setDescription(QStringLiteral("Studio intake"));
    watch.setWatchedDirectory(QStringLiteral("/data/in"));
    watch.setOutputDirectory(QStringLiteral("/data/out"));
    watch.setMonitoringMode(WatchChannel::MonitoringMode::TriggerFile);
    watch.setStartTriggerFileName(QStringLiteral("GO"));
    watch.setPreset(QStringLiteral("Studio"), QStringLiteral("Portrait"));
    watch.setUsePreset(true);
    watch.setResizeMode(ResizeMode::Scale);
    watch.setResizeValue(50);
    watch.setAcceptedFileTypes(FileTypes(FileType::Jpeg) | FileType::Pdf);
    // A fixed UTC time keeps this value the same in each run and time zone.
    watch.setBgFileUploadTimestamp(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    watch.setCloudApiKey(QStringLiteral("key"));
    MarkChannel mark;
    mark.setName(QStringLiteral("Target"));
    mark.setOutputMode(MarkChannel::OutputMode::NewFile);
    mark.setCompletionFileName(QStringLiteral("finished.txt"));
    // ChannelFileFuzz adds this preset to its table but not Studio/Portrait, so the seeds hold
    // both a listed preset and one it does not add.
    mark.setPreset(QStringLiteral("Universal"), QStringLiteral("Scene"));
    mark.setAiUpscaleMethod(AiUpscaleMethod::Short);

    put(QStringLiteral("channel"), QStringLiteral("channels.xml"), channelsFile({&watch, &mark}, ChannelSecrets::Include));
    put(QStringLiteral("channel"), QStringLiteral("export.frc"), channelsFile({&mark}, ChannelSecrets::Omit));
    // The previous server generation's layout.
    put(QStringLiteral("channel"), QStringLiteral("version1.xml"),
        "<?xml version=\"1.0\"?>\n<channels>\n <channel>\n  <name>Old</name>\n  <in>/data/in</in>\n"
        "  <out>/data/out</out>\n  <temp>/data/t</temp>\n  <triggerfile>GO</triggerfile>\n"
        "  <preset>Studio:Portrait</preset>\n  <deleteoriginal>false</deleteoriginal>\n  <useorigcs>1</useorigcs>\n"
        "  <format>1</format>\n  <monitormode>1</monitormode>\n  <quality>85</quality>\n </channel>\n</channels>\n");
}

} // namespace

// Returns 2 on a wrong argument count, before anything is written. The three writers do not depend
// on each other, only on g_out.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ServerIntakeSeeds OUT_DIR\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    messages();
    manifests();
    channels();
    return 0;
}
