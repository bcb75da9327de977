// The channels file: golden XML of both kinds, round trips, the reading rules of every element,
// the version-1 layout, secrets, and the safe write.

#include "channels/ChannelConfiguration.h"
#include "channels/ChannelFile.h"
#include "support/ChannelFixture.h"

#include <QXmlStreamReader>

#include <sys/stat.h>

namespace {

// The writer's output is compared with this text byte for byte, so indentation, element order and
// the final newline all count. Apart from the name, the values are those of a freshly made
// MarkChannel; changing a default or adding an element to the writer means changing this text too.
// Other tests also read it as input or copy its channel element.
const char* const kDefaultTargetXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<channels>
    <channel type="mark">
        <name>Target</name>
        <description></description>
        <outFolder></outFolder>
        <originalFolder></originalFolder>
        <preserveOriginals>no</preserveOriginals>
        <rejectedFolder></rejectedFolder>
        <usePreset>no</usePreset>
        <preset></preset>
        <presetGroup></presetGroup>
        <outputFormat>auto</outputFormat>
        <outputColorSpace>original</outputColorSpace>
        <jpegQuality>93</jpegQuality>
        <autoStart>no</autoStart>
        <outputMode>inPlace</outputMode>
        <completionFileName>finished.txt</completionFileName>
        <contentRejection>clipart</contentRejection>
        <useCropPreset>no</useCropPreset>
        <cropPresetName></cropPresetName>
        <resizeMode>none</resizeMode>
        <resizeValue>0</resizeValue>
        <acceptedFileTypes>
            <jpeg/>
            <tiff/>
            <png/>
            <raw/>
            <pdf/>
        </acceptedFileTypes>
        <removeBackground>no</removeBackground>
        <bgColor></bgColor>
        <bgFileKey></bgFileKey>
        <bgFileName></bgFileName>
        <bgFileBase64></bgFileBase64>
        <bgFileUploadTimestamp></bgFileUploadTimestamp>
        <removeGlassesGlare>no</removeGlassesGlare>
        <detectGlassesGlare>no</detectGlassesGlare>
        <saveDetectedGlassesGlare>no</saveDetectedGlassesGlare>
        <detectedGlassesGlareDirectory></detectedGlassesGlareDirectory>
        <saveRemovedGlassesGlare>no</saveRemovedGlassesGlare>
        <removedGlassesGlareDirectory></removedGlassesGlareDirectory>
        <cloudApiKey></cloudApiKey>
        <aiUpscaleEnabled>no</aiUpscaleEnabled>
        <aiUpscaleModel>auto</aiUpscaleModel>
        <aiUpscaleMethod>scale</aiUpscaleMethod>
        <aiUpscaleValue>100</aiUpscaleValue>
        <loggingEnabled>yes</loggingEnabled>
        <logLevel>finished</logLevel>
    </channel>
</channels>
)";

