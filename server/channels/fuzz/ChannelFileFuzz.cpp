// libFuzzer harness: a channel file a user imports (".frc") or the channels file the server loads
// at its start, read as the server reads them: written to a file and handed to
// ChannelFile::fromFile, with a preset table for the presets to be resolved against. Every channel
// read is then saved as the server saves its channels, read back and saved again, twice.
//
// Every channel saved must be read back, and once read back a saved file must save the same again:
// what the server writes it must read, or the channels of an import are changed or lost at the
// next start. Everything else is acceptable but a crash, a sanitizer report or a hang.
#include "FuzzSetup.h"
#include "support/TestPresets.h"

#include "channels/ChannelFile.h"

#include <QFile>
#include <QXmlStreamReader>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "channel file fuzz: %s\n", what);
        std::abort();
    }
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

QString g_file;
TestPresets* g_presets = nullptr;

QByteArray save(const QList<Channel*>& channels)
{
    ChannelFile file;
    file.setChannels(channels);
    return file.toXml();
}

QList<Channel*> load(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("channels"))
            return ChannelFile::fromXml(reader, g_presets).channels();
        ChannelFile::skipElement(reader);
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every hot-folder channel holds a file-system watcher, and the system's watchers are shared
    // by every program of the user on this machine: a file of a thousand channels must not take
    // them all. Past this many descriptors the watchers fall back to polling.
    const rlimit files{32, 32};
    setrlimit(RLIMIT_NOFILE, &files);
    fuzzsetup::start();
    qInstallMessageHandler(quiet);
    g_file = fuzzsetup::home() + QStringLiteral("/imported.frc");
    g_presets = new TestPresets;
    g_presets->addPreset(QStringLiteral("Universal"), QStringLiteral("Scene"));
    g_presets->setCategoryGroup(QStringLiteral("Universal"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        QFile file(g_file);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QList<Channel*> read = ChannelFile::fromFile(g_file, g_presets).channels();
    for (Channel* channel : read)
        require(channel != nullptr, "a null channel");
    const QByteArray first = save(read);
    const int count = read.size();
    qDeleteAll(read);

    // The first reading may still change a channel: a preset named in another group is resolved
    // to the group that has it, a version-1 element takes the current layout. From then on the
    // file must be a fixed point.
    const QList<Channel*> again = load(first);
    require(again.size() == count, "a saved channel is not read back");
    const QByteArray second = save(again);
    qDeleteAll(again);
    const QList<Channel*> third = load(second);
    require(third.size() == count, "a saved channel is not read back the second time");
    const QByteArray last = save(third);
    qDeleteAll(third);
    require(last == second, "a saved channel reads back differently");
    return 0;
}
