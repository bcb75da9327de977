// libFuzzer harness: a job manifest as the server receives it. The first byte chooses the
// requirements (its low five bits, as JobManifestParser::Requirement); the rest is the manifest's
// UTF-8 text, parsed once as a remote client's message carries it and once as the file a second
// start names. Listed paths are looked up in a private working folder and home that hold a few
// images, a text file and folders.
//
// Both roads must agree, a refusal must name its reason and an accepted manifest must meet the
// requirements it was held to. Everything else is acceptable but a crash, a sanitizer report or a
// hang.
#include "FuzzSetup.h"

#include "channels/JobManifestParser.h"

#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "job manifest fuzz: %s\n", what);
        std::abort();
    }
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

QString g_file;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsetup::start();
    qInstallMessageHandler(quiet);
    g_file = fuzzsetup::home() + QStringLiteral("/manifest.txt");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const JobManifestParser::Requirements requirements(data[0] & 0x1F);
    const QByteArray raw(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const QString text = QString::fromUtf8(raw);

    JobManifestParser received(QString(), requirements);
    received.setFileContent(text);
    const bool ok = received.parse();
    require(ok == received.errors.isEmpty(), "a refused manifest names no reason");
    if (ok) {
        const JobConfiguration& c = received.configuration;
        using R = JobManifestParser::Requirement;
        require(!requirements.testFlag(R::RequireChannelName) || !c.channelName.isEmpty(), "accepted without a channel");
        require(!requirements.testFlag(R::RequireFiles) || !c.files.isEmpty(), "accepted without files");
        require(!requirements.testFlag(R::RequirePreset) || (!c.presetGroup.isEmpty() && !c.presetName.isEmpty()),
                "accepted without a preset");
        require(c.outputMode != 0 || !c.outputFolder.isEmpty(), "accepted without an output folder");
    }

    // The same text as a file. An empty text is no content for the parser, so it reads the file
    // either way; that road is the file's. The file is read as text, which drops every carriage
    // return, and its decoder takes a byte-order mark away: such texts are judged alike only
    // once those are gone, so they are left out of the comparison.
    if (!text.isEmpty() && !text.contains(QLatin1Char('\r')) && !text.contains(QChar(0xFEFF))) {
        QFile file(g_file);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(text.toUtf8());
        file.close();
        JobManifestParser named(g_file, requirements);
        const bool namedOk = named.parse();
        require(namedOk == ok, "the file and the message are judged differently");
        require(named.errors == received.errors, "the file and the message give different errors");
        require(named.configuration.files == received.configuration.files, "the file and the message list different files");
    }
    return 0;
}