// The values differ from those kDefaultTargetXml holds for the same elements, so a value lost
// between reading and writing is less likely to pass for a default. A watch channel also has
// inFolder, monitoringMode and the start and stop file names, and has no outputMode or
// completionFileName.
const char* const kWatchXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<channels>
    <channel version="2" type="watch">
        <name>Hot</name>
        <description>Studio intake</description>
        <inFolder>/data/in</inFolder>
        <outFolder>/data/out</outFolder>
        <originalFolder>/data/originals</originalFolder>
        <preserveOriginals>yes</preserveOriginals>
        <rejectedFolder>/data/rejected</rejectedFolder>
        <usePreset>yes</usePreset>
        <preset>Portrait</preset>
        <presetGroup>Studio</presetGroup>
        <monitoringMode>triggerFile</monitoringMode>
        <startFileName>GO</startFileName>
        <stopFileName>STOP</stopFileName>
        <outputFormat>jpeg</outputFormat>
        <outputColorSpace>srgb</outputColorSpace>
        <jpegQuality>80</jpegQuality>
        <autoStart>yes</autoStart>
        <contentRejection>monolith</contentRejection>
        <useCropPreset>yes</useCropPreset>
        <cropPresetName>Head</cropPresetName>
        <resizeMode>long</resizeMode>
        <resizeValue>2048</resizeValue>
        <acceptedFileTypes>
            <jpeg/>
            <raw/>
        </acceptedFileTypes>
        <removeBackground>yes</removeBackground>
        <bgColor>#ffffff</bgColor>
        <bgFileKey>k1</bgFileKey>
        <bgFileName>bg.png</bgFileName>
        <bgFileBase64>aW1hZ2U=</bgFileBase64>
        <bgFileUploadTimestamp>2026-01-02T03:04:05Z</bgFileUploadTimestamp>
        <removeGlassesGlare>yes</removeGlassesGlare>
        <detectGlassesGlare>yes</detectGlassesGlare>
        <saveDetectedGlassesGlare>yes</saveDetectedGlassesGlare>
        <detectedGlassesGlareDirectory>/data/detected</detectedGlassesGlareDirectory>
        <saveRemovedGlassesGlare>yes</saveRemovedGlassesGlare>
        <removedGlassesGlareDirectory>/data/removed</removedGlassesGlareDirectory>
        <cloudApiKey>abc123</cloudApiKey>
        <aiUpscaleEnabled>yes</aiUpscaleEnabled>
        <aiUpscaleModel>general</aiUpscaleModel>
        <aiUpscaleMethod>width</aiUpscaleMethod>
        <aiUpscaleValue>4000</aiUpscaleValue>
        <loggingEnabled>no</loggingEnabled>
        <logLevel>verbose</logLevel>
    </channel>
</channels>
)";

// Works on bytes in memory: write() and read() are the two halves of a round trip, with the preset
// manager coming from the base fixture. Channels that come out of a read belong to the test, which
// deletes them.
class ChannelsFile : public ChannelFixture
{
protected:
    // The channels stay the caller's, since tests pass addresses of local objects. Secrets are
    // included unless a test asks otherwise, so a plain round trip keeps the cloudApiKey value.
    QByteArray write(const QList<Channel*>& channels, ChannelSecrets secrets = ChannelSecrets::Include)
    {
        ChannelFile file;
        file.setChannels(channels);
        file.setSecrets(secrets);
        return file.toXml();
    }
    QList<Channel*> read(const QByteArray& xml)
    {
        QXmlStreamReader reader(xml);
        // fromXml() is handed a reader that already stands on the root element, so the reader is
        // moved there first. Just the channels are passed on; a test that needs error() goes
        // through fromFile() instead.
        reader.readNextStartElement();
        return ChannelFile::fromXml(reader, &presets).channels();
    }
    // One channel element with the given children, read back.
    std::unique_ptr<Channel> readOne(const QString& attributes, const QString& children)
    {
        // Both texts are filled in by one arg() call, so a percent sign and digit inside the
        // attributes are not taken for the second placeholder, as they could be with two chained
        // calls.
        const QString xml = QStringLiteral("<channels><channel %1>%2</channel></channels>").arg(attributes, children);
        const QList<Channel*> channels = read(xml.toUtf8());
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and so compiles
        // only in a void function. With an empty list value(0) then gives null, which the callers
        // check before use.
        EXPECT_EQ(channels.size(), 1);
        return std::unique_ptr<Channel>(channels.value(0));
    }
};

TEST_F(ChannelsFile, ADefaultTargetChannelMatchesTheGoldenFile)
{
    MarkChannel channel;
    channel.setName(QStringLiteral("Target"));
    EXPECT_EQ(QString::fromUtf8(write({&channel})), QString::fromUtf8(kDefaultTargetXml));
    const QList<Channel*> back = read(kDefaultTargetXml);
    ASSERT_EQ(back.size(), 1);
    auto* target = qobject_cast<MarkChannel*>(back.first());
    ASSERT_NE(target, nullptr);
    // The channel read back got this preset manager from read(), while the local one was made
    // without it. Both have the same one before their configurations are compared.
    channel.setPresetManager(&presets);
    EXPECT_TRUE(MarkChannelConfiguration(*target) == MarkChannelConfiguration(channel));
    delete target;
}

TEST_F(ChannelsFile, AHotFolderChannelRoundTripsByteForByte)
{
    const QList<Channel*> back = read(kWatchXml);
    ASSERT_EQ(back.size(), 1);
    auto* watch = qobject_cast<WatchChannel*>(back.first());
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->watchedDirectory(), QStringLiteral("/data/in"));
    EXPECT_EQ(watch->monitoringMode(), WatchChannel::MonitoringMode::TriggerFile);
    EXPECT_EQ(watch->acceptedFileTypes(), FileTypes(FileType::Jpeg) | FileType::Raw);
    // The trailing Z in the file means UTC, so the expected time is built with Qt::UTC; a local
    // time would denote another moment on most machines.
    EXPECT_EQ(watch->bgFileUploadTimestamp(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(watch->aiUpscaleMethod(), AiUpscaleMethod::Width);
    EXPECT_EQ(watch->logLevel(), Logger::Level::Verbose);
    // Writing the channel again covers the elements not checked one by one above: a value misread
    // or dropped shows up as a difference in the text.
    EXPECT_EQ(QString::fromUtf8(write({watch})), QString::fromUtf8(kWatchXml));
    delete watch;
}

// One row of the table: attributes and children are pasted into a single channel element, check is
// the key that describe() looks up, and expected is the text it should give. $HOME in expected
// stands for the home folder of whoever runs the test.
struct ElementCase {
    const char* attributes;
    const char* children;
    const char* check;
    const char* expected;
};

class ChannelElements : public ChannelsFile, public ::testing::WithParamInterface<ElementCase> {};

// Turns one property into text, so that a single table can hold cases for getters of different
// types. A key it does not know gives a question mark, which makes a mistyped row fail instead of
// passing unnoticed.
QString describe(const Channel& c, const QString& what)
{
    if (what == "kind") return c.type() == Channel::Type::Mark ? "mark" : "watch";
    // Hexadecimal, to keep the flags visible: 3b is 0x20 + 0x10 + 0x08 + 0x02 + 0x01, five flags
    // for the five types a default channel accepts. PNG alone is 2.
    if (what == "types") return QString::number(int(c.acceptedFileTypes()), 16);
    if (what == "autoStart") return c.isAutoStart() ? "yes" : "no";
    // Group comes before name, the reverse of the element order in the file. A version-1 value
    // such as "Group A: Name B" is split at the colon and gives off|Group A|Name B.
    if (what == "preset") return QStringLiteral("%1|%2|%3").arg(c.usePreset() ? "use" : "off", c.presetGroup(), c.presetName());
    if (what == "rejection") return QString::number(int(c.contentRejection()));
    if (what == "out") return c.outputDirectory();
    if (what == "detected") return c.detectedGlassesGlareDirectory();
    // Text that is no number reads as 0: "high" does not fall back to the 93 that a new channel
    // has.
    if (what == "quality") return QString::number(c.jpegQuality());
    if (what == "level") return QString::number(int(c.logLevel()));
    // The version-1 element deleteoriginal has the opposite sense, so false there gives yes here
    // and true gives no.
    if (what == "preserve") return c.preserveOriginalFiles() ? "yes" : "no";
    if (what == "rejected") return c.rejectedDirectory();
    return "?";
}

TEST_P(ChannelElements, ReadAsTheFileRulesSay)
{
    const ElementCase c = GetParam();
    // The preset manager is prepared before the channel is read, because reading resolves presets
    // against it. One row names this preset, Auto in the category group Scenes, and expects its
    // clipart rejection to come out as 0.
    presets.addPreset(QStringLiteral("Scenes"), QStringLiteral("Auto"));
    presets.setCategoryGroup(QStringLiteral("Scenes"));
    std::unique_ptr<Channel> channel = readOne(QString::fromUtf8(c.attributes), QString::fromUtf8(c.children));
    ASSERT_TRUE(channel);
    QString expected = QString::fromUtf8(c.expected);
    // The table cannot hold the home folder, which differs between machines, so it is put in here.
    // The row for outFolder expects the tilde expanded, while the one for
    // detectedGlassesGlareDirectory expects it kept as written.
    expected.replace(QStringLiteral("$HOME"), QDir::homePath());
    EXPECT_EQ(describe(*channel, QString::fromLatin1(c.check)), expected) << c.children;
}

// Absent and unknown content are told apart: no acceptedFileTypes element means all five types,
// none means 0, and an unknown webp is passed over while the png beside it counts. Switches want
// yes, so true leaves autoStart off. Without usePreset, a named preset is switched on in the
// current layout but stays off in version 1. A preset given with the wrong group, Portrait in
// Other, is found in Studio. Rows with empty attributes are version-1 channels, which are read as
// watch channels.
INSTANTIATE_TEST_SUITE_P(
    Rules, ChannelElements,
    ::testing::Values(
        ElementCase{"type=\"mark\"", "<acceptedFileTypes><none/></acceptedFileTypes>", "types", "0"},
        ElementCase{"type=\"mark\"", "", "types", "3b"},
        ElementCase{"type=\"mark\"", "<acceptedFileTypes><webp/><png/></acceptedFileTypes>", "types", "2"},
        ElementCase{"type=\"mark\"", "<autoStart>true</autoStart>", "autoStart", "no"},
        ElementCase{"type=\"mark\"", "<preset>Portrait</preset><presetGroup>Studio</presetGroup>", "preset", "use|Studio|Portrait"},
        ElementCase{"type=\"mark\"", "<preset>Apply no correction</preset><presetGroup>None</presetGroup>", "preset", "off||"},
        ElementCase{"type=\"mark\"", "<usePreset>no</usePreset><preset>Portrait</preset><presetGroup>Other</presetGroup>",
                    "preset", "off|Studio|Portrait"},
        ElementCase{"type=\"mark\"", "<preset>Auto</preset><presetGroup>Scenes</presetGroup><contentRejection>clipart</contentRejection>",
                    "rejection", "0"},
        ElementCase{"type=\"mark\"", "<presetGroup>Studio</presetGroup>", "rejection", "2"},
        ElementCase{"type=\"mark\"", "<contentRejection>everything</contentRejection>", "rejection", "0"},
        ElementCase{"type=\"mark\"", "<outFolder>~/done</outFolder>", "out", "$HOME/done"},
        ElementCase{"type=\"mark\"", "<detectedGlassesGlareDirectory>~/g</detectedGlassesGlareDirectory>", "detected", "~/g"},
        ElementCase{"type=\"mark\"", "<jpegQuality>high</jpegQuality>", "quality", "0"},
        ElementCase{"type=\"mark\"", "<logLevel>loud</logLevel>", "level", "1"},
        ElementCase{"", "<name>Old</name>", "kind", "watch"},
        ElementCase{"version=\"2\" type=\"mark\"", "", "kind", "mark"},
        ElementCase{"", "<deleteoriginal>false</deleteoriginal>", "preserve", "yes"},
        ElementCase{"", "<deleteoriginal>true</deleteoriginal>", "preserve", "no"},
        ElementCase{"", "<preset>Group A: Name B</preset>", "preset", "off|Group A|Name B"},
        ElementCase{"", "<preset>Portrait</preset>", "preset", "off|Studio|Portrait"}));

TEST_F(ChannelsFile, VersionOneDerivesTheRejectedFolderFromTheWatchedOne)
{
    // The folder has to exist: canonicalFilePath() in the expectation below returns an empty
    // string for a path that does not.
    QDir().mkpath(path("base/in"));
    std::unique_ptr<Channel> channel =
        readOne(QString(), QStringLiteral("<name>Old</name><in>%1</in><format>1</format><monitormode>1</monitormode><quality>70</quality>")
                               .arg(path("base/in")));
    auto* watch = qobject_cast<WatchChannel*>(channel.get());
    ASSERT_NE(watch, nullptr);
    // The folder is a sibling of the watched one, named after the channel: base/in with the name
    // Old gives "base/Old Rejected". The expected parent is canonical, so symbolic links in the
    // temporary path are resolved before comparing.
    EXPECT_EQ(watch->rejectedDirectory(), QFileInfo(path("base")).canonicalFilePath() + QStringLiteral("/Old Rejected"));
    // Version 1 stores these choices as numbers: format 1 is JPEG here and monitormode 1 is the
    // trigger file.
    EXPECT_EQ(watch->outputFormat(), Channel::OutputFormat::Jpeg);
    EXPECT_EQ(watch->monitoringMode(), WatchChannel::MonitoringMode::TriggerFile);
    EXPECT_EQ(watch->jpegQuality(), 70);
}

TEST_F(ChannelsFile, TheHelperChannelIsNeverWritten)
{
    MarkChannel channel;
    channel.setName(QStringLiteral("Target"));
    ChannelFile file;
    // The manager's own channels go into the list beside Target, yet the saved file must equal the
    // golden text that holds Target alone.
    file.setChannels(manager.channels() << &channel);
    ASSERT_TRUE(file.save(path("channels.xml")));
    EXPECT_EQ(QString::fromUtf8(readFile("channels.xml")), QString::fromUtf8(kDefaultTargetXml));
}

TEST_F(ChannelsFile, AnExportCarriesNoCloudKey)
{
    MarkChannel channel;
    channel.setCloudApiKey(QStringLiteral("secret42"));
    // This check gives the next ones their meaning: without it, a writer that left the key out in
    // both modes would pass as well. The export keeps the element and empties it, so the layout
    // stays the same.
    EXPECT_TRUE(write({&channel}).contains("<cloudApiKey>secret42</cloudApiKey>"));
    const QByteArray exported = write({&channel}, ChannelSecrets::Omit);
    EXPECT_FALSE(exported.contains("secret42"));
    EXPECT_TRUE(exported.contains("<cloudApiKey></cloudApiKey>"));
}

TEST_F(ChannelsFile, TheSavedFileIsOwnerOnly)
{
    MarkChannel channel;
    ChannelFile file;
    file.setChannels({&channel});
    ASSERT_TRUE(file.save(path("channels.xml")));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path("channels.xml")).constData(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions; 0600 is read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Hidden files are listed too, so a temporary file left behind by the save would make this
    // fail, even under a name with a leading dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files), QStringList{"channels.xml"});
}

TEST_F(ChannelsFile, AFailedSaveIsReportedAndKeepsTheOldFile)
{
    // A plain file stands where the path needs a folder. That makes the save fail for any user,
    // whereas a folder without write permission would not stop root.
    writeFile("blocked", "not a folder");
    MarkChannel channel;
    ChannelFile file;
    file.setChannels({&channel});
    QString error;
    EXPECT_FALSE(file.save(path("blocked/channels.xml"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(manager.saveAllChannelsToDisk(path("blocked/channels.xml")));
    // Its own code: Err1001 says that there were too many channels.
    EXPECT_TRUE(logger.has(QStringLiteral("The channels could not be saved to '%1': ").arg(path("blocked/channels.xml"))));
    // Two saves have failed by now but one line is expected: the direct save reports through its
    // error argument, and the manager is the one that logs. The call with an empty path comes
    // after this count.
    EXPECT_EQ(logger.count(QStringLiteral("- Err1011")), 1);
    EXPECT_FALSE(logger.has(QStringLiteral("Err1001")));
    EXPECT_FALSE(manager.saveAllChannelsToDisk(QString()));
}

TEST_F(ChannelsFile, ReadingAFileSkipsOtherTopLevelElementsAndStopsAtBrokenXml)
{
    writeFile("settings.xml", QByteArray("<settings><x/></settings>"));
    EXPECT_TRUE(ChannelFile::fromFile(path("settings.xml"), &presets).channels().isEmpty());
    EXPECT_TRUE(ChannelFile::fromFile(path("missing.xml"), &presets).channels().isEmpty());
    QByteArray cut(kWatchXml);
    // The cut falls after the name and the folders of the channel, so it had already been partly
    // filled when the text ended. It must still be dropped, with an error set.
    cut.truncate(cut.indexOf("<monitoringMode>"));
    writeFile("cut.xml", cut);
    const ChannelFile file = ChannelFile::fromFile(path("cut.xml"), &presets);
    EXPECT_TRUE(file.channels().isEmpty());
    EXPECT_FALSE(file.error().isEmpty());
    // The list is expected to be empty; this frees the channels if that expectation failed, since
    // EXPECT lets the test go on.
    qDeleteAll(file.channels());
}

// A file cut anywhere inside a channel's element: before the fault every channel is whole, and
// the one cut short is never returned with defaults for what was lost (written in place, no
// originals, no preset). The cut points of every element of every channel: inside and after each
// tag, and inside each value.
TEST_F(ChannelsFile, AChannelCutShortAnywhereIsNeverReturned)
{
    QByteArray second(kWatchXml);
    second.replace("<name>Hot</name>", "<name>Second</name>");
    // The space in "<channel " matters: without it the search would stop at the root element
    // "<channels>". The slice runs up to the closing root tag and so holds one complete channel
    // element.
    const QByteArray watchChannel = second.mid(second.indexOf("<channel "), second.indexOf("</channels>") - second.indexOf("<channel "));
    QByteArray whole(kWatchXml);
    whole.insert(whole.indexOf("</channels>"), watchChannel);
    QByteArray target(kDefaultTargetXml);
    // Target's defaults are replaced by other values, so that a channel returned with defaults in
    // place of lost elements could not look like the whole one.
    target.replace("<outputMode>inPlace</outputMode>", "<outputMode>newFile</outputMode>");
    target.replace("<preserveOriginals>no</preserveOriginals>", "<preserveOriginals>yes</preserveOriginals>");
    whole.insert(whole.indexOf("</channels>"), target.mid(target.indexOf("<channel "), target.indexOf("</channels>") - target.indexOf("<channel ")));

    const QList<Channel*> all = read(whole);
    ASSERT_EQ(all.size(), 3);
    QList<int> starts;
    QList<int> ends;
    // Finds the three channel elements in file order: Hot, Second, Target. Each end is the
    // position just past the closing tag, and the next search starts from there.
    for (int from = 0; (from = whole.indexOf("<channel ", from)) >= 0; from = ends.last()) {
        starts << from;
        ends << whole.indexOf("</channel>", from) + int(qstrlen("</channel>"));
    }
    ASSERT_EQ(starts.size(), 3);
    int cuts = 0;
    for (int k = 0; k < starts.size(); ++k) {
        // The channels before the k-th, as written from a whole read.
        const QByteArray expected = write(all.mid(0, k));
        QList<int> points;
        // The range leaves out both ends: the shortest cut keeps the opening bracket of this
        // channel, and the longest lacks just the last bracket of its closing tag. At ends[k] the
        // channel would be whole and the count would be k + 1.
        for (int at = starts[k] + 1; at < ends[k]; ++at) {
            const char before = whole.at(at - 1);
            const char here = whole.at(at);
            if (before == '<' || before == '>' || here == '<' || here == '>' || here == '/')
                points << at;
            // The middle of a value.
            if (before == '>' && here != '<') {
                const int end = whole.indexOf('<', at);
                // For "<name>Hot</name>" with H at position p, the value ends at p + 3 and the cut
                // is at p + 1, leaving "<name>H". The white space between tags is halved the same
                // way.
                points << (at + end) / 2;
            }
        }
        for (int at : qAsConst(points)) {
            writeFile("cut.xml", whole.left(at));
            const ChannelFile file = ChannelFile::fromFile(path("cut.xml"), &presets);
            const QList<Channel*> channels = file.channels();
            EXPECT_EQ(channels.size(), k) << "cut at " << at << " in channel " << k;
            EXPECT_FALSE(file.error().isEmpty()) << "cut at " << at;
            EXPECT_EQ(write(channels), expected) << "cut at " << at << " in channel " << k;
            qDeleteAll(channels);
            ++cuts;
            // Leaves the inner loop only, so one bad cut does not repeat its message hundreds of
            // times. The outer loop goes on, but as the failure stays set, each later channel
            // stops after its first cut.
            if (::testing::Test::HasFailure())
                break;
        }
    }
    // Guards the test itself: if the search for cut points found few or none, the loops above
    // would pass without having checked much.
    EXPECT_GT(cuts, 500);
    // These channels are freed last because the expected text for each k is written from them.
    qDeleteAll(all);
}

// `levels` elements, each inside the one before.
QByteArray nested(int levels, const QByteArray& name = "x")
{
    // nested(2) gives <x><x></x></x>: levels is the number of elements open at the deepest point,
    // not counting whatever surrounds them.
    return QByteArray("<" + name + ">").repeated(levels) + QByteArray("</" + name + ">").repeated(levels);
}

// A whole target channel on one line, then a second whose `inside` follows its name.
QByteArray secondChannelHolding(const QByteArray& inside, const QByteArray& attributes = "type=\"mark\"")
{
    return "<channels><channel type=\"mark\"><name>First</name></channel><channel " + attributes
        + "><name>Second</name>" + inside + "</channel></channels>";
}

struct FileFault {
    const char* name;
    QByteArray bytes;          // written as the file; null: no file at all
    const char* errorStart;    // how error() begins; empty: read whole
    int channels;              // channels returned all the same
};
// GoogleTest finds this through the argument's namespace and uses it to print the parameter;
// without it the output would show raw bytes of the struct instead of the case's name.
void PrintTo(const FileFault& c, std::ostream* os) { *os << c.name; }

class ChannelsFileFaults : public ChannelsFile, public ::testing::WithParamInterface<FileFault> {};

TEST_P(ChannelsFileFaults, AreNamedAndTheChannelsReadSoFarStillReturned)
{
    const FileFault& fault = GetParam();
    // Null and empty differ here: a null array means that no file is written, so the same path
    // then leads to a missing file.
    if (!fault.bytes.isNull())
        writeFile("in.frc", fault.bytes);
    const ChannelFile file = ChannelFile::fromFile(path("in.frc"), &presets);
    const QList<Channel*> channels = file.channels();
    EXPECT_EQ(channels.size(), fault.channels);
    // Tests the first character: an empty string begins with its terminating zero, which sends the
    // case to the branch that expects no error. Otherwise just the start is compared, as the rest
    // holds the reason in wording that the table does not fix.
    if (*fault.errorStart) {
        EXPECT_TRUE(file.error().startsWith(QLatin1String(fault.errorStart))) << file.error().toStdString();
        // Quoted inside the user's message, which ends with its own full stop.
        EXPECT_FALSE(file.error().endsWith(QLatin1Char('.'))) << file.error().toStdString();
        EXPECT_FALSE(file.error().contains(QLatin1String(".)"))) << file.error().toStdString();
    }
    else
        EXPECT_TRUE(file.error().isEmpty()) << file.error().toStdString();
    qDeleteAll(channels);
}

// The message depends on where reading stops: before a channels root it is "no channel file",
// after it "damaged". A nameless channel is reported but still returned. The depth bound applies
// to the skipped element rather than the whole document: nested(MaxDepth) passes although it sits
// inside two more elements, and one level more fails. The expected texts spell out 32, so they
// have to follow if MaxDepth changes. The JPEG row passes its length, 13, because the bytes
// contain zeros that would end a C string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelsFileFaults,
    ::testing::Values(
        FileFault{"whole", QByteArray(kWatchXml), "", 1},
        FileFault{"no_channels", QByteArray("<?xml version=\"1.0\"?><channels/>"), "", 0},
        FileFault{"other_document", QByteArray("<settings><x/></settings>"), "", 0},
        FileFault{"missing", QByteArray(), "the file cannot be read: ", 0},
        FileFault{"cut_in_the_name",
                  QByteArray("<?xml version=\"1.0\"?>\n<channels><channel version=\"2\" type=\"watch\"><name>Broken"),
                  "the file is damaged (line 2: ", 0},
        FileFault{"cut_after_a_whole_channel",
                  QByteArray(kWatchXml).left(QByteArray(kWatchXml).indexOf("</channels>")) + "<channel type=\"mark\"><na",
                  "the file is damaged (line ", 1},
        FileFault{"jpeg_bytes", QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01", 13), "the file is no channel file (line 1: ", 0},
        FileFault{"nameless_channel", QByteArray("<channels><channel type=\"mark\"><name></name></channel></channels>"),
                  "a channel in the file has no name", 1},
        // Nothing the writers make nests deeper than five levels; a file of nested elements is
        // refused where it passes the bound, whichever reader meets it.
        FileFault{"unknown_element_nested_to_the_bound", secondChannelHolding(nested(ChannelFile::MaxDepth)), "", 2},
        FileFault{"unknown_element_nested_past_the_bound", secondChannelHolding(nested(ChannelFile::MaxDepth + 1)),
                  "the file is damaged (line 1: elements nested deeper than 32 levels", 1},
        FileFault{"deep_in_the_accepted_types",
                  secondChannelHolding("<acceptedFileTypes><jpeg>" + nested(100000) + "</jpeg></acceptedFileTypes>"),
                  "the file is damaged (line 1: elements nested deeper than 32 levels", 1},
        FileFault{"deep_in_a_version_1_channel", secondChannelHolding("<pdfoptions>" + nested(100000) + "</pdfoptions>", ""),
                  "the file is damaged (line 1: elements nested deeper than 32 levels", 1},
        FileFault{"deep_beside_the_channels", "<channels>" + nested(100000, "channels") + "</channels>",
                  "the file is damaged (line 1: elements nested deeper than 32 levels", 0},
        FileFault{"deep_before_the_channels", nested(100000) + "<channels/>",
                  "the file is no channel file (line 1: elements nested deeper than 32 levels", 0}));

// A file past the bound is refused before a byte of it is read, whatever it holds: here a whole
// channel, followed by nothing (a hole) up to one byte past the bound.
TEST_F(ChannelsFile, AFileLargerThanTheBoundIsRefusedUnread)
{
    writeFile("big.xml", kWatchXml);
    // resize() lengthens the file without touching the channel at its start, so an empty result
    // comes from the size and not from the content.
    ASSERT_TRUE(QFile::resize(path("big.xml"), ChannelFile::MaxFileBytes + 1));
    const ChannelFile file = ChannelFile::fromFile(path("big.xml"), &presets);
    EXPECT_TRUE(file.channels().isEmpty());
    EXPECT_EQ(file.error(), QStringLiteral("the file is larger than 256 MiB"));
    qDeleteAll(file.channels());

    // Now exactly at the bound, which is still allowed: the channel comes back although zero bytes
    // follow the end of the document. Together the two sizes pin the limit to the byte.
    ASSERT_TRUE(QFile::resize(path("big.xml"), ChannelFile::MaxFileBytes));
    const ChannelFile atTheBound = ChannelFile::fromFile(path("big.xml"), &presets);
    EXPECT_EQ(atTheBound.channels().size(), 1);
    qDeleteAll(atTheBound.channels());
}

}  // namespace
